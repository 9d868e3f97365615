// Placeholder handlers until voice records land.
#include "../core/eng.h"
#include "voices.h"

// Note and controller events are accepted and ignored, so no voice record is ever started,
// released or changed.
void v_note_on(Eng *, int, int) {}
void v_note_off(Eng *, int) {}
void v_cc(Eng *, int, int) {}
void v_bend(Eng *, int) {}
void v_all_off(Eng *) {}
// Reports record k's slot with position 0, and k must index a record of g->v.
void v_status_pair(const Eng *g, int k, float *o) { o[0] = (float)g->v[k].slot; o[1] = 0; }

extern "C" {
TARVO_API void eng_set_slot_data(Eng *, int, const float *, int) {}
TARVO_API void eng_set_slot_params(Eng *, int, const float *) {}
TARVO_API void eng_set_lfo(Eng *, const float *) {}
// Returns 0 without touching pos, L or R.
TARVO_API int voice_render(const float *, int, int, double *, double, int, int, float, float,
                           float, float, float, float *, float *, int) { return 0; }
}
