// Ping-pong delay send: two lines, a gliding read position with linear
// interpolation, a tone filter inside the feedback loop, and a tail that rings
// out after switch-off until it is silent (or 21 s have passed).
#include <cmath>
#include <cstring>

#include "fx_int.h"

void delay_stop(FX *f) {
    f->d_run = 0;
    f->dcur = -1;
    for (int c = 0; c < 2; c++) {
        memset(f->dbuf[c], 0, sizeof(float) * DLY_LEN);
        f->tone[c] = 0;
    }
}

void delay_stage(FX *f, float *L, float *R, int n, const float *p) {
    const bool on = p[P_DLYON] > 0.5f;
    const float sr = f->sr;
    const float gi0 = f->gin_d;
    const float gi1 = ramp(gi0, on ? 1.0f : 0.0f, n, sr, 30.0f);
    if (on) {
        f->d_run = 1;
        f->d_quiet = 0;
        f->d_off = 0;
    }
    const float m0 = f->dmix_c;
    const float m1 = ramp(m0, p[P_DMIX], n, sr, 30.0f);
    f->dmix_c = m1;
    if (f->d_run) {
        const float target = clampf(p[P_DTIME] * sr, 16.0f, 262140.0f);
        if (f->dcur < 0) f->dcur = target;  // a fresh start jumps, no glide
        const float cf = (1.0f - p[P_DTONE]) * 0.85f;
        const float fb = p[P_DFB] < 0.95f ? p[P_DFB] : 0.95f;
        const bool ping = p[P_DPING] > 0.5f;
        float pk = 0, tailg = 1;
        if (!on) {
            f->d_off += (float)n / sr;
            if (f->d_off > 20.0f) tailg = std::fmax(1.0f - (f->d_off - 20.0f), 0.0f);
        }
        float *l0 = f->dbuf[0], *l1 = f->dbuf[1];
        float dcur = f->dcur, t0 = f->tone[0], t1 = f->tone[1];
        int dw = f->dw;
        for (int i = 0; i < n; i++) {
            const float gin = scurve(ramp_at(gi0, gi1, i, n));
            const float mix = ramp_at(m0, m1, i, n) * tailg;
            dcur = dcur + (target - dcur) * 0.0004f;
            const float rp = (float)dw - dcur;
            const int r0 = sat_i(std::floor(rp));
            const float fr = rp - (float)r0;
            const unsigned ia = (unsigned)r0 & DLY_MASK, ib = ((unsigned)r0 + 1u) & DLY_MASK;
            const float rl = l0[ia] + (l0[ib] - l0[ia]) * fr;
            const float rr = l1[ia] + (l1[ib] - l1[ia]) * fr;
            t0 = t0 * cf + rl * (1.0f - cf);
            t1 = t1 * cf + rr * (1.0f - cf);
            const float wl = t0, wr = t1;
            const float il = L[i] * gin, ir = R[i] * gin;
            if (ping) {
                // Only the left line takes input; each line feeds the other.
                l0[dw] = (il + ir) * 0.5f + fb * wr;
                l1[dw] = fb * wl;
            } else {
                l0[dw] = il + fb * wl;
                l1[dw] = ir + fb * wr;
            }
            L[i] += wl * mix;
            R[i] += wr * mix;
            const float al = std::fabs(wl), ar = std::fabs(wr);
            if (al > pk) pk = al;
            if (ar > pk) pk = ar;
            dw = (dw + 1) & DLY_MASK;
        }
        f->dcur = dcur;
        f->tone[0] = t0;
        f->tone[1] = t1;
        f->dw = dw;
        if (!on && !(gi1 > 0)) {
            // Each chunk counts whole by its peak.
            if (tailg <= 0 || pk < TAIL_FLOOR)
                f->d_quiet += (float)n / sr;
            else
                f->d_quiet = 0;
            if (tailg <= 0 || f->d_quiet > p[P_DTIME] + 0.3f) delay_stop(f);
        }
        // Anything non-finite that entered a line comes out through the tone
        // filter and would circulate for good: stop, as the tail's own end does.
        if (f->d_run && (!std::isfinite(t0) || !std::isfinite(t1) || !std::isfinite(dcur)))
            delay_stop(f);
    }
    f->gin_d = gi1;
}
