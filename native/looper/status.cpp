// Loop status: one snapshot of the looper, the input side and the beat grid,
// taken under the engine lock so it matches one block boundary.
#include "../engine/eng.h"
#include "../base/num.h"
#include "loop_int.h"

static_assert(LST_COUNT == LST_GLOBAL + TRK_COUNT * NTRACK, "one block of entries per track");

extern "C" TARVO_API int eng_loop_status(Eng *g, double *o, int max) {
    if (max < LST_COUNT) return 0;
    elock_guard k(&g->lock);
    o[LST_L0] = (double)g->L0;
    o[LST_OM] = (double)g->om;
    o[LST_G] = (double)g->G;
    o[LST_IN_PK_L] = g->in_pk[0];
    o[LST_IN_PK_R] = g->in_pk[1];
    input_status(&g->input, o);
#if defined(_WIN32)
    // No capture thread on this platform.
    o[LST_CAP_READS] = o[LST_CAP_PK] = o[LST_CAP_CH] = 0;
#else
    card_loop_status(&g->card, o);
#endif
    double beat;
    long long origin;
    int beats;
    metro_grid(g, &beat, &origin, &beats);
    o[LST_BEAT] = beat;
    o[LST_GRID_ORIGIN] = (double)origin;
    o[LST_BEATS] = beats;
    o[LST_BAR] = (double)bar_frames(g);

    const long long ti = t_int(g);
    for (int i = 0; i < NTRACK; i++) {
        const Track *tr = &g->t[i];
        double *e = o + LST_TRACK_AT(i, 0);
        e[TRK_ST] = (double)tr->st;
        e[TRK_LEN] = (double)tr->len;
        if (tr->fresh == 1 && tr->st == TrackSt::recording) e[TRK_POS] = (double)(ti - tr->rs);
        else if (tr->len > 0) e[TRK_POS] = (double)lmod(g->G - tr->ph, tr->len);
        else e[TRK_POS] = 0;
        e[TRK_PH] = (double)tr->ph;
        e[TRK_UNDO] = (double)tr->undo;
        e[TRK_FRESH] = tr->fresh;
        e[TRK_DUB] = tr->dub;
        e[TRK_PK] = tr->pk;
        e[TRK_VER] = tr->ver;
        e[TRK_G] = tr->g;
        e[TRK_CLOSING] = (tr->fresh == 1 && tr->re != OPEN_END) ? 1.0 : 0.0;
        e[TRK_MASTER] = tr->master;
    }
    return LST_COUNT;
}
