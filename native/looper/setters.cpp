// The looper's side of the host's setter calls: parameters, loads and reset.
// Each runs under the engine lock (engine/calls_loop.cpp).
#include "loop_int.h"
#include "work.h"

void loop_params(Looper *lo, const float *p) {
    if (lo->L0 <= 0) {
        // Without a master loop the grid restarts at a tempo or metre change,
        // so the next downbeat comes now rather than somewhere mid-bar.
        static const int grid[] = {LP2_MET, LP2_BPM, LP2_BEATS};
        for (int i : grid) {
            if (!(p[i] == lo->lp[i])) {  // NaN counts as a change
                lo->mo = lo->G;
                break;
            }
        }
    }
    for (int i = 0; i < LP2_COUNT; i++) lo->lp[i] = p[i];
}

Track *loop_load_begin(Looper *lo, int track, long long n, long long L0) {
    // The track takes its new state at once and stays silent: stopped,
    // nothing queued on it, and its commands held in the event ring until
    // the audio is in place (the render cycle's drain asks loop_loading).
    Track *tr = &lo->t[track];
    if (lo->L0 <= 0) {
        lo->L0 = L0 > 0 ? L0 : n;
        lo->om = lo->G;
    }
    tr->len = n;
    tr->ph = lo->om;
    tr->st = TrackSt::stopped;
    tr->dub = 0;
    tr->fresh = 0;
    tr->master = 0;
    tr->undo = UndoSt::none;
    tr->g = 0;
    tr->xc = 0;
    work_drop(tr);
    lo->load_track = track;
    return tr;
}

void loop_load_end(Looper *lo, Track *tr, long long n) {
    if (tr->dlo < n) tr->dlo = n;
    lo->load_track = -1;
    tr->ver++;
}

void loop_reset(Looper *lo) {
    for (Track &tr : lo->t) {
        tr.dub = 0;
        tr.st = TrackSt::empty;
        tr.fresh = 0;
        tr.undo = UndoSt::none;
        tr.ver++;
        tr.len = 0;
        tr.g = 0;
        tr.xc = 0;
        work_drop(&tr);
    }
    lo->L0 = 0;
}
