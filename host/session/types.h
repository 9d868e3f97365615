// What a parsed session holds: its settings and its timed actions. The
// session parser (session.h) and the pad lines (padlines.h) both fill these.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../engine/names.h"
#include "../media/insignal.h"

enum ActKind {
    A_LOOP,     // a = command, b = track
    A_SET,      // sets
    A_INPUT,    // sig
    A_NOTE_ON,  // a = note, b = velocity
    A_NOTE_OFF, // a = note
    A_CC,       // a = controller, b = value
    A_BEND,     // a = 14-bit value
    A_ALLOFF,
    A_SAY,      // text
    A_END,
    A_SLOT,     // a = slot, path, sp, data (mono)
    A_LOAD,     // a = track, path, data (stereo)
};

struct ParamSet {
    ParamRef p;
    float v;
};

struct Action {
    ActKind kind = A_SAY;
    double t = 0;          // seconds from the start
    long long frame = 0;   // t in frames, rounded to the nearest frame
    int line = 0;
    int a = 0, b = 0;
    std::vector<ParamSet> sets;
    Signal sig;
    std::string text;
    std::string path;                              // slot, load: the file as written
    std::vector<std::pair<int, float>> sp;         // slot: the parameters given
    std::shared_ptr<const std::vector<float>> data; // slot: mono; load: stereo frames
    std::string describe() const;
};

// A file a session reads, as found from the session's folder.
struct SessFile {
    std::string path;
    int line = 0;
};

struct Session {
    std::string path;      // for messages; file paths are relative to it
    int sr = 48000;
    int block = 240;
    double bpm = 0;        // 0: no tempo line
    int beats = 4;
    int kit = 0, kit_base = 36;   // "kit" line: pads instead of the melodic slot
    int voices = 8;               // "voices" line
    float bend_range = 2;         // "bendrange" line
    std::vector<Action> acts;
    double end_t = -1;     // set by an "end" action
    std::vector<SessFile> files;     // every file the session reads (no output may be one)
    std::vector<std::string> notes;  // warnings from loading ("FILE:LINE: what")
    // Render length in seconds: the end action, or two seconds after the
    // last action.
    double length() const;
};
