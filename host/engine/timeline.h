// What the engine reports, as a readable timeline: changes of track state,
// length, version and undo, the master loop, idle, and a status line at
// regular intervals.
#pragma once
#include <cstdio>
#include <string>

#include <tarvo.h>

// Room for eng_status: the header and 26 voice pairs, more than the engine has.
constexpr int SNAP_ST = 64;

// One look at the engine between two blocks.
struct Snap {
    double ls[LST_COUNT] = {};  // eng_loop_status, indexed by LST_* and LST_TRACK_AT
    float st[SNAP_ST] = {};     // eng_status, indexed by EST_* and EST_VOICE_AT
    int nst = 0;
};

// Fills a snapshot; entries the engine did not write stay 0.
void snap_take(Eng *g, Snap *s);

// Entry j (TRK_*) of track t.
inline double trk(const Snap &s, int t, int j) { return s.ls[LST_TRACK_AT(t, j)]; }

// The loudest meter readings since the last status line: the engine's meters
// decay within a few blocks, so one reading says little.
struct PeakHold {
    double trk_pk[TARVO_TRACKS] = {};
    double in_pk = 0, out_pk = 0;
};

struct Timeline {
    FILE *out = nullptr;     // nullptr: print nothing
    int sr = 48000;
    double bpm = 0;          // the session's tempo: times also as BAR:BEAT; 0: none
    int beats = 4;           // beats per bar
    long long compi = 0;     // LP2_COMPI as the engine truncates it
    long long cap = 0;       // a track's capacity in frames (eng_loop_max); 0: unknown
    // Set by the caller before tl_changes, cleared by it: whether a loop
    // command reached the engine at this block (a take that closes without
    // one reached the track's capacity), and the tracks a clear reached
    // (their emptying needs no other reason).
    bool commanded = false;
    unsigned cleared = 0;
    PeakHold hold;
    Snap prev;
    bool have_prev = false;
    unsigned loaded = 0;     // tracks loaded from a file since the last tl_changes (bit per track)
    // Called before each line is printed, so a progress bar can step aside.
    void (*before_line)(void *) = nullptr;
    void *before_arg = nullptr;
};

// Prints one timeline line at time t (seconds), control bytes escaped.
void tl_line(Timeline *tl, double t, const std::string &text);
// Time t as BAR:BEAT counted from 1 at the given tempo, the beat to a
// hundredth: "3:1.00", "4:2.50".
std::string tl_barbeat(double t, double bpm, int beats);
// A meter reading: two decimals, or three digits and an exponent past 999.
std::string tl_meter(double v);
// Prints what changed since the previous snapshot; t is the block start.
void tl_changes(Timeline *tl, double t, const Snap &now);
// Keeps the loudest meter readings; call after every block.
void tl_hold(Timeline *tl, const Snap &now);
// Prints a one-line summary of the tracks and of the meters held since the
// previous summary.
void tl_status(Timeline *tl, double t, const Snap &now);
// "2.000 s" or "2.000 s (1 bar)" for a length in frames.
std::string tl_len(const Snap &s, int sr, double frames);
