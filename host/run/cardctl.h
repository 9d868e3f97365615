// The control thread of `tarvo-host live` on the sound card. There the
// engine's own playback thread renders, so no host code runs between its
// blocks: this thread applies the control layer's commands as they come
// (the engine queues each for its next block), hands changed vectors to the
// engine and publishes the state feed every 5 ms from the engine's status.
#pragma once
#include <atomic>
#include <thread>

#include "../control/control.h"

struct CardCtl {
    Control *ctl = nullptr;
    std::thread th;
    std::atomic<bool> stop{false};
};

// Starts the thread; from then on it is the control layer's owner.
void cardctl_start(CardCtl *k, Control *c);
// Stops and joins it; afterwards the caller owns the control layer again.
void cardctl_stop(CardCtl *k);
