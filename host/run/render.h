// The render subcommand: runs a session through an engine block by block,
// without a sound card.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "../engine/timeline.h"
#include "../session/session.h"

struct RenderOpts {
    std::string out;           // output WAV; empty: none
    std::string loops;         // prefix for PREFIX-trackN.wav loop exports (DIR/: DIR/trackN.wav); empty: none
    std::string save;          // folder for the loop set at the end (loopset.h); empty: none
    bool as_float = false;     // the output as 32-bit float WAV instead of 16-bit PCM
    bool loops_pcm16 = false;  // the loop files as 16-bit PCM instead of 32-bit float
    double every = 1.0;        // seconds between status lines; 0: none
    FILE *log = nullptr;       // the timeline; nullptr: silent
    bool progress = false;     // progress bar on stderr
    std::vector<float> *keep = nullptr;  // optional copy of the whole output
    bool keep_loops = false;   // copy each loop into RenderResult::loop
    // Read before every block: non-zero stops the render there, and the
    // files are finished with what was rendered.
    const std::atomic<int> *stop = nullptr;
};

struct RenderResult {
    long long frames = 0;              // frames rendered
    Snap last;                         // the engine's report after the last block
    std::vector<float> loop[TARVO_TRACKS];  // with keep_loops: each sounding track's loop (len frames)
    float peak = 0;                    // largest output sample
    bool session_fault = false;        // the failure lies in the session file
    int stopped = 0;                   // the stop value that ended the render early; 0: none
    bool wrote = false;                // the output file was written
    long long clipped[TARVO_TRACKS] = {};   // 16-bit loop files: samples clipped per track
    std::string unsaved;               // why an interrupted render saved no loop set
};

// The frames a session renders: its length in whole blocks.
long long render_frames(const Session &s);

// The files a render with these options may write, in order: the output,
// then PREFIX-track0.wav ... PREFIX-track4.wav (DIR/track0.wav ... for a
// PREFIX ending in '/'), then the loop set's files.
std::vector<std::string> render_outputs(const RenderOpts &o);
std::string loop_file(const std::string &prefix, int track);

bool render_session(const Session &s, const RenderOpts &o, RenderResult *res, std::string *err);
