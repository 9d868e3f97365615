// Session lines for the sample pads and for loading loops:
//
//   kit [BASE]                kit mode: notes BASE.. BASE+15 (36 unless given)
//                             play pads 1 to 16
//   voices N                  voice limit, 1 to 8 (default 8)
//   bendrange SEMITONES       bend for a full-scale bend message, 0 to 48 (default 2)
//   [TIME] slot N FILE [NAME VALUE ...]
//                             slot N (0 melodic, 1 to 16 pads) plays FILE with
//                             slot parameters (SP_ROOT ... or root, tune, ...)
//   [TIME] load TRACK FILE    a stereo or mono loop into a track (stopped)
#pragma once
#include <string>
#include <vector>

#include "types.h"

// Slot parameter by full ("SP_RELEASE") or short ("release") name, any
// case; -1 when unknown.
int slot_param_lookup(const std::string &name);
const char *slot_param_name(int idx);

// The words of a "kit", "voices" or "bendrange" line into s. False with
// the fault in err.
bool padline_setting(const std::vector<std::string> &w, Session *s, std::string *err);
// The words of a "slot" or "load" action (after its time) into a. False
// with the fault in err.
bool padline_action(const std::vector<std::string> &w, Action *a, std::string *err);
// Reads the file of a slot or load action (path: a->path as found from the
// session's folder) at the session's rate: a slot's sound is mixed to mono
// and converted to the rate; a loop must already be at the rate and fit in a
// track. Inputs follow the rules of every input (regular files, samples
// made sane: wav.h); fixed says what had to be mended ("" when nothing).
bool padline_load(Action *a, const std::string &path, int sr, std::string *fixed,
                  std::string *err);
// The slot parameters an action gives, over the defaults.
void padline_params(const Action &a, float *sp);
