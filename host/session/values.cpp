/*
 * Holds the value ranges used to check settings, looper and effect entries and slot parameters,
 * and turns a word into a checked number. val_number parses the word, then checks wholeness, then
 * range, giving one of three messages with the range written out. val_int, val_param_value and
 * val_slot build on it, and the last two first test the word with number() to phrase a non-number
 * their own way. val_param adds a name lookup in front.
 */
#include "values.h"

#include <cmath>
#include <cstdio>

#include "../base/words.h"

const ValRange VR_RATE = {8000, 192000, true, " Hz"};
const ValRange VR_BLOCK = {16, 8192, true, " frames"};
const ValRange VR_LIVE_BLOCK = {16, 4096, true, " frames"};
const ValRange VR_TEMPO = {20, 400, false, " beats per minute"};
const ValRange VR_BEATS = {1, 32, true, " beats per bar"};
const ValRange VR_VOICES = {1, 8, true, ""};
const ValRange VR_BENDRANGE = {0, 48, false, " semitones"};
// 112 + 15 = 127, the top of the pad notes.
const ValRange VR_KITBASE = {0, 112, true, ": the 16 pads need notes up to 127"};
// The engine takes any finite float; a million is beyond every entry's use
// and keeps a typo such as 1e9 from reaching the screen as a tempo.
const ValRange VR_PARAM = {-1e6, 1e6, false, ""};

namespace {

// What the pads make of each slot parameter (pads.cpp clamps to the same).
const ValRange SLOT_RANGES[SP_COUNT] = {
    {0, 127, false, ""},              // SP_ROOT: a note
    {-120, 120, false, " semitones"},  // SP_TUNE
    {-100, 100, false, " cents"},      // SP_FINE
    {0, 16, false, ""},               // SP_GAIN: linear
    {-1, 1, false, ""},               // SP_PAN
    {0, 1, false, ""},                // SP_START
    {0, 1, false, ""},                // SP_END
    {0, 1, false, ""},                // SP_LOOP
    {0, 1, false, ""},                // SP_REVERSE
    {0, 1, false, ""},                // SP_TRIGGER
    {0, 600, false, " seconds"},       // SP_ATTACK
    {0, 600, false, " seconds"},       // SP_DECAY
    {0, 1, false, ""},                // SP_SUSTAIN
    {0, 600, false, " seconds"},       // SP_RELEASE
    {0, 1, false, ""},                // SP_VELSENS
    {0, 1, false, ""},                // SP_LSTART
    {0, 1, false, ""},                // SP_LEND
    {0, 1, false, ""},                // SP_XFADE
};

std::string num_text(double v) {
    char b[32];
    // Whole values print without decimals or exponent, so VR_PARAM reads "-1000000 to 1000000"
    // instead of "-1e+06 to 1e+06". The 1e9 bound keeps %.0f from printing very long digit runs.
    if (v == std::floor(v) && std::fabs(v) < 1e9)
        std::snprintf(b, sizeof b, "%.0f", v);
    else
        std::snprintf(b, sizeof b, "%g", v);
    return b;
}

}  // namespace

std::string val_range_text(const ValRange &r) {
    return num_text(r.lo) + " to " + num_text(r.hi) + r.unit;
}

bool val_number(const std::string &what, const std::string &word, const ValRange &r, double *v,
                std::string *err) {
    double x;
    if (!number(word, &x)) {
        *err = "bad " + what + " '" + word + "' (" + val_range_text(r) + ")";
        return false;
    }
    // Wholeness is checked before range. For example, "rate 44100.5" is reported as not a whole
    // number.
    if (r.whole && x != std::floor(x)) {
        *err = what + " " + word + " is not a whole number (" + val_range_text(r) + ")";
        return false;
    }
    if (x < r.lo || x > r.hi) {
        *err = what + " " + word + " is out of range (" + val_range_text(r) + ")";
        return false;
    }
    *v = x;
    return true;
}

bool val_int(const std::string &what, const std::string &word, const ValRange &r, int *v,
             std::string *err) {
    double x;
    if (!val_number(what, word, r, &x, err)) return false;
    *v = (int)x;  // whole and within r, which lies within int
    return true;
}

bool val_param_value(ParamRef p, const std::string &word, float *v, std::string *err) {
    const std::string name = param_name(p.vec, p.idx);
    double x;
    // This earlier test lets a non-number name its parameter ("bad value 'x' for LP2_BPM").
    // val_number then parses the word again for the range check.
    if (!number(word, &x)) {
        *err = "bad value '" + word + "' for " + name;
        return false;
    }
    if (!val_number(name, word, VR_PARAM, &x, err)) return false;
    *v = (float)x;
    return true;
}

bool val_param(const std::string &name, const std::string &word, ParamRef *p, float *v,
               std::string *err) {
    *p = param_lookup(name);
    // PV_NONE from the lookup marks an unknown name.
    if (p->vec == PV_NONE) {
        *err = "unknown parameter '" + name + "'";
        return false;
    }
    return val_param_value(*p, word, v, err);
}

bool val_slot(int idx, const char *name, const std::string &word, float *v, std::string *err) {
    double x;
    if (!number(word, &x)) {
        *err = std::string("bad value '") + word + "' for " + name;
        return false;
    }
    // idx indexes SLOT_RANGES without a check, so it must be an SP_* index below SP_COUNT.
    if (!val_number(name, word, SLOT_RANGES[idx], &x, err)) return false;
    *v = (float)x;
    return true;
}
