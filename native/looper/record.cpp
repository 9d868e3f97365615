// Recording one source stream into a track: first takes, and overdub layers
// with their punch fades.
#include <algorithm>

#include "loop_int.h"
#include "work.h"

namespace {

void add_run(float *d, const float *sL, const float *sR, const float *gk, long long cnt, float gain) {
    if (gk) {
        for (long long j = 0; j < cnt; j++) {
            d[2 * j] += finite_or_0(sL[j] * gk[j]);
            d[2 * j + 1] += finite_or_0(sR[j] * gk[j]);
        }
        return;
    }
    for (long long j = 0; j < cnt; j++) {
        d[2 * j] += finite_or_0(sL[j] * gain);
        d[2 * j + 1] += finite_or_0(sR[j] * gain);
    }
}

void write_take(Looper *lo, Track *tr, const Src &s, int n) {
    const long long t0 = s.t0;
    long long a = std::max(tr->rs, t0);
    long long b = std::min(t0 + n, tr->re);
    if (b - tr->base > tr->cap) b = tr->base + tr->cap;
    if (b <= a) return;
    // Frames before the grid line are pre-roll, kept at the end of d.
    long long mid = std::min(b, std::max(a, tr->base));
    // The clearing runs even for a silent stream: the take then records silence.
    if (b > tr->base) zero_to(lo, tr, b - tr->base);
    if (!s.gk && s.gain == 0) return;
    work_touch(tr, a - tr->base + lo->maxf, mid - tr->base + lo->maxf);
    work_touch(tr, mid - tr->base, b - tr->base);
    const float *gk = s.gk ? s.gk + (a - t0) : nullptr;
    if (mid > a) {
        add_run(tr->d + 2 * (a - tr->base + lo->maxf), s.L + (a - t0), s.R + (a - t0), gk, mid - a, s.gain);
        tr->dhi = std::min(tr->dhi, a - tr->base + lo->maxf);
    }
    if (gk) gk += mid - a;
    if (b > mid) {
        add_run(tr->d + 2 * (mid - tr->base), s.L + (mid - t0), s.R + (mid - t0), gk, b - mid, s.gain);
        tr->dlo = std::max(tr->dlo, b - tr->base);
    }
}

// Weight of an overdub frame at time t: a straight fade over the first pf
// frames after ds and the last pf before de, each where the layer has one.
float punch_w(const Looper *lo, const Track *tr, long long t) {
    const long long F = lo->pf;
    float w = 1.0f;
    if (tr->fin && t - tr->ds < F) w = (float)(t - tr->ds + 1) / (float)(F + 1);
    if (tr->fout && tr->de - t <= F) w *= tr->de > t ? (float)(tr->de - t) / (float)(F + 1) : 0.0f;
    return w;
}

// Room for the increments of `run` frames from time t in a stream's kept
// frames. Frames follow on from block to block; a jump in the stream's time
// (a compensation changed) starts the record again. Once full, the older
// half is dropped: a punch-out needs only the latest prn frames.
float *keep_room(const Looper *lo, Track *tr, int ring, long long t, long long run) {
    const long long cap = 2LL * lo->prn;
    float *kb = tr->kb + 2 * (size_t)cap * ring;
    int &kn = tr->kn[ring];
    long long &kt = tr->kt[ring];
    if (kn == 0 || t != kt + kn) {
        kn = 0;
        kt = t;
    }
    if (kn + run > cap) {
        long long keep = std::min<long long>(kn, lo->prn);
        std::copy(kb + 2 * (kn - keep), kb + 2 * kn, kb);
        kt += kn - keep;
        kn = (int)keep;
    }
    float *at = kb + 2 * (size_t)kn;
    kn += (int)run;
    return at;
}

// The plain case, a frame at full weight and a steady gain: vectorizes.
template <bool REPL, bool KEEP>
void dub_run(float *__restrict dp, float *__restrict lp, const float *__restrict xl, const float *__restrict xr,
             long long run, float gain, float *__restrict inc) {
    for (long long j = 0; j < run; j++) {
        const float x = finite_or_0(xl[j] * gain), y = finite_or_0(xr[j] * gain);
        float ix = x, iy = y;
        if (REPL) {
            ix = x - dp[2 * j];
            iy = y - dp[2 * j + 1];
            dp[2 * j] = x;
            dp[2 * j + 1] = y;
        } else {
            dp[2 * j] += x;
            dp[2 * j + 1] += y;
        }
        lp[2 * j] += ix;
        lp[2 * j + 1] += iy;
        if (KEEP) {
            inc[2 * j] = ix;
            inc[2 * j + 1] = iy;
        }
    }
}

// True when the block's frames [a, b) of the stream are all zero.
bool silent(const Src &s, long long a, long long b) {
    int nz = 0;
    for (long long k = a; k < b; k++) nz |= (s.L[k] != 0.0f) | (s.R[k] != 0.0f);
    return nz == 0;
}

void write_dub(Looper *lo, Track *tr, const Src &s, int n) {
    if (tr->len <= 0 || (!s.gk && s.gain == 0)) return;
    const long long t0 = s.t0;
    long long a = std::max(tr->ds, t0);
    long long b = std::min(t0 + n, tr->de);
    if (b <= a) return;
    // Adding silence changes nothing (the mix-buffer stream is silent in
    // this engine's own cycle); its frames need no fade-out either.
    if (!(tr->replace && s.replacer) && silent(s, a - t0, b - t0)) {
        if (s.ring >= 0) tr->kn[s.ring] = 0;
        return;
    }
    const long long len = tr->len, F = lo->pf;
    // While the layer is open its end may come at any block: the increments
    // of the latest frames are kept, so the fade-out can be put on them then.
    const bool keep = F > 0 && tr->de == OPEN_END && s.ring >= 0;
    // A replacing layer fades the old audio out once: the first stream that
    // records replaces, the other adds onto what it left.
    const bool repl = tr->replace && s.replacer;
    long long pos = lmod(a - tr->ph, len);
    float *d = tr->d, *ly = tr->ly;
    long long k = a - t0;
    const long long kend = b - t0;
    while (k < kend) {
        // Runs up to the loop end, so the inner loops carry no wrap test.
        long long run = std::min(kend - k, len - pos);
        work_touch(tr, pos, pos + run);
        float *dp = d + 2 * pos, *lp = ly + 2 * pos;
        const float *xl = s.L + k, *xr = s.R + k;
        const long long ta = t0 + k;
        float *inc = keep ? keep_room(lo, tr, s.ring, ta, run) : nullptr;
        const bool fades = F > 0 && ((tr->fin && ta < tr->ds + F) || (tr->fout && ta + run > tr->de - F));
        if (!fades && !s.gk) {
            if (repl) {
                if (keep) dub_run<true, true>(dp, lp, xl, xr, run, s.gain, inc);
                else dub_run<true, false>(dp, lp, xl, xr, run, s.gain, inc);
            } else {
                if (keep) dub_run<false, true>(dp, lp, xl, xr, run, s.gain, inc);
                else dub_run<false, false>(dp, lp, xl, xr, run, s.gain, inc);
            }
        } else {
            // d and ly get the same increment, so undo takes away exactly
            // what was added: w·x, or in a replacing layer y − d with
            // y = w·x + (1 − w)·d.
            for (long long j = 0; j < run; j++) {
                const float gf = s.gk ? s.gk[k + j] : s.gain;
                const float w = fades ? punch_w(lo, tr, ta + j) : 1.0f;
                for (int c = 0; c < 2; c++) {
                    const float x = finite_or_0((c ? xr[j] : xl[j]) * gf);
                    float &dv = dp[2 * j + c];
                    float dx;
                    if (repl) {
                        const float y = w * x + (1.0f - w) * dv;
                        dx = y - dv;
                        dv = y;
                    } else {
                        dx = w * x;
                        dv += dx;
                    }
                    lp[2 * j + c] += dx;
                    if (keep) inc[2 * j + c] = dx;
                }
            }
        }
        tr->dlo = std::max(tr->dlo, pos + run);
        tr->lyw = std::max(tr->lyw, pos + run);
        k += run;
        pos += run;
        if (pos == len) pos = 0;
    }
}

}  // namespace

void fade_out_layer(Looper *lo, Track *tr) {
    const long long F = lo->pf;
    for (int s = 0; s < 2; s++) {
        const float *kb = tr->kb + 4 * (size_t)lo->prn * s;
        const int kn = tr->kn[s];
        tr->kn[s] = 0;
        if (F <= 0 || tr->len <= 0) continue;
        const long long from = std::max(tr->ds, tr->de - F);
        for (long long i = std::max<long long>(0, from - tr->kt[s]); i < kn; i++) {
            // Written at full weight before the end was known: scale the
            // increment to the fade-out's weight, in d and ly alike.
            const long long t = tr->kt[s] + i;
            const float c = punch_w(lo, tr, t) - 1.0f;
            const long long pos = lmod(t - tr->ph, tr->len);
            work_touch(tr, pos, pos + 1);
            for (int ch = 0; ch < 2; ch++) {
                const float fix = c * kb[2 * i + ch];
                tr->d[2 * pos + ch] += fix;
                tr->ly[2 * pos + ch] += fix;
            }
        }
    }
}

void record(Looper *lo, Track *tr, const Src &s, int n) {
    if (n <= 0) return;
    // A take that ends into an overdub feeds both in one call: frames before
    // re go to the take, frames from ds = re on to the layer.
    if (tr->fresh == 1) write_take(lo, tr, s, n);
    if (tr->dub == 1) write_dub(lo, tr, s, n);
}

void write_stream(Looper *lo, Track *tr, long long t0, int n, const float *sL, const float *sR,
                  float gain) {
    Src s{};
    s.t0 = t0;
    s.L = sL;
    s.R = sR;
    s.gain = gain;
    s.ring = -1;
    s.replacer = true;
    record(lo, tr, s, n);
}
