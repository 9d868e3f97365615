/*
 * Derives a session's render length and a one-line text for each action, in the words the session
 * file uses where it can.
 */
#include "types.h"

#include <cstdio>

double Session::length() const {
    if (end_t >= 0) return end_t;
    double last = 0;
    // Takes the latest action time, not the last in the list. For example, actions up to 10 s give
    // 12 s, and no actions give 2 s.
    for (const Action &a : acts) last = a.t > last ? a.t : last;
    return last + 2.0;
}

std::string Action::describe() const {
    char b[256];
    switch (kind) {
    case A_LOOP: {
        // The word from the session line, such as "redo", is preferred over the command's name.
        std::string word = text.empty() ? loop_cmd_name(a) : text;
        if (a == LC_ALL_TRACKS || a == LC_CLEARALL) return word;
        return word + " " + std::to_string(this->b);
    }
    case A_SET: {
        std::string r = "set";
        for (const ParamSet &p : sets) {
            // %g prints values such as 120 or 0.5 without trailing zeros.
            std::snprintf(b, sizeof b, " %s %g", param_name(p.p.vec, p.p.idx).c_str(), p.v);
            r += b;
        }
        return r;
    }
    case A_INPUT: return "input " + sig.describe();
    case A_NOTE_ON: std::snprintf(b, sizeof b, "note %d velocity %d", a, this->b); return b;
    case A_NOTE_OFF: std::snprintf(b, sizeof b, "note off %d", a); return b;
    case A_CC: std::snprintf(b, sizeof b, "controller %d = %d", a, this->b); return b;
    case A_BEND: std::snprintf(b, sizeof b, "bend %d", a); return b;
    case A_ALLOFF: return "all notes off";
    case A_SAY: return text;
    case A_END: return "end";
    case A_SLOT:
        std::snprintf(b, sizeof b, "slot %d %s", a, path.c_str());
        return b;
    case A_LOAD: std::snprintf(b, sizeof b, "load %d %s", a, path.c_str()); return b;
    }
    // Reached only for a kind outside the enum.
    return "?";
}
