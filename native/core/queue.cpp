// Control event ring: any thread posts under qlock; the renderer drains.
#include <atomic>

#include "eng.h"
#include "../looper/looper.h"
#include "../voices/voices.h"

void push(Eng *g, int kind, int a, int b) {
    elock_lock(&g->qlock);
    const int t = g->qt.load(std::memory_order_relaxed);
    int nt = (t + 1) % QN;
    if (nt != g->qh) {  // full ring: the new event is dropped
        g->q[t] = EEv{kind, a, b};
        // Release: the render cycle looks at qt without qlock to see whether
        // anything is queued (native/core/render.cpp, drain).
        g->qt.store(nt, std::memory_order_release);
    }
    elock_unlock(&g->qlock);
}

void handle(Eng *g, const EEv &ev) {
    switch (ev.kind) {
    case EV_ON: v_note_on(g, ev.a, ev.b); break;
    case EV_OFF: v_note_off(g, ev.a); break;
    case EV_CC: v_cc(g, ev.a, ev.b); break;
    case EV_BEND: v_bend(g, ev.a); break;
    case EV_ALLOFF: v_all_off(g); break;
    case EV_LOOP: loop_cmd(g, ev.a, ev.b); break;
    default: break;
    }
}

extern "C" {
TARVO_API void eng_note_on(Eng *g, int note, int vel) { push(g, EV_ON, note, vel); }
TARVO_API void eng_note_off(Eng *g, int note) { push(g, EV_OFF, note, 0); }
TARVO_API void eng_cc(Eng *g, int num, int val) { push(g, EV_CC, num, val); }
TARVO_API void eng_bend(Eng *g, int val14) { push(g, EV_BEND, val14, 0); }
TARVO_API void eng_all_off(Eng *g) { push(g, EV_ALLOFF, 0, 0); }
TARVO_API void eng_loop(Eng *g, int cmd, int track) { push(g, EV_LOOP, cmd, track); }
}
