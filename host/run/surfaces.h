// The surfaces `tarvo-host live` opens, in order (control/surface.h).
#pragma once
#include "../control/surface.h"

extern const SurfaceKind *const LIVE_SURFACES[];
extern const int LIVE_SURFACE_COUNT;
