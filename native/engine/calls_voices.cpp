// The slot and LFO setters: each acts between two blocks, under the engine lock.
#include "eng.h"

extern "C" {

TARVO_API void eng_set_slot_data(Eng *g, int idx, const float *d, int n) {
    if ((unsigned)idx >= (unsigned)NSLOT) return;
    elock_guard k(&g->lock);
    v_set_slot_data(&g->voices, idx, d, n);
}

TARVO_API void eng_set_slot_params(Eng *g, int idx, const float *p) {
    if ((unsigned)idx >= (unsigned)NSLOT) return;
    elock_guard k(&g->lock);
    v_set_slot_params(&g->voices, idx, p);
}

TARVO_API void eng_set_lfo(Eng *g, const float *p) {
    elock_guard k(&g->lock);
    v_set_lfo(&g->voices, p);
}

}  // extern "C"
