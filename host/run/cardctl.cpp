/*
 * Runs the control layer on a thread of its own while the engine renders on the card. Until stop
 * is set, each 2 ms pass drains and flushes pending commands. At most every 5 ms it also reads the
 * engine's loop and engine status, hands them to the control layer, and publishes the feed with
 * xruns, load, period and the card clock. cardctl_stop's release store pairs with the loop's
 * acquire load, and a last drain and flush follows the loop.
 */
#include "cardctl.h"

#include <cmath>
#include <iterator>

#include "../base/clock.h"

namespace {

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
        const double t = now_s();
        // next starts at 0, so the first pass publishes at once.
        if (t >= next) {
            next = t + PUBLISH_S;
            if (eng_loop_status(c->g, ls, LST_COUNT) == LST_COUNT) control_block(c, ls, -1, control_now(c));
            const int nst = eng_status(c->g, st, (int)std::size(st));
            control_engine_status(c, st, nst);
            FeedHost h;
            if (nst >= EST_HEADER) {
                // The float count is kept within 0..2e9 so the cast to int stays in range.
                h.xruns = (int)std::fmin(2e9, std::fmax(0.0f, st[EST_UNDERRUNS]));
                h.load = st[EST_LOAD];
                h.period = eng_period(c->g);
            }
            seqbox_read(&c->card_clock, &h.clock);
            control_publish(c, h);
        }
        sleep_s(TICK_S);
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
    // A CardCtl never started, or already stopped, returns at once.
    if (!k->th.joinable()) return;
    k->stop.store(true, std::memory_order_release);
    k->th.join();
}
