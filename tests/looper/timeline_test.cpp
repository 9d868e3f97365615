// Time lines, the bar grid and the looper's setter calls.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "rig.h"

namespace {

// Quiet NaN and infinity probe how the setters and the time arithmetic treat non-finite parameter
// values.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// Worked case: at 48 kHz, 130 bpm and 4 beats give 48000 * 60 / 130 * 4 = 88615.4, truncated to
// 88615. Beats of zero, below zero or NaN fall back to four beats, and 3.9 beats counts as 3.
// Below 20 bpm, or with any non-finite bpm, the grid is 0. The metronome counts as on from 0.5.
TEST(Timeline, BarGrid) {
    struct Case {
        float met, bpm, beats;
        long long bar;
    } cases[] = {
        {1, 120, 4, 96000},  {1, 120, 0, 96000},  {1, 120, -3, 96000}, {1, 120, 3, 72000},
        {1, 120, 3.9f, 72000}, {0.5f, 120, 4, 96000}, {0.49f, 120, 4, 0}, {NaN, 120, 4, 0},
        {1, 19.9f, 4, 0},    {1, 20, 1, 144000},  {1, NaN, 4, 0},      {1, -Inf, 4, 0},
        {1, Inf, 4, 0},      {1, 130, 4, 88615},  {1, 120, NaN, 96000},
    };
    // One rig serves every case; each case rewrites all three grid parameters, so no case leans on
    // the one before it.
    Rig r;
    for (const Case &c : cases) {
        r.set({{LP2_MET, c.met}, {LP2_BPM, c.bpm}, {LP2_BEATS, c.beats}});
        EXPECT_EQ(bar_frames(&r.g->loop), c.bar) << c.met << " " << c.bpm << " " << c.beats;
    }
}

TEST(Timeline, CompensationsMoveTheTwoTimeLines) {
    Rig r;
    r.g->loop.G = 100000;
    // 300.9 truncates to 300 and -20.7 to -20. The internal line subtracts its value (99700), and
    // the external line subtracts its own (100020).
    r.set({{LP2_COMPI, 300.9f}, {LP2_COMPE, -20.7f}});
    EXPECT_EQ(t_int(&r.g->loop), 100000 - 300);
    EXPECT_EQ(t_ext(&r.g->loop, r.g->input.mic_on != 0), 100000 + 20);
    // The engine's own microphone shares the output path's latency.
    r.g->input.mic_on = 1;
    // With the microphone on, the external line takes the internal compensation, so both lines
    // land on 99700.
    EXPECT_EQ(t_ext(&r.g->loop, r.g->input.mic_on != 0), 100000 - 300);
    // A NaN compensation acts as zero on both lines.
    r.set({{LP2_COMPI, NaN}});
    EXPECT_EQ(t_ext(&r.g->loop, r.g->input.mic_on != 0), 100000);
    EXPECT_EQ(t_int(&r.g->loop), 100000);
}

// Absurd compensations must not overflow any time arithmetic (the sanitizer
// build checks that) and the state machine must still work on them.
TEST(Timeline, AbsurdCompensationsKeepTheLooperWorking) {
    // Fifteen combinations of infinite, huge and NaN compensations, each on a fresh rig at 8 kHz.
    for (float ci : {Inf, -Inf, 1e30f, -1e30f, NaN}) {
        for (float ce : {-Inf, 1e25f, NaN}) {
            Rig r(8000);
            r.set({{LP2_COMPI, ci}, {LP2_COMPE, ce}});
            // Whatever the compensation, both time lines stay within a quarter of OPEN_END in
            // magnitude.
            EXPECT_LT(std::llabs(r.now()), OPEN_END / 4);
            EXPECT_LT(std::llabs(t_ext(&r.g->loop, r.g->input.mic_on != 0)), OPEN_END / 4);
            r.cmd(LC_RECDUB);
            r.run(199);
            r.cmd(LC_RECDUB);
            // The command block plus 199 blocks of 128 frames gives 25600 frames, well above the
            // 1600-frame minimum take at 8 kHz.
            EXPECT_EQ(r.g->loop.L0, 200 * 128) << ci << " " << ce;
            EXPECT_EQ(r.t(0).st, TrackSt::playing);
            // Swing the compensations the other way with a take still closing.
            r.set({{LP2_COMPI, -ci}, {LP2_COMPE, -ce}});
            r.run(3);
            r.cmd(LC_RECDUB, 1);
            r.run(3);
            r.cmd(LC_RECDUB, 1);
            r.cmd(LC_ALL_TRACKS);
            r.cmd(LC_ALL_TRACKS);
            // The short take on track 1 and the two all-track toggles leave the master's length
            // untouched.
            EXPECT_EQ(r.t(0).len, 200 * 128);
        }
    }
}

// Only indices 0 to 4 map to buffers. Each is the track's own `d` and differs from every other.
TEST(Timeline, LoopDataPointers) {
    Rig r;
    EXPECT_EQ(eng_loop_data(r.g, 5), nullptr);
    EXPECT_EQ(eng_loop_data(r.g, -1), nullptr);
    for (int i = 0; i < 5; i++) {
        EXPECT_NE(eng_loop_data(r.g, i), nullptr);
        EXPECT_EQ(eng_loop_data(r.g, i), r.t(i).d);
        for (int j = 0; j < i; j++) EXPECT_NE(eng_loop_data(r.g, i), eng_loop_data(r.g, j));
    }
    // The capacity is sixty seconds at 48 kHz.
    EXPECT_EQ(eng_loop_max(r.g), 48000LL * 60);
    // The buffer stays the same through a load and a reset.
    float *d0 = eng_loop_data(r.g, 0);
    std::vector<float> a(2000, 0.5f);
    eng_loop_load(r.g, 0, a.data(), 1000, 0);
    eng_loop_reset(r.g);
    EXPECT_EQ(eng_loop_data(r.g, 0), d0);
}

// A load onto an empty looper anchors both `om` and `ph` at the current G. An l0arg of zero or
// below makes L0 the loaded length. A frame count beyond capacity is cut to the 60-second maximum.
TEST(Timeline, LoadOntoEmptyLooperMakesTheMaster) {
    struct Case {
        long long n, l0arg, want_len, want_L0;
    } cases[] = {
        {1000, 0, 1000, 1000},
        {1000, -5, 1000, 1000},
        {1000, 400, 1000, 400},  // length stays n even though it is no multiple
        {48000LL * 60 + 7, 0, 48000LL * 60, 48000LL * 60},
    };
    for (const Case &c : cases) {
        Rig r;
        r.g->loop.G = 5555;
        std::vector<float> a(2 * (size_t)c.n);
        for (size_t i = 0; i < a.size(); i++) a[i] = (float)i;
        int v = r.t(2).ver;
        eng_loop_load(r.g, 2, a.data(), c.n, c.l0arg);
        Track &tr = r.t(2);
        EXPECT_EQ(tr.len, c.want_len);
        EXPECT_EQ(r.g->loop.L0, c.want_L0);
        EXPECT_EQ(r.g->loop.om, 5555);
        EXPECT_EQ(tr.ph, 5555);
        EXPECT_EQ(tr.st, TrackSt::stopped);
        EXPECT_EQ(tr.ver, v + 1);
        // Samples are copied interleaved, so frame 0's right channel holds source value 1 and the
        // last copied value is 2n-1.
        EXPECT_EQ(tr.d[1], 1.0f);
        EXPECT_EQ(tr.d[2 * c.want_len - 1], (float)(2 * c.want_len - 1));
    }
}

// Next to a master, the loaded track's phase follows `om` (1000), not the current G (70000), and
// l0arg 9999 is ignored.
TEST(Timeline, LoadNextToAMasterKeepsItAndIgnoresBadCalls) {
    Rig r;
    std::vector<float> a(2 * 5000, 0.25f);
    r.g->loop.G = 1000;
    eng_loop_load(r.g, 0, a.data(), 3000, 0);
    r.g->loop.G = 70000;
    // A track that was mid-overdub loses its layer and is stopped.
    r.t(1).dub = 1;
    r.t(1).fresh = 1;
    r.t(1).undo = UndoSt::can_undo;
    r.t(1).g = 1;
    eng_loop_load(r.g, 1, a.data(), 5000, 9999);
    EXPECT_EQ(r.g->loop.L0, 3000);
    EXPECT_EQ(r.g->loop.om, 1000);
    const Track &t1 = r.t(1);
    EXPECT_EQ(t1.ph, 1000);
    EXPECT_EQ(t1.len, 5000);
    EXPECT_EQ(t1.st, TrackSt::stopped);
    EXPECT_EQ(t1.dub + t1.fresh + t1.master, 0);
    EXPECT_EQ(t1.undo, UndoSt::none);
    EXPECT_EQ(t1.g, 0.0f);

    int v = r.t(3).ver;
    // A one-frame load and out-of-range track indices are rejected without bumping the version.
    eng_loop_load(r.g, 3, a.data(), 1, 0);
    eng_loop_load(r.g, 5, a.data(), 100, 0);
    eng_loop_load(r.g, -1, a.data(), 100, 0);
    EXPECT_EQ(r.t(3).ver, v);
    EXPECT_EQ(r.t(3).len, 0);
    EXPECT_EQ(r.t(3).st, TrackSt::empty);
}

// While no master exists, a change to MET, BPM or BEATS moves `mo` to the current G. A change to
// any other parameter only stores the new value.
TEST(Timeline, ParamsReanchorTheGridOnlyWithoutAMaster) {
    Rig r;
    float p[LP2_COUNT];
    std::copy(r.g->loop.lp, r.g->loop.lp + LP2_COUNT, p);
    r.g->loop.G = 1000;
    p[LP2_CLICK] = 0.7f;  // not a grid value
    eng_loop_params(r.g, p);
    EXPECT_EQ(r.g->loop.mo, 0);
    EXPECT_EQ(r.g->loop.lp[LP2_CLICK], 0.7f);
    for (int idx : {LP2_MET, LP2_BPM, LP2_BEATS}) {
        r.g->loop.G += 1000;
        p[idx] += 1;
        eng_loop_params(r.g, p);
        EXPECT_EQ(r.g->loop.mo, r.g->loop.G) << idx;
    }
    r.g->loop.G += 1000;
    p[LP2_BPM] = NaN;
    eng_loop_params(r.g, p);
    EXPECT_EQ(r.g->loop.mo, r.g->loop.G);
    r.g->loop.G += 1000;
    // NaN never compares equal to itself, so resending it re-anchors `mo` again.
    eng_loop_params(r.g, p);  // NaN again still counts as a change
    EXPECT_EQ(r.g->loop.mo, r.g->loop.G);

    long long mo = r.g->loop.mo;
    // Once L0 is set, the grid stays anchored, though the new bpm is still stored.
    r.g->loop.L0 = 96000;
    r.g->loop.G += 1000;
    p[LP2_BPM] = 90;
    eng_loop_params(r.g, p);
    EXPECT_EQ(r.g->loop.mo, mo);
    EXPECT_EQ(r.g->loop.lp[LP2_BPM], 90.0f);
}

TEST(Timeline, ResetEmptiesEveryTrack) {
    Rig r;
    r.cmd(LC_RECDUB, 0);
    r.run(100);
    r.cmd(LC_RECDUB, 0);
    r.cmd(LC_RECDUB, 1);  // a take still running on track 1
    r.run(10);
    r.cmd(LC_RECDUB, 0);  // and an overdub on track 0
    r.t(0).g = 1;
    long long om = r.g->loop.om, mo = r.g->loop.mo;
    float comp = r.g->loop.lp[LP2_COMPI] = 12;
    int ver[5];
    for (int i = 0; i < 5; i++) ver[i] = r.t(i).ver;
    // A reset empties every track, cancels running takes and overdubs, and bumps each version
    // once. It leaves `om`, `mo` and the compensations as they were.
    eng_loop_reset(r.g);
    for (int i = 0; i < 5; i++) {
        const Track &tr = r.t(i);
        EXPECT_EQ(tr.st, TrackSt::empty);
        EXPECT_EQ(tr.len, 0);
        EXPECT_EQ(tr.dub + tr.fresh, 0);
        EXPECT_EQ(tr.undo, UndoSt::none);
        EXPECT_EQ(tr.g, 0.0f);
        EXPECT_EQ(tr.ver, ver[i] + 1);
    }
    EXPECT_EQ(r.g->loop.L0, 0);
    EXPECT_EQ(r.g->loop.om, om);
    EXPECT_EQ(r.g->loop.mo, mo);
    EXPECT_EQ(r.g->loop.lp[LP2_COMPI], comp);
}

}  // namespace
