#include "ignored.h"

const char *loop_ignored(const Snap &s, int cmd, int t) {
    if (cmd == LC_ALL_TRACKS) {
        // Stops whatever records or plays, else starts every stopped track.
        for (int i = 0; i < TARVO_TRACKS; i++) {
            int st = (int)trk(s, i, TRK_ST);
            if (st >= TST_RECORDING && st <= TST_STOPPED) return nullptr;
        }
        return "no track to stop or start";
    }
    if (cmd == LC_CLEARALL || cmd == LC_CLEAR || t < 0 || t >= TARVO_TRACKS) return nullptr;
    const int st = (int)trk(s, t, TRK_ST);
    const bool take = trk(s, t, TRK_FRESH) != 0;
    const bool closing = take && trk(s, t, TRK_CLOSING) != 0;
    switch (cmd) {
    case LC_RECDUB:
        if (closing) return "take still finishing";
        return nullptr;
    case LC_STOP:
        // A closing take still recording stops when it reaches its end; one
        // already playing only waits to be finished, and the stop is lost.
        if (closing && st != TST_RECORDING) return "take still finishing";
        if (!take && (st == TST_EMPTY || st == TST_RECORDING)) return "track empty";
        return nullptr;
    case LC_UNDO:
        if (closing) return "take still finishing";
        if (take) return "take still recording";
        if (trk(s, t, TRK_DUB) != 0) return st == TST_OVERDUBBING ? "overdub still recording" : "overdub still finishing";
        if (trk(s, t, TRK_LEN) <= 0) return "nothing recorded";
        if (trk(s, t, TRK_UNDO) == UST_NONE) return "nothing to undo";
        return nullptr;
    }
    return nullptr;
}

bool redo_refused(const Snap &before, const Snap &after, int t) {
    // A redo done steps the version and makes undo available; one refused
    // does neither. The version may still step once in that block on its
    // own, when the engine finishes an earlier pass on the track; a redo
    // followed by another undo in the same block steps it twice.
    const double steps = trk(after, t, TRK_VER) - trk(before, t, TRK_VER);
    return trk(before, t, TRK_UNDO) == UST_REDO && trk(after, t, TRK_UNDO) == UST_REDO && steps <= 1;
}
