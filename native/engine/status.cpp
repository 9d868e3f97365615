// The status snapshots: eng_status (engine, playback, voices) and
// eng_loop_status (looper, input side, grid), each taken under the engine
// lock so that it matches one block boundary.
#include "eng.h"

static_assert(LST_COUNT == LST_GLOBAL + TRK_COUNT * NTRACK, "one block of entries per track");

extern "C" {

TARVO_API int eng_status(Eng *g, float *o, int max) {
    if (max < EST_HEADER) return 0;
    elock_guard k(&g->lock);
    o[EST_VOICES] = (float)g->voices.nv;
    o[EST_PEAK_L] = g->peak[0];
    o[EST_PEAK_R] = g->peak[1];
    o[EST_LOAD] = g->load.load(std::memory_order_relaxed);
    o[EST_IDLE] = (float)g->idle;
    o[EST_UNDERRUNS] = (float)g->underruns.load(std::memory_order_relaxed);
#if defined(_WIN32)
    // No playback thread on this platform.
    o[EST_BUFFER] = o[EST_RT] = o[EST_DEVICE] = 0;
#else
    card_status(&g->card, o);
#endif
    o[EST_BLOCKS] = (float)g->blocks.load(std::memory_order_relaxed);
    o[EST_LFO_VAL] = g->voices.lfo_val;
    o[EST_LFO_SCALE] = g->voices.lfo_scale;
    int count = EST_HEADER;
    for (int k2 = 0; k2 < g->voices.nv && max - count >= EST_PAIR; k2++) {
        v_status_pair(&g->voices, k2, o + count);
        count += EST_PAIR;
    }
    return count;
}

TARVO_API int eng_loop_status(Eng *g, double *o, int max) {
    if (max < LST_COUNT) return 0;
    elock_guard k(&g->lock);
    loop_status(&g->loop, o);
    input_status(&g->input, o);
#if defined(_WIN32)
    // No capture thread on this platform.
    o[LST_CAP_READS] = o[LST_CAP_PK] = o[LST_CAP_CH] = 0;
#else
    card_loop_status(&g->card, o);
#endif
    return LST_COUNT;
}

}  // extern "C"
