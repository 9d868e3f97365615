// Metronome: the beat grid and the click. The click is a pure function of
// engine time, so it is continuous across blocks and independent of their length.
#include <cmath>
#include <numbers>

#include "../base/num.h"
#include "loop_int.h"

void metro_grid(const Looper *lo, double *beat, long long *origin, int *beats) {
    int bpb = sat_i(lo->lp[LP2_BEATS]);
    if (bpb <= 0) bpb = 4;
    double bpm = lo->lp[LP2_BPM] < 20 ? 120.0 : (double)lo->lp[LP2_BPM];
    double bl = lo->sr * 60.0 / bpm;
    if (lo->L0 > 0) {
        // Fit a whole number of bars into the loop, as near the set tempo as possible.
        long long bars = sat_round((double)lo->L0 / (bl * bpb));
        if (bars < 2) bars = 1;
        *beat = (double)lo->L0 / ((double)bars * bpb);
        *origin = lo->om;
    } else {
        // A NaN tempo leaves no grid, as an infinite one does (beat 0): the
        // click stays silent and the status reports 0 rather than NaN.
        *beat = std::isnan(bl) ? 0.0 : bl;
        *origin = lo->mo;
    }
    *beats = bpb;
}

void click(Looper *lo, float *L, float *R, int n) {
    if (lo->lp[LP2_MET] < 0.5f) return;
    double beat;
    long long origin;
    int beats;
    metro_grid(lo, &beat, &origin, &beats);
    // A tempo that is NaN or infinite leaves no grid to click on.
    if (!(beat > 0) || !std::isfinite(beat)) return;
    const float vol = lo->lp[LP2_CLICK];
    const double sr = lo->sr;
    const double clen = 0.03 * sr, tau = 0.006 * sr;
    const long long g0 = lo->G - n;
    int k = 0;
    while (k < n) {
        double x = (double)(g0 + k - origin);
        double bi = std::floor(x / beat);
        double ph = x - bi * beat;
        if (ph >= clen) {
            // Silent until the next beat: jump to a frame at least one frame
            // short of it, which the test above then decides exactly.
            double gap = std::floor(beat - ph) - 1.0;
            k += gap > 1.0 ? (gap < n ? (int)gap : n) : 1;
            continue;
        }
        const bool down = lmod(sat_ll(bi), beats) == 0;
        const double f = down ? 1760.0 : 1100.0;
        const float level = down ? 0.9f : 0.6f;
        float a = (float)(std::sin(2.0 * std::numbers::pi * f * ph / sr) * std::exp(-ph / tau)) * vol * level;
        L[k] += a;
        R[k] += a;
        k++;
    }
}
