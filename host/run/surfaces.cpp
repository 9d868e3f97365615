#include "surfaces.h"

#include "../surfaces/console.h"
#include "../surfaces/seqmidi.h"

// A new surface is one row here (and its own files under surfaces/).
const SurfaceKind *const LIVE_SURFACES[] = {
    &CONSOLE_SURFACE,  // keys and screen
    &SEQ_SURFACE,      // the MIDI map on the ALSA sequencer (sound card)
};
const int LIVE_SURFACE_COUNT = (int)(sizeof LIVE_SURFACES / sizeof LIVE_SURFACES[0]);
