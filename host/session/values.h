// The values a session line, a live option and a map line may give, checked
// in one place: render and live refuse the same values in the same words.
//
//   bad WHAT 'WORD' (RANGE)             not a number (or not a finite one)
//   WHAT WORD is not a whole number (RANGE)
//   WHAT WORD is out of range (RANGE)
//
// WHAT is how the user named it: "voices" on a session line, "--voices" on
// the command line.
#pragma once
#include <string>

#include "../engine/names.h"

struct ValRange {
    double lo, hi;
    bool whole;        // integers only
    const char *unit;  // after the range, with its space: " Hz", " frames", ""
};

extern const ValRange VR_RATE;       // 8000 to 192000 Hz
extern const ValRange VR_BLOCK;      // a session's block: 16 to 8192 frames
extern const ValRange VR_LIVE_BLOCK; // live's block: 16 to 4096 frames
extern const ValRange VR_TEMPO;      // 20 to 400 beats per minute
extern const ValRange VR_BEATS;      // 1 to 32 beats per bar
extern const ValRange VR_VOICES;     // 1 to 8
extern const ValRange VR_BENDRANGE;  // 0 to 48 semitones
extern const ValRange VR_KITBASE;    // 0 to 112: the 16 pads need notes up to 127
extern const ValRange VR_PARAM;      // an entry of the looper or effect vector

// "8000 to 192000 Hz".
std::string val_range_text(const ValRange &r);
bool val_number(const std::string &what, const std::string &word, const ValRange &r, double *v,
                std::string *err);
bool val_int(const std::string &what, const std::string &word, const ValRange &r, int *v,
             std::string *err);
// A looper or effect entry by name ("LP2_BPM", "bpm") and its value: "unknown
// parameter 'X'", "bad value 'W' for LP2_BPM", "LP2_BPM 1e9 is out of range
// (...)".
bool val_param(const std::string &name, const std::string &word, ParamRef *p, float *v,
               std::string *err);
// The same for a value of a known entry.
bool val_param_value(ParamRef p, const std::string &word, float *v, std::string *err);
// A sample slot parameter (SP_* index) and its value, within what the pads
// honour: "SP_GAIN -5 is out of range (0 to 16)".
// name is the parameter's full name, for the message.
bool val_slot(int idx, const char *name, const std::string &word, float *v, std::string *err);
