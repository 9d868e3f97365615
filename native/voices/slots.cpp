// Sample slots: the host's data and parameters, and which slot a note plays.
#include <cstring>

#include "../engine/eng.h"
#include "voices_int.h"

int slot_for_note(const Eng *g, int note, int *keytrack) {
    int idx = 0;
    *keytrack = 1;
    if (g->kit) {
        // 64 bits: a hostile note or kit_base must not wrap into a valid pad.
        long long pad = (long long)note - g->kit_base;
        if (pad < 0 || pad > 15) return -1;
        idx = (int)pad + 1;
        *keytrack = 0;
    }
    const ESlot &sl = g->slot[idx];
    if (!sl.d || sl.n < 2) return -1;
    return idx;
}

extern "C" {

TARVO_API void eng_set_slot_data(Eng *g, int idx, const float *d, int n) {
    if ((unsigned)idx >= (unsigned)NSLOT) return;
    elock_guard k(&g->lock);
    // Records of the old data would index the new one: drop them together
    // with the pointer change, keeping the rest in order.
    int w = 0;
    for (int r = 0; r < g->nv; r++)
        if (g->v[r].slot != idx) g->v[w++] = g->v[r];
    g->nv = w;
    g->slot[idx].d = d;
    g->slot[idx].n = d ? n : 0;
}

TARVO_API void eng_set_slot_params(Eng *g, int idx, const float *p) {
    if ((unsigned)idx >= (unsigned)NSLOT) return;
    elock_guard k(&g->lock);
    std::memcpy(g->slot[idx].p, p, sizeof(float) * SP_COUNT);
}

}  // extern "C"
