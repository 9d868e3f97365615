// Overdub layers.
#include "loop_int.h"
#include "work.h"

void start_dub(Looper *lo, Track *tr, long long S, int fade_in) {
    if (tr->len <= 0) return;
    if (tr->dub) {
        // The layer was still being written up to de: it simply goes on,
        // and its undo content with it.
        tr->de = OPEN_END;
        tr->fout = 0;
    } else {
        work_clear(lo, tr, 0, tr->len, true);
        tr->dub = 1;
        tr->ds = S;
        tr->de = OPEN_END;
        tr->undo = UndoSt::none;
        tr->replace = lo->lp[LP2_REPLACE] > 0.5f;
        // A take running on into its first overdub records without a seam.
        tr->fin = fade_in;
        tr->fout = 0;
        tr->xc = 0;  // the undo layer is about to be cleared
    }
    tr->st = TrackSt::overdubbing;
}

void close_dub(Looper *lo, Track *tr, long long P, TrackSt st) {
    if (tr->dub && tr->de == OPEN_END) {
        tr->de = P > tr->ds ? P : tr->ds;
        tr->fout = 1;
        fade_out_layer(lo, tr);
    }
    tr->st = st;
}

void close_others(Looper *lo, int except, long long now) {
    for (int i = 0; i < NTRACK; i++) {
        if (i == except) continue;
        Track *tr = &lo->t[i];
        if (tr->fresh && tr->re == OPEN_END)
            close_fresh(lo, tr, now, TrackSt::playing);
        else if (tr->st == TrackSt::overdubbing)
            close_dub(lo, tr, now, TrackSt::playing);
    }
}
