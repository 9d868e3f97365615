/*
 * Keeps a fixed table of named surfaces indexed by Origin, with 0 reserved for the host. Adding
 * runs under a mutex and publishes each entry by storing the count with release, so a reader that
 * loads it with acquire sees the entry filled in.
 */
#include "origin.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr int MAX_ORIGINS = 32;

struct Entry {
    const char *name;
    OriginText text;
};

Entry table[MAX_ORIGINS];
std::atomic<int> count{1};  // 0 is the host
std::mutex adding;

}  // namespace

Origin origin_add(const char *name, OriginText text) {
    std::lock_guard<std::mutex> lk(adding);
    const int n = count.load(std::memory_order_relaxed);
    // A repeat name gets its earlier number back; names are compared by contents, not by pointer.
    for (int i = 1; i < n; i++)
        if (std::strcmp(table[i].name, name) == 0) return (Origin)i;
    if (n >= MAX_ORIGINS) return 0;
    table[n] = {name, text};
    count.store(n + 1, std::memory_order_release);
    return (Origin)n;
}

std::string origin_text(Origin o, uint32_t tag) {
    if (o == 0 || o >= count.load(std::memory_order_acquire)) return "host";
    return table[o].text ? table[o].text(tag) : table[o].name;
}

std::string applied_line(const Applied &a) { return origin_text(a.cmd.origin, a.cmd.tag) + ": " + applied_text(a); }
