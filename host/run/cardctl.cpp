#include "cardctl.h"

#include <time.h>

#include <cmath>
#include <iterator>

namespace {

double mono_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A command waits at most this long; the feed is at most 5 ms old.
constexpr double TICK_S = 0.002, PUBLISH_S = 0.005;

void run(CardCtl *k) {
    Control *c = k->ctl;
    double next = 0;
    double ls[LST_COUNT];
    float st[SNAP_ST];
    while (!k->stop.load(std::memory_order_acquire)) {
        control_drain(c, INFINITY);
        control_flush(c);
        const double t = mono_s();
        if (t >= next) {
            next = t + PUBLISH_S;
            if (eng_loop_status(c->g, ls, LST_COUNT) == LST_COUNT) control_block(c, ls, -1, control_now(c));
            const int nst = eng_status(c->g, st, (int)std::size(st));
            control_engine_status(c, st, nst);
            FeedHost h;
            if (nst >= EST_HEADER) {
                h.xruns = (int)std::fmin(2e9, std::fmax(0.0f, st[EST_UNDERRUNS]));
                h.load = st[EST_LOAD];
                h.period = eng_period(c->g);
            }
            control_publish(c, h);
        }
        struct timespec ts = {0, (long)(TICK_S * 1e9)};
        nanosleep(&ts, nullptr);
    }
    // What came in last still reaches the engine.
    control_drain(c, INFINITY);
    control_flush(c);
}

}  // namespace

void cardctl_start(CardCtl *k, Control *c) {
    k->ctl = c;
    k->stop.store(false);
    k->th = std::thread(run, k);
}

void cardctl_stop(CardCtl *k) {
    if (!k->th.joinable()) return;
    k->stop.store(true, std::memory_order_release);
    k->th.join();
}
