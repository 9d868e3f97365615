// Making engines, and what the host knows about every engine it makes.
#pragma once
#include <tarvo.h>

// The engine drains its whole event queue at the start of every block, and
// the queue holds this many events; the host never posts more per block.
const int ENGINE_QUEUE = 511;

// Engines have no destroy call and live until the process ends; this keeps
// every engine the host made reachable, so that is plain to see.
Eng *host_engine(int sr, int block);
