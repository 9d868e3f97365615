// A session file: settings, then one timed action per line.
//
//   # comments run from '#' to the end of the line
//   rate 48000            sample rate (8000 to 192000), default 48000
//   block 240             block length in frames (16 to 8192), default 240
//   tempo 120 4           beats per minute and beats per bar: enables bar
//                         times and sets LP2_BPM / LP2_BEATS from the start
//   input sine 220 0.3    input from the start (same as "0 input ...")
//   set LP2_MET 1         parameter from the start (same as "0 set ...")
//
//   TIME ACTION ARGS
//
// TIME is seconds ("2", "2.5s", "250ms"), bar:beat counted from 1 ("3:1",
// needs tempo), or "+SECONDS" after the previous action. Actions: the loop
// commands recdub/rec, stop, undo/redo, clear TRACK (0 to 4), all, clearall
// (or their LC_* names); set NAME VALUE [NAME VALUE ...]; input SIGNAL;
// note NOTE [VEL]; noteoff NOTE; cc NUM VAL; bend VALUE; alloff; say TEXT;
// end; slot and load (padlines.h, which also has the kit, voices and
// bendrange settings). Times never go backwards.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "names.h"
#include "insignal.h"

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

// Parses session text. Messages name the line: "PATH:LINE: what". A UTF-8
// byte order mark at the start is skipped; a control byte anywhere in a line
// (other than tab, and a carriage return ending it) is an error.
// Does not read input files.
bool session_parse(const std::string &text, const std::string &path, Session *s,
                   std::string *err);
// Reads and parses a session file, then loads its input files.
bool session_load(const std::string &path, Session *s, std::string *err);
// Loads the input files a parsed session names, relative to its directory.
bool session_load_files(Session *s, std::string *err);
