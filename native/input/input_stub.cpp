// Placeholder input side until the ring lands: the input is silence.
#include <cstring>

#include "../core/eng.h"
#include "input.h"

void pull_input(Eng *g, int n) {
    memset(g->inL, 0, sizeof(float) * (size_t)n);
    memset(g->inR, 0, sizeof(float) * (size_t)n);
}
void ring_push(Eng *, const float *, int) {}
void tap_push(Eng *, const float *, int) {}

extern "C" {
TARVO_API void eng_in_push(Eng *g, const float *st, int n) { ring_push(g, st, n); }
TARVO_API void eng_mic(Eng *, int) {}
TARVO_API void eng_tap(Eng *, int) {}
TARVO_API int eng_tap_read(Eng *, float *, int) { return 0; }
}
