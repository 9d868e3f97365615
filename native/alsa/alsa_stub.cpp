// Placeholder device layer until the sound-card threads land: every device
// call reports failure, as it does when the sound library is missing.
#include "../core/eng.h"

extern "C" {
TARVO_API int eng_start(Eng *, const char *, int) { return 0; }
TARVO_API void eng_set_buffer(Eng *g, int frames) { g->want_frames.store(frames); }
TARVO_API int eng_pause(Eng *, int) { return 0; }
TARVO_API const char *eng_device(Eng *g) { return g->dev; }
TARVO_API const char *eng_error(Eng *g) { return g->err; }
TARVO_API int eng_period(Eng *g) { return g->period_frames.load(); }
TARVO_API int eng_cap_open(Eng *, const char *, int) { return 0; }
TARVO_API void eng_cap_format(Eng *, int, int) {}
TARVO_API const char *eng_cap_error(Eng *g) { return g->cap_err; }
TARVO_API int eng_cap_level(Eng *, double *) { return 0; }
}
