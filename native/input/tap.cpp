// Capture tap: a mono copy of the captured input for the host, at the capture
// device's own rate. The capture thread produces; one host thread consumes
// (eng_tap_read and eng_tap both move the read counter).
#include <cstring>

#include "../engine/eng.h"
#include "input.h"

namespace {

constexpr uint32_t TAP_SLOTS = RING_FLOATS;
constexpr uint32_t TAP_MASK = TAP_SLOTS - 1;

}  // namespace

void tap_push(Eng *g, const float *x, int n) {
    if (n <= 0 || !x || !g->tap_on.load(std::memory_order_relaxed)) return;
    const uint32_t h = g->th_.load(std::memory_order_relaxed);
    // Acquire pairs with the reader's release: it is done with freed slots.
    const uint32_t fill = h - g->tt_.load(std::memory_order_acquire);
    const uint32_t room = fill >= TAP_SLOTS ? 0 : TAP_SLOTS - fill;
    const uint32_t m = (uint32_t)n < room ? (uint32_t)n : room;  // a host that lags loses the newest
    if (m == 0) return;
    const uint32_t s = h & TAP_MASK;
    const uint32_t first = m < TAP_SLOTS - s ? m : TAP_SLOTS - s;
    memcpy(g->tap + s, x, sizeof(float) * first);
    memcpy(g->tap, x + first, sizeof(float) * (m - first));
    g->th_.store(h + m, std::memory_order_release);
}

extern "C" {

TARVO_API void eng_tap(Eng *g, int on) {
    if (on && !g->tap_on.load(std::memory_order_relaxed)) {
        // A fresh stream: whatever waited from an earlier session is dropped.
        g->tt_.store(g->th_.load(std::memory_order_acquire), std::memory_order_release);
    }
    g->tap_on.store(on ? 1 : 0, std::memory_order_relaxed);
}

TARVO_API int eng_tap_read(Eng *g, float *out, int max) {
    if (max <= 0 || !out) return 0;
    const uint32_t t = g->tt_.load(std::memory_order_relaxed);
    uint32_t waiting = g->th_.load(std::memory_order_acquire) - t;
    if (waiting > TAP_SLOTS) waiting = 0;  // counters out of step: read nothing rather than past the ring
    const uint32_t n = waiting < (uint32_t)max ? waiting : (uint32_t)max;
    if (n == 0) return 0;
    const uint32_t s = t & TAP_MASK;
    const uint32_t first = n < TAP_SLOTS - s ? n : TAP_SLOTS - s;
    memcpy(out, g->tap + s, sizeof(float) * first);
    memcpy(out + first, g->tap, sizeof(float) * (n - first));
    g->tt_.store(t + n, std::memory_order_release);
    return (int)n;
}

}  // extern "C"
