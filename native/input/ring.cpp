// Input ring: one producer (capture thread or host) pushes stereo frames at its
// own rate; the render cycle pulls one block per call, reading at a fractional
// step steered by a PI controller that holds the fill near a target.
#include <climits>
#include <cstring>

#include "../engine/eng.h"
#include "../base/num.h"
#include "input.h"

namespace {

constexpr uint32_t RING_FRAMES = RING_FLOATS / 2;
constexpr uint32_t RING_MASK = RING_FRAMES - 1;

// Beyond any period a device reports, and small enough that 8 * target + 4096
// cannot overflow; a target this large simply never lets the reader start.
constexpr long long TARGET_MAX = 1 << 24;

void add_sat(int &c, long long v) { c = (long long)c + v > INT_MAX ? INT_MAX : (int)(c + v); }

void silence(Eng *g, int n) {
    memset(g->inL, 0, sizeof(float) * (size_t)n);
    memset(g->inR, 0, sizeof(float) * (size_t)n);
}

}  // namespace

void ring_push(Eng *g, const float *st, int n) {
    if (n <= 0 || !st) return;
    const uint32_t h = g->rh.load(std::memory_order_relaxed);
    // Acquire pairs with the reader's release: it has finished with the slots
    // it gave back before we overwrite them.
    const uint32_t fill = h - g->rt_.load(std::memory_order_acquire);
    const uint32_t room = fill >= RING_FRAMES ? 0 : RING_FRAMES - fill;
    const uint32_t m = (uint32_t)n < room ? (uint32_t)n : room;  // the rest is dropped
    if (m == 0) return;
    const uint32_t s = h & RING_MASK;
    const uint32_t first = m < RING_FRAMES - s ? m : RING_FRAMES - s;
    memcpy(g->ring + 2 * (size_t)s, st, sizeof(float) * 2 * (size_t)first);
    memcpy(g->ring, st + 2 * (size_t)first, sizeof(float) * 2 * (size_t)(m - first));
    g->rh.store(h + m, std::memory_order_release);
}

void pull_input(Eng *g, int n) {
    uint32_t t = g->rt_.load(std::memory_order_relaxed);
    const uint32_t avail = g->rh.load(std::memory_order_acquire) - t;

    const long long per = g->cap_period.load(std::memory_order_relaxed);
    long long target = per > 0 ? (2 * per > 256 ? 2 * per : 256) : 512;
    if (target > TARGET_MAX) target = TARGET_MAX;
    if (target < n) target = n;
    g->ring_target = (int)target;
    const long long set_point = target + n;

    const double cs = g->cap_step.load(std::memory_order_relaxed);
    double step = cs > 0 ? cs : 1.0;  // also maps NaN to the engine rate

    if (!g->in_started) {
        // An infinite or absurd step saturates here and keeps the reader waiting.
        if ((long long)avail < sat_ll((double)target + (double)n * step)) {
            silence(g, n);
            return;
        }
        g->in_started = 1;
        g->rfrac = 0;
        g->fill_f = avail;
    }

    double fill = avail;
    if ((long long)avail > 8 * target + 4096) {
        // Far behind the producer: drop the oldest frames rather than lag.
        const uint32_t skip = avail - (uint32_t)set_point;
        add_sat(g->in_drop, skip);
        t += skip;
        fill = (double)set_point;
        g->fill_f = fill;
    }

    g->fill_f += (fill - g->fill_f) * 0.02;
    const double err = (g->fill_f - (double)set_point) / (double)target;
    double di = g->drift_i + err * 0.000002;
    // Written so that a NaN lands on a bound instead of sticking.
    di = di > -0.012 ? (di < 0.012 ? di : 0.012) : -0.012;
    g->drift_i = di;
    double r = 1.0 + err * 0.003 + di;
    r = r > 0.988 ? (r < 1.012 ? r : 1.012) : 0.988;
    g->ratio = r;

    step *= r;
    const double end = g->rfrac + (double)n * step;
    if (fill >= end + 2.0) {
        // Here 0 <= x <= end <= fill - 2 < 32768 for every frame, so the
        // conversions below are in range; frame i + 1 is always in the ring.
        const float *ring = g->ring;
        for (int k = 0; k < n; k++) {
            const double x = g->rfrac + (double)k * step;
            const uint32_t i = (uint32_t)x;
            const float fr = (float)(x - (double)i);
            const uint32_t i0 = 2 * ((t + i) & RING_MASK);
            const uint32_t i1 = 2 * ((t + i + 1) & RING_MASK);
            const float al = ring[i0], bl = ring[i1];
            const float ar = ring[i0 + 1], br = ring[i1 + 1];
            g->inL[k] = al + (bl - al) * fr;
            g->inR[k] = ar + (br - ar) * fr;
        }
        const uint32_t adv = (uint32_t)end;
        g->rfrac = end - (double)adv;
        t += adv;
    } else {
        add_sat(g->in_under, 1);
        g->in_started = 0;
        silence(g, n);
    }
    // Release after the reads: the producer may reuse these slots once it sees t.
    g->rt_.store(t, std::memory_order_release);
}

extern "C" {

TARVO_API void eng_in_push(Eng *g, const float *st, int n) { ring_push(g, st, n); }

TARVO_API void eng_mic(Eng *g, int on) {
    // Sequentially consistent, like the looper's raise-then-recheck of
    // mic_want: a request raised against a stale mic_src is withdrawn there.
    g->mic_src.store(on);
    if (on == 0) g->mic_want.store(0);
}

}  // extern "C"
