// Clock-driven transitions of one track, applied at each block start before
// the track records.
#include "loop_int.h"

void loop_tick(Looper *lo, Track *tr, long long ti, long long te, int n) {
    // A negative cap is a pre-roll longer than the whole buffer: such a take
    // can never hold a quantum, so it is closed (and thereby cancelled)
    // before any of it is written.
    if (tr->fresh && tr->re == OPEN_END && ((ti + n) - tr->base > tr->cap || tr->cap < 0))
        close_fresh(lo, tr, tr->base + tr->cap, TrackSt::playing);
    if (tr->fresh && tr->re != OPEN_END) {
        // The state follows the internal time at once; the take goes on
        // recording the later of the two streams until both have passed re.
        if (tr->st == TrackSt::recording && ti >= tr->re) {
            tr->st = tr->after;
            if (tr->st == TrackSt::overdubbing) start_dub(lo, tr, tr->re, 0);
        }
        if (tr->re <= (ti < te ? ti : te)) finalize_fresh(lo, tr);
    }
    if (tr->dub && tr->de != OPEN_END && te >= tr->de && ti >= tr->de) {
        tr->dub = 0;
        tr->undo = UndoSt::can_undo;
        tr->ukind = UndoOf::overdub;
        tr->ver++;
    }
}
