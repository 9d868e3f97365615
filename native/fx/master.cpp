// Master stage: gain, then the shared soft clip, so the chain never leaves +-1.
#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "fx_int.h"

void master_stage(float *L, float *R, int n, const float *p) {
    const float g = p[P_MASTER];
    for (float *x : {L, R})
        for (int i = 0; i < n; i++) {
            // An absurd feedback, tone or resonance can blow a stage up; the
            // stage clears itself once it sees that, but the chunk in which
            // it happens (and, for the reverb, the one in which a poisoned
            // comb first plays back) would still leave as NaN or infinity.
            // A host running the chain on its own buffers gets silence there.
            const float v = x[i] * g;
            x[i] = std::fabs(v) <= FLT_MAX ? soft_clip(v) : 0.0f;
        }
}
