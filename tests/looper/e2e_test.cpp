// The state machine through the render cycle: commands posted with eng_loop,
// input written into each block as the microphone mode does, audio from
// eng_render and the track buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "looper/loop_int.h"
#include "looper/work.h"
#include "util.h"

namespace {

constexpr int SR = 8000;  // 1600 frames minimum take, 16-frame seam fades
constexpr int N = 128;

// A signal whose value names its time: a shifted or misplaced frame shows.
float h(long long t) { return (float)(t % 6007 - 3000) / 24000.0f; }

struct Host {
    EngPtr e = make_eng(SR, N);
    Eng *g = e.get();
    std::vector<float> out = std::vector<float>(2 * N);
    std::function<float(long long)> in = h;  // input by engine time

    explicit Host(std::initializer_list<std::pair<int, float>> kv = {}) {
        float lp[LP2_COUNT];
        for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
        lp[LP2_MON] = 0;
        for (auto [i, v] : kv) lp[i] = v;
        eng_loop_params(g, lp);
    }
    void block() {
        for (int k = 0; k < N; k++) {
            g->input.inL[k] = in(g->loop.G + k);
            g->input.inR[k] = -in(g->loop.G + k);
        }
        g->input.mic_direct = 1;
        eng_render(g, out.data());
    }
    void cmd(int c, int tr = 0) {
        eng_loop(g, c, tr);
        block();
    }
    void run(int blocks) {
        for (int b = 0; b < blocks; b++) block();
    }
    float left(int tr, long long i) const { return g->loop.t[tr].d[2 * i]; }
};

// A free master, then a take on another track closed after a little more than
// two loops: both hold the input of their external time, the first with its
// seam faded, the second a whole multiple with overhang and pre-roll folded,
// and the two play in step.
TEST(EndToEnd, FreeMasterAndAWholeMultiple) {
    const long long CE = 200;  // input runs 200 frames behind engine time
    Host H({{LP2_COMPI, 40}, {LP2_COMPE, (float)CE}});
    Eng *g = H.g;
    H.run(3);
    const long long base0 = t_int(&g->loop);
    H.cmd(LC_RECDUB, 0);
    H.run(39);
    H.cmd(LC_RECDUB, 0);
    const long long L0 = 40 * N;
    ASSERT_EQ(g->loop.L0, L0);
    ASSERT_EQ(g->loop.om, base0);
    H.run(2);  // the external time line passes the end
    ASSERT_EQ(g->loop.t[0].fresh, 0);
    for (long long j = 0; j < L0; j++) {
        float w = 1;
        if (j < 16) w = (float)(j + 1) / 17.0f;
        if (L0 - 1 - j < 16) w = (float)(L0 - j) / 17.0f;
        ASSERT_EQ(H.left(0, j), h(base0 + j + CE) * w) << j;
    }

    H.run(22);
    const long long rs = t_int(&g->loop);  // past the loop's middle: next line ahead
    ASSERT_EQ(lmod(rs - g->loop.om, L0), 25 * N);
    H.cmd(LC_RECDUB, 1);
    const Track &t1 = g->loop.t[1];
    const long long base = g->loop.om + 2 * L0, pre = base - rs;
    ASSERT_EQ(t1.base, base);
    while (t_int(&g->loop) < base + 2 * L0 + 1000) H.block();
    const long long P = t_int(&g->loop), over = P - base - 2 * L0;
    H.cmd(LC_RECDUB, 1);
    ASSERT_EQ(t1.len, 2 * L0);
    ASSERT_EQ(t1.re, P);
    while (t1.fresh) H.block();
    work_flush(&g->loop, &g->loop.t[1]);  // the folds run on over the next blocks
    for (long long j = 0; j < 2 * L0; j++) {
        float want = h(base + j + CE);
        if (j < over) want += h(base + 2 * L0 + j + CE);
        if (j >= 2 * L0 - pre) want += h(rs + j - (2 * L0 - pre) + CE);
        ASSERT_EQ(H.left(1, j), want) << j;
    }

    // Both tracks at full gain: the output is their sum at one time line.
    H.run(4);
    const long long G0 = g->loop.G;
    H.block();
    for (int k = 0; k < N; k++) {
        float want = H.left(0, lmod(G0 + k - g->loop.t[0].ph, L0)) +
                     H.left(1, lmod(G0 + k - t1.ph, 2 * L0));
        ASSERT_NEAR(H.out[2 * k], want, 1e-6f) << k;
    }
}

// Stop everything, start again while the fade-out still sounds (no jump),
// stop, and after the fade start once more from the top of every loop.
TEST(EndToEnd, AllTracksResumesWhileFadingAndRestartsAfter) {
    Host H;
    Eng *g = H.g;
    const long long len = 3000;
    std::vector<float> a(2 * len);
    for (long long i = 0; i < len; i++) a[2 * i] = a[2 * i + 1] = 0.1f + 0.0001f * (float)i;
    eng_loop_load(g, 0, a.data(), len, 0);
    H.run(5);
    H.cmd(LC_ALL_TRACKS);
    const long long om = g->loop.om;
    H.run(4);
    H.cmd(LC_ALL_TRACKS);
    EXPECT_EQ(g->loop.t[0].st, TrackSt::stopped);
    EXPECT_FLOAT_EQ(g->loop.t[0].g, 0.66f);
    H.cmd(LC_ALL_TRACKS);
    EXPECT_EQ(g->loop.t[0].st, TrackSt::playing);
    EXPECT_EQ(g->loop.om, om);

    H.cmd(LC_ALL_TRACKS);
    H.run(3);
    ASSERT_EQ(g->loop.t[0].g, 0.0f);
    H.run(10);
    const long long G0 = g->loop.G;
    H.cmd(LC_ALL_TRACKS);
    EXPECT_EQ(g->loop.om, G0);
    for (int k = 0; k < N; k++) {
        float gk = 0.34f * (float)(k + 1) / (float)N;
        ASSERT_NEAR(H.out[2 * k], a[2 * k] * gk, 1e-6f) << k;
    }
}

// Clear-all leaves the tracks to fade out over three blocks; a reset silences
// them at once.
TEST(EndToEnd, ClearAllFadesResetCuts) {
    for (bool reset : {false, true}) {
        Host H;
        Eng *g = H.g;
        std::vector<float> a(2 * 1000, 0.3f);
        eng_loop_load(g, 2, a.data(), 1000, 0);
        H.cmd(LC_STOP, 2);
        H.run(3);
        if (reset) {
            eng_loop_reset(g);
            H.block();
        } else {
            H.cmd(LC_CLEARALL);
        }
        EXPECT_EQ(g->loop.t[2].st, TrackSt::empty);
        EXPECT_EQ(g->loop.L0, 0);
        EXPECT_NEAR(H.out[2 * (N - 1)], reset ? 0.0f : 0.3f * 0.66f, 1e-6f);
        H.run(1);
        EXPECT_NEAR(H.out[2 * (N - 1)], reset ? 0.0f : 0.3f * 0.32f, 1e-6f);
        H.run(1);
        EXPECT_EQ(H.out[2 * (N - 1)], 0.0f);
    }
}

// A take whose pre-roll would not fit in the buffer is gone before the
// recorder writes any of it: the buffer stays silent (a write before it
// would hit its guard page).
TEST(EndToEnd, PreRollBeyondTheBufferRecordsNothing) {
    for (bool by_load : {false, true}) {
        Host H;
        Eng *g = H.g;
        const long long maxf = g->loop.maxf;
        long long start;
        if (by_load) {
            std::vector<float> a(200, 0.0f);
            eng_loop_load(g, 0, a.data(), 100, 3 * maxf);
            start = maxf * 8 / 5;
        } else {
            float lp[LP2_COUNT];
            for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
            lp[LP2_MET] = 1;
            lp[LP2_BPM] = 20;
            lp[LP2_BEATS] = 100;  // a bar five buffers long
            eng_loop_params(g, lp);
            start = bar_frames(&g->loop) * 6 / 10;
        }
        g->loop.G = start;
        H.cmd(LC_RECDUB, 1);
        H.run(20);
        EXPECT_EQ(g->loop.t[1].st, TrackSt::empty);
        EXPECT_EQ(g->loop.t[1].fresh, 0);
        long long loud = 0;
        for (long long i = 0; i < 2 * maxf; i++) loud += g->loop.t[1].d[i] != 0.0f;
        EXPECT_EQ(loud, 0);
    }
}

}  // namespace
