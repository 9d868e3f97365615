#include "padhook.h"

namespace {

void to_pads(void *ctx, int kind, int a, int b) {
    Pads *p = (Pads *)ctx;
    switch (kind) {
    case EV_ON: pads_note_on(p, a, b); break;
    case EV_OFF: pads_note_off(p, a); break;
    case EV_CC: pads_cc(p, a, b); break;
    case EV_BEND: pads_bend(p, a); break;
    }
}

void before(void *ctx) { pads_flush((Pads *)ctx); }
void after(void *ctx, float *out, int n) { pads_render((Pads *)ctx, out, n); }

}  // namespace

void pads_wire(Pads *p, Ctl *c, JCycle *j) {
    c->voice = {to_pads, p};
    j->hooks.before = before;
    j->hooks.after = after;
    j->hooks.ctx = p;
}
