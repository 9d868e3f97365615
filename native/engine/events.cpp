// Control events: the posting calls and the dispatch of a drained event.
#include "eng.h"

// Runs for each event a render drains, routing it by kind to the voices or the looper; an unknown
// kind is ignored.
void handle(Eng *g, const EEv &ev) {
    switch (ev.kind) {
    case EV_ON: v_note_on(&g->voices, ev.a, ev.b); break;
    case EV_OFF: v_note_off(&g->voices, ev.a); break;
    case EV_CC: v_cc(&g->voices, ev.a, ev.b); break;
    case EV_BEND: v_bend(&g->voices, ev.a); break;
    case EV_ALLOFF: v_all_off(&g->voices); break;
    case EV_LOOP: loop_cmd(&g->loop, ev.a, ev.b); break;
    default: break;
    }
}

extern "C" {
// Each call posts an event to the engine's queue; it takes effect when a render drains it. Unused
// fields are posted as zero.
TARVO_API void eng_note_on(Eng *g, int note, int vel) { push(&g->queue, EV_ON, note, vel); }
TARVO_API void eng_note_off(Eng *g, int note) { push(&g->queue, EV_OFF, note, 0); }
TARVO_API void eng_cc(Eng *g, int num, int val) { push(&g->queue, EV_CC, num, val); }
TARVO_API void eng_bend(Eng *g, int val14) { push(&g->queue, EV_BEND, val14, 0); }
TARVO_API void eng_all_off(Eng *g) { push(&g->queue, EV_ALLOFF, 0, 0); }
TARVO_API void eng_loop(Eng *g, int cmd, int track) { push(&g->queue, EV_LOOP, cmd, track); }
}
