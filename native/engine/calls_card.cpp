// The sound-card calls of the Linux library; the Windows library has none.
#if !defined(_WIN32)
#include "eng.h"

extern "C" {

// Each call forwards to the sound-card layer record held in the engine and adds nothing; results
// and strings come back from that layer unchanged.
TARVO_API int eng_start(Eng *g, const char *devs, int frames) { return card_start(&g->card, devs, frames); }
TARVO_API void eng_set_buffer(Eng *g, int frames) { card_set_buffer(&g->card, frames); }
TARVO_API int eng_pause(Eng *g, int on) { return card_pause(&g->card, on); }
TARVO_API const char *eng_device(Eng *g) { return card_device(&g->card); }
TARVO_API const char *eng_error(Eng *g) { return card_error(&g->card); }
TARVO_API int eng_period(Eng *g) { return card_period(&g->card); }
// The capture calls act on the same card record as playback, through the card_cap_ functions.
TARVO_API int eng_cap_open(Eng *g, const char *dev, int mode) { return card_cap_open(&g->card, dev, mode); }
TARVO_API void eng_cap_format(Eng *g, int format, int rate) { card_cap_format(&g->card, format, rate); }
TARVO_API const char *eng_cap_error(Eng *g) { return card_cap_error(&g->card); }
TARVO_API int eng_cap_level(Eng *g, double *o) { return card_cap_level(&g->card, o); }

}  // extern "C"
#endif
