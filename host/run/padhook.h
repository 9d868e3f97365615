// The host's sample pads in `tarvo-host live --jack`: voice events from the
// controller go to the pads (which post them to the engine), and every
// engine block of the JACK cycle is flushed and mixed by them.
#pragma once
#include "../engine/pads.h"
#include "../surfaces/ctl.h"
#include "jcycle.h"

void pads_wire(Pads *p, Ctl *c, JCycle *j);
