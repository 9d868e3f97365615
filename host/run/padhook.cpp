/*
 * Connects a Pads to the control layer's voice output and to the JACK cycle's hooks, which flush
 * the pads before each engine block and mix them after it.
 */
#include "padhook.h"

namespace {

bool to_pads(void *ctx, int kind, int a, int b) {
    Pads *p = (Pads *)ctx;
    switch (kind) {
    case EV_ON: return pads_note_on(p, a, b);
    case EV_OFF: return pads_note_off(p, a);
    case EV_CC: return pads_cc(p, a, b);
    case EV_BEND: return pads_bend(p, a);
    case EV_ALLOFF: return pads_all_off(p);
    }
    // Unknown event kinds are refused.
    return false;
}

void before(void *ctx) { pads_flush((Pads *)ctx); }
void after(void *ctx, float *out, int n) { pads_render((Pads *)ctx, out, n); }

}  // namespace

void pads_wire(Pads *p, Control *c, JCycle *j) {
    c->voice = {to_pads, p};
    j->hooks.before = before;
    j->hooks.after = after;
    j->hooks.ctx = p;
}
