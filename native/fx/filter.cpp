// Filter insert: one resonant biquad per channel. A type change fades to dry
// with the old type, swaps while silent and fades in with the new one.
#include <cmath>
#include <cstring>

#include "fx_int.h"

void set_filter(FX *f, int type, float fc, float reso) {
    fc = clampf(fc, 20.0f, f->sr * 0.45f);
    const float q = exp2f(reso * 4.5f) * 0.707f;
    const float w0 = fc * 6.2831855f / f->sr;
    float sn, cs;
    sincosf(w0, &sn, &cs);
    const float al = sn / (2.0f * q);
    // Resonance raises the peak; pull low- and high-pass back by sqrt(Q).
    const float g = sqrtf(0.707f / q);
    float b0, b1, b2;
    if (type == 1) {
        b0 = (1.0f - cs) * 0.5f * g;
        b1 = (1.0f - cs) * g;
        b2 = b0;
    } else if (type == 2) {
        b0 = (1.0f + cs) * 0.5f * g;
        b1 = -(1.0f + cs) * g;
        b2 = b0;
    } else {
        b0 = al;  // band-pass with a 0 dB peak
        b1 = 0;
        b2 = -al;
    }
    const float a0 = 1.0f + al;
    f->b0 = b0 / a0;
    f->b1 = b1 / a0;
    f->b2 = b2 / a0;
    f->a1 = -2.0f * cs / a0;
    f->a2 = (1.0f - al) / a0;
    f->f_type = type;
    f->f_cut = fc;
    f->f_reso = reso;
}

namespace {

void reset_state(FX *f) {
    f->z1[0] = f->z1[1] = f->z2[0] = f->z2[1] = 0;
    f->f_type = -1;
}

// Transposed direct form II, both channels in one pass: two independent
// recursions side by side keep the multiplier busy while each waits for its
// own previous output.
void run_biquad(FX *f, float *L, float *R, int n) {
    const float b0 = f->b0, b1 = f->b1, b2 = f->b2, a1 = f->a1, a2 = f->a2;
    float l1 = f->z1[0], l2 = f->z2[0], r1 = f->z1[1], r2 = f->z2[1];
    for (int i = 0; i < n; i++) {
        const float il = L[i], ir = R[i];
        const float ol = b0 * il + l1, orr = b0 * ir + r1;
        l1 = b1 * il - a1 * ol + l2;
        r1 = b1 * ir - a1 * orr + r2;
        l2 = b2 * il - a2 * ol;
        r2 = b2 * ir - a2 * orr;
        L[i] = ol;
        R[i] = orr;
    }
    f->z1[0] = l1;
    f->z2[0] = l2;
    f->z1[1] = r1;
    f->z2[1] = r2;
}

}  // namespace

void filter_stage(FX *f, float *L, float *R, int n, const float *p) {
    const int want = p[P_FLTON] > 0.5f ? sat_i(p[P_FTYPE]) : 0;
    const float target = (want != 0 && want == f->flt_cur) ? 1.0f : 0.0f;
    const float g0 = f->g_flt;
    const float g1 = ramp(g0, target, n, f->sr, 20.0f);
    if (f->flt_cur != 0 && (g0 > 0 || g1 > 0)) {
        if (f->flt_cur != f->f_type || std::fabs(p[P_CUTOFF] - f->f_cut) > 0.05f ||
            std::fabs(p[P_RESO] - f->f_reso) > 0.0005f)
            set_filter(f, f->flt_cur, p[P_CUTOFF], p[P_RESO]);
        if (g0 >= 1.0f && g1 >= 1.0f) {
            run_biquad(f, L, R, n);  // settled on: filter in place, no copy or blend
        } else {
            memcpy(f->wL, L, sizeof(float) * (size_t)n);
            memcpy(f->wR, R, sizeof(float) * (size_t)n);
            run_biquad(f, f->wL, f->wR, n);
            blend(L, R, f->wL, f->wR, n, g0, g1);
        }
        // A state that overflowed would never recover on its own: start it
        // afresh, as a type handover does.
        if (!std::isfinite(f->z1[0]) || !std::isfinite(f->z2[0]) || !std::isfinite(f->z1[1]) ||
            !std::isfinite(f->z2[1]))
            reset_state(f);
    }
    f->g_flt = g1;
    if (!(g1 > 0) && want != f->flt_cur) {
        f->flt_cur = want;
        reset_state(f);
    }
}
