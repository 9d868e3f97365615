// Engine creation, release and configuration.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "eng.h"

void eng_free(Eng *g) {
    if (!g) return;
    loop_free(&g->loop);
    fx_destroy(g->fx);
    free(g->L);
    free(g->R);
#if !defined(_WIN32)
    card_free(&g->card);
#endif
    input_free(&g->input);
    elock_free(&g->lock);
    q_free(&g->queue);
    delete g;
}

#if !defined(_WIN32)
namespace {

// The render cycle as the sound-card layer's playback thread calls it.
int render_cb(void *g) { return render(static_cast<Eng *>(g)); }

}  // namespace
#endif

extern "C" {

TARVO_API Eng *eng_create(int sr, int block) {
    // Both figures divide and size buffers; refuse what cannot work.
    if (sr <= 0 || block <= 0) return nullptr;
    Eng *g = new (std::nothrow) Eng();  // value-initialised: every field 0
    if (!g) return nullptr;
    g->sr = sr;
    g->block = block;
    voices_init(&g->voices);
    elock_init(&g->lock);
    q_init(&g->queue);
    g->fx = fx_create(sr);
    g->L = (float *)calloc((size_t)block, sizeof(float));
    g->R = (float *)calloc((size_t)block, sizeof(float));
    static constexpr float fx_defaults[P_COUNT] = TARVO_FX_DEFAULTS;
    std::copy(fx_defaults, fx_defaults + P_COUNT, g->fxp);
    // Every module sets itself up, so that eng_free can release whatever
    // exists when one of them runs out of memory.
    const int in_ok = input_init(&g->input, block);
    const int loop_ok = loop_init(&g->loop, sr, block);
    int ok = in_ok && loop_ok && g->fx && g->L && g->R;
#if !defined(_WIN32)
    const CardLink link{sr, block, &g->input, &g->lock, &g->queue.qlock, render_cb, g, g->L, g->R,
                        &g->load, &g->underruns, &g->blocks};
    ok = card_init(&g->card, link) && ok;
#endif
    if (!ok) {
        eng_free(g);
        return nullptr;
    }
    return g;
}

TARVO_API void eng_config(Eng *g, int kit, int max_voices, int kit_base, float bend_range) {
    elock_guard k(&g->lock);
    v_config(&g->voices, kit, max_voices, kit_base, bend_range);
}

TARVO_API void eng_set_fx(Eng *g, const float *p) {
    elock_guard k(&g->lock);
    for (int i = 0; i < P_COUNT; i++) g->fxp[i] = p[i];
}

TARVO_API int tarvo_version(void) { return 5; }

}  // extern "C"
