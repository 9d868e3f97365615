// Master stage: gain, then the shared soft clip, so the chain never leaves +-1.
#include <initializer_list>

#include "fx_int.h"

void master_stage(float *L, float *R, int n, const float *p) {
    const float g = p[P_MASTER];
    for (float *x : {L, R})
        for (int i = 0; i < n; i++) x[i] = soft_clip(x[i] * g);
}
