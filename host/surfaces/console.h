// The keyboard and the screen of `tarvo-host live` as one surface: keys
// become commands (keys.h); the screen (a terminal, redrawn ten times a
// second) or the log (one status line a second, and a line for each thing
// done) shows the state feed, the change log and the host's news.
#pragma once
#include "../control/surface.h"

extern const SurfaceKind CONSOLE_SURFACE;
