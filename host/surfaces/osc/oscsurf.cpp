#include "oscsurf.h"

#include <cstdio>

#include "osc.h"

namespace {

void *open(const SurfaceEnv &env, std::string *why) {
    if (!env.osc || env.osc->port == 0) return nullptr;
    OscOpts o = *env.osc;
    // Under JACK the control clock is the frame clock: a bundle's timetag
    // ahead becomes the block it falls in. On the sound card a command acts
    // on arrival.
    o.timed = env.jack;
    o.block = env.block;
    std::string notice;
    OscSurf *s = osc_start(env.ctl, o, why, &notice);
    if (!s) return nullptr;
    if (!notice.empty()) std::fprintf(stderr, "tarvo-host live: %s\n", notice.c_str());
    std::printf("OSC: listening on %s%s\n", osc_where(s).c_str(), o.feedback.empty() ? "" : (", replies to " + o.feedback).c_str());
    std::fflush(stdout);
    return s;
}

void feedback(void *) {}

std::string status(void *s) {
    const OscStats t = osc_stats((OscSurf *)s);
    char b[160];
    std::snprintf(b, sizeof b, "osc: %d clients, %d subscribed, %llu errors, %llu malformed", t.clients, t.subscribers,
                  (unsigned long long)t.errors, (unsigned long long)t.malformed);
    return b;
}

void close(void *s) {
    const std::string line = osc_line((OscSurf *)s);
    osc_stop((OscSurf *)s);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// Its own thread reads the socket: no descriptors for the run loop.
const SurfaceKind OSC_SURFACE = {"osc", open, nullptr, nullptr, feedback, close, status};
