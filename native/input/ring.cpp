// Input ring: one producer (capture thread or host) pushes stereo frames at its
// own rate; the render cycle pulls one block per call, reading at a fractional
// step steered by a PI controller that holds the fill near a target.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "../base/num.h"
#include "../tarvo.h"
#include "input.h"

namespace {

constexpr uint32_t RING_FRAMES = RING_FLOATS / 2;
constexpr uint32_t RING_MASK = RING_FRAMES - 1;

// Beyond any period a device reports, and small enough that 8 * target + 4096
// cannot overflow; a target this large simply never lets the reader start.
constexpr long long TARGET_MAX = 1 << 24;

void add_sat(int &c, long long v) { c = (long long)c + v > INT_MAX ? INT_MAX : (int)(c + v); }

void silence(Input *in, int n) {
    memset(in->inL, 0, sizeof(float) * (size_t)n);
    memset(in->inR, 0, sizeof(float) * (size_t)n);
}

}  // namespace

void ring_push(Input *in, const float *st, int n) {
    if (n <= 0 || !st) return;
    const uint32_t h = in->rh.load(std::memory_order_relaxed);
    // Acquire pairs with the reader's release: it has finished with the slots
    // it gave back before we overwrite them.
    const uint32_t fill = h - in->rt_.load(std::memory_order_acquire);
    const uint32_t room = fill >= RING_FRAMES ? 0 : RING_FRAMES - fill;
    const uint32_t m = (uint32_t)n < room ? (uint32_t)n : room;  // the rest is dropped
    if (m == 0) return;
    const uint32_t s = h & RING_MASK;
    const uint32_t first = m < RING_FRAMES - s ? m : RING_FRAMES - s;
    memcpy(in->ring + 2 * (size_t)s, st, sizeof(float) * 2 * (size_t)first);
    memcpy(in->ring, st + 2 * (size_t)first, sizeof(float) * 2 * (size_t)(m - first));
    in->rh.store(h + m, std::memory_order_release);
}

void pull_input(Input *in, int n) {
    uint32_t t = in->rt_.load(std::memory_order_relaxed);
    const uint32_t avail = in->rh.load(std::memory_order_acquire) - t;

    const long long per = in->cap_period.load(std::memory_order_relaxed);
    long long target = per > 0 ? (2 * per > 256 ? 2 * per : 256) : 512;
    if (target > TARGET_MAX) target = TARGET_MAX;
    if (target < n) target = n;
    in->ring_target = (int)target;
    const long long set_point = target + n;

    const double cs = in->cap_step.load(std::memory_order_relaxed);
    double step = cs > 0 ? cs : 1.0;  // also maps NaN to the engine rate

    if (!in->in_started) {
        // An infinite or absurd step saturates here and keeps the reader waiting.
        if ((long long)avail < sat_ll((double)target + (double)n * step)) {
            silence(in, n);
            return;
        }
        in->in_started = 1;
        in->rfrac = 0;
        in->fill_f = avail;
    }

    double fill = avail;
    if ((long long)avail > 8 * target + 4096) {
        // Far behind the producer: drop the oldest frames rather than lag.
        const uint32_t skip = avail - (uint32_t)set_point;
        add_sat(in->in_drop, skip);
        t += skip;
        fill = (double)set_point;
        in->fill_f = fill;
    }

    in->fill_f += (fill - in->fill_f) * 0.02;
    const double err = (in->fill_f - (double)set_point) / (double)target;
    double di = in->drift_i + err * 0.000002;
    // Written so that a NaN lands on a bound instead of sticking.
    di = di > -0.012 ? (di < 0.012 ? di : 0.012) : -0.012;
    in->drift_i = di;
    double r = 1.0 + err * 0.003 + di;
    r = r > 0.988 ? (r < 1.012 ? r : 1.012) : 0.988;
    in->ratio = r;

    step *= r;
    const double end = in->rfrac + (double)n * step;
    if (fill >= end + 2.0) {
        // Here 0 <= x <= end <= fill - 2 < 32768 for every frame, so the
        // conversions below are in range; frame i + 1 is always in the ring.
        const float *ring = in->ring;
        for (int k = 0; k < n; k++) {
            const double x = in->rfrac + (double)k * step;
            const uint32_t i = (uint32_t)x;
            const float fr = (float)(x - (double)i);
            const uint32_t i0 = 2 * ((t + i) & RING_MASK);
            const uint32_t i1 = 2 * ((t + i + 1) & RING_MASK);
            const float al = ring[i0], bl = ring[i1];
            const float ar = ring[i0 + 1], br = ring[i1 + 1];
            in->inL[k] = al + (bl - al) * fr;
            in->inR[k] = ar + (br - ar) * fr;
        }
        const uint32_t adv = (uint32_t)end;
        in->rfrac = end - (double)adv;
        t += adv;
    } else {
        add_sat(in->in_under, 1);
        in->in_started = 0;
        silence(in, n);
    }
    // Release after the reads: the producer may reuse these slots once it sees t.
    in->rt_.store(t, std::memory_order_release);
}

void mic_choose(Input *in, int on) {
    // Sequentially consistent, like mic_request's raise-then-recheck: a
    // request raised against a stale mic_src is withdrawn there.
    in->mic_src.store(on);
    if (on == 0) in->mic_want.store(0);
}

void mic_request(Input *in, int needed) {
    // mic_want has another writer: mic_choose(0) clears mic_src, then
    // mic_want. If that ran between the caller's look at mic_src and this
    // store, the 1 would undo it, so mic_src is read again after the store
    // (all sequentially consistent) and the flag cleared when the host has
    // let go meanwhile.
    in->mic_want.store(needed);
    if (in->mic_src.load() == 0) in->mic_want.store(0);
}

int input_init(Input *in, int block) {
    in->inL = (float *)calloc((size_t)block, sizeof(float));
    in->inR = (float *)calloc((size_t)block, sizeof(float));
    in->ring = (float *)calloc(RING_FLOATS, sizeof(float));
    in->tap = (float *)calloc(RING_FLOATS, sizeof(float));
    in->ring_target = 512;
    return in->inL && in->inR && in->ring && in->tap;
}

void input_free(Input *in) {
    free(in->inL);
    free(in->inR);
    free(in->ring);
    free(in->tap);
}

void input_status(const Input *in, double *o) {
    constexpr auto rx = std::memory_order_relaxed;
    o[LST_CAP_OPEN] = in->cap_open.load(rx);
    o[LST_CAP_PERIOD] = in->cap_period.load(rx);
    o[LST_RING_FILL] = (double)(uint32_t)(in->rh.load(std::memory_order_acquire) - in->rt_.load(rx));
    o[LST_IN_UNDER] = in->in_under;
    o[LST_IN_DROP] = in->in_drop;
    o[LST_RING_TARGET] = in->ring_target;
    o[LST_MIC] = in->mic_on.load(rx) != 0 ? 1.0 : (in->mic_src.load(rx) != 0 ? 0.5 : 0.0);
    o[LST_DRIFT] = (in->ratio - 1.0) * 1000000.0;
}
