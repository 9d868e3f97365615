// Text shared between a device thread and the host without a lock.
//
// Each field is an array of relaxed atomic chars. A writer formats the whole
// text in a local buffer first and then stores it cell by cell, terminator
// last; the last cell of a field is never written, so it is 0 forever and a
// reader can never run off the end. A reader that races a rewrite may see a
// mix of the old and the new text for that one read, never an unterminated
// string. The host does not get a pointer into the live field: it gets a
// copy in a small per-thread pool, so its plain reads never race a writer.
#include <cstdarg>
#include <cstdio>

#include "alsa.h"

namespace {
constexpr int POOL = 4;
constexpr int POOL_CAP = 160;  // the longest text handed to the host
}  // namespace

void text_put(std::atomic<char> *dst, int cap, const char *src) {
    int i = 0;
    for (; i < cap - 1 && src[i]; i++) dst[i].store(src[i], std::memory_order_relaxed);
    if (i < cap - 1) dst[i].store(0, std::memory_order_relaxed);
}

void text_printf(std::atomic<char> *dst, int cap, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    text_put(dst, cap, buf);
}

void text_get(const std::atomic<char> *src, int cap, char *out) {
    int i = 0;
    for (; i < cap - 1; i++) {
        char c = src[i].load(std::memory_order_relaxed);
        if (!c) break;
        out[i] = c;
    }
    out[i] = 0;
}

// The copy stays valid until the same thread has asked for POOL more texts.
const char *text_snapshot(const std::atomic<char> *src, int cap) {
    static thread_local char pool[POOL][POOL_CAP];
    static thread_local int next;
    char *out = pool[next];
    next = (next + 1) % POOL;
    text_get(src, cap < POOL_CAP ? cap : POOL_CAP, out);
    return out;
}
