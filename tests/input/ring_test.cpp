// Input ring: producer side, start threshold, skip, underrun, controller and
// the interpolating block reader.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "input/input.h"
#include "util.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Frame i of the test signal: left is a ramp, right its negative, both exact
// in float for the sizes used here.
float sig_l(uint32_t i) { return (float)i; }
float sig_r(uint32_t i) { return -0.5f * (float)i; }

// Pushes frames first .. first + n - 1 of the test signal.
void push_ramp(Eng *g, uint32_t first, int n) {
    std::vector<float> st(2 * (size_t)n);
    for (int k = 0; k < n; k++) {
        st[2 * k] = sig_l(first + k);
        st[2 * k + 1] = sig_r(first + k);
    }
    eng_in_push(g, st.data(), n);
}

void push_dc(Eng *g, int n, float l, float r) {
    std::vector<float> st(2 * (size_t)n);
    for (int k = 0; k < n; k++) {
        st[2 * k] = l;
        st[2 * k + 1] = r;
    }
    eng_in_push(g, st.data(), n);
}

uint32_t fill(Eng *g) { return g->input.rh.load() - g->input.rt_.load(); }

// Marks the input buffers so a test sees whether the reader wrote them.
void scribble(Eng *g) {
    for (int k = 0; k < g->block; k++) g->input.inL[k] = g->input.inR[k] = 7.0f;
}

bool silent(Eng *g) {
    for (int k = 0; k < g->block; k++)
        if (g->input.inL[k] != 0.0f || g->input.inR[k] != 0.0f) return false;
    return true;
}

// Returns the ring and its reader to their state at engine creation, so table
// cases can share one engine (creating one is costly under the sanitizers).
void restart(Eng *g) {
    g->input.rh = 0;
    g->input.rt_ = 0;
    g->input.ring_target = 512;
    g->input.in_under = g->input.in_drop = g->input.in_started = 0;
    g->input.rfrac = g->input.fill_f = g->input.drift_i = g->input.ratio = 0;
    g->input.cap_step = 0;
    g->input.cap_period = 0;
}

// Puts a reader into the running state with a settled fill estimate, as after
// a long steady run at the set point.
void running(Eng *g) {
    g->input.in_started = 1;
    g->input.rfrac = 0;
    g->input.fill_f = g->input.ring_target + g->block;
    g->input.drift_i = 0;
    g->input.ratio = 1;
}

TEST(InputRing, FreshEngineIsSilentWithoutUnderrun) {
    auto g = make_eng(48000, 256);
    for (int b = 0; b < 3; b++) {
        scribble(g.get());
        pull_input(&g->input, 256);
        EXPECT_TRUE(silent(g.get()));
    }
    EXPECT_EQ(g->input.in_under, 0);
    EXPECT_EQ(g->input.in_started, 0);
    EXPECT_EQ(g->input.ring_target, 512);
    EXPECT_EQ(g->input.rt_.load(), 0u);
}

TEST(InputRing, TargetFollowsCapturePeriodAndBlock) {
    struct Case {
        int block, period, target;
    } cases[] = {
        {256, 0, 512},     {1024, 0, 1024},   {256, 100, 256},  {256, 300, 600},
        {1024, 100, 1024}, {1024, 300, 1024}, {128, -50, 512},
    };
    EngPtr engines[] = {make_eng(48000, 128), make_eng(48000, 256), make_eng(48000, 1024)};
    for (const Case &c : cases) {
        Eng *g = engines[c.block == 128 ? 0 : c.block == 256 ? 1 : 2].get();
        restart(g);
        g->input.cap_period = c.period;
        pull_input(&g->input, c.block);
        EXPECT_EQ(g->input.ring_target, c.target) << "block " << c.block << " period " << c.period;
    }
}

TEST(InputRing, AbsurdCapturePeriodKeepsTheReaderWaiting) {
    auto g = make_eng(48000, 256);
    g->input.cap_period = INT_MAX;  // 2 x period and 8 x target must not overflow
    push_ramp(g.get(), 0, 32768);
    scribble(g.get());
    pull_input(&g->input, 256);
    EXPECT_GT(g->input.ring_target, 32768);
    EXPECT_EQ(g->input.in_started, 0);
    EXPECT_TRUE(silent(g.get()));
    EXPECT_EQ(g->input.rt_.load(), 0u);
}

TEST(InputRing, PushStoresWhatFitsAndDropsTheRest) {
    auto g = make_eng(48000, 256);
    push_ramp(g.get(), 0, 40000);
    EXPECT_EQ(g->input.rh.load(), 32768u);
    EXPECT_EQ(g->input.ring[0], sig_l(0));
    EXPECT_EQ(g->input.ring[2 * 32767], sig_l(32767));  // the first frames are kept
    EXPECT_EQ(g->input.ring[2 * 32767 + 1], sig_r(32767));
    push_ramp(g.get(), 0, 1);
    EXPECT_EQ(g->input.rh.load(), 32768u);

    // Once the reader frees room, exactly that much fits again.
    g->input.rt_ = 100;
    push_ramp(g.get(), 50000, 300);
    EXPECT_EQ(g->input.rh.load(), 32868u);
    EXPECT_EQ(g->input.ring[2 * 99], sig_l(50099));
    EXPECT_EQ(g->input.ring[2 * 100], sig_l(100));  // untouched beyond the room
}

TEST(InputRing, HostileCountsLeaveTheRingAlone) {
    auto g = make_eng(48000, 256);
    push_ramp(g.get(), 0, 10);
    float fr[2] = {1, 2};
    for (int n : {0, -1, -40000, INT_MIN}) {
        eng_in_push(g.get(), fr, n);
        EXPECT_EQ(g->input.rh.load(), 10u) << n;
    }
    eng_in_push(g.get(), nullptr, 5);
    EXPECT_EQ(g->input.rh.load(), 10u);
    // A huge count is clipped to the free room before anything is read.
    std::vector<float> big(2 * 32768, 0.25f);
    eng_in_push(g.get(), big.data(), INT_MAX);
    EXPECT_EQ(fill(g.get()), 32768u);
}

TEST(InputRing, StartsAtThresholdAndReadsTheFirstBlockExactly) {
    auto g = make_eng(48000, 256);
    push_ramp(g.get(), 0, 767);
    scribble(g.get());
    pull_input(&g->input, 256);
    EXPECT_TRUE(silent(g.get()));
    EXPECT_EQ(g->input.in_started, 0);
    EXPECT_EQ(g->input.rt_.load(), 0u);

    push_ramp(g.get(), 767, 1);
    pull_input(&g->input, 256);
    EXPECT_EQ(g->input.in_started, 1);
    EXPECT_EQ(g->input.in_under, 0);
    EXPECT_EQ(g->input.ratio, 1.0);  // fill at the set point: no correction yet
    for (int k = 0; k < 256; k++) {
        ASSERT_EQ(g->input.inL[k], sig_l(k)) << k;
        ASSERT_EQ(g->input.inR[k], sig_r(k)) << k;
    }
    EXPECT_EQ(g->input.rt_.load(), 256u);
    EXPECT_EQ(g->input.rfrac, 0.0);
}

TEST(InputRing, ThresholdScalesWithTheProducerStep) {
    // threshold = target + block x step, truncated; steps of 0 or less, and
    // NaN, count as the engine rate.
    struct Case {
        double step;
        uint32_t threshold;
    } cases[] = {
        {0, 768}, {-3, 768}, {kNaN, 768}, {2.0, 1024}, {0.5, 640}, {1.7, 947},
    };
    auto g = make_eng(48000, 256);
    for (const Case &c : cases) {
        restart(g.get());
        g->input.cap_step = c.step;
        push_ramp(g.get(), 0, (int)c.threshold - 1);
        pull_input(&g->input, 256);
        EXPECT_EQ(g->input.in_started, 0) << c.step;
        push_ramp(g.get(), c.threshold - 1, 1);
        pull_input(&g->input, 256);
        EXPECT_EQ(g->input.in_started, 1) << c.step;
        EXPECT_EQ(g->input.in_under, 0) << c.step;
    }
}

TEST(InputRing, InfiniteOrHugeStepNeverStarts) {
    auto g = make_eng(48000, 256);
    for (double step : {kInf, 1e300, std::numeric_limits<double>::max()}) {
        restart(g.get());
        g->input.cap_step = step;
        push_ramp(g.get(), 0, 32768);
        scribble(g.get());
        pull_input(&g->input, 256);
        EXPECT_EQ(g->input.in_started, 0) << step;
        EXPECT_TRUE(silent(g.get())) << step;
    }
}

TEST(InputRing, NonFiniteStepWhileRunningFallsBackSafely) {
    // A step that goes bad mid-run must end in silence or a sane read, never
    // in an out-of-range conversion.
    auto g = make_eng(48000, 256);
    for (double step : {kInf, -kInf, kNaN, 1e300, 1e-300}) {
        restart(g.get());
        push_ramp(g.get(), 0, 2000);
        pull_input(&g->input, 256);
        ASSERT_EQ(g->input.in_started, 1);
        g->input.cap_step = step;
        pull_input(&g->input, 256);
        EXPECT_GE(g->input.ratio, 0.988) << step;
        EXPECT_LE(g->input.ratio, 1.012) << step;
        EXPECT_TRUE(std::isfinite(g->input.rfrac)) << step;
        for (int k = 0; k < 256; k++) ASSERT_TRUE(std::isfinite(g->input.inL[k])) << step;
        EXPECT_LE(fill(g.get()), 2000u - 256u) << step;
    }
}

TEST(InputRing, FarTooFullSkipsToTheSetPoint) {
    auto g = make_eng(48000, 256);
    push_ramp(g.get(), 0, 9000);  // above 8 x 512 + 4096 = 8192
    pull_input(&g->input, 256);
    EXPECT_EQ(g->input.in_drop, 8232);
    EXPECT_EQ(g->input.in_under, 0);
    // The reader resumes at the newest target + block frames, unchanged.
    for (int k = 0; k < 256; k++) ASSERT_EQ(g->input.inL[k], sig_l(8232 + k)) << k;
    EXPECT_EQ(fill(g.get()), 512u);

    // At the guard itself nothing is skipped.
    restart(g.get());
    push_ramp(g.get(), 0, 8192);
    pull_input(&g->input, 256);
    EXPECT_EQ(g->input.in_drop, 0);
}

TEST(InputRing, ReadNeedsTwoFramesBeyondTheBlockEnd) {
    // From the settled state, a fill of 258 gives a step just under 1, so the
    // block ends just under 256 and needs 258 frames; 257 is an underrun.
    struct Case {
        uint32_t fill;
        bool reads;
    } cases[] = {{258, true}, {257, false}};
    auto g = make_eng(48000, 256);
    for (const Case &c : cases) {
        restart(g.get());
        pull_input(&g->input, 256);  // sets the target
        running(g.get());
        push_ramp(g.get(), 0, (int)c.fill);
        scribble(g.get());
        pull_input(&g->input, 256);
        if (c.reads) {
            EXPECT_EQ(g->input.in_under, 0);
            EXPECT_EQ(g->input.in_started, 1);
            EXPECT_EQ(g->input.rt_.load(), 255u);
            EXPECT_EQ(g->input.inL[0], 0.0f);
            EXPECT_NEAR(g->input.inL[255], 255.0f * (float)g->input.ratio, 1e-3);
        } else {
            EXPECT_EQ(g->input.in_under, 1);
            EXPECT_EQ(g->input.in_started, 0);
            EXPECT_TRUE(silent(g.get()));
            EXPECT_EQ(g->input.rt_.load(), 0u);
            // Back to waiting: the next short block is silent but no new underrun.
            pull_input(&g->input, 256);
            EXPECT_EQ(g->input.in_under, 1);
            EXPECT_EQ(g->input.rt_.load(), 0u);
        }
    }
}

TEST(InputRing, CountersWrapAroundTwoToThe32) {
    auto g = make_eng(48000, 256);
    const uint32_t base = 0xFFFFFF80u;  // also 128 frames before the last slot
    g->input.rh = base;
    g->input.rt_ = base;
    std::vector<float> st(2 * 768);
    for (int k = 0; k < 768; k++) {
        st[2 * k] = sig_l(k);
        st[2 * k + 1] = sig_r(k);
    }
    eng_in_push(g.get(), st.data(), 768);  // exactly the threshold: step 1
    EXPECT_EQ(g->input.rh.load(), base + 768u);
    pull_input(&g->input, 256);
    ASSERT_EQ(g->input.in_started, 1);
    for (int k = 0; k < 256; k++) ASSERT_EQ(g->input.inL[k], sig_l(k)) << k;
    EXPECT_EQ(g->input.rt_.load(), base + 256u);
}

// Runs a producer at `rate` times the engine rate (fractional frames carried)
// for `blocks` blocks; calls check(g) after each pull.
template <class F>
void run_producer(Eng *g, double rate, int blocks, int start_fill, F check, bool dc = false) {
    uint32_t next = 0;
    auto push = [&](int n) {
        if (dc) {
            push_dc(g, n, 0.25f, -0.75f);
        } else {
            push_ramp(g, next, n);
        }
        next += (uint32_t)n;
    };
    push(start_fill);
    double acc = 0;
    for (int b = 0; b < blocks; b++) {
        acc += rate * g->block;
        int n = (int)acc;
        acc -= n;
        push(n);
        pull_input(&g->input, g->block);
        check(g);
    }
}

TEST(InputRing, DcPassesExactlyWhileTheControllerTracksDrift) {
    auto g = make_eng(48000, 256);
    run_producer(g.get(), 1.004, 20000, 768, [](Eng *e) {
        for (int k = 0; k < e->block; k++) {
            ASSERT_EQ(e->input.inL[k], 0.25f);
            ASSERT_EQ(e->input.inR[k], -0.75f);
        }
    }, true);
    EXPECT_EQ(g->input.in_under, 0);
    EXPECT_EQ(g->input.in_drop, 0);
    // Locked: the read rate matches the producer and the fill sits near the set point.
    EXPECT_NEAR(g->input.ratio, 1.004, 2e-4);
    EXPECT_NEAR(g->input.fill_f, 768, 64);
}

TEST(InputRing, RampIsInterpolatedAtTheFractionalReadPosition) {
    // A linear signal is reproduced exactly by linear interpolation, so every
    // output must equal the ramp at its read position: the previous position
    // plus one step, continuing across blocks. A producer 0.7 % slow drains
    // the ring a few times before the integral term has caught up; each
    // underrun restarts the reader at the frame where it stopped.
    auto g = make_eng(48000, 128);
    double pos = 0;  // absolute read position of the next output frame
    int read = 0, under = 0;
    run_producer(g.get(), 0.993, 10000, 768, [&](Eng *e) {
        if (e->input.in_under != under) {
            under = e->input.in_under;
            pos = e->input.rt_.load();
            return;
        }
        if (!e->input.in_started) return;
        const double step = e->input.ratio;
        for (int k = 0; k < e->block; k++) {
            const double x = pos + k * step;
            // Allow the float rounding of the result (2 ulp); a frame off is 1.0.
            const double tol = 1e-4 + x * 2.4e-7;
            ASSERT_NEAR(e->input.inL[k], x, tol) << "block pos " << pos << " k " << k;
            ASSERT_NEAR(e->input.inR[k], -0.5 * x, tol);
        }
        pos += e->block * step;
        read++;
    });
    EXPECT_GT(read, 9000);
    EXPECT_EQ(g->input.in_drop, 0);
    // In the end the controller has learnt the producer's rate.
    EXPECT_NEAR(g->input.ratio, 0.993, 3e-4);
}

TEST(InputRing, ControllerStaysWithinItsBounds) {
    // A producer far off the engine rate in either direction drives the
    // integral and the ratio into their clamps, and no further.
    struct Case {
        double rate, drift_start, bound;
    } cases[] = {{1.5, 0.0, 1.012}, {0.98, -0.0119, 0.988}};
    auto g = make_eng(48000, 256);
    for (const Case &c : cases) {
        restart(g.get());
        g->input.drift_i = c.drift_start;
        bool hit = false, hit_i = false;
        run_producer(g.get(), c.rate, 3000, 768, [&](Eng *e) {
            if (!e->input.in_started && e->input.ratio == 0) return;  // not run yet
            ASSERT_GE(e->input.ratio, 0.988);
            ASSERT_LE(e->input.ratio, 1.012);
            ASSERT_GE(e->input.drift_i, -0.012);
            ASSERT_LE(e->input.drift_i, 0.012);
            if (e->input.ratio == c.bound) hit = true;
            if (std::fabs(e->input.drift_i) == 0.012) hit_i = true;
        });
        EXPECT_TRUE(hit) << c.rate;
        EXPECT_TRUE(hit_i) << c.rate;
        if (c.rate > 1) {
            EXPECT_GT(g->input.in_drop, 0);  // the skip guard takes over
            EXPECT_EQ(g->input.in_under, 0);
        } else {
            EXPECT_GT(g->input.in_under, 0);  // the underrun guard takes over
            EXPECT_EQ(g->input.in_drop, 0);
        }
    }
}

TEST(InputRing, NonFiniteSamplesPassWithoutHarm) {
    auto g = make_eng(48000, 256);
    std::vector<float> st(2 * 1000, 0.5f);
    st[2 * 10] = std::numeric_limits<float>::quiet_NaN();
    st[2 * 20 + 1] = std::numeric_limits<float>::infinity();
    eng_in_push(g.get(), st.data(), 1000);
    pull_input(&g->input, 256);
    EXPECT_EQ(g->input.in_started, 1);
    EXPECT_TRUE(std::isnan(g->input.inL[10]));
    EXPECT_EQ(g->input.inL[11], 0.5f);  // the frames beyond are not smeared at step 1
    EXPECT_EQ(g->input.inR[22], 0.5f);
    EXPECT_TRUE(std::isfinite(g->input.ratio));
}

TEST(InputMic, OffClearsTheRequestAndOnLeavesIt) {
    auto g = make_eng();
    g->input.mic_want = 1;
    eng_mic(g.get(), 1);
    EXPECT_EQ(g->input.mic_src.load(), 1);
    EXPECT_EQ(g->input.mic_want.load(), 1);
    eng_mic(g.get(), 0);
    EXPECT_EQ(g->input.mic_src.load(), 0);
    EXPECT_EQ(g->input.mic_want.load(), 0);
}

TEST(InputRing, DirectMicrophoneBlockLeavesTheRingUnread) {
    auto g = make_eng(48000, 256);
    push_ramp(g.get(), 0, 2000);
    g->input.mic_direct = 1;
    for (int k = 0; k < 256; k++) g->input.inL[k] = 3.0f;
    render_blocks(g.get(), 1);
    EXPECT_EQ(g->input.mic_direct.load(), 0);
    EXPECT_EQ(g->input.rt_.load(), 0u);
    render_blocks(g.get(), 1);
    EXPECT_GE(g->input.rt_.load(), 256u);
}

}  // namespace
