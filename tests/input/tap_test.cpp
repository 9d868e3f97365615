// Capture tap: on/off/discard semantics, partial reads, full ring, wrap-around.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "input/input.h"
#include "util.h"

namespace {

// Pushes samples first .. first + n - 1 of a counting signal.
void push_count(Eng *g, int first, int n) {
    std::vector<float> x((size_t)n);
    for (int k = 0; k < n; k++) x[k] = (float)(first + k);
    tap_push(&g->input, x.data(), n);
}

// Reads everything waiting, in chunks of `chunk`.
std::vector<float> drain(Eng *g, int chunk = 1000) {
    std::vector<float> all, buf((size_t)chunk);
    for (;;) {
        int n = eng_tap_read(g, buf.data(), chunk);
        if (n == 0) return all;
        all.insert(all.end(), buf.begin(), buf.begin() + n);
    }
}

std::vector<float> counting(int first, int n) {
    std::vector<float> v((size_t)n);
    for (int k = 0; k < n; k++) v[k] = (float)(first + k);
    return v;
}

TEST(Tap, ReadsInPiecesAndRefusesBadCounts) {
    auto g = make_eng();
    eng_tap(g.get(), 1);
    push_count(g.get(), 0, 100);
    float out[100] = {};
    EXPECT_EQ(eng_tap_read(g.get(), out, 0), 0);
    EXPECT_EQ(eng_tap_read(g.get(), out, -5), 0);
    EXPECT_EQ(eng_tap_read(g.get(), out, INT_MIN), 0);
    EXPECT_EQ(eng_tap_read(g.get(), nullptr, 10), 0);
    EXPECT_EQ(g->input.tt_.load(), 0u);  // none of those consumed anything

    EXPECT_EQ(eng_tap_read(g.get(), out, 64), 64);
    EXPECT_EQ(std::vector<float>(out, out + 64), counting(0, 64));
    EXPECT_EQ(eng_tap_read(g.get(), out, 64), 36);
    EXPECT_EQ(std::vector<float>(out, out + 36), counting(64, 36));
    EXPECT_EQ(eng_tap_read(g.get(), out, 64), 0);
}

TEST(Tap, OnOffAndDiscard) {
    auto g = make_eng();
    push_count(g.get(), 0, 10);  // off at creation: nothing is fed
    EXPECT_EQ(g->input.th_.load(), 0u);

    eng_tap(g.get(), 1);
    push_count(g.get(), 0, 10);
    eng_tap(g.get(), 1);  // already on: keeps what waits
    push_count(g.get(), 10, 5);
    EXPECT_EQ(drain(g.get()), counting(0, 15));

    push_count(g.get(), 15, 10);
    eng_tap(g.get(), 0);  // off: the feed stops, unread samples stay readable
    EXPECT_EQ(g->input.tap_on.load(), 0);
    push_count(g.get(), 99, 3);
    EXPECT_EQ(drain(g.get(), 7), counting(15, 10));

    eng_tap(g.get(), 1);
    push_count(g.get(), 40, 4);
    eng_tap(g.get(), 0);
    eng_tap(g.get(), 5);  // off then on: a fresh stream from here
    EXPECT_EQ(g->input.tap_on.load(), 1);
    push_count(g.get(), 50, 3);
    EXPECT_EQ(drain(g.get()), counting(50, 3));
}

TEST(Tap, FullRingKeepsTheOldestAndWrapsCounters) {
    auto g = make_eng();
    const uint32_t base = 0xFFFFFFF0u;  // wraps the counters 16 samples in
    g->input.th_ = base;
    g->input.tt_ = base;
    eng_tap(g.get(), 1);
    push_count(g.get(), 0, 70000);  // 65536 fit, the newest 4464 are lost
    EXPECT_EQ(g->input.th_.load(), base + 65536u);
    push_count(g.get(), 0, 1);
    EXPECT_EQ(g->input.th_.load(), base + 65536u);

    std::vector<float> buf(70000);
    EXPECT_EQ(eng_tap_read(g.get(), buf.data(), INT_MAX), 65536);
    buf.resize(65536);
    EXPECT_EQ(buf, counting(0, 65536));

    // The stream goes on in order after the host caught up.
    push_count(g.get(), 70000, 300);
    EXPECT_EQ(drain(g.get(), 128), counting(70000, 300));
}

TEST(Tap, HostileProducerCountsWriteNothing) {
    auto g = make_eng();
    eng_tap(g.get(), 1);
    float x[4] = {1, 2, 3, 4};
    for (int n : {0, -1, INT_MIN}) tap_push(&g->input, x, n);
    tap_push(&g->input, nullptr, 4);
    EXPECT_EQ(g->input.th_.load(), 0u);
}

}  // namespace
