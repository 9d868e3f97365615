// Control over OSC: `tarvo-host live --osc PORT`. Messages under /tarvo/
// (oscaddr.h, and the table in README.md) become the control layer's
// commands; subscribers get the state feed pushed back, the whole state
// first and then only what changed.
//
// One thread of its own receives, posts and pushes: it never runs on the
// audio thread, and only posts to the control layer and reads its feed.
// liblo reads the packets (bundles, type tags, malformed data) and writes
// the replies; the socket is the surface's own, so it can listen on one
// address only (127.0.0.1 unless asked).
#pragma once
#include <cstdint>
#include <string>

#include "../../control/control.h"

struct OscOpts {
    int port = 0;                     // 0: no OSC
    std::string host = "127.0.0.1";   // the address it listens on
    std::string feedback;             // HOST:PORT every reply and push goes to; empty: the sender
    bool timed = false;               // honour bundles' future timetags (JACK: the control clock is the frame clock)
    int block = 0;                    // the engine's block, for /tarvo/pong
};

// Options of `live` that belong to OSC: true when `a` (with value v) was one
// of them; *err says what was wrong with its value.
bool osc_opt(const std::string &a, const char *v, OscOpts *o, std::string *err);
extern const char *OSC_USAGE;  // their lines of the usage text

struct OscStats {
    int clients = 0, subscribers = 0;
    uint64_t received = 0;   // messages
    uint64_t errors = 0;     // bad messages and refused commands answered with /tarvo/error
    uint64_t unsent = 0;     // of those, replies held back by the per-client limit
    uint64_t malformed = 0;  // packets liblo could not read, dropped
};

struct OscSurf;

// [setup] Opens the socket and starts the thread; null with *err on failure
// (port taken, bad address). The notice for an address beyond the machine
// is *notice.
OscSurf *osc_start(Control *c, const OscOpts &o, std::string *err, std::string *notice);
// [setup] Stops the thread and frees everything; null is fine.
void osc_stop(OscSurf *s);
// [any thread]
OscStats osc_stats(const OscSurf *s);
// "127.0.0.1:9000": where it listens.
std::string osc_where(const OscSurf *s);
// "osc 127.0.0.1:9000: 2 clients, 1 subscribed, 3 errors (1 not sent), 0 malformed"
std::string osc_line(const OscSurf *s);
