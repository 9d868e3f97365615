// The looper's setter and memory calls.
#include <cstring>

#include "eng.h"

extern "C" {

TARVO_API void eng_loop_params(Eng *g, const float *p) {
    elock_guard k(&g->lock);
    loop_params(&g->loop, p);
}

TARVO_API long long eng_loop_max(Eng *g) { return g->loop.maxf; }

TARVO_API float *eng_loop_data(Eng *g, int track) {
    return (unsigned)track < NTRACK ? g->loop.t[track].d : nullptr;
}

TARVO_API void eng_loop_load(Eng *g, int track, const float *d, long long n, long long L0) {
    if ((unsigned)track >= NTRACK || n < 2) return;
    // Loads queue behind each other; the render thread never takes this lock.
    elock_guard one(&g->loop.load_lock);
    if (n > g->loop.maxf) n = g->loop.maxf;
    Track *tr;
    {
        elock_guard k(&g->lock);
        tr = loop_load_begin(&g->loop, track, n, L0);
    }
    // The copy runs without the engine lock, so blocks go on rendering while
    // tens of megabytes move (and fault in) on the caller's thread. memmove:
    // a host may hand the track its own buffer.
    const long long half = n / 2;
    memmove(tr->d, d, sizeof(float) * 2 * (size_t)half);
    if (g->load_hook) g->load_hook(g);
    memmove(tr->d + 2 * half, d + 2 * half, sizeof(float) * 2 * (size_t)(n - half));
    elock_guard k(&g->lock);
    loop_load_end(&g->loop, tr, n);
}

TARVO_API void eng_loop_reset(Eng *g) {
    elock_guard k(&g->lock);
    loop_reset(&g->loop);
}

}  // extern "C"
