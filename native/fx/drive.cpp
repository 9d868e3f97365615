// Drive insert: tanh saturator, bit reducer and sample-and-hold downsampler.
#include <cmath>
#include <cstring>

#include "fx_int.h"

void drive_block(FX *f, float *L, float *R, int n, const float *p) {
    float *ch[2] = {L, R};
    const float dr = p[P_DRIVE];
    if (dr > 0.001f) {
        // More drive: more gain into the tanh, scaled back so the level stays
        // roughly constant while the compression grows.
        const float g = dr * 30.0f * dr + 1.0f;
        const float comp = 0.6f / g + 0.4f;
        for (float *x : ch)
            for (int i = 0; i < n; i++) x[i] = tanhf(x[i] * g) * comp;
    }
    const int bits = sat_i(p[P_BITS]);
    if (bits >= 1 && bits <= 15) {
        const float q = (float)(1 << (bits - 1));
        for (float *x : ch)
            for (int i = 0; i < n; i++) x[i] = roundf(x[i] * q) / q;  // halves away from zero
    }
    const int k = sat_i(p[P_DS]);
    if (k > 1) {
        // One phase for both channels, carried across chunks and calls so the
        // hold pattern has no seam at a block boundary.
        int cnt = f->ds_count;
        for (int i = 0; i < n; i++) {
            if (cnt == 0) {
                f->ds_hold[0] = L[i];
                f->ds_hold[1] = R[i];
            }
            L[i] = f->ds_hold[0];
            R[i] = f->ds_hold[1];
            if (++cnt >= k) cnt = 0;
        }
        f->ds_count = cnt;
    }
}

void drive_stage(FX *f, float *L, float *R, int n, const float *p) {
    const float g0 = f->g_drv;
    const float g1 = ramp(g0, p[P_DRVON] > 0.5f ? 1.0f : 0.0f, n, f->sr, 10.0f);
    if (g0 > 0 || g1 > 0) {
        memcpy(f->wL, L, sizeof(float) * (size_t)n);
        memcpy(f->wR, R, sizeof(float) * (size_t)n);
        drive_block(f, f->wL, f->wR, n, p);
        blend(L, R, f->wL, f->wR, n, g0, g1);
    }
    f->g_drv = g1;
}
