// The input and tap calls: lock-free, each side of a ring on its own thread.
#include "eng.h"

extern "C" {

TARVO_API void eng_in_push(Eng *g, const float *st, int n) { ring_push(&g->input, st, n); }

TARVO_API void eng_mic(Eng *g, int on) { mic_choose(&g->input, on); }

TARVO_API void eng_tap(Eng *g, int on) { tap_switch(&g->input, on); }

TARVO_API int eng_tap_read(Eng *g, float *out, int max) { return tap_read(&g->input, out, max); }

}  // extern "C"
