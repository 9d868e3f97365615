// Loop status array on hand-set engine state.
#include <gtest/gtest.h>

#include <vector>

#include "looper/loop_int.h"
#include "util.h"

namespace {

std::vector<double> status(Eng *g, int max = 80) {
    std::vector<double> o(1000, -12345.0);
    EXPECT_EQ(eng_loop_status(g, o.data(), max), max < 80 ? 0 : 80);
    return o;
}

TEST(LoopStatus, ShortArrayIsLeftAloneLongOneGetsEightyEntries) {
    EngPtr g = make_eng();
    std::vector<double> o = status(g.get(), 79);
    for (double v : o) ASSERT_EQ(v, -12345.0);
    o = status(g.get(), 1000);
    EXPECT_NE(o[79], -12345.0);  // track 4's master flag, 0
    for (int i = 80; i < 1000; i++) ASSERT_EQ(o[i], -12345.0) << i;
}

TEST(LoopStatus, GlobalEntries) {
    EngPtr g = make_eng(48000, 128);
    g->loop.L0 = 96000;
    g->loop.om = 4000;
    g->loop.mo = 17;
    g->loop.G = 123456789012LL;
    g->loop.in_pk[0] = 0.25f;
    g->loop.in_pk[1] = 0.5f;
    g->input.cap_open = 1;
    g->input.cap_period = 480;
    g->input.rh = 5;  // the counters have wrapped: fill 21
    g->input.rt_ = 0xFFFFFFF0u;
    g->input.in_under = 3;
    g->input.in_drop = 8232;
    g->input.ring_target = 960;
    g->input.ratio = 1.0005;
    g->loop.lp[LP2_MET] = 1;
    g->loop.lp[LP2_BPM] = 120;
    g->loop.lp[LP2_BEATS] = 3;
#if !defined(_WIN32)
    g->card.cap_reads = 42;
    g->card.cap_pk = 0.125f;
    g->card.cap_ch = 2;
#endif
    std::vector<double> o = status(g.get());
    const double want[20] = {96000, 4000, 123456789012.0, 0.25, 0.5, 1, 480, 21, 3, 8232, 960,
                             0, 42, 0.125, 2,
                             32000,  // 96000 is one bar of 3 beats: 32000 each
                             4000, 3, 72000, 500};
    for (int i = 0; i < 20; i++) {
#if defined(_WIN32)
        if (i >= 12 && i <= 14) {
            EXPECT_EQ(o[i], 0) << i;
            continue;
        }
#endif
        EXPECT_NEAR(o[i], want[i], i == 19 ? 1e-6 : 0) << "entry " << i;
    }
}

TEST(LoopStatus, MicrophoneStateAndGridWithoutMasterOrMetronome) {
    EngPtr g = make_eng(48000, 128);
    g->loop.mo = 777;
    g->loop.om = 5;
    g->loop.lp[LP2_MET] = 0.4f;
    g->loop.lp[LP2_BPM] = 90;
    struct Case {
        int src, on;
        double want;
    } cases[] = {{0, 0, 0}, {1, 0, 0.5}, {1, 1, 1}, {0, 1, 1}};
    for (const Case &c : cases) {
        g->input.mic_src = c.src;
        g->input.mic_on = c.on;
        std::vector<double> o = status(g.get());
        EXPECT_EQ(o[11], c.want) << c.src << " " << c.on;
        // The metronome is off: no snapping grid, but the click grid is reported.
        EXPECT_EQ(o[15], 32000);
        EXPECT_EQ(o[16], 777);
        EXPECT_EQ(o[17], 4);
        EXPECT_EQ(o[18], 0);
    }
}

TEST(LoopStatus, TrackEntriesAndPosition) {
    EngPtr g = make_eng(48000, 128);
    g->loop.G = 100000;
    g->loop.lp[LP2_COMPI] = 300.7f;  // internal time 99700
    // Track 0: waiting for its record start (count-in).
    Track &a = g->loop.t[0];
    a.st = TrackSt::recording, a.fresh = 1, a.rs = 100500, a.re = OPEN_END, a.master = 1, a.ver = 3;
    // Track 1: closing take whose state already moved on; shows playback.
    Track &b = g->loop.t[1];
    b.st = TrackSt::playing, b.fresh = 1, b.rs = 1000, b.re = 99000, b.len = 48000, b.ph = 1000, b.g = 0.68f;
    // Track 2: overdubbing with a redo pending and a peak.
    Track &c = g->loop.t[2];
    c.st = TrackSt::overdubbing, c.dub = 1, c.len = 30000, c.ph = -7, c.undo = UndoSt::can_redo, c.pk = 0.5f;
    // Track 3: cleared after holding a loop: state 0, old length.
    Track &d = g->loop.t[3];
    d.st = TrackSt::empty, d.len = 96000, d.ph = 4000;
    // Track 4: recording a take past its start.
    Track &e = g->loop.t[4];
    e.st = TrackSt::recording, e.fresh = 1, e.rs = 90000, e.re = OPEN_END;

    std::vector<double> o = status(g.get());
    auto at = [&](int t, int j) { return o[20 + 12 * t + j]; };
    const double want[5][12] = {
        {1, 0, -800, 0, 0, 1, 0, 0, 3, 0, 0, 1},
        {2, 48000, 3000, 1000, 0, 1, 0, 0, 0, 0.68f, 1, 0},
        {3, 30000, 10007, -7, 2, 0, 1, 0.5, 0, 0, 0, 0},
        {0, 96000, 0, 4000, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 0, 9700, 0, 0, 1, 0, 0, 0, 0, 0, 0},
    };
    for (int t = 0; t < 5; t++)
        for (int j = 0; j < 12; j++) EXPECT_EQ(at(t, j), want[t][j]) << "track " << t << " entry " << j;
}

}  // namespace
