// The OSC surface as a row of live's surface table (control/surface.h).
#pragma once
#include "../../control/surface.h"

extern const SurfaceKind OSC_SURFACE;
