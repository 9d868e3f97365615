/*
 * Writes a timestamped text log of the looper from engine snapshots. snap_take fills a Snap, and
 * tl_changes compares it with the previous one kept in the Timeline, writing one line per change
 * to the master loop, each track, idle state, voice records and input underruns. The commanded,
 * cleared and loaded flags apply to a single comparison and are reset after it. tl_hold gathers
 * peaks from every snapshot, and tl_status prints them and starts the hold again.
 */
#include "timeline.h"

#include <cmath>
#include <iterator>

#include "../base/shown.h"
#include "names.h"

void snap_take(Eng *g, Snap *s) {
    *s = Snap{};
    eng_loop_status(g, s->ls, LST_COUNT);
    s->nst = eng_status(g, s->st, (int)std::size(s->st));
}

std::string tl_barbeat(double t, double bpm, int beats) {
    if (beats < 1) beats = 1;
    // Rounded to the hundredth shown first, so a time a hair before a
    // downbeat reads as that downbeat and not as beat 4.99 plus rounding.
    const long long q = std::llround(t * bpm / 60.0 * 100.0);
    const long long per_bar = 100LL * beats;
    char b[64];
    std::snprintf(b, sizeof b, "%lld:%.2f", q / per_bar + 1, (double)(q % per_bar) / 100.0 + 1.0);
    return b;
}

std::string tl_meter(double v) {
    char b[32];
    // Below 999.995 two decimals fit, but at that point %.2f would round up to 1000.00; larger
    // values switch to three significant digits, so 1234.5 reads "1.23e+03".
    std::snprintf(b, sizeof b, std::fabs(v) < 999.995 ? "%.2f" : "%.3g", v);
    return b;
}

void tl_line(Timeline *tl, double t, const std::string &text) {
    // With no output stream nothing runs, not even the before_line hook.
    if (!tl->out) return;
    if (tl->before_line) tl->before_line(tl->before_arg);
    if (tl->bpm > 0)
        std::fprintf(tl->out, "%9.3f  %-9s %s\n", t, tl_barbeat(t, tl->bpm, tl->beats).c_str(),
                     shown(text).c_str());
    else
        std::fprintf(tl->out, "%9.3f  %s\n", t, shown(text).c_str());
}

std::string tl_len(const Snap &s, int sr, double frames) {
    char b[96];
    double bar = s.ls[LST_BAR];
    // Bars are named only for an exact multiple of the bar length: 96000 frames with a 48000-frame
    // bar reads "2 bars".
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

std::string fmt(const char *f, double a, double b = 0, double c = 0) {
    char buf[160];
    // All three numbers are always passed, and the format uses only as many as it names.
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// Why a track's version advanced, judged from the entries that changed with it.
std::string version_reason(const Snap &p, const Snap &s, int i) {
    int u0 = (int)trk(p, i, TRK_UNDO), u1 = (int)trk(s, i, TRK_UNDO);
    // The checks run in order and the first one that matches gives the reason.
    if (trk(p, i, TRK_FRESH) == 0 && trk(s, i, TRK_FRESH) != 0) return "take started";
    if (trk(p, i, TRK_FRESH) != 0 && trk(s, i, TRK_FRESH) == 0 && trk(s, i, TRK_ST) != TST_EMPTY)
        return "take finished";
    if (trk(p, i, TRK_DUB) != 0 && trk(s, i, TRK_DUB) == 0) return "overdub finished";
    if (u0 == UST_UNDO && u1 == UST_REDO) return "undone";
    if (u0 == UST_REDO && u1 == UST_UNDO) return "redone";
    if (trk(s, i, TRK_ST) == TST_EMPTY) return "emptied";
    return "audio changed";
}

// The engine finishes undo, redo and a take's folds over several blocks on
// long loops and steps the version once more when such a pass completes. A
// version step that comes alone is that: the same audio, finished.
bool only_version(const Snap &p, const Snap &s, int i) {
    // TRK_POS is not in this list, so a moving play position alone does not count as a change.
    for (int j : {TRK_ST, TRK_LEN, TRK_PH, TRK_UNDO, TRK_FRESH, TRK_DUB, TRK_CLOSING, TRK_MASTER})
        if (trk(p, i, j) != trk(s, i, j)) return false;
    return true;
}

// Why the looper dropped an open take that no clear reached. The position
// of a first take counts from its start; it was last seen a block before.
std::string dropped_why(const Timeline *tl, const Snap &p, int i) {
    const double pos = trk(p, i, TRK_POS);
    if (pos < 0) return "closed before its start, during the count-in: nothing kept";
    if (trk(p, i, TRK_MASTER) != 0) {
        // sr / 5 is 0.2 s, which is 9600 frames at 48 kHz.
        if (pos < tl->sr / 5) return "a take shorter than 0.2 s is not kept";
        return "the take did not fit the track: nothing kept";
    }
    if (p.ls[LST_L0] <= 0) return "the master loop it was to fit is gone: nothing kept";
    return "the take did not fit the track: nothing kept";
}

// A take that closed with no command at its block reached the capacity.
std::string at_cap(const Timeline *tl) {
    // No reason is given when a command arrived in this block, because the take was closed by that
    // command and not by the limit.
    if (tl->commanded) return "";
    if (tl->cap <= 0) return ": the take reached the track's limit";
    return fmt(": the take reached the track's limit of %.3f s", (double)tl->cap / tl->sr);
}

void track_changes(Timeline *tl, double t, const Snap &p, const Snap &s, int i) {
    std::string who = "track " + std::to_string(i) + ": ";
    int st0 = (int)trk(p, i, TRK_ST), st1 = (int)trk(s, i, TRK_ST);
    double len0 = trk(p, i, TRK_LEN), len1 = trk(s, i, TRK_LEN);
    // A version step that comes with no other listed change is not reported.
    bool ver_changed = trk(p, i, TRK_VER) != trk(s, i, TRK_VER) && !only_version(p, s, i);
    // Bit i of loaded marks track i as loaded since the last comparison, and that replaces any
    // reason read from the entries.
    std::string why = !ver_changed ? "" : (tl->loaded >> i & 1) ? "loaded from a file" : version_reason(p, s, i);
    bool len_told = false;
    // An open first take at the previous look.
    const bool took = st0 == TST_RECORDING && trk(p, i, TRK_FRESH) != 0 && trk(p, i, TRK_CLOSING) == 0;
    if (st0 != st1) {
        std::string line = who + track_state_name(st0) + " -> " + track_state_name(st1);
        double pos = trk(s, i, TRK_POS);
        if (st1 == TST_RECORDING && trk(s, i, TRK_FRESH) != 0 && pos < 0) {
            // The position counts internal time from the record start; the
            // snapshot was taken at the end of the block.
            double start = (s.ls[LST_G] - tl->compi - pos) / tl->sr;
            line += fmt(", waiting for its start at %.3f s", start);
            if (tl->bpm > 0) line += ", bar " + tl_barbeat(start, tl->bpm, tl->beats);
        }
        if ((st1 == TST_PLAYING || st1 == TST_OVERDUBBING) && st0 == TST_RECORDING && len1 > 0) {
            line += ", length " + tl_len(s, tl->sr, len1);
            len_told = true;
        }
        // A take's first version is folded into the state line here, so no separate version line
        // follows.
        if (why == "take started") {
            line += fmt(" (version %.0f)", trk(s, i, TRK_VER));
            ver_changed = false;
        }
        // An open take that became empty without a clear reaching it is explained; a take that
        // closed into another state gets the limit reason unless a command closed it.
        if (took && st1 == TST_EMPTY && !(tl->cleared & (1u << i))) line += ": " + dropped_why(tl, p, i);
        if (took && st1 != TST_EMPTY && st1 != TST_RECORDING) line += at_cap(tl);
        tl_line(tl, t, line);
    }
    // The closing flag turning on while the track still records means the length is fixed and
    // recording runs on to the loop end.
    if (trk(p, i, TRK_CLOSING) == 0 && trk(s, i, TRK_CLOSING) != 0 && st1 == TST_RECORDING) {
        tl_line(tl, t, who + "take closed, length " + tl_len(s, tl->sr, len1) +
                           ", recording on to the end of the loop" + at_cap(tl));
        len_told = true;
    }
    // The plain length line is skipped when a line above already gave the length, and for an
    // emptied track.
    if (len0 != len1 && len1 > 0 && !len_told && st1 != TST_EMPTY)
        tl_line(tl, t, who + "length " + tl_len(s, tl->sr, len1));
    if (ver_changed) {
        int u1 = (int)trk(s, i, TRK_UNDO);
        std::string what = why + fmt(" (version %.0f)", trk(s, i, TRK_VER));
        if (u1 == UST_UNDO) what += ", undo available";
        if (u1 == UST_REDO) what += ", redo available";
        tl_line(tl, t, who + what);
    }
}

}  // namespace

void tl_changes(Timeline *tl, double t, const Snap &s) {
    // The first snapshot only becomes the baseline, and it writes no lines.
    if (!tl->have_prev) {
        tl->prev = s;
        tl->have_prev = true;
        tl->commanded = false;
        tl->cleared = 0;
        return;
    }
    const Snap &p = tl->prev;
    if (p.ls[LST_L0] != s.ls[LST_L0]) {
        if (s.ls[LST_L0] > 0)
            tl_line(tl, t, "master loop " + tl_len(s, tl->sr, s.ls[LST_L0]));
        else
            tl_line(tl, t, "master loop gone: the looper is empty");
    } else if (s.ls[LST_L0] > 0 && p.ls[LST_OM] != s.ls[LST_OM]) {
        tl_line(tl, t, "loops restart from the top");
    }
    for (int i = 0; i < TARVO_TRACKS; i++) track_changes(tl, t, p, s, i);
    // The command and clear marks cover only the block just compared, so they are cleared after
    // the tracks are read.
    tl->commanded = false;
    tl->cleared = 0;
    if (p.st[EST_IDLE] != s.st[EST_IDLE]) tl_line(tl, t, s.st[EST_IDLE] != 0 ? "engine idle" : "engine awake");
    if (p.st[EST_VOICES] != s.st[EST_VOICES]) tl_line(tl, t, fmt("voice records: %.0f", s.st[EST_VOICES]));
    if (p.ls[LST_IN_UNDER] != s.ls[LST_IN_UNDER]) tl_line(tl, t, fmt("input ran dry (%.0f underruns)", s.ls[LST_IN_UNDER]));
    tl->prev = s;
    tl->loaded = 0;
}

void tl_status(Timeline *tl, double t, const Snap &s) {
    // States outside the table's range print as "?".
    static const char *abbr[] = {"empty", "rec", "play", "dub", "stop"};  // by TST_*
    std::string line = "status:";
    bool any = false;
    for (int i = 0; i < TARVO_TRACKS; i++) {
        int st = (int)trk(s, i, TRK_ST);
        if (st == TST_EMPTY) continue;
        double len = trk(s, i, TRK_LEN), pos = trk(s, i, TRK_POS);
        line += any ? " | T" : " T";
        any = true;
        line += std::to_string(i) + " " + (st >= TST_EMPTY && st <= TST_STOPPED ? abbr[st] : "?");
        // A fresh take shows a signed position, which is negative during the count-in, while other
        // states show position over length.
        if (st == TST_RECORDING && trk(s, i, TRK_FRESH) != 0)
            line += fmt(" %+.2fs", pos / tl->sr);
        else
            line += fmt(" %.2f/%.2fs", pos / tl->sr, len / tl->sr);
        line += " pk " + tl_meter(tl->hold.trk_pk[i]);
    }
    if (!any) line += " no loops";
    line += " | in " + tl_meter(tl->hold.in_pk) + " out " + tl_meter(tl->hold.out_pk);
    tl_line(tl, t, line);
    // The peaks restart after each status line, so every line shows the maxima since the one
    // before it.
    tl->hold = PeakHold{};
}

void tl_hold(Timeline *tl, const Snap &s) {
    PeakHold &h = tl->hold;
    // Each call keeps the larger of the held peak and the snapshot's peak, and the left and right
    // channels are merged into one value.
    for (int i = 0; i < TARVO_TRACKS; i++) h.trk_pk[i] = std::fmax(h.trk_pk[i], trk(s, i, TRK_PK));
    h.in_pk = std::fmax(h.in_pk, std::fmax(s.ls[LST_IN_PK_L], s.ls[LST_IN_PK_R]));
    h.out_pk = std::fmax(h.out_pk, std::fmax(s.st[EST_PEAK_L], s.st[EST_PEAK_R]));
}
