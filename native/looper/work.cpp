// Deferred loop-length work: the per-track queue, bringing chunks up to date,
// and the background pass.
#include "work.h"

#include <algorithm>
#include <cstring>

namespace {

// A cleared or folded frame may land on a page never touched before, whose
// first touch costs the kernel far more than the work: 1024 frames (two pages
// of a track buffer) per block at the least budget.
constexpr long long COST_CLEAR = 8;
constexpr long long COST_SKIP = 4;   // looking at a chunk that is up to date

WOp &oldest(Track *tr) { return tr->wq[tr->wh]; }
WOp &newest(Track *tr) { return tr->wq[(tr->wh + tr->wn - 1) % WQ]; }

// Sign of pass s of a toggle run: undo and redo alternate.
float run_sign(const WOp &op, uint64_t s) { return ((s - op.s0) & 1) ? -op.sign : op.sign; }

// Applies one operation to frames [x0, x1) of its range.
long long apply(Track *tr, const WOp &op, float sign, long long x0, long long x1) {
    float *d = tr->d;
    switch (op.kind) {
    case W_ZERO:
        memset(d + 2 * x0, 0, sizeof(float) * 2 * (size_t)(x1 - x0));
        return COST_CLEAR * (x1 - x0);
    case W_CLRLY:
        memset(tr->ly + 2 * x0, 0, sizeof(float) * 2 * (size_t)(x1 - x0));
        return COST_CLEAR * (x1 - x0);
    case W_FOLD: {
        // Sources lie past the loop (overhang, pre-roll) and nothing queued
        // later writes there; what was queued before (the pre-roll's clear,
        // for frames a recorder skipped) is applied to them first.
        work_touch(tr, x0 + op.soff, x1 + op.soff);
        const float *s = d + 2 * op.soff;
        for (long long j = 2 * x0; j < 2 * x1; j++) d[j] += s[j];
        // The head of a late take may never have been touched: paced as a clear.
        return COST_CLEAR * (x1 - x0);
    }
    case W_TOGGLE: {
        const float *ly = tr->ly;
        for (long long j = 2 * x0; j < 2 * x1; j++) d[j] += sign * ly[j];
        return x1 - x0;
    }
    default: return 0;
    }
}

// Applies to chunk c every queued operation it has not had yet, in order.
long long bring(Track *tr, long long c) {
    const uint64_t v = tr->wl[c];
    if (v >= tr->wseq) return COST_SKIP;
    const long long x0 = c * WCHUNK, x1 = x0 + WCHUNK;
    long long cost = COST_SKIP;
    // Marked first: a fold whose sources share this chunk must not bring it
    // up to date a second time.
    tr->wl[c] = tr->wseq;
    for (int k = 0; k < tr->wn; k++) {
        const WOp &op = tr->wq[(tr->wh + k) % WQ];
        if (op.s1 <= v) continue;
        float sign = op.sign;
        if (op.kind == W_TOGGLE) {
            // A run of undo and redo on one layer: an even number of passes
            // still to come cancels out, an odd number is one pass.
            const uint64_t from = std::max(v, op.s0);
            if (((op.s1 - from) & 1) == 0) continue;
            sign = run_sign(op, from);
        }
        for (int r = 0; r < 2; r++) {
            long long a = std::max(x0, op.r0[r]), b = std::min(x1, op.r1[r]);
            if (a < b) cost += apply(tr, op, sign, a, b);
        }
    }
    return cost;
}

// Chunks of the oldest operation's ranges, in order: index i of them.
long long op_chunks(const WOp &op, int r) {
    if (op.r1[r] <= op.r0[r]) return 0;
    return (op.r1[r] - 1) / WCHUNK - op.r0[r] / WCHUNK + 1;
}

long long nth_chunk(const WOp &op, long long i) {
    long long n0 = op_chunks(op, 0);
    return i < n0 ? op.r0[0] / WCHUNK + i : op.r0[1] / WCHUNK + (i - n0);
}

void retire(Looper *lo, Track *tr) {
    tr->wh = (tr->wh + 1) % WQ;
    tr->wn--;
    tr->wcur = 0;
    // A host that re-reads the track on a new version gets the finished
    // buffer. Work finished in the block that queued it needs no second
    // step, and clearing a pre-roll or the undo layer changes nothing the
    // host reads.
    if (tr->wn == 0) {
        if (tr->wvis && tr->wsince != lo->G) tr->ver++;
        tr->wvis = 0;
    }
}

void finish_oldest(Looper *lo, Track *tr) {
    const WOp op = oldest(tr);
    const long long total = op_chunks(op, 0) + op_chunks(op, 1);
    for (long long i = 0; i < total; i++) bring(tr, nth_chunk(op, i));
    retire(lo, tr);
}

}  // namespace

void work_add(Looper *lo, Track *tr, WOp op) {
    if (op.kind == W_TOGGLE && tr->wn > 0) {
        WOp &last = newest(tr);
        if (last.kind == W_TOGGLE && last.s1 == tr->wseq && run_sign(last, last.s1 - 1) == -op.sign) {
            // The inverse of a pass still under way: the run grows by one.
            last.s1++;
            tr->wseq++;
            if (tr->wn == 1) tr->wcur = 0;  // chunks already passed need it too
            if (lo->wsync) work_flush(lo, tr);
            return;
        }
    }
    // A full queue only happens when commands come faster than whole passes
    // can follow; the oldest operation is then finished at once.
    if (tr->wn == WQ) finish_oldest(lo, tr);
    if (tr->wn == 0) tr->wsince = lo->G;
    // Work on loop frames a host reads: folds, undo and redo, and clearing
    // the head of a late take (a pre-roll lies beyond the loop).
    if (op.kind == W_FOLD || op.kind == W_TOGGLE || (op.kind == W_ZERO && op.r0[0] == 0)) tr->wvis = 1;
    op.s0 = tr->wseq;
    op.s1 = op.s0 + 1;
    tr->wq[(tr->wh + tr->wn) % WQ] = op;
    tr->wn++;
    tr->wseq++;
    if (lo->wsync) work_flush(lo, tr);
}

void work_clear(Looper *lo, Track *tr, long long x0, long long x1, bool layer) {
    WOp op{};
    op.kind = layer ? W_CLRLY : W_ZERO;
    const long long wlo = layer ? tr->lyw : tr->dlo, whi = layer ? lo->maxf : tr->dhi;
    if (wlo >= whi) {
        op.r0[0] = x0;  // written all over
        op.r1[0] = x1;
    } else {
        op.r0[0] = x0;
        op.r1[0] = std::min(x1, wlo);
        op.r0[1] = std::max(x0, whi);
        op.r1[1] = x1;
    }
    for (int r = 0; r < 2; r++)
        if (op.r1[r] <= op.r0[r]) op.r0[r] = op.r1[r] = 0;
    if (op.r1[0] > op.r0[0] || op.r1[1] > op.r0[1]) work_add(lo, tr, op);
}

void work_chunks(Track *tr, long long x0, long long x1) {
    for (long long c = x0 / WCHUNK, e = (x1 - 1) / WCHUNK; c <= e; c++)
        if (tr->wl[c] < tr->wseq) bring(tr, c);
}

long long work_budget(int n) { return std::max<long long>(8192, 16LL * n); }

void work_step(Looper *lo, long long budget) {
    for (Track &t : lo->t) {
        Track *tr = &t;
        while (budget > 0 && tr->wn > 0) {
            const WOp &op = oldest(tr);
            const long long total = op_chunks(op, 0) + op_chunks(op, 1);
            if (tr->wcur >= total) {
                retire(lo, tr);
                continue;
            }
            budget -= bring(tr, nth_chunk(op, tr->wcur));
            tr->wcur++;
        }
    }
}

void work_flush(Looper *lo, Track *tr) {
    while (tr->wn > 0) finish_oldest(lo, tr);
}

void work_drop(Track *tr) {
    tr->wn = 0;
    tr->wcur = 0;
    tr->wvis = 0;
}
