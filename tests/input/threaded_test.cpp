// One producer thread and one consumer thread on each ring, each at its own
// pace. The producer writes a counting signal; the consumer checks that the
// stream it receives never skips or repeats a frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "input/input.h"
#include "util.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRun = std::chrono::milliseconds(1500);

// Input ring signal: frame i carries i modulo M in the left channel and
// (i + M/2) modulo M in the right. Each channel jumps once per period, where
// interpolation mixes both ends; the other channel is half a period away
// from its own jump there, so reading the one whose jump is far from where
// the stream is expected recovers the read position modulo M.
constexpr int M = 65536;

double position(float l, float r, double expected) {
    const double e = std::fmod(expected, (double)M);
    if (e < M / 4 || e > 3 * M / 4) return std::fmod(r - M / 2 + M, (double)M);
    return l;
}

TEST(InputThreaded, RingDeliversEveryFrameOnce) {
    auto g = make_eng(48000, 256);
    Eng *e = g.get();
    std::atomic<bool> stop{false};
    std::atomic<long> pushed_short{0};

    std::thread producer([&] {
        std::mt19937 rng(1);
        std::vector<float> st(2 * 400);
        uint32_t next = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // Stay well inside both guards: no skip, never a full ring.
            if (e->input.rh.load(std::memory_order_relaxed) - e->input.rt_.load(std::memory_order_acquire) > 4096) {
                std::this_thread::yield();
                continue;
            }
            int n = 1 + (int)(rng() % 400);
            for (int k = 0; k < n; k++) {
                uint32_t i = next + (uint32_t)k;
                st[2 * k] = (float)(i % M);
                st[2 * k + 1] = (float)((i + M / 2) % M);
            }
            uint32_t h = e->input.rh.load(std::memory_order_relaxed);
            eng_in_push(e, st.data(), n);
            if (e->input.rh.load(std::memory_order_relaxed) - h != (uint32_t)n) pushed_short++;
            next += (uint32_t)n;
            if (rng() % 8 == 0) std::this_thread::yield();
        }
    });

    // Consumer: pull block by block; across running blocks consecutive read
    // positions advance by one step (0.988..1.012); a restart after an
    // underrun may step back by under a frame. A lost frame jumps by 2 or
    // more, a repeated one goes back by 1 or more.
    double prev = -1;
    long blocks = 0, read_blocks = 0, bad = 0;
    int last_under = 0;
    const auto until = Clock::now() + kRun;
    while (Clock::now() < until) {
        pull_input(&e->input, e->block);
        blocks++;
        if (e->input.in_under != last_under) {
            last_under = e->input.in_under;
            continue;  // silent block, nothing consumed
        }
        if (!e->input.in_started) {
            std::this_thread::yield();
            continue;
        }
        read_blocks++;
        for (int k = 0; k < e->block; k++) {
            double p = position(e->input.inL[k], e->input.inR[k], prev < 0 ? M / 2 : prev + 1);
            if (prev >= 0) {
                double d = std::remainder(p - prev, (double)M);
                if (d < -0.5 || d > 1.5) {
                    if (bad++ < 5) ADD_FAILURE() << "block " << blocks << " k " << k << " from " << prev << " to " << p;
                }
            }
            prev = p;
        }
    }
    stop = true;
    producer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(pushed_short.load(), 0);
    EXPECT_EQ(e->input.in_drop, 0);
    EXPECT_GT(read_blocks, 0);
    for (int k = 0; k < e->block; k++) ASSERT_TRUE(std::isfinite(e->input.inL[k]));
    EXPECT_GE(e->input.ratio, 0.988);
    EXPECT_LE(e->input.ratio, 1.012);
}

TEST(InputThreaded, TapDeliversEverySampleOnceAcrossToggles) {
    auto g = make_eng();
    Eng *e = g.get();
    eng_tap(e, 1);
    std::atomic<bool> stop{false};

    // The producer advances its count only by what the tap accepted, so even
    // a full ring or an off tap leaves the delivered stream consecutive.
    constexpr uint32_t W = 1u << 24;  // counts stay exact in float
    std::thread producer([&] {
        std::mt19937 rng(2);
        std::vector<float> x(2000);
        uint32_t next = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            int n = 1 + (int)(rng() % 2000);
            for (int k = 0; k < n; k++) x[k] = (float)((next + (uint32_t)k) % W);
            uint32_t h = e->input.th_.load(std::memory_order_relaxed);
            tap_push(&e->input, x.data(), n);
            next += e->input.th_.load(std::memory_order_relaxed) - h;
            if (rng() % 4 == 0) std::this_thread::yield();
        }
    });

    std::mt19937 rng(3);
    std::vector<float> buf(5000);
    long got = 0, bad = 0, toggles = 0;
    long long prev = -1;
    bool fresh = false;  // the tap was switched off and on since the last sample
    const auto until = Clock::now() + kRun;
    while (Clock::now() < until) {
        int n = eng_tap_read(e, buf.data(), 1 + (int)(rng() % 5000));
        for (int k = 0; k < n; k++) {
            long long v = (long long)buf[k];
            if (prev >= 0) {
                long long d = (v - prev + W) % W;
                // In one stream every sample follows its predecessor; after a
                // restart the stream jumps ahead, never back.
                bool ok = fresh ? (d >= 1 && d < W / 2) : d == 1;
                if (!ok && bad++ < 5) ADD_FAILURE() << "sample " << got << " from " << prev << " to " << v;
            }
            prev = v;
            fresh = false;
            got++;
        }
        if (rng() % 64 == 0) {
            eng_tap(e, 0);
            if (rng() % 2) std::this_thread::yield();  // let pushes meet an off tap
            eng_tap(e, 1);
            fresh = true;
            toggles++;
        }
        if (n == 0) std::this_thread::yield();
    }
    stop = true;
    producer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(got, 0);
    EXPECT_GT(toggles, 0);
}

}  // namespace
