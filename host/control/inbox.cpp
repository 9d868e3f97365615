#include "inbox.h"

// A bounded queue after the per-cell sequence design: each cell's sequence
// says whose turn it is (a poster when it equals the place, the taker when
// it is one more), so posters only compete for `tail` and never for a cell.

void inbox_init(Inbox *q, InboxClock clock, void *ctx) {
    for (uint32_t i = 0; i < INBOX_CAP; i++) q->cell[i].seq.store(i, std::memory_order_relaxed);
    q->tail.store(0, std::memory_order_relaxed);
    q->head = 0;
    q->posted.store(0, std::memory_order_relaxed);
    q->refused.store(0, std::memory_order_relaxed);
    q->clock = clock;
    q->clock_ctx = ctx;
    std::atomic_thread_fence(std::memory_order_release);
}

double inbox_now(const Inbox *q) { return q->clock ? q->clock(q->clock_ctx) : 0.0; }

bool inbox_post(Inbox *q, Cmd c) {
    if (!(c.at >= 0)) c.at = inbox_now(q);  // also replaces a NaN
    uint32_t pos = q->tail.load(std::memory_order_relaxed);
    Inbox::Cell *cell;
    for (;;) {
        cell = &q->cell[pos & (INBOX_CAP - 1)];
        const uint32_t seq = cell->seq.load(std::memory_order_acquire);
        const int32_t d = (int32_t)(seq - pos);
        if (d == 0) {
            if (q->tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
        } else if (d < 0) {
            q->refused.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = q->tail.load(std::memory_order_relaxed);
        }
    }
    cell->cmd = c;
    cell->seq.store(pos + 1, std::memory_order_release);
    q->posted.fetch_add(1, std::memory_order_relaxed);
    return true;
}

const Cmd *inbox_peek(Inbox *q) {
    Inbox::Cell &cell = q->cell[q->head & (INBOX_CAP - 1)];
    if (cell.seq.load(std::memory_order_acquire) != q->head + 1) return nullptr;
    return &cell.cmd;
}

void inbox_pop(Inbox *q) {
    Inbox::Cell &cell = q->cell[q->head & (INBOX_CAP - 1)];
    cell.seq.store(q->head + INBOX_CAP, std::memory_order_release);
    q->head++;
}
