// Placeholder capture side until the capture thread lands: capture cannot
// be opened, as when the sound library is missing.
#include "../core/eng.h"
#include "alsa.h"

extern "C" {
TARVO_API int eng_cap_open(Eng *, const char *, int) { return 0; }
TARVO_API void eng_cap_format(Eng *, int, int) {}
TARVO_API const char *eng_cap_error(Eng *g) { return text_snapshot(g->cap_err, sizeof g->cap_err); }
TARVO_API int eng_cap_level(Eng *, double *) { return 0; }
}
