// The options of `tarvo-host live`, on the sound card and under JACK (--jack):
// one parser, one record; each option says which of the two it applies to.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "../control/feed.h"
#include "../engine/names.h"
#include "../surfaces/osc/osc.h"
#include "../surfaces/web/web.h"

struct LiveOpts {
    bool jack = false;
    // Both.
    std::string map_path;  // empty: the built-in map
    std::string load_dir, save_dir, kit_dir;
    int kit_base = 36, voices = 8;
    double bend_range = 2;
    double seconds = 0;  // 0: until q
    bool verbose = false;  // the sound libraries' own messages too
    std::vector<std::pair<ParamRef, float>> sets;
    bool lock = true;  // lock the memory before the audio thread starts
    WebOpts web;  // --web, --web-host, --web-token
    // The sound card.
    std::string out = "default", in;
    int mode = 2, rate = 48000, block = 256, buffer = 1024;
    // JACK.
    std::string name = "tarvo";
    bool connect = false;
    bool timebase = false;     // be the transport's timebase master
    int follow = CLKSRC_OWN;   // CLKSRC_*: the clock the grid follows while no master loop exists
    bool follow_stop = false;  // a followed clock that stops also stops the loops
    bool direct = false;  // --monitor direct: the host adds the input in its own cycle
    // OSC, both.
    OscOpts osc;
};

// Reads the words after "live". Returns -1 with *o filled for a run, or the
// exit status when there is nothing to run: 0 after --help or --show-map
// (printed), 2 after a usage error (reported).
int liveopts_parse(int argc, char **argv, LiveOpts *o);
