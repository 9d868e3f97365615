// Loop commands: the track state machine as the player drives it.
#include "loop_int.h"
#include "work.h"

// Returns 1 as soon as any track is running, holds a fresh take or an open overdub, or has g above
// 0; 0 only when every track fails all four tests.
int any_sounding(Looper *lo) {
    for (const Track &t : lo->t)
        if (st_running(t.st) || t.fresh || t.dub || t.g > 0) return 1;
    return 0;
}

// With a master loop and nothing sounding, moves the master origin to now and shifts each track's
// phase by the same amount, so each keeps its offset to the master. Example: G 1000, om 200 gives
// delta 800; a phase of 250 becomes 1050, still 50 past the origin.
void restart(Looper *lo) {
    if (lo->L0 <= 0 || any_sounding(lo)) return;
    long long delta = lo->G - lo->om;
    lo->om = lo->G;
    for (Track &t : lo->t) t.ph += delta;
}

namespace {

// Subtracts (undo) or adds back (redo) the last overdub's layer, pass queued.
// Past what was ever written the layer is zero: nothing to add there.
void add_layer(Looper *lo, Track *tr, float sign) {
    WOp op{};
    op.kind = W_TOGGLE;
    op.sign = sign;
    // The toggle covers only the frames the layer ever wrote: len 48000 with lyw 30000 gives
    // 30000.
    op.r1[0] = tr->len < tr->lyw ? tr->len : tr->lyw;
    work_add(lo, tr, op);
}

void undo_redo(Looper *lo, Track *tr) {
    // Nothing to undo while a take or an overdub is still being written, or on a track without
    // length.
    if (tr->fresh || tr->dub || tr->len <= 0) return;
    if (tr->undo == UndoSt::can_undo) {
        if (tr->ukind == UndoOf::take) {
            tr->st = TrackSt::empty;
            check_reset_len(lo);
        } else {
            add_layer(lo, tr, -1.0f);
            // What sounds glides from the old audio (d + ly) to the new.
            if (lo->xfl > 0) tr->xc += 1.0f;
        }
        tr->undo = UndoSt::can_redo;
    } else if (tr->undo == UndoSt::can_redo) {
        if (tr->ukind == UndoOf::take) {
            // With no master loop left, the redone take becomes the master: its length and phase
            // set L0 and the origin.
            if (lo->L0 <= 0) {
                lo->L0 = tr->len;
                lo->om = tr->ph;
                tr->master = 1;
            } else if (tr->len % lo->L0 != 0 || lmod(tr->ph - lo->om, lo->L0) != 0) {
                return;  // would no longer run in step with the master
            }
            tr->st = TrackSt::playing;
        } else {
            add_layer(lo, tr, 1.0f);
            if (lo->xfl > 0) tr->xc -= 1.0f;
        }
        tr->undo = UndoSt::can_undo;
    }
    // ver moves on every undo or redo that took effect.
    tr->ver++;
}

// Stop or start every track at once.
void all_tracks(Looper *lo, long long now) {
    // One test for all tracks: if any runs, everything stops; otherwise the origin is realigned
    // and every stopped track starts.
    int any = 0;
    for (const Track &t : lo->t)
        if (st_running(t.st)) any = 1;
    if (!any) restart(lo);
    for (Track &t : lo->t) {
        if (any) {
            // An open-ended take closes now; a take with a fixed end only queues stopped as its
            // after-state.
            if (t.fresh && t.re == OPEN_END)
                close_fresh(lo, &t, now, TrackSt::stopped);
            else if (t.fresh)
                t.after = TrackSt::stopped;
            else if (t.st == TrackSt::playing)
                t.st = TrackSt::stopped;
            else if (t.st == TrackSt::overdubbing)
                close_dub(lo, &t, now, TrackSt::stopped);
        } else if (t.st == TrackSt::stopped) {
            t.st = TrackSt::playing;
        }
    }
}

void recdub(Looper *lo, int ti, long long now) {
    Track *tr = &lo->t[ti];
    if (tr->fresh) {
        // A take with a fixed end ignores the command; LP2_RECDUB decides whether an open one goes
        // on overdubbing.
        if (tr->re == OPEN_END)
            close_fresh(lo, tr, now, lo->lp[LP2_RECDUB] > 0.5f ? TrackSt::overdubbing : TrackSt::playing);
        return;
    }
    switch (tr->st) {
    case TrackSt::empty: {
        // Other takes and overdubs close first, so one track records at a time.
        close_others(lo, ti, now);
        if (lo->L0 > 0) {
            start_fresh(lo, tr, now);
            break;
        }
        long long bar = bar_frames(lo);
        // Count-in needs a bar grid, its switch, and silence; mo is reset to G so the take starts
        // exactly one bar later, on a downbeat.
        if (bar > 0 && lo->lp[LP2_COUNTIN] > 0.5f && !any_sounding(lo)) {
            // One bar of clicks from a fresh downbeat, then the take.
            lo->mo = lo->G;
            start_fresh(lo, tr, lo->G + bar);
        } else {
            start_fresh(lo, tr, now);
        }
        break;
    }
    case TrackSt::playing:
        close_others(lo, ti, now);
        start_dub(lo, tr, now, 1);
        break;
    case TrackSt::overdubbing: close_dub(lo, tr, now, TrackSt::playing); break;
    case TrackSt::stopped:
        restart(lo);
        tr->st = TrackSt::playing;
        break;
    default: break;
    }
}

void stop(Looper *lo, Track *tr, long long now) {
    if (tr->fresh) {
        if (tr->re == OPEN_END)
            close_fresh(lo, tr, now, TrackSt::stopped);
        else
            tr->after = TrackSt::stopped;
        return;
    }
    switch (tr->st) {
    case TrackSt::playing: tr->st = TrackSt::stopped; break;
    case TrackSt::overdubbing: close_dub(lo, tr, now, TrackSt::stopped); break;
    case TrackSt::stopped:
        restart(lo);
        tr->st = TrackSt::playing;
        break;
    default: break;
    }
}

}  // namespace

void loop_cmd(Looper *lo, int cmd, int ti) {
    if (cmd == LC_CLEARALL) {
        for (Track &t : lo->t) cancel_take(lo, &t);
        lo->L0 = 0;
        return;
    }
    long long now = t_int(lo);
    if (cmd == LC_ALL_TRACKS) {
        all_tracks(lo, now);
        return;
    }
    // The unsigned cast rejects a negative track index too.
    if ((unsigned)ti >= NTRACK || cmd < LC_RECDUB || cmd > LC_CLEAR) return;
    Track *tr = &lo->t[ti];
    switch (cmd) {
    case LC_RECDUB: recdub(lo, ti, now); break;
    case LC_STOP: stop(lo, tr, now); break;
    case LC_UNDO: undo_redo(lo, tr); break;
    case LC_CLEAR: cancel_take(lo, tr); break;
    default: break;
    }
}
