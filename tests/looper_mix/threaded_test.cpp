// The whole engine under three threads: one pushes input at its own pace, one
// renders in real time, one posts loop commands, changes parameters, toggles
// the microphone request and reads the loop status. Run under ThreadSanitizer
// as well; here the input reaching the looper is checked frame by frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "util.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int SR = 48000;
constexpr int N = 128;
// Input frame i carries 1 + i * U on the left and its negative on the right:
// the read position is the value, and a linear interpolation of neighbours
// stays on the ramp.
constexpr float U = 1.0f / 1024.0f;

TEST(LooperThreaded, InputReachesEveryBlockOnceWhileCommandsAndStatusRun) {
    EngPtr e = make_eng(SR, N);
    Eng *g = e.get();
    std::atomic<bool> stop{false};
    std::atomic<long> overflow{0}, status_bad{0};

    std::thread pusher([&] {
        std::mt19937 rng(7);
        std::vector<float> st(2 * 400);
        uint32_t next = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // Keep the fill below the skip guard; the reader may still run dry.
            uint32_t fill = g->input.rh.load(std::memory_order_relaxed) - g->input.rt_.load(std::memory_order_acquire);
            if (fill > 4096) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            int n = 1 + (int)(rng() % 400);
            for (int k = 0; k < n; k++) {
                float v = 1.0f + (float)(next + (uint32_t)k) * U;
                st[2 * k] = v;
                st[2 * k + 1] = -v;
            }
            uint32_t h = g->input.rh.load(std::memory_order_relaxed);
            eng_in_push(g, st.data(), n);
            if (g->input.rh.load(std::memory_order_relaxed) - h != (uint32_t)n) overflow++;
            next += (uint32_t)n;
        }
    });

    std::thread host([&] {
        std::mt19937 rng(11);
        float lp[LP2_COUNT];
        for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
        std::vector<float> load(2 * 20000, 0.05f);
        const int script[][2] = {{LC_RECDUB, 0}, {LC_RECDUB, 0}, {LC_RECDUB, 1}, {LC_RECDUB, 1},
                                 {LC_RECDUB, 0}, {LC_STOP, 0},   {LC_UNDO, 0},   {LC_UNDO, 0},
                                 {LC_ALL_TRACKS, 0}, {LC_ALL_TRACKS, 0}, {LC_CLEAR, 1}, {LC_CLEARALL, 0}};
        std::vector<double> o(80);
        for (int step = 0; !stop.load(std::memory_order_relaxed); step++) {
            const int *c = script[step % 12];
            eng_loop(g, c[0], c[1]);
            eng_mic(g, (int)(rng() % 2));
            if (step % 5 == 0) {
                lp[LP2_MET] = (float)(step / 5 % 2);
                lp[LP2_BPM] = 100 + (float)(step % 40);
                lp[LP2_REPLACE] = (float)(step / 3 % 2);
                lp[LP2_CLICK] = 0.3f;
                eng_loop_params(g, lp);
            }
            if (step % 17 == 3) eng_loop_load(g, 3, load.data(), 20000, 0);
            if (eng_loop_status(g, o.data(), 80) != 80) status_bad++;
            if (o[7] > 32768) status_bad++;
            for (int t = 0; t < 5; t++)
                if (o[20 + 12 * t] < 0 || o[20 + 12 * t] > 4) status_bad++;
            for (double v : o)
                if (!std::isfinite(v)) status_bad++;
            std::this_thread::sleep_for(std::chrono::milliseconds(15 + rng() % 20));
        }
        eng_mic(g, 0);
    });

    // Renderer, paced at the engine rate. Inside a running stretch consecutive
    // input frames advance by one read step (0.988..1.012 frames); a restart
    // after the reader ran dry may step back by under a frame. A lost frame
    // shows as a jump of two or more, a repeated one as a step back of one.
    std::vector<float> out(2 * N);
    float prev = 0;
    bool restart = true;
    long read_blocks = 0, silent_blocks = 0, bad = 0, lost = 0;
    int under = 0, drop = 0;
    const auto start = Clock::now();
    auto next = start;
    const auto period = std::chrono::nanoseconds(1000000000LL * N / SR);
    while (Clock::now() - start < std::chrono::milliseconds(2000)) {
        eng_render(g, out.data());
        const bool ran_dry = g->input.in_under != under;
        const bool skipped = g->input.in_drop != drop;
        under = g->input.in_under;
        bool silent = true;
        for (int k = 0; k < N; k++) silent = silent && g->input.inL[k] == 0 && g->input.inR[k] == 0;
        if (silent) {
            silent_blocks++;
            restart = true;
        } else {
            EXPECT_FALSE(ran_dry);
            read_blocks++;
            for (int k = 0; k < N; k++) {
                float v = g->input.inL[k];
                if (g->input.inR[k] != -v) bad++;
                if (k == 0 && prev == 0) {
                    prev = v;
                    continue;
                }
                float d = (v - prev) / U;
                float lo = (k == 0 && restart) ? -0.1f : 0.9f;
                if (k == 0 && skipped) {
                    lost += std::lround(d) - 1;  // every skipped frame is counted
                } else if (d < lo || d > 1.1f) {
                    bad++;
                }
                prev = v;
            }
            restart = false;
        }
        drop = g->input.in_drop;
        next += period;
        std::this_thread::sleep_until(next);
    }
    stop = true;
    pusher.join();
    host.join();

    EXPECT_EQ(bad, 0);
    EXPECT_EQ(lost, g->input.in_drop);
    EXPECT_EQ(overflow.load(), 0);
    EXPECT_EQ(status_bad.load(), 0);
    EXPECT_GT(read_blocks, 10) << "the input never ran";
    // The host's last word on the microphone was no; a later block keeps it so.
    eng_render(g, out.data());
    EXPECT_EQ(g->input.mic_want.load(), 0);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace

namespace {

// A load copies while another thread keeps rendering: blocks go on during the
// copy (the render thread never waits for it), and the loaded audio plays
// once the copy is done.
std::atomic<long> g_blocks{0};
std::atomic<bool> g_stalled{false};

TEST(LooperThreaded, LoadCopiesWhileTheRenderThreadRuns) {
    EngPtr e = make_eng(8000, 64);
    Eng *g = e.get();
    std::atomic<bool> stop{false};
    std::atomic<float> heard{0};
    g_blocks = 0;
    g_stalled = false;
    std::thread render([&] {
        std::vector<float> out(2 * 64);
        while (!stop.load()) {
            eng_render(g, out.data());
            heard.store(out[0]);
            g_blocks++;
        }
    });
    std::vector<float> a(2 * (size_t)g->loop.maxf, 0.25f);
    // Halfway through the copy, wait for the render thread to get on with
    // three blocks; a render cycle held up by the load would never do that.
    g->load_hook = [](Eng *) {
        long b0 = g_blocks.load();
        auto until = Clock::now() + std::chrono::seconds(20);
        while (g_blocks.load() < b0 + 3) {
            if (Clock::now() > until) {
                g_stalled = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    eng_loop_load(g, 0, a.data(), g->loop.maxf, 0);
    EXPECT_FALSE(g_stalled.load());
    eng_loop(g, LC_STOP, 0);
    auto until = Clock::now() + std::chrono::seconds(20);
    while (heard.load() != 0.25f && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    render.join();
    EXPECT_EQ(heard.load(), 0.25f);
}

}  // namespace
