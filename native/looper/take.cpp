// First takes: start, close into a length, finish, cancel.
#include <cmath>
#include <cstring>

#include "../base/num.h"
#include "loop_int.h"
#include "work.h"

namespace {

void clear_frames(float *d, long long from, long long to) {
    if (to > from) memset(d + 2 * from, 0, sizeof(float) * 2 * (size_t)(to - from));
}

// Nearest whole number of quanta u in x, halves upward.
long long nearest_k(long long x, long long u) {
    return sat_ll(std::floor((double)x / (double)u + 0.5));
}

}  // namespace

void zero_to(Looper *lo, Track *tr, long long hi) {
    if (hi > lo->maxf) hi = lo->maxf;
    if (hi > tr->zhi) {
        work_touch(tr, tr->zhi, hi);
        clear_frames(tr->d, tr->zhi, hi);
        tr->zhi = hi;
    }
}

void start_fresh(Looper *lo, Track *tr, long long S) {
    // Whatever was still pending on the old audio is overtaken: the take
    // clears every frame before it writes it.
    work_drop(tr);
    tr->fresh = 1;
    tr->rs = S;
    tr->re = OPEN_END;
    tr->dub = 0;
    tr->undo = UndoSt::none;
    tr->len = 0;
    tr->g = 0;
    long long bar = bar_frames(lo);
    if (lo->L0 <= 0 && bar <= 0) {
        tr->master = 1;
        tr->unit = 0;
        tr->base = S;
        tr->cap = lo->maxf;
        tr->zhi = 0;
    } else {
        long long o = lo->L0 > 0 ? lo->om : lo->mo;
        long long u = lo->L0 > 0 ? lo->L0 : bar;
        long long k = nearest_k(S - o, u);
        tr->master = lo->L0 <= 0;
        tr->unit = u;
        tr->base = o + k * u;
        // Clearing is queued: the recorder brings each frame up to date
        // before it writes there, and the background pass does the rest.
        long long pre = tr->base - S;
        if (pre > 0) {
            // The pre-roll lives at the end of d. A grid line further ahead
            // than the whole buffer leaves cap negative: only what fits is
            // cleared, and the capacity close cancels the take at its first
            // block.
            work_clear(lo, tr, pre < lo->maxf ? lo->maxf - pre : 0, lo->maxf, false);
        } else {
            pre = 0;
        }
        tr->cap = lo->maxf - pre;
        tr->zhi = 0;
        if (S > tr->base) {
            // Loop frames before a late start are silence.
            long long h = S - tr->base < lo->maxf ? S - tr->base : lo->maxf;
            work_clear(lo, tr, 0, h, false);
            tr->zhi = h;
        }
    }
    tr->st = TrackSt::recording;
    tr->ver++;
}

void close_fresh(Looper *lo, Track *tr, long long P, TrackSt after) {
    if (!tr->fresh || tr->re != OPEN_END) return;
    // 200 ms, but never less than one frame: below 5 Hz the division gives
    // 0, and a take closed where it started would become a loop of no
    // frames, playing with no master length.
    const long long minlen = lo->sr / 5 > 0 ? lo->sr / 5 : 1;
    // Before P is raised to rs, so a close during a count-in cancels.
    if (tr->master && P - tr->rs < minlen) {
        cancel_take(lo, tr);
        return;
    }
    if (P < tr->rs) P = tr->rs;
    if (tr->master && tr->unit <= 0) {
        long long len = P - tr->base < tr->cap ? P - tr->base : tr->cap;
        if (len < minlen) {
            cancel_take(lo, tr);
            return;
        }
        tr->len = len;
        tr->ph = tr->base;
        tr->re = tr->base + len;
        lo->L0 = len;
        lo->om = tr->base;
        tr->after = after;
        return;
    }
    long long u = tr->unit > 0 ? tr->unit : (!tr->master ? lo->L0 : 0);
    if (u <= 0) {
        cancel_take(lo, tr);
        return;
    }
    long long k = nearest_k(P - tr->base, u);
    if (k < 2) k = 1;
    if (k * u > tr->cap) {
        // The largest whole number of quanta that fits, but at least one.
        k = tr->cap / u;
        if (k < 1) k = 1;
        if (k * u > tr->cap) {
            cancel_take(lo, tr);
            return;
        }
    }
    tr->len = k * u;
    tr->ph = tr->base;
    // An early close keeps recording until the loop is full; a late one
    // keeps what was played up to P as overhang.
    tr->re = P > tr->base + tr->len ? P : tr->base + tr->len;
    if (tr->re - tr->base > tr->cap) tr->re = tr->base + tr->cap;
    if (tr->master) {
        lo->L0 = tr->len;
        lo->om = tr->base;
    }
    tr->after = after;
}

void finalize_fresh(Looper *lo, Track *tr) {
    float *d = tr->d;
    const long long len = tr->len;
    long long hi = tr->re - tr->base;
    if (hi > 2 * len) hi = 2 * len;  // the overhang never reaches a second pass
    if (hi > len) {
        WOp op{};
        op.kind = W_FOLD;
        op.r1[0] = hi - len;
        op.soff = len;
        work_add(lo, tr, op);
    }
    // What was played before the first grid line ends the loop, leading into
    // its start.
    long long pre = tr->base - tr->rs;
    if (pre < 0) pre = 0;
    if (pre > len) pre = len;
    if (pre > 0) {
        WOp op{};
        op.kind = W_FOLD;
        op.r0[0] = len - pre;
        op.r1[0] = len;
        op.soff = lo->maxf - len;
        work_add(lo, tr, op);
    }
    if (tr->master && tr->unit <= 0) {
        // A free length cuts the audio anywhere: 2 ms fades hide the seam.
        long long f = len / 4 < lo->sr / 500 ? len / 4 : lo->sr / 500;
        work_touch(tr, 0, f);
        work_touch(tr, len - f, len);
        for (long long i = 0; i < f; i++) {
            float w = (float)(i + 1) / (float)(f + 1);
            long long j = len - 1 - i;
            d[2 * i] *= w;
            d[2 * i + 1] *= w;
            d[2 * j] *= w;
            d[2 * j + 1] *= w;
        }
    }
    tr->fresh = 0;
    if (!tr->dub) {
        tr->undo = UndoSt::can_undo;
        tr->ukind = UndoOf::take;
    }
    tr->ver++;
}

void cancel_take(Looper *lo, Track *tr) {
    if (tr->fresh) {
        tr->len = 0;
        work_drop(tr);
    }
    tr->dub = 0;
    tr->st = TrackSt::empty;
    tr->fresh = 0;
    tr->undo = UndoSt::none;
    tr->ver++;
    check_reset_len(lo);
}

void check_reset_len(Looper *lo) {
    for (const Track &t : lo->t)
        if (t.st != TrackSt::empty || t.fresh) return;
    lo->L0 = 0;
}
