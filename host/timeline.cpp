/*
 * Takes snapshots of the engine and loop status and writes a timestamped log of what changed
 * between them. snap_take fills a Snap. tl_changes compares it with the previous Snap kept in the
 * Timeline and writes one line per change through tl_line, while tl_status writes a one-line
 * summary of the non-empty tracks. tl_changes needs a first snapshot as a baseline before it
 * reports anything.
 */
#include "timeline.h"

#include <cmath>

#include "names.h"

void snap_take(Eng *g, Snap *s) {
    *s = Snap{};
    eng_loop_status(g, s->ls, 80);
    s->nst = eng_status(g, s->st, 64);
}

void tl_line(Timeline *tl, double t, const std::string &text) {
    // With no output stream nothing is written, and the before_line hook is not called.
    if (!tl->out) return;
    if (tl->before_line) tl->before_line(tl->before_arg);
    std::fprintf(tl->out, "%9.3f  %s\n", t, text.c_str());
}

std::string tl_len(const Snap &s, int sr, double frames) {
    char b[96];
    double bar = s.ls[18];
    // Bars are added only when frames is a whole multiple of ls[18]. With ls[18] at 96000 and sr
    // at 48000, 192000 frames prints "4.000 s (192000 frames, 2 bars)".
    if (bar > 0 && frames > 0 && std::fmod(frames, bar) == 0) {
        double bars = frames / bar;
        std::snprintf(b, sizeof b, "%.3f s (%.0f frames, %g bar%s)", frames / sr, frames, bars,
                      bars == 1 ? "" : "s");
    } else {
        std::snprintf(b, sizeof b, "%.3f s (%.0f frames)", frames / sr, frames);
    }
    return b;
}

namespace {

// Three doubles are always passed; a format with fewer conversions leaves the rest unread.
std::string fmt(const char *f, double a, double b = 0, double c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

void track_changes(Timeline *tl, double t, const Snap &p, const Snap &s, int i) {
    std::string who = "track " + std::to_string(i) + ": ";
    int st0 = (int)trk(p, i, TS_ST), st1 = (int)trk(s, i, TS_ST);
    double len0 = trk(p, i, TS_LEN), len1 = trk(s, i, TS_LEN);
    bool len_told = false;
    if (st0 != st1) {
        std::string line = who + track_state_name(st0) + " -> " + track_state_name(st1);
        double pos = trk(s, i, TS_POS);
        // A fresh recording with a negative position is still counting in. With pos at -24000 and
        // sr at 48000, the line adds "waiting 0.500 s" and a recording start at t + 0.5 s.
        if (st1 == 1 && trk(s, i, TS_FRESH) != 0 && pos < 0)
            line += fmt(", waiting %.3f s for its start (records from %.3f s)", -pos / tl->sr,
                        t - pos / tl->sr);
        // When recording turns into playing or dubbing with a known length, the length goes on
        // this line, and len_told keeps the plain length line below from repeating it.
        if ((st1 == 2 || st1 == 3) && st0 == 1 && len1 > 0) {
            line += ", length " + tl_len(s, tl->sr, len1);
            len_told = true;
        }
        tl_line(tl, t, line);
    }
    if (trk(p, i, TS_CLOSING) == 0 && trk(s, i, TS_CLOSING) != 0 && st1 == 1) {
        tl_line(tl, t, who + "take closed, length " + tl_len(s, tl->sr, len1) +
                           ", recording on to the end of the loop");
        len_told = true;
    }
    if (len0 != len1 && len1 > 0 && !len_told && st1 != 0)
        tl_line(tl, t, who + "length " + tl_len(s, tl->sr, len1));
    if (trk(p, i, TS_VER) != trk(s, i, TS_VER)) {
        std::string what;
        int u0 = (int)trk(p, i, TS_UNDO), u1 = (int)trk(s, i, TS_UNDO);
        // Only the first matching cause is named, so a finished take is not also reported as
        // undone or emptied.
        if (trk(p, i, TS_FRESH) != 0 && trk(s, i, TS_FRESH) == 0 && st1 != 0)
            what = "take finished";
        else if (trk(p, i, TS_DUB) != 0 && trk(s, i, TS_DUB) == 0)
            what = "overdub finished";
        else if (u0 == 1 && u1 == 2)
            what = "undone";
        else if (u0 == 2 && u1 == 1)
            what = "redone";
        else if (trk(p, i, TS_FRESH) == 0 && trk(s, i, TS_FRESH) != 0)
            what = "take started";
        else if (st1 == 0)
            what = "emptied";
        else
            what = "audio changed";
        what += fmt(" (version %.0f)", trk(s, i, TS_VER));
        if (u1 == 1) what += ", undo available";
        if (u1 == 2) what += ", redo available";
        tl_line(tl, t, who + what);
    }
}

}  // namespace

void tl_changes(Timeline *tl, double t, const Snap &s) {
    // The first snapshot is only stored as the baseline, and nothing is printed for it.
    if (!tl->have_prev) {
        tl->prev = s;
        tl->have_prev = true;
        return;
    }
    const Snap &p = tl->prev;
    if (p.ls[0] != s.ls[0]) {
        if (s.ls[0] > 0)
            tl_line(tl, t, "master loop " + tl_len(s, tl->sr, s.ls[0]));
        else
            tl_line(tl, t, "master loop gone: the looper is empty");
    }
    for (int i = 0; i < 5; i++) track_changes(tl, t, p, s, i);
    if (p.st[4] != s.st[4]) tl_line(tl, t, s.st[4] != 0 ? "engine idle" : "engine awake");
    if (p.st[0] != s.st[0]) tl_line(tl, t, fmt("voice records: %.0f", s.st[0]));
    if (p.ls[8] != s.ls[8]) tl_line(tl, t, fmt("input ran dry (%.0f underruns)", s.ls[8]));
    // The new snapshot becomes the baseline even when nothing changed.
    tl->prev = s;
}

void tl_status(Timeline *tl, double t, const Snap &s) {
    static const char *abbr[] = {"empty", "rec", "play", "dub", "stop"};
    std::string line = "status:";
    bool any = false;
    for (int i = 0; i < 5; i++) {
        int st = (int)trk(s, i, TS_ST);
        if (st == 0) continue;
        any = true;
        double len = trk(s, i, TS_LEN), pos = trk(s, i, TS_POS);
        line += " | T" + std::to_string(i) + " " + (st >= 0 && st <= 4 ? abbr[st] : "?");
        // A fresh recording shows its signed position, which is negative while it waits for its
        // start. Other tracks show position over length, in seconds.
        if (st == 1 && trk(s, i, TS_FRESH) != 0)
            line += fmt(" %+.2fs", pos / tl->sr);
        else
            line += fmt(" %.2f/%.2fs", pos / tl->sr, len / tl->sr);
        line += fmt(" pk %.2f", trk(s, i, TS_PK));
    }
    if (!any) line += " | no loops";
    // The input and output readouts each print the larger of two entries.
    line += fmt(" | in %.2f  out %.2f", std::fmax(s.ls[3], s.ls[4]), std::fmax(s.st[1], s.st[2]));
    tl_line(tl, t, line);
}
