// The main thread of `tarvo-host live`, the same on the sound card and under
// JACK: opens the surfaces (run/surfaces.cpp), waits on their descriptors
// at most 10 ms at a time, lets each read its input and show the feed,
// saves the set when a surface asks (here, never on the thread that applies
// commands), and stops on a quit, a signal, --seconds, or when the run's
// own check says so.
#pragma once
#include <string>

#include "../control/surface.h"
#include "../surfaces/midimap.h"
#include "liveopts.h"

struct LiveRun {
    Control *ctl = nullptr;
    Eng *g = nullptr;
    int sr = 48000;
    const LiveOpts *opts = nullptr;
    SurfaceEnv env;  // ctl, map, head and ctx filled in by the run
    // Called every turn: false stops the run with why and an exit code (a
    // JACK server gone).
    bool (*check)(void *ctx, std::string *why, int *code) = nullptr;
    // Called once the loop ends, before the surfaces close: stops whatever
    // applies commands, so the surfaces show the last of them.
    void (*stop)(void *ctx) = nullptr;
    void *check_ctx = nullptr;  // for check and stop
};

// Setup both runs share, reported as the live subcommand's errors (the
// return value is then the exit status, else -1): the MIDI map, the --save
// folder made and checked.
int live_prepare(const LiveOpts &o, Map *map);
// Loads the --load set into the engine and the control layer's vectors
// (before the run starts); *news says what was loaded.
int live_load(const LiveOpts &o, Control *c, std::string *news);
// The --kit pads for an engine at sr with blocks up to max_block; null
// without --kit, or on failure with *code set (reported).
struct Pads;
Pads *live_kit(const LiveOpts &o, Eng *g, int sr, int max_block, int *code);

// Runs until the end; returns 0, or the check's code with *why.
int live_loop(LiveRun *r, std::string *why);

// The save on quitting, into --save's folder when given: prints what was
// saved, or reports why not; returns the exit status (0 or 1).
int live_final_save(const LiveOpts &o, Eng *g, int sr, const float *lp, const float *fx);

// Saves the loop set into dir from the vectors given; *result says what
// happened ("saved 2 tracks in DIR", or why not). False when it failed.
bool live_save(Eng *g, int sr, const std::string &dir, const float *lp, const float *fx, std::string *result);
