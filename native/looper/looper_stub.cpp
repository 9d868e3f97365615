// Placeholder looper until the track state machine lands.
#include <cstdlib>

#include "../core/eng.h"
#include "looper.h"

void loop_cmd(Eng *, int, int) {}

int loop_init(Eng *g) {
    g->maxf = (long long)g->sr * 60;
    for (int i = 0; i < NTRACK; i++) {
        // calloc leaves the pages untouched until written: a fresh engine
        // stays small although it owns ten minutes of track memory.
        g->t[i].d = (float *)calloc((size_t)g->sr * 120, sizeof(float));
        g->t[i].ly = (float *)calloc((size_t)g->sr * 120, sizeof(float));
        if (!g->t[i].d || !g->t[i].ly) return 0;
        g->lp[LP2_V1 + i] = 1;
    }
    g->lp[LP2_SRC] = 2;
    g->lp[LP2_MON] = 1;
    g->lp[LP2_INGAIN] = 1;
    g->lp[LP2_OUTVOL] = 1;
    return 1;
}

void loop_free(Eng *g) {
    for (int i = 0; i < NTRACK; i++) {
        free(g->t[i].d);
        free(g->t[i].ly);
    }
}

extern "C" {
TARVO_API void eng_loop_params(Eng *g, const float *p) {
    elock_guard k(&g->lock);
    for (int i = 0; i < LP2_COUNT; i++) g->lp[i] = p[i];
}
TARVO_API long long eng_loop_max(Eng *g) { return g->maxf; }
TARVO_API float *eng_loop_data(Eng *g, int track) {
    return (unsigned)track < NTRACK ? g->t[track].d : nullptr;
}
TARVO_API void eng_loop_load(Eng *, int, const float *, long long, long long) {}
TARVO_API void eng_loop_reset(Eng *) {}
}
