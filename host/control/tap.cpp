/*
 * Keeps at most five tap times and takes the tempo from the first to the last.
 */
#include "tap.h"

double tap_add(Tap *t, double at, int sr) {
    if (t->n > 0) {
        double gap = at - t->t[t->n - 1];
        if (gap >= 0 && gap < 0.2 * sr) return -1;
        if (gap < 0 || gap > 2.0 * sr) t->n = 0;
    }
    if (t->n == 5) {
        for (int i = 0; i < 4; i++) t->t[i] = t->t[i + 1];
        t->n = 4;
    }
    t->t[t->n++] = at;
    if (t->n < 2) return 0;
    double span = t->t[t->n - 1] - t->t[0];
    // Example at sr 48000: five taps 24000 frames apart give 60*48000*4/96000 = 120 bpm.
    return 60.0 * sr * (t->n - 1) / span;
}
