// The looper's per-block step: recording into takes and overdubs, playback of
// the tracks with their gain ramps, input monitoring and meters.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "../core/eng.h"
#include "../core/num.h"
#include "loop_int.h"
#include "looper.h"
#include "work.h"

namespace {

// A non-finite sample added into a track would stay there for good (every
// later pass adds onto it and undo cannot subtract it), so it records as 0.
// Written as a compare so the loops stay branch-free.
inline float finite_or_0(float x) { return std::fabs(x) <= FLT_MAX ? x : 0.0f; }

// Magnitude of a float as its bit pattern: ordered like the magnitude itself,
// and an integer maximum vectorizes where a float one (with its NaN and signed
// zero rules) does not.
inline int32_t mag(float x) { return (int32_t)(std::bit_cast<uint32_t>(x) & 0x7fffffffu); }
inline float from_mag(int32_t m) { return std::bit_cast<float>((uint32_t)m); }

// Ramp step of the playback gain: a full move takes three blocks.
constexpr float GAIN_STEP = 0.34f;
constexpr float PEAK_DECAY = 0.85f;

void add_run(float *d, const float *sL, const float *sR, long long cnt, float gain) {
    for (long long j = 0; j < cnt; j++) {
        d[2 * j] += finite_or_0(sL[j] * gain);
        d[2 * j + 1] += finite_or_0(sR[j] * gain);
    }
}

void write_take(Eng *g, Track *tr, long long t0, int n, const float *sL, const float *sR,
                float gain) {
    long long a = std::max(tr->rs, t0);
    long long b = std::min(t0 + n, tr->re);
    if (b - tr->base > tr->cap) b = tr->base + tr->cap;
    if (b <= a) return;
    // Frames before the grid line are pre-roll, kept at the end of d.
    long long mid = std::min(b, std::max(a, tr->base));
    // The clearing runs even for a silent stream: the take then records silence.
    if (b > tr->base) zero_to(g, tr, b - tr->base);
    if (gain == 0) return;
    work_touch(tr, a - tr->base + g->maxf, mid - tr->base + g->maxf);
    work_touch(tr, mid - tr->base, b - tr->base);
    if (mid > a) add_run(tr->d + 2 * (a - tr->base + g->maxf), sL + (a - t0), sR + (a - t0), mid - a, gain);
    if (b > mid) add_run(tr->d + 2 * (mid - tr->base), sL + (mid - t0), sR + (mid - t0), b - mid, gain);
}

void write_dub(Track *tr, long long t0, int n, const float *sL, const float *sR, float gain) {
    if (tr->len <= 0 || gain == 0) return;
    long long a = std::max(tr->ds, t0);
    long long b = std::min(t0 + n, tr->de);
    if (b <= a) return;
    const long long len = tr->len;
    long long pos = lmod(a - tr->ph, len);
    float *d = tr->d, *ly = tr->ly;
    long long k = a - t0;
    const long long kend = b - t0;
    while (k < kend) {
        // Runs up to the loop end, so the inner loops carry no wrap test.
        long long run = std::min(kend - k, len - pos);
        work_touch(tr, pos, pos + run);
        float *dp = d + 2 * pos, *lp = ly + 2 * pos;
        const float *xl = sL + k, *xr = sR + k;
        if (tr->replace) {
            for (long long j = 0; j < run; j++) {
                float x = finite_or_0(xl[j] * gain), y = finite_or_0(xr[j] * gain);
                lp[2 * j] += x - dp[2 * j];
                dp[2 * j] = x;
                lp[2 * j + 1] += y - dp[2 * j + 1];
                dp[2 * j + 1] = y;
            }
        } else {
            for (long long j = 0; j < run; j++) {
                float x = finite_or_0(xl[j] * gain), y = finite_or_0(xr[j] * gain);
                dp[2 * j] += x;
                lp[2 * j] += x;
                dp[2 * j + 1] += y;
                lp[2 * j + 1] += y;
            }
        }
        k += run;
        pos += run;
        if (pos == len) pos = 0;
    }
}

// Adds one track to L/R with its gain moving linearly from g0 to g1 over the
// block; returns the block's peak after gain and volume.
float play(const Eng *g, Track *tr, int n, float g0, float g1, float vol) {
    const long long len = tr->len;
    long long pos = lmod(g->G - tr->ph, len);
    const float *d = tr->d;
    float *L = g->L, *R = g->R;
    const float fn = (float)n;
    int32_t peak = 0;
    int k = 0;
    while (k < n) {
        int run = (int)std::min<long long>(n - k, len - pos);
        work_touch(tr, pos, pos + run);
        const float *s = d + 2 * pos;
        if (g0 == g1) {
            // Steady gain, the usual case: exactly g1 on every frame.
            const float gk = g1 * vol;
            for (int j = 0; j < run; j++) {
                float a = s[2 * j] * gk, b = s[2 * j + 1] * gk;
                L[k + j] += a;
                R[k + j] += b;
                peak = std::max(peak, std::max(mag(a), mag(b)));
            }
            k += run;
            pos += run;
            if (pos == len) pos = 0;
            continue;
        }
        for (int j = 0; j < run; j++) {
            // Interpolating as w*g1 + (1-w)*g0 lands exactly on g1 at w = 1.
            float w = (float)(k + j + 1) / fn;
            float gk = (w * g1 + (1.0f - w) * g0) * vol;
            float a = s[2 * j] * gk, b = s[2 * j + 1] * gk;
            L[k + j] += a;
            R[k + j] += b;
            peak = std::max(peak, std::max(mag(a), mag(b)));
        }
        k += run;
        pos += run;
        if (pos == len) pos = 0;
    }
    return from_mag(peak);
}

int mic_needed(const Eng *g, long long ti, int n) {
    for (int i = 0; i < NTRACK; i++) {
        const Track *tr = &g->t[i];
        if ((tr->fresh == 1 && ti + n >= tr->rs) || tr->dub == 1) return 1;
    }
    return 0;
}

}  // namespace

void write_stream(Eng *g, Track *tr, long long t0, int n, const float *sL, const float *sR,
                  float gain) {
    if (n <= 0) return;
    // A take that ends into an overdub feeds both in one call: frames before
    // re go to the take, frames from ds = re on to the layer.
    if (tr->fresh == 1) write_take(g, tr, t0, n, sL, sR, gain);
    if (tr->dub == 1) write_dub(tr, t0, n, sL, sR, gain);
}

int loop_process(Eng *g, int n) {
    const long long ti = t_int(g), te = t_ext(g);
    const int src = sat_i(g->lp[LP2_SRC]);
    const float gin = g->lp[LP2_INGAIN];
    const float gi = src != 0 ? 1.0f : 0.0f;
    const float ge = src != 1 ? gin : 0.0f;
    int active = 0;

    // Recording comes first: the mix-buffer stream is L/R as the render cycle
    // left them, before any playback or monitoring is added.
    for (int i = 0; i < NTRACK; i++) {
        Track *tr = &g->t[i];
        loop_tick(g, tr, ti, te, n);
        if (tr->fresh == 1 || tr->dub == 1) {
            write_stream(g, tr, ti, n, g->L, g->R, gi);
            write_stream(g, tr, te, n, g->inL, g->inR, ge);
            active = 1;
        }
    }

    for (int i = 0; i < NTRACK; i++) {
        Track *tr = &g->t[i];
        float tgt = ((tr->st == 2 || tr->st == 3) && tr->len > 0) ? 1.0f : 0.0f;
        if (tr->st == 3 && tr->replace == 1) tgt = 0;  // the new layer is heard via monitoring
        if (tr->len <= 0 || (tgt == 0 && tr->g <= 0)) {
            tr->g = 0;
            tr->pk *= PEAK_DECAY;
            continue;
        }
        const float g0 = tr->g;
        float g1 = g0;
        if (tgt > g0) g1 = std::min(g0 + GAIN_STEP, tgt);
        else if (tgt < g0) g1 = std::max(g0 - GAIN_STEP, tgt);
        tr->g = g1;
        float peak = play(g, tr, n, g0, g1, g->lp[LP2_V1 + i]);
        // An absurd volume can make the played samples infinite, and an
        // infinite meter never decays: it is held at the largest float.
        tr->pk = std::max(tr->pk * PEAK_DECAY, std::min(peak, FLT_MAX));
        active = 1;
    }

    // Monitoring. Non-finite input is dropped here as well: it would otherwise
    // reach the effects chain and stay in its delay lines.
    const float mon = g->lp[LP2_MON] > 0.5f ? gin : 0.0f;
    const float *inL = g->inL, *inR = g->inR;
    float *L = g->L, *R = g->R;
    int32_t pl = 0, pr = 0;
    if (mon != 0) {
        for (int k = 0; k < n; k++) {
            L[k] += finite_or_0(mon * inL[k]);
            R[k] += finite_or_0(mon * inR[k]);
        }
    }
    for (int k = 0; k < n; k++) {
        pl = std::max(pl, mag(finite_or_0(inL[k] * gin)));
        pr = std::max(pr, mag(finite_or_0(inR[k] * gin)));
    }
    g->in_pk[0] = std::max(g->in_pk[0] * PEAK_DECAY, from_mag(pl));
    g->in_pk[1] = std::max(g->in_pk[1] * PEAK_DECAY, from_mag(pr));

    if (g->cap_open.load(std::memory_order_relaxed) != 0 || g->in_started != 0) active = 1;

    // Queued loop-length work moves on whatever the tracks do meanwhile.
    work_step(g, work_budget(n));

    // mic_want has another writer: eng_mic(0) clears mic_src, then mic_want.
    // If that ran between our read of mic_src and our store, our 1 would undo
    // it, so mic_src is read again after the store (all sequentially
    // consistent) and the flag cleared when the host has let go meanwhile.
    if (g->mic_src.load() != 0) {
        g->mic_want.store(mic_needed(g, ti, n));
        if (g->mic_src.load() == 0) g->mic_want.store(0);
    }
    return active;
}
