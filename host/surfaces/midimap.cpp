/*
 * Reads a text MIDI map into a Map of bindings and lights, and finds the binding a message uses.
 * map_parse cuts comments at '#', splits each line into words and dispatches on the first word to
 * binding or led. Those parsers consume words from a shared Parser cursor and record the first
 * error, returned as name:line: message. *m is replaced only when every line parsed. map_find
 * scans bindings in file order and returns the first match, so an earlier line shadows a later
 * one.
 */
#include "midimap.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../session/values.h"

namespace {

// The catch-all voice lines come after the switch bindings; map_find's first-match rule is what
// lets notes 60-70 reach their switches.
const char *DEFAULT_MAP =
    "# tarvo-host default map: a generic foot controller whose switches send\n"
    "# notes 60-70, or controllers 80-90 (127 pressed, 0 released), on any\n"
    "# channel. The first line that takes a message wins.\n"
    "\n"
    "# One switch per track: record, close the take, overdub, play.\n"
    "note 60-64   recdub 0-4\n"
    "cc 80-84     recdub 0-4\n"
    "# The others act on the track last used (or selected).\n"
    "note 65      stop sel\n"
    "cc 85        stop sel\n"
    "note 66      undo sel\n"
    "cc 86        undo sel\n"
    "note 67      all\n"
    "cc 87        all\n"
    "note 68      tap\n"
    "cc 88        tap\n"
    "note 69      metronome\n"
    "cc 89        metronome\n"
    "note 70      clear sel\n"
    "cc 90        clear sel\n"
    "pc 0-4       select 0-4\n"
    "# An expression pedal on controller 7 sets the output volume.\n"
    "cc 7         set LP2_OUTVOL 0 1\n"
    "\n"
    "# Everything else plays the voices: notes, controllers (64 is the\n"
    "# sustain pedal) and pitch bend.\n"
    "note 0-127   voice\n"
    "cc 0-127     voice\n"
    "bend         voice\n"
    "\n"
    "# Lights: the track switches' own notes and controllers, on channel 1,\n"
    "# with the value for empty, recording, playing, overdubbing, stopped.\n"
    "led 0-4 note 60-64   0 127 64 100 16\n"
    "led 0-4 cc 80-84     0 127 64 100 16\n";

std::string lower(std::string s) {
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// The whole word must be a number; the one-million bound keeps the cast to int exact and, with
// errno, rejects overflow.
bool int_word(const std::string &w, int *out) {
    if (w.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(w.c_str(), &end, 10);
    if (*end || errno != 0 || v < -1000000 || v > 1000000) return false;
    *out = (int)v;
    return true;
}

// "60" or "60-64" (no spaces).
bool range_word(const std::string &w, int *lo, int *hi) {
    // Searching from position 1 lets a leading minus be a sign: "-3" is one number, "60-64" a
    // range, "-3-5" the range -3 to 5.
    size_t dash = w.find('-', 1);
    if (dash == std::string::npos) {
        if (!int_word(w, lo)) return false;
        *hi = *lo;
        return true;
    }
    return int_word(w.substr(0, dash), lo) && int_word(w.substr(dash + 1), hi);
}

// The words of one line with a cursor; peek and next do no bounds check, so callers test more()
// first; fail stores the message and returns false for direct return.
struct Parser {
    std::vector<std::string> w;
    size_t i = 0;
    std::string err;

    bool more() const { return i < w.size(); }
    const std::string &peek() const { return w[i]; }
    std::string next() { return w[i++]; }
    bool fail(const std::string &e) {
        err = e;
        return false;
    }
};

const char *msg_word(int msg) {
    switch (msg) {
    case MK_NOTE: return "note";
    case MK_CC: return "cc";
    case MK_PC: return "pc";
    }
    return "bend";
}

// A number range checked against 0..127.
bool number_range(Parser *p, const char *what, int *lo, int *hi) {
    if (!p->more()) return p->fail(std::string("'") + what + "' needs a number or a range such as 60-64");
    std::string w = p->next();
    if (!range_word(w, lo, hi)) return p->fail("bad number '" + w + "'");
    // Both ends are checked before the order, so "130-120" reports 130 out of range rather than a
    // backwards range.
    for (int v : {*lo, *hi})
        if (v < 0 || v > 127)
            return p->fail(std::string(what) + " " + std::to_string(v) + " is out of range (0 to 127)");
    if (*hi < *lo) return p->fail("range " + w + " runs backwards");
    return true;
}

bool channel(Parser *p, int *ch) {
    if (!p->more()) return p->fail("'ch' needs a channel (1 to 16)");
    std::string w = p->next();
    int c;
    if (!int_word(w, &c)) return p->fail("bad channel '" + w + "'");
    if (c < 1 || c > 16) return p->fail("channel " + w + " is out of range (1 to 16)");
    *ch = c - 1;
    return true;
}

// A track, a track range paired with the message's numbers, or "sel".
bool tracks(Parser *p, const std::string &act, Binding *b, bool allow_sel) {
    if (!p->more())
        return p->fail("'" + act + "' needs a track (0 to 4, a range such as 0-4" +
                       (allow_sel ? ", or sel)" : ")"));
    std::string w = p->next();
    if (allow_sel && lower(w) == "sel") {
        b->t_lo = b->t_hi = TRACK_SEL;
        return true;
    }
    int lo, hi;
    if (!range_word(w, &lo, &hi)) return p->fail("bad track '" + w + "'");
    for (int v : {lo, hi})
        if (v < 0 || v > 4) return p->fail("track " + std::to_string(v) + " is out of range (0 to 4)");
    if (hi < lo) return p->fail("range " + w + " runs backwards");
    // A single track always passes; a track range needs the same span as the numbers, so note
    // 60-64 recdub 0-2 fails, 3 tracks against 5 numbers.
    if (hi != lo && hi - lo != b->hi - b->lo)
        return p->fail("the " + std::to_string(hi - lo + 1) + " tracks " + w + " do not pair with the " +
                       std::to_string(b->hi - b->lo + 1) + " numbers " + std::to_string(b->lo) + "-" +
                       std::to_string(b->hi) + " of the message");
    b->t_lo = lo;
    b->t_hi = hi;
    return true;
}

bool value_word(Parser *p, ParamRef par, float *v) {
    std::string e;
    // val_param_value parses the word for this parameter and puts the reason for a failure in e,
    // which becomes the line's error.
    return val_param_value(par, p->next(), v, &e) || p->fail(e);
}

bool param(Parser *p, const std::string &act, Binding *b) {
    if (!p->more()) return p->fail("'" + act + "' needs a parameter name such as LP2_BPM or P_CUTOFF");
    std::string w = p->next();
    b->par = param_lookup(w);
    if (b->par.vec == PV_NONE) return p->fail("unknown parameter '" + w + "'");
    return true;
}

bool action(Parser *p, Binding *b) {
    if (!p->more()) return p->fail("missing action after the message");
    const std::string a = lower(p->next());
    // A non-zero result names a loop command; all and clearall cover every track and read no track
    // word.
    int cmd = loop_cmd_lookup(a);
    if (cmd == LC_ALL_TRACKS || cmd == LC_CLEARALL) {
        b->act = AK_LOOP;
        b->cmd = cmd;
    } else if (cmd != 0) {
        b->act = AK_LOOP;
        b->cmd = cmd;
        if (!tracks(p, a, b, true)) return false;
    } else if (a == "select") {
        // select next and select prev take no track; otherwise select needs a track, and sel is
        // not allowed.
        if (p->more() && (lower(p->peek()) == "next" || lower(p->peek()) == "prev")) {
            b->act = lower(p->next()) == "next" ? AK_NEXT : AK_PREV;
        } else {
            b->act = AK_SELECT;
            if (!tracks(p, a, b, false)) return false;
        }
    } else if (a == "tap") {
        b->act = AK_TAP;
    } else if (a == "metronome" || a == "countin") {
        b->act = AK_TOGGLE;
        b->par = {PV_LOOP, a == "metronome" ? LP2_MET : LP2_COUNTIN};
    } else if (a == "toggle") {
        b->act = AK_TOGGLE;
        if (!param(p, a, b)) return false;
    } else if (a == "set") {
        b->act = AK_SET;
        if (!param(p, a, b)) return false;
        const std::string pname = param_name(b->par.vec, b->par.idx);
        if (!p->more()) return p->fail("'set " + pname + "' needs a value, or LOW HIGH");
        if (!value_word(p, b->par, &b->v_lo)) return false;
        // One value makes a fixed set; two make a range the message's value sweeps from v_lo to
        // v_hi.
        if (p->more()) {
            if (!value_word(p, b->par, &b->v_hi)) return false;
        } else {
            b->v_hi = b->v_lo;
            b->fixed = true;
        }
    } else if (a == "voice") {
        b->act = AK_VOICE;
        if (b->msg == MK_PC) return p->fail("'voice' takes notes, controllers or bend, not program changes");
    } else {
        return p->fail("unknown action '" + a + "'");
    }
    // Bend has no number and no press, so it may only drive a set or the voices.
    if (b->msg == MK_BEND && b->act != AK_SET && b->act != AK_VOICE)
        return p->fail("bend can only 'set' a parameter or play the voices");
    // A single program change always gets amount 1 in midi_in, so a range would only ever reach
    // its high end.
    if (b->act == AK_SET && b->fixed == false && b->msg == MK_PC && b->lo == b->hi)
        return p->fail("one program change has no range to set from: give one value");
    return true;
}

bool binding(Parser *p, const std::string &m, Binding *b) {
    if (m == "note") b->msg = MK_NOTE;
    else if (m == "cc") b->msg = MK_CC;
    else if (m == "pc") b->msg = MK_PC;
    else b->msg = MK_BEND;
    if (b->msg != MK_BEND && !number_range(p, msg_word(b->msg), &b->lo, &b->hi)) return false;
    // ch and latch may come in any order and repeat; the first other word starts the action.
    while (p->more()) {
        const std::string w = lower(p->peek());
        if (w == "ch") {
            p->next();
            if (!channel(p, &b->ch)) return false;
        } else if (w == "latch") {
            p->next();
            if (b->msg != MK_CC) return p->fail("'latch' is for controllers only");
            b->latch = true;
        } else {
            break;
        }
    }
    return action(p, b);
}

// Adds one Led per track, paired with the number at the same offset: led 0-4 note 60-64 gives five
// lights, track 2 on note 62.
bool led(Parser *p, Map *m, int line) {
    if (!p->more()) return p->fail("'led' needs TRACK note|cc NUMBER");
    std::string tw = p->next();
    int tlo, thi;
    if (!range_word(tw, &tlo, &thi)) return p->fail("bad track '" + tw + "'");
    for (int v : {tlo, thi})
        if (v < 0 || v > 4) return p->fail("track " + std::to_string(v) + " is out of range (0 to 4)");
    if (thi < tlo) return p->fail("range " + tw + " runs backwards");
    if (!p->more()) return p->fail("'led' needs note or cc after the track");
    std::string kind = lower(p->next());
    Led l;
    l.line = line;
    if (kind == "note") l.msg = MK_NOTE;
    else if (kind == "cc") l.msg = MK_CC;
    else return p->fail("a light is a note or a cc, not '" + kind + "'");
    int lo, hi;
    if (!number_range(p, kind.c_str(), &lo, &hi)) return false;
    // Unlike a binding, a light needs exactly as many numbers as tracks.
    if (hi - lo != thi - tlo)
        return p->fail("the " + std::to_string(thi - tlo + 1) + " tracks " + tw + " do not pair with the " +
                       std::to_string(hi - lo + 1) + " numbers " + std::to_string(lo) + "-" +
                       std::to_string(hi));
    if (p->more() && lower(p->peek()) == "ch") {
        p->next();
        if (!channel(p, &l.ch)) return false;
    }
    int nv = 0, vals[5];
    while (p->more()) {
        std::string w = p->next();
        int v;
        if (!int_word(w, &v)) return p->fail("bad light value '" + w + "'");
        if (v < 0 || v > 127) return p->fail("light value " + w + " is out of range (0 to 127)");
        // Checked before storing, so a sixth value is refused before it could run past vals.
        if (nv == 5) return p->fail("a light takes five values (empty recording playing overdubbing stopped), not more");
        vals[nv++] = v;
    }
    // With no values the Led keeps its own defaults; otherwise every one of the five states needs
    // a value.
    if (nv != 0 && nv != 5)
        return p->fail("a light takes five values (empty recording playing overdubbing stopped), not " +
                       std::to_string(nv));
    if (nv == 5)
        for (int k = 0; k < 5; k++) l.val[k] = vals[k];
    for (int k = 0; k <= thi - tlo; k++) {
        l.track = tlo + k;
        l.num = lo + k;
        m->leds.push_back(l);
    }
    return true;
}

}  // namespace

bool map_parse(const std::string &text, const std::string &name, Map *m, std::string *err) {
    Map out;
    // Editors on some systems start a UTF-8 file with a byte order mark.
    const bool bom = text.compare(0, 3, "\xef\xbb\xbf") == 0;
    std::istringstream in(bom ? text.substr(3) : text);
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        line++;
        // A control byte is a damaged or binary file, not a word separator.
        for (size_t i = 0; i < raw.size(); i++) {
            const unsigned char c = (unsigned char)raw[i];
            // Tab counts as whitespace and a final CR as a Windows line end; any other byte below
            // 0x20, or DEL, fails with a 1-based column.
            if ((c < 0x20 && c != '\t' && !(c == '\r' && i + 1 == raw.size())) || c == 0x7f) {
                char b[64];
                std::snprintf(b, sizeof b, "control byte 0x%02x in the line (column %zu)", c, i + 1);
                *err = name + ":" + std::to_string(line) + ": " + b;
                return false;
            }
        }
        size_t hash = raw.find('#');
        if (hash != std::string::npos) raw.resize(hash);
        Parser p;
        std::istringstream ws(raw);
        for (std::string w; ws >> w;) p.w.push_back(w);
        // Blank and comment-only lines are skipped but still counted, so errors name the file's
        // own line numbers.
        if (p.w.empty()) continue;
        const std::string m0 = lower(p.next());
        bool ok;
        if (m0 == "led") {
            ok = led(&p, &out, line);
        } else if (m0 == "note" || m0 == "cc" || m0 == "pc" || m0 == "bend") {
            Binding b;
            b.line = line;
            ok = binding(&p, m0, &b);
            if (ok) out.b.push_back(b);
        } else {
            ok = p.fail("unknown message '" + p.w[0] + "' (note, cc, pc, bend or led)");
        }
        // Words left after a complete entry are an error, not ignored.
        if (ok && p.more()) ok = p.fail("unexpected '" + p.peek() + "' at the end of the line");
        if (!ok) {
            *err = name + ":" + std::to_string(line) + ": " + p.err;
            return false;
        }
    }
    *m = std::move(out);
    return true;
}

bool map_load(const std::string &path, Map *m, std::string *err) {
    struct stat sb;
    // Directories and other non-regular files are refused before opening; if stat fails, the open
    // below reports the reason through errno.
    if (stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
        *err = "cannot read map file '" + path + "': not a regular file";
        return false;
    }
    // Binary mode keeps any CR, which map_parse accepts at a line's end.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *err = "cannot open map file '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    if (f.bad()) {
        *err = "cannot read map file '" + path + "'";
        return false;
    }
    return map_parse(ss.str(), path, m, err);
}

const char *map_default_text() { return DEFAULT_MAP; }

const Binding *map_find(const Map &m, int msg, int num, int ch) {
    for (const Binding &b : m.b) {
        // A binding with a negative ch takes any channel; bend ignores num.
        if (b.msg != msg || (b.ch >= 0 && b.ch != ch)) continue;
        if (msg != MK_BEND && (num < b.lo || num > b.hi)) continue;
        return &b;
    }
    return nullptr;
}
