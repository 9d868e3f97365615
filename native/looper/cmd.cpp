// Loop commands: the track state machine as the player drives it.
#include "loop_int.h"
#include "looper.h"
#include "work.h"

int any_sounding(Eng *g) {
    for (const Track &t : g->t)
        if (st_running(t.st) || t.fresh || t.dub || t.g > 0) return 1;
    return 0;
}

void restart(Eng *g) {
    if (g->L0 <= 0 || any_sounding(g)) return;
    long long delta = g->G - g->om;
    g->om = g->G;
    for (Track &t : g->t) t.ph += delta;
}

namespace {

// Subtracts (undo) or adds back (redo) the last overdub's layer, pass queued.
// Past what was ever written the layer is zero: nothing to add there.
void add_layer(Eng *g, Track *tr, float sign) {
    WOp op{};
    op.kind = W_TOGGLE;
    op.sign = sign;
    op.r1[0] = tr->len < tr->lyw ? tr->len : tr->lyw;
    work_add(g, tr, op);
}

void undo_redo(Eng *g, Track *tr) {
    if (tr->fresh || tr->dub || tr->len <= 0) return;
    if (tr->undo == UndoSt::can_undo) {
        if (tr->ukind == UndoOf::take) {
            tr->st = TrackSt::empty;
            check_reset_len(g);
        } else {
            add_layer(g, tr, -1.0f);
            // What sounds glides from the old audio (d + ly) to the new.
            if (g->xfl > 0) tr->xc += 1.0f;
        }
        tr->undo = UndoSt::can_redo;
    } else if (tr->undo == UndoSt::can_redo) {
        if (tr->ukind == UndoOf::take) {
            if (g->L0 <= 0) {
                g->L0 = tr->len;
                g->om = tr->ph;
                tr->master = 1;
            } else if (tr->len % g->L0 != 0 || lmod(tr->ph - g->om, g->L0) != 0) {
                return;  // would no longer run in step with the master
            }
            tr->st = TrackSt::playing;
        } else {
            add_layer(g, tr, 1.0f);
            if (g->xfl > 0) tr->xc -= 1.0f;
        }
        tr->undo = UndoSt::can_undo;
    }
    tr->ver++;
}

// Stop or start every track at once.
void all_tracks(Eng *g, long long now) {
    int any = 0;
    for (const Track &t : g->t)
        if (st_running(t.st)) any = 1;
    if (!any) restart(g);
    for (Track &t : g->t) {
        if (any) {
            if (t.fresh && t.re == OPEN_END)
                close_fresh(g, &t, now, TrackSt::stopped);
            else if (t.fresh)
                t.after = TrackSt::stopped;
            else if (t.st == TrackSt::playing)
                t.st = TrackSt::stopped;
            else if (t.st == TrackSt::overdubbing)
                close_dub(g, &t, now, TrackSt::stopped);
        } else if (t.st == TrackSt::stopped) {
            t.st = TrackSt::playing;
        }
    }
}

void recdub(Eng *g, int ti, long long now) {
    Track *tr = &g->t[ti];
    if (tr->fresh) {
        if (tr->re == OPEN_END)
            close_fresh(g, tr, now, g->lp[LP2_RECDUB] > 0.5f ? TrackSt::overdubbing : TrackSt::playing);
        return;
    }
    switch (tr->st) {
    case TrackSt::empty: {
        close_others(g, ti, now);
        if (g->L0 > 0) {
            start_fresh(g, tr, now);
            break;
        }
        long long bar = bar_frames(g);
        if (bar > 0 && g->lp[LP2_COUNTIN] > 0.5f && !any_sounding(g)) {
            // One bar of clicks from a fresh downbeat, then the take.
            g->mo = g->G;
            start_fresh(g, tr, g->G + bar);
        } else {
            start_fresh(g, tr, now);
        }
        break;
    }
    case TrackSt::playing:
        close_others(g, ti, now);
        start_dub(g, tr, now, 1);
        break;
    case TrackSt::overdubbing: close_dub(g, tr, now, TrackSt::playing); break;
    case TrackSt::stopped:
        restart(g);
        tr->st = TrackSt::playing;
        break;
    default: break;
    }
}

void stop(Eng *g, Track *tr, long long now) {
    if (tr->fresh) {
        if (tr->re == OPEN_END)
            close_fresh(g, tr, now, TrackSt::stopped);
        else
            tr->after = TrackSt::stopped;
        return;
    }
    switch (tr->st) {
    case TrackSt::playing: tr->st = TrackSt::stopped; break;
    case TrackSt::overdubbing: close_dub(g, tr, now, TrackSt::stopped); break;
    case TrackSt::stopped:
        restart(g);
        tr->st = TrackSt::playing;
        break;
    default: break;
    }
}

}  // namespace

void loop_cmd(Eng *g, int cmd, int ti) {
    if (cmd == LC_CLEARALL) {
        for (Track &t : g->t) cancel_take(g, &t);
        g->L0 = 0;
        return;
    }
    long long now = t_int(g);
    if (cmd == LC_ALL_TRACKS) {
        all_tracks(g, now);
        return;
    }
    if ((unsigned)ti >= NTRACK || cmd < LC_RECDUB || cmd > LC_CLEAR) return;
    Track *tr = &g->t[ti];
    switch (cmd) {
    case LC_RECDUB: recdub(g, ti, now); break;
    case LC_STOP: stop(g, tr, now); break;
    case LC_UNDO: undo_redo(g, tr); break;
    case LC_CLEAR: cancel_take(g, tr); break;
    default: break;
    }
}
