// Per-block looper step on hand-set tracks: take and overdub writes, the
// playback gain ramp, monitoring, meters, activity and the microphone request.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "looper/loop_int.h"
#include "looper/looper.h"
#include "util.h"

namespace {

// The rate plays no part here; a low one keeps the track buffers small.
constexpr int SR = 8000;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

float &dl(Track &tr, long long i) { return tr.d[2 * i]; }
float &dr(Track &tr, long long i) { return tr.d[2 * i + 1]; }

// An open first take with record start rs and grid line base.
Track &open_take(Eng *g, int i, long long rs, long long base) {
    Track &tr = g->loop.t[i];
    tr.fresh = 1;
    tr.st = TrackSt::recording;
    tr.rs = rs;
    tr.base = base;
    tr.re = OPEN_END;
    long long pre = base > rs ? base - rs : 0;
    tr.cap = g->loop.maxf - pre;
    tr.zhi = 0;
    return tr;
}

// A finished loop of len frames with phase origin ph.
Track &loop_of(Eng *g, int i, long long len, long long ph, TrackSt st) {
    Track &tr = g->loop.t[i];
    tr.len = len;
    tr.ph = ph;
    tr.st = st;
    return tr;
}

TEST(WriteStream, TakeFillsPreRollAndBodyAndClearsAhead) {
    EngPtr g = make_eng(SR, 128);
    const long long M = g->loop.maxf;
    Track &tr = open_take(g.get(), 0, 1000, 1004);  // 4 frames of pre-roll
    // Stale audio from an earlier take must not survive under the new one.
    for (int i = 0; i < 64; i++) dl(tr, i) = dr(tr, i) = 7.0f;

    std::vector<float> sl(16), sr(16);
    for (int k = 0; k < 16; k++) sl[k] = (float)(k + 1), sr[k] = -(float)(k + 1);
    write_stream(&g->loop, &tr, 998, 16, sl.data(), sr.data(), 0.5f);  // times 998..1013

    for (int j = 0; j < 4; j++) {  // times 1000..1003 go to the end of d
        EXPECT_EQ(dl(tr, M - 4 + j), 0.5f * (float)(j + 3)) << j;
        EXPECT_EQ(dr(tr, M - 4 + j), -0.5f * (float)(j + 3)) << j;
    }
    for (int j = 0; j < 10; j++) {  // times 1004..1013 are loop frames 0..9
        EXPECT_EQ(dl(tr, j), 0.5f * (float)(j + 7)) << j;
        EXPECT_EQ(dr(tr, j), -0.5f * (float)(j + 7)) << j;
    }
    EXPECT_EQ(tr.zhi, 10);
    EXPECT_EQ(dl(tr, 10), 7.0f);  // not yet reached

    // A silent stream (source without this stream) still clears ahead.
    write_stream(&g->loop, &tr, 1014, 16, sl.data(), sr.data(), 0.0f);
    EXPECT_EQ(tr.zhi, 26);
    for (int j = 10; j < 26; j++) EXPECT_EQ(dl(tr, j), 0.0f) << j;
    EXPECT_EQ(dl(tr, 26), 7.0f);

    // The closed end and the capacity both stop the write.
    tr.re = 1035;
    tr.cap = 28;  // loop frames up to 27, time 1031
    write_stream(&g->loop, &tr, 1030, 16, sl.data(), sr.data(), 1.0f);
    EXPECT_EQ(tr.zhi, 28);
    EXPECT_EQ(dl(tr, 26), 1.0f);
    EXPECT_EQ(dl(tr, 27), 2.0f);
    EXPECT_EQ(dl(tr, 28), 7.0f);
}

TEST(WriteStream, TakeEndingIntoOverdubSplitsAtTheEnd) {
    EngPtr g = make_eng(SR, 128);
    Track &tr = open_take(g.get(), 0, 1000, 1000);
    tr.re = 1010;
    tr.len = 10;
    tr.ph = 1000;
    tr.dub = 1;
    tr.ds = 1010;
    tr.de = OPEN_END;
    std::vector<float> sl(16), sr(16);
    for (int k = 0; k < 16; k++) sl[k] = (float)(1000 + k), sr[k] = 1.0f;
    write_stream(&g->loop, &tr, 1000, 16, sl.data(), sr.data(), 1.0f);
    // Frames 0..5 hold the take's pass plus the first overdub pass.
    for (int j = 0; j < 10; j++) {
        float want = (float)(1000 + j) + (j < 6 ? (float)(1010 + j) : 0.0f);
        EXPECT_EQ(dl(tr, j), want) << j;
        EXPECT_EQ(tr.ly[2 * j], j < 6 ? (float)(1010 + j) : 0.0f) << j;
    }
}

// Overdub over a 10-frame loop for 11 frames, so one frame is written twice;
// the stream carries a NaN and, in one case, the gain is infinite.
TEST(WriteStream, OverdubLayerIsExactlyTheChangeAndStaysFinite) {
    struct Case {
        int replace;
        float gain;
    } cases[] = {{0, 1.0f}, {1, 1.0f}, {0, Inf}, {1, NaN}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "replace " << c.replace << " gain " << c.gain);
        EngPtr g = make_eng(SR, 128);
        Track &tr = loop_of(g.get(), 0, 10, 3, TrackSt::overdubbing);
        tr.dub = 1;
        tr.ds = 100;
        tr.de = OPEN_END;
        tr.replace = c.replace;
        float orig[20];
        for (int i = 0; i < 20; i++) orig[i] = tr.d[i] = 0.1f * (float)(i + 1);
        for (int i = 0; i < 20; i++) tr.ly[i] = 0;
        std::vector<float> sl(16), sr(16);
        for (int k = 0; k < 16; k++) sl[k] = (float)(k + 1), sr[k] = -(float)(k + 1);
        sl[7] = NaN;  // time 102, loop frame 9
        write_stream(&g->loop, &tr, 95, 16, sl.data(), sr.data(), c.gain);  // writes 100..110

        for (int i = 0; i < 20; i++) {
            ASSERT_TRUE(std::isfinite(tr.d[i]) && std::isfinite(tr.ly[i])) << i;
            EXPECT_NEAR(tr.d[i] - tr.ly[i], orig[i], 1e-5) << "undo must restore sample " << i;
        }
        if (!std::isfinite(c.gain)) continue;
        // Loop frame 7 was written at times 100 and 110 (stream frames 5 and 15).
        if (c.replace) {
            EXPECT_EQ(dl(tr, 7), 16.0f);
            EXPECT_EQ(dl(tr, 9), 0.0f);  // the NaN replaced the audio by silence
            EXPECT_EQ(dr(tr, 8), -7.0f);
        } else {
            EXPECT_FLOAT_EQ(dl(tr, 7), orig[14] + 6.0f + 16.0f);
            EXPECT_FLOAT_EQ(dl(tr, 9), orig[18]);  // the NaN added nothing
            EXPECT_FLOAT_EQ(dr(tr, 8), orig[17] - 7.0f);
        }
    }
}

TEST(WriteStream, OverdubRespectsItsSpanAndSilentGain) {
    EngPtr g = make_eng(SR, 128);
    Track &tr = loop_of(g.get(), 0, 100, 0, TrackSt::overdubbing);
    tr.dub = 1;
    tr.ds = 20;
    tr.de = 24;
    std::vector<float> s(16, 1.0f);
    write_stream(&g->loop, &tr, 16, 16, s.data(), s.data(), 0.0f);
    for (int i = 0; i < 40; i++) EXPECT_EQ(tr.d[i], 0.0f);
    write_stream(&g->loop, &tr, 16, 16, s.data(), s.data(), 1.0f);
    for (int i = 0; i < 40; i++) EXPECT_EQ(dl(tr, i), (i >= 20 && i < 24) ? 1.0f : 0.0f) << i;
}

struct Step {
    long long G;
    int n;
};

// Runs one looper step at engine time G on a cleared mix block.
int step(Eng *g, int n) {
    for (int k = 0; k < n; k++) g->L[k] = g->R[k] = 0;
    int on = loop_process(&g->loop, loop_io(g), n);
    g->loop.G += n;
    return on;
}

TEST(Playback, GainRampsOverThreeBlocksLinearlyWithinEach) {
    struct Case {
        const char *name;
        TrackSt st;
        int replace;
        float g0;
        float want[4];
    } cases[] = {
        {"start", TrackSt::playing, 0, 0.0f, {0.34f, 0.68f, 1.0f, 1.0f}},
        {"stop", TrackSt::stopped, 0, 1.0f, {0.66f, 0.32f, 0.0f, 0.0f}},
        {"replacing overdub mutes", TrackSt::overdubbing, 1, 1.0f, {0.66f, 0.32f, 0.0f, 0.0f}},
        {"adding overdub plays", TrackSt::overdubbing, 0, 0.0f, {0.34f, 0.68f, 1.0f, 1.0f}},
    };
    const int n = 128;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngPtr g = make_eng(SR, n);
        g->loop.lp[LP2_MON] = 0;
        g->loop.lp[LP2_V1 + 2] = 0.5f;
        Track &tr = loop_of(g.get(), 2, 1000, 0, c.st);
        tr.replace = c.replace;
        tr.g = c.g0;
        for (int i = 0; i < 1000; i++) dl(tr, i) = 0.8f, dr(tr, i) = -0.8f;
        float prev = c.g0;
        for (float want : c.want) {
            step(g.get(), n);
            EXPECT_NEAR(tr.g, want, 1e-6);
            EXPECT_EQ(g->L[n - 1], tr.g * 0.5f * 0.8f) << "ramp ends on the block's value";
            EXPECT_EQ(g->R[n - 1], tr.g * 0.5f * -0.8f);
            for (int k : {0, n / 2}) {
                float gk = prev + (tr.g - prev) * (float)(k + 1) / (float)n;
                EXPECT_NEAR(g->L[k], gk * 0.4f, 1e-6) << k;
            }
            if (prev == 0 && tr.g == 0) {
                for (int k = 0; k < n; k++) ASSERT_EQ(g->L[k], 0.0f);
            }
            prev = tr.g;
        }
    }
}

TEST(Playback, SilentTrackIsSkippedAndItsPeakDecays) {
    EngPtr g = make_eng(SR, 128);
    Track &tr = loop_of(g.get(), 0, 1000, 0, TrackSt::stopped);
    tr.g = 0;
    tr.pk = 0.5f;
    for (int i = 0; i < 1000; i++) dl(tr, i) = 0.3f;
    g->loop.lp[LP2_MON] = 0;
    EXPECT_EQ(step(g.get(), 128), 0);
    EXPECT_FLOAT_EQ(tr.pk, 0.5f * 0.85f);
    for (int k = 0; k < 128; k++) ASSERT_EQ(g->L[k], 0.0f);

    // A track with no loop adds nothing whatever its state or gain.
    Track &t1 = loop_of(g.get(), 1, 0, 0, TrackSt::playing);
    t1.g = 1;
    EXPECT_EQ(step(g.get(), 128), 0);
    EXPECT_EQ(t1.g, 0.0f);
}

TEST(Playback, ShortLoopWrapsAtItsOwnLengthAndTracksPeak) {
    EngPtr g = make_eng(SR, 128);
    g->loop.lp[LP2_MON] = 0;
    g->loop.G = 12345;
    Track &tr = loop_of(g.get(), 1, 100, 12345 - 95, TrackSt::playing);  // block starts at frame 95
    tr.g = 1;
    for (int i = 0; i < 100; i++) dl(tr, i) = 0.01f * (float)i, dr(tr, i) = -0.001f * (float)i;
    EXPECT_EQ(step(g.get(), 128), 1);
    for (int k = 0; k < 128; k++) {
        int pos = (95 + k) % 100;
        ASSERT_EQ(g->L[k], 0.01f * (float)pos) << k;
        ASSERT_EQ(g->R[k], -0.001f * (float)pos) << k;
    }
    EXPECT_FLOAT_EQ(tr.pk, 0.99f);
    // Two tracks add up.
    Track &t2 = loop_of(g.get(), 3, 100, 12345 - 95, TrackSt::playing);
    t2.g = 1;
    for (int i = 0; i < 100; i++) dl(t2, i) = 1.0f;
    g->loop.G = 12345;
    step(g.get(), 128);
    EXPECT_FLOAT_EQ(g->L[10], 0.01f * 5 + 1.0f);
}

// A track volume moves to each new setting along a 10 ms line that ends
// exactly on it: the frame where the line ends is the setting bit for bit,
// whatever the move (the host reads the setting back as the volume).
TEST(Playback, VolumeLineEndsOnTheSettingBitForBit) {
    const int n = 32, F = SR / 100;
    EngPtr g = make_eng(SR, n);
    g->loop.lp[LP2_MON] = 0;
    Track &tr = loop_of(g.get(), 0, 1000, 0, TrackSt::playing);
    tr.g = 1;
    for (int i = 0; i < 1000; i++) dl(tr, i) = dr(tr, i) = 1.0f;
    step(g.get(), n);  // the first setting applies at once
    std::vector<float> heard;
    float v = 1;
    for (int m = 0; m < 300; m++) {
        const float from = v;
        v = 0.02f + 1.5f * (float)std::fmod(0.6180339887 * (m + 1), 1.0);
        g->loop.lp[LP2_V1] = v;
        heard.clear();
        while ((int)heard.size() < F + n) {
            step(g.get(), n);
            heard.insert(heard.end(), g->L, g->L + n);
        }
        ASSERT_NE(heard[F - 2], v) << "move " << m << ": the line ended early";
        ASSERT_EQ(heard[F - 1], v) << "move " << m << " from " << from;
        ASSERT_EQ(heard[F + n - 1], v) << "move " << m;
    }
}

// A volume set to NaN or infinity for a block, then to a number: the number
// holds from the next block's first frame, with no line from the broken value.
TEST(Playback, FiniteVolumeAfterABrokenOneAppliesAtOnce) {
    for (float bad : {NaN, Inf}) {
        SCOPED_TRACE(bad);
        const int n = 32;
        EngPtr g = make_eng(SR, n);
        g->loop.lp[LP2_MON] = 0;
        Track &tr = loop_of(g.get(), 0, 1000, 0, TrackSt::playing);
        tr.g = 1;
        for (int i = 0; i < 1000; i++) dl(tr, i) = dr(tr, i) = 0.5f;
        step(g.get(), n);
        g->loop.lp[LP2_V1] = bad;
        step(g.get(), n);
        g->loop.lp[LP2_V1] = 1;
        step(g.get(), n);
        int off = 0;
        for (int k = 0; k < n; k++) off += g->L[k] != 0.5f;
        EXPECT_EQ(off, 0) << "frames off the setting; the first is " << g->L[0];
    }
}

TEST(Monitor, GainSwitchAndMeters) {
    struct Case {
        float mon, gin, in;
        float want_out, want_pk;
    } cases[] = {
        {1.0f, 0.5f, 0.8f, 0.4f, 0.4f},
        {0.5f, 0.5f, 0.8f, 0.0f, 0.4f},  // exactly 0.5 is off, the meter still runs
        {0.51f, 2.0f, -0.3f, -0.6f, 0.6f},
        {1.0f, NaN, 0.8f, 0.0f, 0.0f},  // a broken gain neither sounds nor meters
        {1.0f, 1.0f, Inf, 0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mon << " " << c.gin << " " << c.in);
        EngPtr g = make_eng(SR, 64);
        g->loop.lp[LP2_MON] = c.mon;
        g->loop.lp[LP2_INGAIN] = c.gin;
        for (int k = 0; k < 64; k++) g->input.inL[k] = c.in, g->input.inR[k] = c.in * 0.5f;
        step(g.get(), 64);
        EXPECT_EQ(g->L[5], c.want_out);
        EXPECT_EQ(g->R[5], c.want_out * 0.5f);
        EXPECT_FLOAT_EQ(g->loop.in_pk[0], c.want_pk);
        EXPECT_FLOAT_EQ(g->loop.in_pk[1], c.want_pk * 0.5f);
        for (int k = 0; k < 64; k++) g->input.inL[k] = g->input.inR[k] = 0;
        step(g.get(), 64);
        EXPECT_FLOAT_EQ(g->loop.in_pk[0], c.want_pk * 0.85f);
    }
}

TEST(Activity, RecordingPlayingOrRunningInputKeepsTheEngineAwake) {
    EngPtr g = make_eng(SR, 128);
    EXPECT_EQ(step(g.get(), 128), 0);
    g->input.in_started = 1;
    EXPECT_EQ(step(g.get(), 128), 1);
    g->input.in_started = 0;
    g->input.cap_open = 1;
    EXPECT_EQ(step(g.get(), 128), 1);
    g->input.cap_open = 0;
    open_take(g.get(), 4, g->loop.G + 100000, g->loop.G + 100000);  // waiting for its start
    EXPECT_EQ(step(g.get(), 128), 1);
}

TEST(Mic, RequestFollowsTakesAndOverdubsOnlyWhileTheHostAsks) {
    EngPtr g = make_eng(SR, 128);
    g->loop.G = 10000;
    Track &tr = open_take(g.get(), 0, 10000 + 200, 10000 + 200);
    g->input.mic_want = 1;
    step(g.get(), 128);
    EXPECT_EQ(g->input.mic_want.load(), 1) << "left alone while the host has not asked";

    g->input.mic_src = 1;
    g->loop.G = 10000;
    step(g.get(), 128);  // block ends at 10128 < rs
    EXPECT_EQ(g->input.mic_want.load(), 0);
    step(g.get(), 128);  // block end 10256 reaches rs
    EXPECT_EQ(g->input.mic_want.load(), 1);

    tr.fresh = 0;
    tr.st = TrackSt::empty;
    step(g.get(), 128);
    EXPECT_EQ(g->input.mic_want.load(), 0);
    Track &t3 = loop_of(g.get(), 3, 1000, 0, TrackSt::overdubbing);
    t3.dub = 1;
    t3.ds = g->loop.G;
    t3.de = OPEN_END;
    step(g.get(), 128);
    EXPECT_EQ(g->input.mic_want.load(), 1);
}

}  // namespace
