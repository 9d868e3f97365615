// The control event ring: any thread posts under qlock.
#include "queue.h"

void q_init(EQueue *q) { elock_init(&q->qlock); }

void q_free(EQueue *q) { elock_free(&q->qlock); }

void push(EQueue *q, int kind, int a, int b) {
    elock_lock(&q->qlock);
    const int t = q->qt.load(std::memory_order_relaxed);
    const int nt = (t + 1) % QN;
    if (nt != q->qh) {  // full ring: the new event is dropped
        q->q[t] = EEv{kind, a, b};
        // Release: the render thread looks at qt without qlock (q_waiting).
        q->qt.store(nt, std::memory_order_release);
    }
    elock_unlock(&q->qlock);
}
