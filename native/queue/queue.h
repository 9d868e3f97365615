// Event queue: owns the ring of control events and the queue lock. Any
// thread posts an event; the render thread takes them out, oldest first, at
// the start of every block.
#pragma once
#include <atomic>

#include "../base/elock.h"

constexpr int QN = 512;  // ring slots; one always stays free, so 511 events can wait

// One queued control event: an EV_* kind and its two arguments.
struct EEv {
    int kind;
    int a;
    int b;
};

struct EQueue {
    elock_t qlock;         // the queue lock; guards q and the indices (on Linux also the capture request)
    EEv q[QN];             // the ring
    int qh;                // read index, moved by the render thread only
    std::atomic<int> qt;   // write index, written under qlock; the render thread peeks at it without
};

void q_init(EQueue *q);
void q_free(EQueue *q);

// [any, no wait] Queues one event under qlock; drops it when the ring is full.
void push(EQueue *q, int kind, int a, int b);

// [render thread] Whether anything is queued. Seen without qlock: only the
// render thread moves qh, and push publishes qt with release, so an event
// posted meanwhile is merely seen at the next block, as it would have been
// had it come a moment later.
inline bool q_waiting(const EQueue *q) { return q->qh != q->qt.load(std::memory_order_acquire); }

// [render thread] Takes the oldest event into *ev and returns true, unless
// the ring is empty or hold(event) says the oldest must wait (it then stays
// first). qlock is held only while the event is copied out, so posting
// threads never wait for what the caller then does with it.
template <class Hold>
bool q_take(EQueue *q, EEv *ev, Hold hold) {
    elock_lock(&q->qlock);
    const bool take = q->qh != q->qt.load(std::memory_order_relaxed) && !hold(q->q[q->qh]);
    if (take) {
        *ev = q->q[q->qh];
        q->qh = (q->qh + 1) % QN;
    }
    elock_unlock(&q->qlock);
    return take;
}
