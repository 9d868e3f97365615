// Sample slots: the host's data and parameters, and which slot a note plays.
#include <cstring>

#include "voices.h"

int slot_for_note(const Voices *vo, int note, int *keytrack) {
    int idx = 0;
    *keytrack = 1;
    if (vo->kit) {
        // 64 bits: a hostile note or kit_base must not wrap into a valid pad.
        long long pad = (long long)note - vo->kit_base;
        if (pad < 0 || pad > 15) return -1;
        idx = (int)pad + 1;
        *keytrack = 0;
    }
    const ESlot &sl = vo->slot[idx];
    if (!sl.d || sl.n < 2) return -1;
    return idx;
}

void v_set_slot_data(Voices *vo, int idx, const float *d, int n) {
    if ((unsigned)idx >= (unsigned)NSLOT) return;
    // Records of the old data would index the new one: drop them together
    // with the pointer change, keeping the rest in order.
    int w = 0;
    for (int r = 0; r < vo->nv; r++)
        if (vo->v[r].slot != idx) vo->v[w++] = vo->v[r];
    vo->nv = w;
    vo->slot[idx].d = d;
    vo->slot[idx].n = d ? n : 0;
}

void v_set_slot_params(Voices *vo, int idx, const float *p) {
    if ((unsigned)idx >= (unsigned)NSLOT) return;
    std::memcpy(vo->slot[idx].p, p, sizeof(float) * SP_COUNT);
}
