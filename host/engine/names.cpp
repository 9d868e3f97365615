/*
 * Maps text names to engine parameter indices and loop commands, and back, by searching fixed
 * tables in order. A lookup upper-cases the wanted name and accepts either the full entry name or
 * the entry without its prefix. A reverse lookup returns the first entry with that index, or "?"
 * when none matches. The default vectors come from the engine header's initialiser macros.
 */
#include "names.h"

#include <algorithm>
#include <cctype>

namespace {

struct Named {
    const char *name;
    int idx;
};

// LP2_V2 to LP2_V5 are offsets from LP2_V1, so param_name(PV_LOOP, LP2_V1 + 2) gives "LP2_V3".
const Named LOOP_NAMES[] = {
    {"LP2_COMPI", LP2_COMPI},   {"LP2_COMPE", LP2_COMPE},   {"LP2_SRC", LP2_SRC},
    {"LP2_MON", LP2_MON},       {"LP2_INGAIN", LP2_INGAIN}, {"LP2_OUTVOL", LP2_OUTVOL},
    {"LP2_RECDUB", LP2_RECDUB}, {"LP2_V1", LP2_V1},         {"LP2_V2", LP2_V1 + 1},
    {"LP2_V3", LP2_V1 + 2},     {"LP2_V4", LP2_V1 + 3},     {"LP2_V5", LP2_V1 + 4},
    {"LP2_MET", LP2_MET},       {"LP2_BPM", LP2_BPM},       {"LP2_BEATS", LP2_BEATS},
    {"LP2_CLICK", LP2_CLICK},   {"LP2_REPLACE", LP2_REPLACE}, {"LP2_COUNTIN", LP2_COUNTIN},
};

const Named FX_NAMES[] = {
    {"P_DRIVE", P_DRIVE}, {"P_BITS", P_BITS},   {"P_DS", P_DS},         {"P_FTYPE", P_FTYPE},
    {"P_CUTOFF", P_CUTOFF}, {"P_RESO", P_RESO}, {"P_DTIME", P_DTIME},   {"P_DFB", P_DFB},
    {"P_DTONE", P_DTONE}, {"P_DPING", P_DPING}, {"P_DMIX", P_DMIX},     {"P_VSIZE", P_VSIZE},
    {"P_VDAMP", P_VDAMP}, {"P_VMIX", P_VMIX},   {"P_MASTER", P_MASTER}, {"P_DRVON", P_DRVON},
    {"P_FLTON", P_FLTON}, {"P_DLYON", P_DLYON}, {"P_REVON", P_REVON},
};

// Several names share an index ("rec" and "recdub", "undo" and "redo", "LC_ALL" and
// "LC_ALL_TRACKS"); loop_cmd_name returns only the short form.
const Named CMD_NAMES[] = {
    {"recdub", LC_RECDUB}, {"rec", LC_RECDUB},       {"stop", LC_STOP},
    {"undo", LC_UNDO},     {"redo", LC_UNDO},        {"clear", LC_CLEAR},
    {"all", LC_ALL_TRACKS}, {"clearall", LC_CLEARALL},
    {"LC_RECDUB", LC_RECDUB}, {"LC_STOP", LC_STOP}, {"LC_UNDO", LC_UNDO},
    {"LC_CLEAR", LC_CLEAR},   {"LC_ALL", LC_ALL_TRACKS}, {"LC_ALL_TRACKS", LC_ALL_TRACKS},
    {"LC_CLEARALL", LC_CLEARALL},
};

std::string upper(const std::string &s) {
    std::string u = s;
    for (char &c : u) c = (char)std::toupper((unsigned char)c);
    return u;
}

// Matches "LP2_BPM" against "lp2_bpm" or "bpm".
bool matches(const char *full, const std::string &want_upper, const char *prefix) {
    std::string f = full;
    if (f == want_upper) return true;
    std::string p = prefix;
    // Example: want "DMIX" against "P_DMIX" with prefix "P_": the prefix matches, and the rest
    // "DMIX" equals the wanted name.
    return f.compare(0, p.size(), p) == 0 && f.substr(p.size()) == want_upper;
}

}  // namespace

ParamRef param_lookup(const std::string &name) {
    std::string u = upper(name);
    // The loop table is searched before the fx table, so a short name present in both would
    // resolve to PV_LOOP.
    for (const Named &n : LOOP_NAMES)
        if (matches(n.name, u, "LP2_")) return {PV_LOOP, n.idx};
    for (const Named &n : FX_NAMES)
        if (matches(n.name, u, "P_")) return {PV_FX, n.idx};
    return {PV_NONE, -1};
}

std::string param_name(ParamVec vec, int idx) {
    if (vec == PV_LOOP) {
        for (const Named &n : LOOP_NAMES)
            if (n.idx == idx) return n.name;
    } else if (vec == PV_FX) {
        for (const Named &n : FX_NAMES)
            if (n.idx == idx) return n.name;
    }
    return "?";
}

int loop_cmd_lookup(const std::string &name) {
    for (const Named &n : CMD_NAMES)
        if (name == n.name || upper(name) == upper(n.name)) return n.idx;
    return 0;
}

const char *loop_cmd_name(int cmd) {
    switch (cmd) {
    case LC_RECDUB: return "recdub";
    case LC_STOP: return "stop";
    case LC_UNDO: return "undo";
    case LC_CLEAR: return "clear";
    case LC_ALL_TRACKS: return "all";
    case LC_CLEARALL: return "clearall";
    }
    return "?";
}

void loop_defaults(float *lp) {
    // The macro fills a local array of LP2_COUNT floats, and exactly that many are copied, so lp
    // must have room for LP2_COUNT.
    const float d[LP2_COUNT] = TARVO_LOOP_DEFAULTS;
    std::copy(d, d + LP2_COUNT, lp);
}

void fx_defaults(float *fxp) {
    const float d[P_COUNT] = TARVO_FX_DEFAULTS;
    std::copy(d, d + P_COUNT, fxp);
}

const char *track_state_name(int st) {
    switch (st) {
    case TST_EMPTY: return "empty";
    case TST_RECORDING: return "recording";
    case TST_PLAYING: return "playing";
    case TST_OVERDUBBING: return "overdubbing";
    case TST_STOPPED: return "stopped";
    }
    return "?";
}
