// The host's sample pads in `tarvo-host live --jack`: voice commands go to
// the pads (which post them to the engine), and every engine block of the
// JACK cycle is flushed and mixed by them.
#pragma once
#include "../control/control.h"
#include "../engine/pads.h"
#include "jcycle.h"

void pads_wire(Pads *p, Control *c, JCycle *j);
