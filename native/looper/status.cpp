// The looper's entries of the loop status.
#include "loop_int.h"

// Fills the looper's slots of the status array o, with the beat grid taken from metro_grid, the
// same one the click uses, so a NaN tempo reports beat 0.
void loop_status(const Looper *lo, double *o) {
    o[LST_L0] = (double)lo->L0;
    o[LST_OM] = (double)lo->om;
    o[LST_G] = (double)lo->G;
    o[LST_IN_PK_L] = lo->in_pk[0];
    o[LST_IN_PK_R] = lo->in_pk[1];
    double beat;
    long long origin;
    int beats;
    metro_grid(lo, &beat, &origin, &beats);
    o[LST_BEAT] = beat;
    o[LST_GRID_ORIGIN] = (double)origin;
    o[LST_BEATS] = beats;
    o[LST_BAR] = (double)bar_frames(lo);

    const long long ti = t_int(lo);
    for (int i = 0; i < NTRACK; i++) {
        const Track *tr = &lo->t[i];
        double *e = o + LST_TRACK_AT(i, 0);
        e[TRK_ST] = (double)tr->st;
        e[TRK_LEN] = (double)tr->len;
        // A first take still recording has no length yet (start_fresh sets len to 0), so its
        // position counts frames from its start rs.
        if (tr->fresh == 1 && tr->st == TrackSt::recording) e[TRK_POS] = (double)(ti - tr->rs);
        else if (tr->len > 0) e[TRK_POS] = (double)lmod(lo->G - tr->ph, tr->len);
        else e[TRK_POS] = 0;
        e[TRK_PH] = (double)tr->ph;
        e[TRK_UNDO] = (double)tr->undo;
        e[TRK_FRESH] = tr->fresh;
        e[TRK_DUB] = tr->dub;
        e[TRK_PK] = tr->pk;
        e[TRK_VER] = tr->ver;
        e[TRK_G] = tr->g;
        // Set once close_fresh has fixed re while the take still records up to that end.
        e[TRK_CLOSING] = (tr->fresh == 1 && tr->re != OPEN_END) ? 1.0 : 0.0;
        e[TRK_MASTER] = tr->master;
    }
}
