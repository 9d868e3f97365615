/*
 * Turns session text into a Session, then loads the audio its actions name. session_load reads the
 * whole file, and session_parse checks each line for control bytes, splits it into words and
 * passes it to a Parser. The Parser sends lines starting with a digit, '+', '-' or '.' to timed()
 * and all others to setting(); both build Actions through action(). The Parser keeps the line
 * number, the settings seen, whether a timed action has come and the last time, so settings
 * precede actions and times never go back. session_load_files then reads slot, load and file-input
 * audio relative to the session's folder.
 */
#include "session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "../base/files.h"
#include "../base/words.h"
#include "padlines.h"
#include "values.h"

namespace {

// Splits a line into words; '#' starts a comment, "double quotes" keep
// spaces inside one word.
bool split_words(const std::string &line, std::vector<std::string> *w, std::string *err) {
    w->clear();
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
        } else if (c == '#') {
            // '#' ends the line even straight after a word, since the bare-word scan below stops
            // at it too: "stop 1#x" gives "stop", "1".
            break;
        } else if (c == '"') {
            // A '#' inside the quotes stays in the word, and "" gives an empty word. A quote in
            // the middle of a bare word is not special, because the bare-word scan stops only at
            // blanks and '#'.
            size_t q = line.find('"', i + 1);
            if (q == std::string::npos) {
                *err = "unterminated quote";
                return false;
            }
            w->push_back(line.substr(i + 1, q - i - 1));
            i = q + 1;
        } else {
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' &&
                   line[j] != '#')
                j++;
            w->push_back(line.substr(i, j - i));
            i = j;
        }
    }
    return true;
}

struct Parser {
    Session *s;
    std::string *err;
    // Counted by session_parse for each line read; it is used in every message and stored in each
    // Action.
    int line = 0;
    // Set by the first timed action that parses. After that, settings and untimed actions are
    // refused.
    bool seen_action = false;
    std::set<std::string> seen = {};  // the settings given so far
    // The time of the last timed action. It is the base for "+" times and the floor for the next
    // time.
    double last_t = 0;

    // Always returns false, so a check can end with "return fail(...)". The message reads
    // "PATH:LINE: msg".
    bool fail(const std::string &msg) {
        *err = s->path + ":" + std::to_string(line) + ": " + msg;
        return false;
    }

    // Seconds from the start for a time word.
    bool time(const std::string &w, double *t) {
        double v;
        if (w[0] == '+') {
            std::string rest = w.substr(1);
            double scale = 1;
            // "ms" is tested before 's' because "250ms" also ends in 's'. The size checks leave a
            // bare "s" or "ms" whole. For example, "+250ms" after an action at 2 s gives 2.25 s.
            if (rest.size() > 2 && rest.compare(rest.size() - 2, 2, "ms") == 0) {
                rest.resize(rest.size() - 2);
                scale = 0.001;
            } else if (rest.size() > 1 && rest.back() == 's') {
                rest.pop_back();
            }
            if (!number(rest, &v) || v < 0) return fail("bad time '" + w + "'");
            *t = last_t + v * scale;
            return true;
        }
        size_t colon = w.find(':');
        if (colon != std::string::npos) {
            // The tempo must be on an earlier line, since s->bpm is read as this line is parsed.
            if (s->bpm <= 0)
                return fail("bar time '" + w + "' needs a tempo line before the first action");
            int bar;
            double beat = 1;
            std::string bs = w.substr(colon + 1);
            // An empty beat ("3:") means beat 1. A beat may be fractional up to just below beats +
            // 1, so "4:4.5" is valid in 4/4.
            if (!integer(w.substr(0, colon), 1, 100000, &bar) ||
                (!bs.empty() && (!number(bs, &beat) || beat < 1 || beat >= s->beats + 1)))
                return fail("bad bar time '" + w + "' (BAR:BEAT, both from 1, beat 1 to " +
                            std::to_string(s->beats) + ")");
            *t = ((double)(bar - 1) * s->beats + (beat - 1)) * 60.0 / s->bpm;
            return true;
        }
        std::string num = w;
        double scale = 1;
        if (num.size() > 2 && num.compare(num.size() - 2, 2, "ms") == 0) {
            num.resize(num.size() - 2);
            scale = 0.001;
        } else if (num.size() > 1 && num.back() == 's') {
            num.pop_back();
        }
        if (!number(num, &v) || v < 0) return fail("bad time '" + w + "'");
        *t = v * scale;
        return true;
    }

    bool track(const std::vector<std::string> &w, size_t i, int *tr) {
        if (w.size() <= i) return fail(w[0] + " needs a track (0 to 4)");
        // The wide bounds let a number such as 7 reach the "out of range" message instead of "bad
        // track".
        if (!integer(w[i], -1000000, 1000000, tr)) return fail("bad track '" + w[i] + "'");
        if (*tr < 0 || *tr > 4) return fail("track " + w[i] + " is out of range (0 to 4)");
        return true;
    }

    bool count(const std::vector<std::string> &w, size_t lo, size_t hi) {
        // lo and hi count the values after the keyword, and w.size() includes the keyword, hence
        // the +1. For example, count(w, 1, 2) accepts "note 60" and "note 60 100".
        if (w.size() < lo + 1) return fail(w[0] + " needs more values");
        if (w.size() > hi + 1) return fail("too many values for " + w[0]);
        return true;
    }

    bool value127(const std::string &w, const char *what, int *v) {
        if (!integer(w, 0, 127, v)) return fail(std::string("bad ") + what + " '" + w + "' (0 to 127)");
        return true;
    }

    // Fills an action from the words after its time.
    bool action(const std::vector<std::string> &w, Action *a) {
        const std::string &k = w[0];
        // A zero from the lookup means the word is not a loop command.
        if (int cmd = loop_cmd_lookup(k)) {
            a->kind = A_LOOP;
            a->a = cmd;
            a->text = k;  // "redo" reads better than the command it sends
            // These two act on every track and take no track number.
            if (cmd == LC_ALL_TRACKS || cmd == LC_CLEARALL) {
                if (!count(w, 0, 0)) return false;
                return true;
            }
            if (!count(w, 1, 1)) return false;
            return track(w, 1, &a->b);
        }
        if (k == "set") {
            a->kind = A_SET;
            // The keyword plus NAME VALUE pairs gives an odd size of at least 3. For example, "set
            // A 1 B" has size 4 and is refused.
            if (w.size() < 3 || w.size() % 2 == 0)
                return fail("set needs NAME VALUE pairs");
            for (size_t i = 1; i + 1 < w.size(); i += 2) {
                ParamRef p;
                float v;
                std::string e;
                if (!val_param(w[i], w[i + 1], &p, &v, &e)) return fail(e);
                a->sets.push_back({p, v});
            }
            return true;
        }
        if (k == "input") {
            a->kind = A_INPUT;
            std::string e;
            if (!signal_parse({w.begin() + 1, w.end()}, &a->sig, &e)) return fail(e);
            return true;
        }
        if (k == "note") {
            a->kind = A_NOTE_ON;
            // The default velocity is set before parsing, so it stays when the line gives only a
            // note.
            a->b = 100;
            if (!count(w, 1, 2) || !value127(w[1], "note", &a->a)) return false;
            return w.size() < 3 || value127(w[2], "velocity", &a->b);
        }
        if (k == "noteoff") {
            a->kind = A_NOTE_OFF;
            return count(w, 1, 1) && value127(w[1], "note", &a->a);
        }
        if (k == "cc") {
            a->kind = A_CC;
            return count(w, 2, 2) && value127(w[1], "controller", &a->a) &&
                   value127(w[2], "controller value", &a->b);
        }
        if (k == "bend") {
            a->kind = A_BEND;
            if (!count(w, 1, 1)) return false;
            if (!integer(w[1], 0, 16383, &a->a))
                return fail("bad bend '" + w[1] + "' (0 to 16383, centre 8192)");
            return true;
        }
        if (k == "alloff") {
            a->kind = A_ALLOFF;
            return count(w, 0, 0);
        }
        if (k == "say") {
            a->kind = A_SAY;
            // The words are joined with single spaces, so the original spacing and any quote marks
            // are lost. A bare "say" gives empty text.
            for (size_t i = 1; i < w.size(); i++) a->text += (i > 1 ? " " : "") + w[i];
            return true;
        }
        if (k == "end") {
            a->kind = A_END;
            return count(w, 0, 0);
        }
        if (k == "slot" || k == "load") {
            std::string e;
            // Turns the pad line's fault into a located message, and returns true when
            // padline_action succeeds.
            return padline_action(w, a, &e) || fail(e);
        }
        return fail("unknown action '" + k + "'");
    }

    bool setting(const std::vector<std::string> &w) {
        const std::string &k = w[0];
        std::string e;
        if (k == "rate" || k == "block" || k == "tempo" || k == "kit" || k == "voices" ||
            k == "bendrange") {
            // A setting holds for the whole session: a second line for it is
            // a mistake, not a change.
            if (seen_action) return fail(k + " must come before the first action");
            // A false second from insert means this setting was already given.
            if (!seen.insert(k).second) return fail(k + " is given twice");
        }
        if (k == "rate") {
            return count(w, 1, 1) && (val_int("rate", w[1], VR_RATE, &s->sr, &e) || fail(e));
        }
        if (k == "block") {
            return count(w, 1, 1) && (val_int("block", w[1], VR_BLOCK, &s->block, &e) || fail(e));
        }
        if (k == "tempo") {
            if (!count(w, 1, 2)) return false;
            if (!val_number("tempo", w[1], VR_TEMPO, &s->bpm, &e)) return fail(e);
            if (w.size() > 2 && !val_int("beats per bar", w[2], VR_BEATS, &s->beats, &e)) return fail(e);
            return true;
        }
        if (k == "kit" || k == "voices" || k == "bendrange") return padline_setting(w, s, &e) || fail(e);
        // Untimed actions keep t = 0 and do not set seen_action, so several may come before the
        // first timed line.
        if (k == "input" || k == "set" || k == "slot" || k == "load") {
            // Untimed: from the start. Only before the first timed action,
            // so times stay in order.
            if (seen_action) return fail(k + " without a time must come before the first action");
            Action a;
            a.line = line;
            if (!action(w, &a)) return false;
            s->acts.push_back(a);
            return true;
        }
        // Actions that only make sense at a moment get a hint instead of "unknown setting".
        if (loop_cmd_lookup(k) || k == "note" || k == "noteoff" || k == "cc" || k == "bend" ||
            k == "alloff" || k == "say" || k == "end")
            return fail("'" + k + "' needs a time in front (for example \"2.5 " + k + " ...\")");
        return fail("unknown setting '" + k + "'");
    }

    bool timed(const std::vector<std::string> &w) {
        if (w.size() < 2) return fail("a time needs an action after it");
        // end_t becomes non-negative once an "end" action has been taken.
        if (s->end_t >= 0) return fail("no action may follow 'end'");
        double t;
        if (!time(w[0], &t)) return false;
        if (t > 24 * 3600.0) return fail("time '" + w[0] + "' is beyond 24 hours");
        // Equal times pass, so several actions at one instant keep their file order.
        if (t < last_t) {
            char b[160];
            std::snprintf(b, sizeof b, "time %s (%.3f s) is before the previous action (%.3f s)",
                          w[0].c_str(), t, last_t);
            return fail(b);
        }
        Action a;
        a.line = line;
        a.t = t;
        if (!action({w.begin() + 1, w.end()}, &a)) return false;
        seen_action = true;
        last_t = t;
        if (a.kind == A_END) {
            if (t <= 0) return fail("end must come after the start");
            s->end_t = t;
        }
        s->acts.push_back(a);
        return true;
    }
};

}  // namespace

bool session_parse(const std::string &text, const std::string &path, Session *s,
                   std::string *err) {
    *s = Session{};
    s->path = path;
    Parser p{s, err};
    // Editors on some systems start a UTF-8 file with a byte order mark.
    const bool bom = text.compare(0, 3, "\xef\xbb\xbf") == 0;
    std::istringstream in(bom ? text.substr(3) : text);
    std::string line;
    std::vector<std::string> w;
    // getline drops '\n' but leaves the '\r' of a CRLF ending. The check below allows it only as
    // the last byte, and split_words treats it as a blank.
    while (std::getline(in, line)) {
        p.line++;
        for (size_t i = 0; i < line.size(); i++) {
            const unsigned char c = (unsigned char)line[i];
            if ((c < 0x20 && c != '\t' && !(c == '\r' && i + 1 == line.size())) || c == 0x7f) {
                char b[64];
                std::snprintf(b, sizeof b, "control byte 0x%02x in the line (column %zu)", c, i + 1);
                return p.fail(b);
            }
        }
        std::string e;
        if (!split_words(line, &w, &e)) return p.fail(e);
        if (w.empty()) continue;
        char c = w[0][0];
        // '-' counts as a time, so "-1 stop" gets a time error instead of "unknown setting". A
        // leading '.' covers ".5".
        bool is_time = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!(is_time ? p.timed(w) : p.setting(w))) return false;
    }
    if (s->bpm > 0) {
        // The tempo line sets the engine's tempo from the start, ahead of any
        // "set" the file itself makes.
        Action a;
        a.kind = A_SET;
        a.sets.push_back({{PV_LOOP, LP2_BPM}, (float)s->bpm});
        a.sets.push_back({{PV_LOOP, LP2_BEATS}, (float)s->beats});
        // Inserted at the front with t = 0, ahead of the untimed "set" lines pushed during
        // parsing.
        s->acts.insert(s->acts.begin(), a);
    }
    // Frames are computed after every line, so they use the final rate. For example, 2.5 s at
    // 48000 Hz is frame 120000.
    for (Action &a : s->acts) a.frame = std::llround(a.t * s->sr);
    return true;
}

bool session_load_files(Session *s, std::string *err) {
    std::string dir;
    size_t slash = s->path.rfind('/');
    // dir keeps its trailing slash. A session path without a slash leaves dir empty, so names stay
    // relative to the working directory.
    if (slash != std::string::npos) dir = s->path.substr(0, slash + 1);
    for (Action &a : s->acts) {
        if (a.kind == A_SLOT || a.kind == A_LOAD) {
            std::string p = a.path;
            // Absolute paths and empty paths are used as written.
            if (!p.empty() && p[0] != '/') p = dir + p;
            // Each file is recorded before it is read, in action order.
            s->files.push_back({p, a.line});
            std::string e, fixed;
            if (!padline_load(&a, p, s->sr, &fixed, &e)) {
                *err = s->path + ":" + std::to_string(a.line) + ": " + e;
                return false;
            }
            if (!fixed.empty())
                s->notes.push_back(s->path + ":" + std::to_string(a.line) + ": '" + p + "': " + fixed);
            continue;
        }
        // Only input actions whose signal comes from a file need reading.
        if (a.kind != A_INPUT || a.sig.kind != SIG_FILE) continue;
        std::string p = a.sig.path;
        if (!p.empty() && p[0] != '/') p = dir + p;
        s->files.push_back({p, a.line});
        auto au = std::make_shared<Audio>();
        std::string e;
        if (!wav_read(p, au.get(), &e)) {
            *err = s->path + ":" + std::to_string(a.line) + ": " + e;
            return false;
        }
        std::string fixed = wav_fixes(au->clamped, au->nan, au->inf);
        if (!fixed.empty())
            s->notes.push_back(s->path + ":" + std::to_string(a.line) + ": '" + p + "': " + fixed);
        // Input files are not resampled here, so their rate must match the session's.
        if (au->sr != s->sr) {
            *err = s->path + ":" + std::to_string(a.line) + ": '" + p + "' is at " +
                   std::to_string(au->sr) + " Hz but the session runs at " +
                   std::to_string(s->sr) + " Hz (add \"rate " + std::to_string(au->sr) +
                   "\" or convert the file)";
            return false;
        }
        a.sig.file = au;
    }
    return true;
}

bool session_load(const std::string &path, Session *s, std::string *err) {
    std::string e;
    int fd = in_open(path, &e);
    if (fd < 0) {
        // in_open says "cannot read 'PATH': why"; keep the why.
        std::string why = e.substr(std::min(e.size(), path.size() + 16));
        *err = (why == "not a regular file" ? "cannot read" : "cannot open") +
               std::string(" session file '") + path + "': " + why;
        return false;
    }
    std::string text;
    char buf[65536];
    // Reads in 64 KiB pieces until read returns 0, retrying when a signal interrupts it.
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            *err = "cannot read session file '" + path + "': " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (r == 0) break;
        text.append(buf, (size_t)r);
    }
    close(fd);
    // On failure, s may be partly filled.
    if (!session_parse(text, path, s, err) || !session_load_files(s, err)) return false;
    s->files.insert(s->files.begin(), SessFile{path, 0});
    return true;
}
