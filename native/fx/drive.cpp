// Drive insert: tanh saturator, bit reducer and sample-and-hold downsampler.
#include <cmath>
#include <cstring>

#include "fx_int.h"
#include "vtanh.h"

namespace {

#if FX_VTANH_SSE
// Nearest integer, halves away from zero, as roundf gives it (-0 for small
// negatives included). Values of 2^23 and more are whole already.
inline __m128 round4(__m128 v) {
    const __m128 sgn = _mm_set1_ps(-0.0f);
    const __m128 a = _mm_andnot_ps(sgn, v);
    __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(a));
    t = _mm_add_ps(t, _mm_and_ps(_mm_cmpge_ps(_mm_sub_ps(a, t), _mm_set1_ps(0.5f)), _mm_set1_ps(1.0f)));
    const __m128 keep = _mm_cmplt_ps(a, _mm_set1_ps(8388608.0f));  // false for NaN
    return _mm_or_ps(_mm_or_ps(_mm_and_ps(keep, t), _mm_andnot_ps(keep, a)), _mm_and_ps(v, sgn));
}
#endif

// Saturator and bit reducer on one buffer in place. Dividing by the power of
// two q is the same as multiplying by its exact inverse.
void shape(float *x, int n, bool sat, float g, float comp, bool red, float q) {
    const float iq = 1.0f / q;
#if FX_VTANH_SSE
    const __m128 vg = _mm_set1_ps(g), vc = _mm_set1_ps(comp), vq = _mm_set1_ps(q), viq = _mm_set1_ps(iq);
    auto one = [&](__m128 v) {
        if (sat) v = _mm_mul_ps(vt::tanh4(_mm_mul_ps(v, vg)), vc);
        if (red) v = _mm_mul_ps(round4(_mm_mul_ps(v, vq)), viq);
        return v;
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(x + i, one(_mm_loadu_ps(x + i)));
    if (i < n) {
        alignas(16) float t[4] = {0, 0, 0, 0};
        memcpy(t, x + i, sizeof(float) * (size_t)(n - i));
        _mm_store_ps(t, one(_mm_load_ps(t)));
        memcpy(x + i, t, sizeof(float) * (size_t)(n - i));
    }
#else
    for (int i = 0; i < n; i++) {
        float v = x[i];
        if (sat) v = vt::tanh1(v * g) * comp;
        if (red) v = roundf(v * q) * iq;
        x[i] = v;
    }
#endif
}

}  // namespace

void fx_tanh(float *x, int n) { shape(x, n, true, 1.0f, 1.0f, false, 1.0f); }

void drive_block(FX *f, float *L, float *R, int n, const float *p) {
    const float dr = p[P_DRIVE];
    const bool sat = dr > 0.001f;
    // More drive: more gain into the tanh, scaled back so the level stays
    // roughly constant while the compression grows.
    const float g = dr * 30.0f * dr + 1.0f;
    const float comp = 0.6f / g + 0.4f;
    const int bits = sat_i(p[P_BITS]);
    const bool red = bits >= 1 && bits <= 15;
    const float q = red ? (float)(1 << (bits - 1)) : 1.0f;
    const int k = sat_i(p[P_DS]);
    if (k <= 1) {
        if (sat || red) {
            shape(L, n, sat, g, comp, red, q);
            shape(R, n, sat, g, comp, red, q);
        }
        return;
    }
    // One phase for both channels, carried across chunks and calls so the
    // hold pattern has no seam at a block boundary. Only the frames the
    // downsampler captures (those at phase 0) are heard, so only those are
    // shaped: gathered, shaped four at a time, then held for k frames each.
    int cnt = f->ds_count, first = 0;
    while (first < n && cnt != 0) {  // at most k steps (1 after a larger factor)
        if (++cnt >= k) cnt = 0;
        first++;
    }
    if (first >= n) {  // nothing captured in this chunk
        for (int i = 0; i < n; i++) {
            L[i] = f->ds_hold[0];
            R[i] = f->ds_hold[1];
        }
        f->ds_count = cnt;
        return;
    }
    float cL[FX_CHUNK / 2 + 1], cR[FX_CHUNK / 2 + 1];
    // Positions in 64 bits: k may be as large as INT_MAX.
    int m = 0;
    for (long long i = first; i < n; i += k, m++) {
        cL[m] = L[i];
        cR[m] = R[i];
    }
    if (sat || red) {
        shape(cL, m, sat, g, comp, red, q);
        shape(cR, m, sat, g, comp, red, q);
    }
    for (int i = 0; i < first; i++) {
        L[i] = f->ds_hold[0];
        R[i] = f->ds_hold[1];
    }
    long long last = first;
    for (int j = 0; j < m; j++, last += k) {
        const long long end = last + k < n ? last + k : n;
        for (long long i = last; i < end; i++) {
            L[i] = cL[j];
            R[i] = cR[j];
        }
    }
    last -= k;
    f->ds_hold[0] = cL[m - 1];
    f->ds_hold[1] = cR[m - 1];
    f->ds_count = n - last >= k ? 0 : (int)(n - last);  // frames since the last capture
}

void drive_stage(FX *f, float *L, float *R, int n, const float *p) {
    const float g0 = f->g_drv;
    const float g1 = ramp(g0, p[P_DRVON] > 0.5f ? 1.0f : 0.0f, n, f->sr, 10.0f);
    if (g0 >= 1.0f && g1 >= 1.0f) {
        drive_block(f, L, R, n, p);  // settled on: the blend would only hand back the copy
    } else if (g0 > 0 || g1 > 0) {
        memcpy(f->wL, L, sizeof(float) * (size_t)n);
        memcpy(f->wR, R, sizeof(float) * (size_t)n);
        drive_block(f, f->wL, f->wR, n, p);
        blend(L, R, f->wL, f->wR, n, g0, g1);
    }
    f->g_drv = g1;
}
