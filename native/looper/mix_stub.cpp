// Placeholder per-block looper step, metronome and status until they land.
#include "../core/eng.h"
#include "looper.h"

int loop_process(Eng *, int) { return 0; }
void click(Eng *, int) {}

extern "C" {
TARVO_API int eng_loop_status(Eng *, double *, int) { return 0; }
}
