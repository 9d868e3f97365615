// Loop status: one snapshot of the looper, the input side and the beat grid,
// taken under the engine lock so it matches one block boundary.
#include "../core/eng.h"
#include "../base/num.h"
#include "loop_int.h"

namespace {
constexpr int LS_GLOBAL = 20;
constexpr int LS_TRACK = 12;
constexpr int LS_COUNT = LS_GLOBAL + LS_TRACK * NTRACK;  // 80
}  // namespace

extern "C" TARVO_API int eng_loop_status(Eng *g, double *o, int max) {
    if (max < LS_COUNT) return 0;
    elock_guard k(&g->lock);
    constexpr auto rx = std::memory_order_relaxed;
    o[0] = (double)g->L0;
    o[1] = (double)g->om;
    o[2] = (double)g->G;
    o[3] = g->in_pk[0];
    o[4] = g->in_pk[1];
    o[5] = g->cap_open.load(rx);
    o[6] = g->cap_period.load(rx);
    o[7] = (double)(uint32_t)(g->rh.load(std::memory_order_acquire) - g->rt_.load(rx));
    o[8] = g->in_under;
    o[9] = g->in_drop;
    o[10] = g->ring_target;
    o[11] = g->mic_on.load(rx) != 0 ? 1.0 : (g->mic_src.load(rx) != 0 ? 0.5 : 0.0);
#if defined(_WIN32)
    // No capture thread on this platform.
    o[12] = o[13] = o[14] = 0;
#else
    o[12] = g->cap_reads.load(rx);
    o[13] = g->cap_pk.load(rx);
    o[14] = g->cap_ch.load(rx);
#endif
    double beat;
    long long origin;
    int beats;
    metro_grid(g, &beat, &origin, &beats);
    o[15] = beat;
    o[16] = (double)origin;
    o[17] = beats;
    o[18] = (double)bar_frames(g);
    o[19] = (g->ratio - 1.0) * 1000000.0;

    const long long ti = t_int(g);
    for (int i = 0; i < NTRACK; i++) {
        const Track *tr = &g->t[i];
        double *e = o + LS_GLOBAL + LS_TRACK * i;
        e[0] = tr->st;
        e[1] = (double)tr->len;
        if (tr->fresh == 1 && tr->st == 1) e[2] = (double)(ti - tr->rs);
        else if (tr->len > 0) e[2] = (double)lmod(g->G - tr->ph, tr->len);
        else e[2] = 0;
        e[3] = (double)tr->ph;
        e[4] = tr->undo;
        e[5] = tr->fresh;
        e[6] = tr->dub;
        e[7] = tr->pk;
        e[8] = tr->ver;
        e[9] = tr->g;
        e[10] = (tr->fresh == 1 && tr->re != OPEN_END) ? 1.0 : 0.0;
        e[11] = tr->master;
    }
    return LS_COUNT;
}
