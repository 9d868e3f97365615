#include "surfaces.h"

#include "../surfaces/console.h"
#include "../surfaces/osc/oscsurf.h"
#include "../surfaces/seqmidi.h"
#include "../surfaces/web/web.h"

// A new surface is one row here (and its own files under surfaces/).
const SurfaceKind *const LIVE_SURFACES[] = {
    &CONSOLE_SURFACE,  // keys and screen
    &SEQ_SURFACE,      // the MIDI map on the ALSA sequencer (sound card)
#ifdef TARVO_HOST_OSC
    &OSC_SURFACE,      // OSC over UDP (--osc)
#endif
    &WEB_SURFACE,      // the browser page (--web)
};
const int LIVE_SURFACE_COUNT = (int)(sizeof LIVE_SURFACES / sizeof LIVE_SURFACES[0]);
