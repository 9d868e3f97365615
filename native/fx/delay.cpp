// Ping-pong delay send: two lines, a gliding read position with linear
// interpolation, a tone filter inside the feedback loop, and a tail that rings
// out after switch-off until it is silent (or 21 s have passed).
#include <cmath>
#include <cstring>

#include "fx_int.h"

namespace {

struct DlyArgs {
    float target, cf, fb, gi0, gi1, m0, m1, tailg;
    bool ping;
};

// The frames of one chunk. FRESH: some position within reach of the reads
// has not been written since the lines were cleared; such a position reads
// as the zero a full clear would have left there.
template <bool FRESH>
float delay_run(FX *f, float *L, float *R, int n, const DlyArgs &a) {
    float *l0 = f->dbuf[0], *l1 = f->dbuf[1];
    float dcur = f->dcur, t0 = f->tone[0], t1 = f->tone[1];
    int dw = f->dw;
    unsigned fill = (unsigned)f->dfill;
    const float target = a.target, cf = a.cf, fb = a.fb, tailg = a.tailg;
    // Settled gains are the same in every frame: ramp_at(g, g, ...) is g.
    const bool ramping = a.gi0 != a.gi1 || a.m0 != a.m1;
    const float gin_c = scurve(a.gi0), mix_c = a.m0 * tailg;
    float pk = 0;
    for (int i = 0; i < n; i++) {
        float gin = gin_c, mix = mix_c;
        if (ramping) {
            gin = scurve(ramp_at(a.gi0, a.gi1, i, n));
            mix = ramp_at(a.m0, a.m1, i, n) * tailg;
        }
        dcur = dcur + (target - dcur) * 0.0004f;
        const float rp = (float)dw - dcur;
        // Floor. rp lies within +-2^18 by construction; the bounds only keep
        // any other value (NaN included) off the conversion.
        const float rc = rp > -1048576.0f ? (rp < 1048576.0f ? rp : 1048576.0f) : -1048576.0f;
        int r0 = (int)rc;
        if ((float)r0 > rc) r0--;
        const float fr = rc - (float)r0;
        const unsigned ia = (unsigned)r0 & DLY_MASK, ib = ((unsigned)r0 + 1u) & DLY_MASK;
        float la = l0[ia], lb = l0[ib], ra = l1[ia], rb = l1[ib];
        if (FRESH) {
            // Written since the clear: 1 to `fill` frames ago.
            if ((((unsigned)dw - 1u - ia) & DLY_MASK) >= fill) la = ra = 0;
            if ((((unsigned)dw - 1u - ib) & DLY_MASK) >= fill) lb = rb = 0;
        }
        const float rl = la + (lb - la) * fr;
        const float rr = ra + (rb - ra) * fr;
        t0 = t0 * cf + rl * (1.0f - cf);
        t1 = t1 * cf + rr * (1.0f - cf);
        const float wl = t0, wr = t1;
        const float il = L[i] * gin, ir = R[i] * gin;
        if (a.ping) {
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
        if (FRESH) fill += fill < (unsigned)DLY_LEN;
    }
    f->dcur = dcur;
    f->tone[0] = t0;
    f->tone[1] = t1;
    f->dw = dw;
    f->dfill = f->dfill + n < DLY_LEN ? f->dfill + n : DLY_LEN;
    return pk;
}

}  // namespace

// The lines are left as they are: everything in them reads as silence until
// the writer has passed over it again (dfill). Zeroing 2 MiB here cost the
// render thread up to milliseconds, more where pages were never touched.
void delay_stop(FX *f) {
    f->d_run = 0;
    f->dcur = -1;
    f->dfill = 0;
    f->tone[0] = f->tone[1] = 0;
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
        DlyArgs a;
        a.target = target;
        a.cf = (1.0f - p[P_DTONE]) * 0.85f;
        a.fb = p[P_DFB] < 0.95f ? p[P_DFB] : 0.95f;
        a.ping = p[P_DPING] > 0.5f;
        a.gi0 = gi0;
        a.gi1 = gi1;
        a.m0 = m0;
        a.m1 = m1;
        a.tailg = 1;
        if (!on) {
            f->d_off += (float)n / sr;
            if (f->d_off > 20.0f) a.tailg = std::fmax(1.0f - (f->d_off - 20.0f), 0.0f);
        }
        // The read position glides between dcur and target and lies at most
        // one frame beyond the longer of them; past both, every read of this
        // chunk finds a written position.
        const float reach = (f->dcur > target ? f->dcur : target) + 3.0f;
        const bool fresh = f->dfill < DLY_LEN && !((float)f->dfill >= reach);
        const float pk = fresh ? delay_run<true>(f, L, R, n, a) : delay_run<false>(f, L, R, n, a);
        if (!on && !(gi1 > 0)) {
            // Each chunk counts whole by its peak.
            if (a.tailg <= 0 || pk < TAIL_FLOOR)
                f->d_quiet += (float)n / sr;
            else
                f->d_quiet = 0;
            if (a.tailg <= 0 || f->d_quiet > p[P_DTIME] + 0.3f) delay_stop(f);
        }
        // Anything non-finite that entered a line comes out through the tone
        // filter and would circulate for good: stop, as the tail's own end does.
        if (f->d_run && (!std::isfinite(f->tone[0]) || !std::isfinite(f->tone[1]) || !std::isfinite(f->dcur)))
            delay_stop(f);
    }
    f->gin_d = gi1;
}
