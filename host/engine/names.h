// Names a session file or a command line may use for the engine's parameter
// vectors and loop commands, and the engine's default vectors.
#pragma once
#include <string>

#include <tarvo.h>

// Which vector a parameter name lives in.
enum ParamVec { PV_NONE = 0, PV_LOOP = 1, PV_FX = 2 };

struct ParamRef {
    ParamVec vec;
    int idx;
};

// Looks up a parameter by its full name ("LP2_BPM", "P_DMIX") or its short
// name ("bpm", "dmix"), case-insensitively. The five track volumes are
// LP2_V1 .. LP2_V5 (tracks 0 .. 4). Returns {PV_NONE, -1} when unknown.
ParamRef param_lookup(const std::string &name);

// The full name of entry idx of a vector ("LP2_V3" for LP2_V1 + 2).
std::string param_name(ParamVec vec, int idx);

// Loop command by name: "recdub", "stop", "undo" (also "redo"), "clear",
// "all", "clearall", or the LC_* names. 0 when unknown.
int loop_cmd_lookup(const std::string &name);
const char *loop_cmd_name(int cmd);

// The vectors a new engine starts with; a host keeps its own copy and always
// hands the engine a whole vector.
void loop_defaults(float *lp);
void fx_defaults(float *fxp);

// Track state names for status displays.
const char *track_state_name(int st);
