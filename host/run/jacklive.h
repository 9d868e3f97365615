// `tarvo-host live --jack`: the engine as a JACK client, played from a MIDI
// controller and the keyboard, with the controller's lights fed back; the
// JACK process thread applies the surfaces' commands (jcycle.h).
#pragma once
#include "liveopts.h"

// Returns the process exit code.
int live_jack(const LiveOpts &o);
