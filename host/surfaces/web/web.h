// The browser surface of `tarvo-host live`: a page served by the host itself
// (HTTP and WebSocket), showing the tracks and playing them from a phone,
// tablet or laptop. It posts commands to the control layer and reads the
// state feed, on threads of its own; the loops' waveforms come from the
// engine's track buffers, read on its own thread as well.
#pragma once
#include <string>

#include <tarvo.h>

#include "../../control/surface.h"

struct WebOpts {
    int port = -1;                  // -1: no page; 0: any free port
    std::string host = "127.0.0.1";  // the address listened on
    bool token = false;             // ask for a token even on the loopback
};

// [setup] Takes a --web, --web-host or --web-token option of `live` (with its
// value v where it has one: *used is set when it took v). Returns 0 when `a`
// is not one of them, 1 when taken, -1 with *err on a bad value.
int web_opt(WebOpts *o, const std::string &a, const char *v, bool *used, std::string *err);

struct Web;
// [setup] Starts the server when o asks for one (null otherwise, and on
// failure with *err). Prints the page's address to stdout, with its token
// and a QR code of it when it listens beyond the loopback or o.token is set.
Web *web_start(const WebOpts &o, Control *c, Eng *g, std::string *err);
// [any non-audio thread] Closes every page's connection and stops the
// server's threads. Null is fine.
void web_stop(Web *w);

// [run loop] "web: 2 pages, 0 bad messages", for the screen.
std::string web_status(Web *w);

// The page as a surface of live (run/surfaces.cpp): opened when --web was
// given, with the server's own threads; no descriptors.
extern const SurfaceKind WEB_SURFACE;
