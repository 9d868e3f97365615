// Capture tap: a mono copy of the captured input for the host, at the capture
// device's own rate. The capture thread produces; one host thread consumes
// (tap_read and tap_switch, behind eng_tap_read and eng_tap, both move the
// read counter).
#include <cstring>

#include "input.h"

namespace {

constexpr uint32_t TAP_SLOTS = RING_FLOATS;
constexpr uint32_t TAP_MASK = TAP_SLOTS - 1;

}  // namespace

void tap_push(Input *in, const float *x, int n) {
    if (n <= 0 || !x || !in->tap_on.load(std::memory_order_relaxed)) return;
    const uint32_t h = in->th_.load(std::memory_order_relaxed);
    // Acquire pairs with the reader's release: it is done with freed slots.
    const uint32_t fill = h - in->tt_.load(std::memory_order_acquire);
    const uint32_t room = fill >= TAP_SLOTS ? 0 : TAP_SLOTS - fill;
    const uint32_t m = (uint32_t)n < room ? (uint32_t)n : room;  // a host that lags loses the newest
    if (m == 0) return;
    const uint32_t s = h & TAP_MASK;
    const uint32_t first = m < TAP_SLOTS - s ? m : TAP_SLOTS - s;
    memcpy(in->tap + s, x, sizeof(float) * first);
    memcpy(in->tap, x + first, sizeof(float) * (m - first));
    in->th_.store(h + m, std::memory_order_release);
}

void tap_switch(Input *in, int on) {
    if (on && !in->tap_on.load(std::memory_order_relaxed)) {
        // A fresh stream: whatever waited from an earlier session is dropped.
        in->tt_.store(in->th_.load(std::memory_order_acquire), std::memory_order_release);
    }
    in->tap_on.store(on ? 1 : 0, std::memory_order_relaxed);
}

int tap_read(Input *in, float *out, int max) {
    if (max <= 0 || !out) return 0;
    const uint32_t t = in->tt_.load(std::memory_order_relaxed);
    uint32_t waiting = in->th_.load(std::memory_order_acquire) - t;
    if (waiting > TAP_SLOTS) waiting = 0;  // counters out of step: read nothing rather than past the ring
    const uint32_t n = waiting < (uint32_t)max ? waiting : (uint32_t)max;
    if (n == 0) return 0;
    const uint32_t s = t & TAP_MASK;
    const uint32_t first = n < TAP_SLOTS - s ? n : TAP_SLOTS - s;
    memcpy(out, in->tap + s, sizeof(float) * first);
    memcpy(out + first, in->tap, sizeof(float) * (n - first));
    in->tt_.store(t + n, std::memory_order_release);
    return (int)n;
}
