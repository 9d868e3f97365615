// A surface of `tarvo-host live`: something a player plays the looper from
// and sees it on (the keyboard and screen, a MIDI controller on the
// sequencer, an OSC client, a browser page). Each is one row of the table
// in run/surfaces.cpp, and reaches the engine only by posting commands to
// the control layer and reading its state feed (control.h).
//
// The run loop (run/liveloop.h) opens every row, waits on the descriptors
// they give, hands each its ready ones, and calls every feedback at least
// every 10 ms; it closes them in reverse order at the end. The console shows
// every surface's status line. A surface with a
// thread of its own (a network server) gives no descriptors and may post
// from that thread. Under JACK the MIDI ports are not a row: they live
// inside the JACK cycle (run/jcycle.h, CycleSurface), so lights leave in
// the cycle a state changed.
#pragma once
#include <poll.h>

#include <string>

#include "control.h"
#include "news.h"

struct Map;      // surfaces/midimap.h
struct OscOpts;  // surfaces/osc/osc.h
struct WebOpts;  // surfaces/web/web.h

struct SurfaceEnv {
    Control *ctl = nullptr;
    Eng *g = nullptr;            // for surfaces that read the loops' buffers
    bool jack = false;           // under JACK (else on the sound card)
    const Map *map = nullptr;    // the MIDI map (--map or the built-in one)
    const char *map_name = "default";
    bool can_save = false;       // a --save folder was given
    double seconds = 0;          // --seconds; 0: none
    const OscOpts *osc = nullptr;  // --osc and its options
    int block = 0;               // the engine's block
    const WebOpts *web = nullptr;  // --web and its options
    int follow = 0;              // CLKSRC_*: the clock the grid follows (--follow)
    bool follow_stop = false;    // --follow-stop
    // The run loop's own part of the screen: on a terminal its head lines
    // (each ending "\r\n"), in a log its part of the status line.
    std::string (*head)(void *ctx, const FeedState &s, bool tty) = nullptr;
    void *ctx = nullptr;
    // What the other surfaces say of themselves (their status, joined), for
    // the screen; the run loop's, updated every turn.
    const std::string *status = nullptr;
};

struct SurfaceKind {
    const char *name;
    // Opens the surface; null when it cannot be had here, with why (one line
    // for the user; empty when there is nothing to say) -- the run goes on
    // without it.
    void *(*open)(const SurfaceEnv &env, std::string *why);
    // Descriptors to wait on for input (at most max); 0: none.
    int (*fds)(void *s, struct pollfd *p, int max);
    // After a wait: its descriptors with their revents. Turns input into
    // commands and posts them.
    void (*poll)(void *s, const struct pollfd *p, int n);
    // Every turn of the run loop (at least every 10 ms): reads the feed and
    // shows it (a screen, lights).
    void (*feedback)(void *s);
    void (*close)(void *s);
    // A few words on how it fares, for the screen ("osc: 2 clients, 3
    // errors"); null or empty when there is nothing to say. Run loop thread.
    std::string (*status)(void *s);
};
