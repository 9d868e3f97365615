/*
 * Parses and loads the sample-slot and loop-load lines of a session, and the kit, voices and
 * bendrange settings. The caller first passes split words to padline_setting or padline_action.
 * Those check the counts and ranges and fill the Session or the Action. padline_load then reads
 * the named file into the Action's shared data. padline_params turns a slot Action into a full
 * parameter array. The SP_NAMES table links parameter names to their indices for both parsing and
 * messages.
 */
#include "padlines.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../base/words.h"
#include "../engine/pads.h"
#include "../media/sample.h"
#include "../media/wav.h"
#include "values.h"

namespace {

// The position in this table is the slot parameter index: lookup returns it, and padline_action
// stores it with each value.
const char *const SP_NAMES[SP_COUNT] = {
    "SP_ROOT",   "SP_TUNE",   "SP_FINE",    "SP_GAIN",    "SP_PAN",     "SP_START",
    "SP_END",    "SP_LOOP",   "SP_REVERSE", "SP_TRIGGER", "SP_ATTACK",  "SP_DECAY",
    "SP_SUSTAIN", "SP_RELEASE", "SP_VELSENS", "SP_LSTART", "SP_LEND",   "SP_XFADE",
};

std::string upper(const std::string &s) {
    std::string u = s;
    for (char &c : u) c = (char)std::toupper((unsigned char)c);
    return u;
}

std::string secs(double frames, int sr) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f s", frames / sr);
    return b;
}

}  // namespace

// Matching ignores case and takes names with or without the prefix: "tune" becomes "TUNE", fails
// against "SP_ROOT", then "SP_TUNE" matches index 1. An unknown name gives -1.
int slot_param_lookup(const std::string &name) {
    std::string u = upper(name);
    for (int i = 0; i < SP_COUNT; i++)
        if (u == SP_NAMES[i] || "SP_" + u == SP_NAMES[i]) return i;
    return -1;
}

const char *slot_param_name(int idx) { return idx >= 0 && idx < SP_COUNT ? SP_NAMES[idx] : "?"; }

bool padline_setting(const std::vector<std::string> &w, Session *s, std::string *err) {
    const std::string &k = w[0];
    // "kit" alone keeps the current base note; "kit N" also sets it.
    if (k == "kit") {
        if (w.size() > 2) return *err = "too many values for kit", false;
        s->kit = 1;
        return w.size() < 2 || val_int("kit base note", w[1], VR_KITBASE, &s->kit_base, err);
    }
    if (k == "voices") {
        if (w.size() != 2) return *err = "voices needs one value (" + val_range_text(VR_VOICES) + ")", false;
        return val_int("voices", w[1], VR_VOICES, &s->voices, err);
    }
    if (k == "bendrange") {
        double v;
        if (w.size() != 2) return *err = "bendrange needs one value (" + val_range_text(VR_BENDRANGE) + ")", false;
        if (!val_number("bendrange", w[1], VR_BENDRANGE, &v, err)) return false;
        s->bend_range = (float)v;
        return true;
    }
    return *err = "unknown setting '" + k + "'", false;
}

bool padline_action(const std::vector<std::string> &w, Action *a, std::string *err) {
    const std::string &k = w[0];
    if (k == "slot") {
        a->kind = A_SLOT;
        if (w.size() < 3) return *err = "slot needs a slot number (0 to 16) and a sound file", false;
        // A word that does not parse, and a number outside 0 to 16, both get the same range
        // message.
        if (!integer(w[1], -1000000, 1000000, &a->a) || a->a < 0 || a->a > 16)
            return *err = "slot " + w[1] + " is out of range (0 melodic, 1 to 16 kit pads)", false;
        a->path = w[2];
        // Words after the path must pair up: "slot 1 kick.wav SP_GAIN" has one word left over and
        // is rejected before any name is looked up.
        if ((w.size() - 3) % 2 != 0) return *err = "slot parameters come in NAME VALUE pairs", false;
        for (size_t i = 3; i + 1 < w.size(); i += 2) {
            int idx = slot_param_lookup(w[i]);
            if (idx < 0) return *err = "unknown slot parameter '" + w[i] + "'", false;
            float v;
            if (!val_slot(idx, SP_NAMES[idx], w[i + 1], &v, err)) return false;
            a->sp.push_back({idx, v});
        }
        return true;
    }
    if (k == "load") {
        a->kind = A_LOAD;
        if (w.size() != 3) return *err = "load needs a track (0 to 4) and a sound file", false;
        if (!integer(w[1], -1000000, 1000000, &a->a)) return *err = "bad track '" + w[1] + "'", false;
        if (a->a < 0 || a->a > 4) return *err = "track " + w[1] + " is out of range (0 to 4)", false;
        a->path = w[2];
        return true;
    }
    return *err = "unknown action '" + k + "'", false;
}

bool padline_load(Action *a, const std::string &p, int sr, std::string *fixed, std::string *err) {
    if (a->kind == A_SLOT) {
        auto d = std::make_shared<std::vector<float>>();
        // The mono sample reaches the Action's data only when loading succeeds.
        if (!sample_load(p, sr, d.get(), err, fixed)) return false;
        a->data = d;
        return true;
    }
    auto au = std::make_shared<Audio>();
    if (!wav_read(p, au.get(), err)) return false;
    *fixed = wav_fixes(au->clamped, au->nan, au->inf);
    if (au->sr != sr) {
        *err = "'" + p + "' is at " + std::to_string(au->sr) + " Hz but the session runs at " +
               std::to_string(sr) + " Hz: a loop is loaded as it is, not converted";
        return false;
    }
    // The cap is one minute at the session rate: 48000 Hz allows 2,880,000 frames. A single frame
    // is rejected as too short.
    const long long n = au->frames(), cap = 60LL * sr;  // a track holds one minute
    if (n < 2) {
        *err = "'" + p + "' holds no loop (a track needs at least two frames)";
        return false;
    }
    if (n > cap) {
        *err = "'" + p + "' is " + secs((double)n, sr) + " long; a track holds at most " +
               secs((double)cap, sr);
        return false;
    }
    // The stereo samples are moved out of the decoded Audio into shared, read-only data.
    a->data = std::make_shared<const std::vector<float>>(std::move(au->st));
    return true;
}

void padline_params(const Action &a, float *sp) {
    pads_slot_defaults(sp);
    // Defaults come first, then the given pairs in order, so a parameter named twice takes its
    // last value.
    for (const auto &kv : a.sp) sp[kv.first] = kv.second;
}
