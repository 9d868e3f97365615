// The render subcommand: runs a session through an engine block by block,
// without a sound card.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "session.h"
#include "timeline.h"

struct RenderOpts {
    std::string out;           // output WAV; empty: none
    std::string loops;         // prefix for PREFIX-trackN.wav loop exports; empty: none
    std::string save;          // folder for the loop set at the end (loopset.h); empty: none
    bool as_float = false;     // 32-bit float WAV instead of 16-bit PCM
    double every = 1.0;        // seconds between status lines; 0: none
    FILE *log = nullptr;       // the timeline; nullptr: silent
    bool progress = false;     // progress bar on stderr
    std::vector<float> *keep = nullptr;  // optional copy of the whole output
};

struct RenderResult {
    long long frames = 0;              // frames rendered
    Snap last;                         // the engine's report after the last block
    std::vector<float> loop[5];        // each sounding track's loop audio (len frames)
    float peak = 0;                    // largest output sample
    bool session_fault = false;        // the failure lies in the session file
};

// Engines have no destroy call and live until the process ends; this keeps
// every engine the host made reachable, so that is plain to see.
Eng *host_engine(int sr, int block);

bool render_session(const Session &s, const RenderOpts &o, RenderResult *res, std::string *err);
