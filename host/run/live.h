// `tarvo-host live` on the sound card: the engine's playback thread renders,
// a control thread applies the surfaces' commands (cardctl.h).
#pragma once
#include "liveopts.h"

// Returns the process exit code.
int live_card(const LiveOpts &o);
