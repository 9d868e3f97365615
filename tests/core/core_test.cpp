// Engine record, event ring, render cycle, output stage and status header.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "base/num.h"
#include "util.h"

namespace {

// The keep-alive level: times 32767 it is 1.01, a little more than one step of a signed 16-bit
// sample.
constexpr float D = 1.01f / 32767.0f;

TEST(Create, DefaultsOfANewEngine) {
    EngPtr g = make_eng(48000, 128);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->sr, 48000);
    EXPECT_EQ(g->block, 128);
    EXPECT_EQ(g->voices.max_voices, 8);
    EXPECT_EQ(g->voices.kit_base, 36);
    EXPECT_FLOAT_EQ(g->voices.bend_range, 2.0f);
    EXPECT_EQ(g->voices.nv, 0);
    EXPECT_EQ(g->queue.qh, g->queue.qt);
    EXPECT_EQ(g->idle, 0);
    EXPECT_EQ(g->voices.rng, 22222u);
    // Track length is 60 seconds of frames: 48000 * 60 = 2,880,000.
    EXPECT_EQ(g->loop.maxf, 48000LL * 60);
    EXPECT_EQ(g->input.ring_target, 512);
    for (int i = 0; i < P_COUNT; i++) {
        // Every effect parameter starts at 0 except bits 16, P_DS 1, master 1 and cutoff 18000.
        float want = i == P_BITS ? 16 : i == P_DS ? 1 : i == P_MASTER ? 1 : i == P_CUTOFF ? 18000 : 0;
        EXPECT_EQ(g->fxp[i], want) << "fxp " << i;
    }
    EXPECT_EQ(g->fxp[P_DRVON] + g->fxp[P_FLTON] + g->fxp[P_DLYON] + g->fxp[P_REVON], 0);
    EXPECT_EQ(g->voices.lfop[LP_RATE], 5);
    EXPECT_EQ(g->loop.lp[LP2_SRC], 2);
    EXPECT_EQ(g->loop.lp[LP2_MON], 1);
    EXPECT_EQ(g->loop.lp[LP2_INGAIN], 1);
    EXPECT_EQ(g->loop.lp[LP2_OUTVOL], 1);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(g->loop.lp[LP2_V1 + i], 1);
        ASSERT_NE(g->loop.t[i].d, nullptr);
        ASSERT_NE(g->loop.t[i].ly, nullptr);
        // Each track's d holds 2 * maxf floats; touching the last one checks the whole buffer is
        // addressable and reads as zero.
        EXPECT_EQ(g->loop.t[i].d[2 * g->loop.maxf - 1], 0.0f);
    }
    EXPECT_NE(g->fx, nullptr);
    EXPECT_EQ(tarvo_version(), 5);
}

TEST(Create, RejectsRatesAndBlocksThatCannotWork) {
    const int bad[][2] = {{0, 128}, {-48000, 128}, {48000, 0}, {48000, -1}};
    for (auto &b : bad) EXPECT_EQ(eng_create(b[0], b[1]), nullptr) << b[0] << " " << b[1];
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Reads VmRSS in kB from /proc/self/status, or -1 if the line is missing. std::stol skips the
// spaces after the tag and stops at " kB".
long resident_kb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(Create, TrackMemoryIsNotTouchedAtCreation) {
    long before = resident_kb();
    EngPtr g = make_eng(48000, 128);
    long after = resident_kb();
    // A positive reading shows the status line was found and parsed.
    ASSERT_GT(before, 0);
    // Ten buffers of 23 MB exist; only their bookkeeping may be resident.
    EXPECT_LT(after - before, 16 * 1024) << "resident growth in kB";
}
#endif

#if !defined(_WIN32)
TEST(CreateDeathTest, TrackBuffersHaveGuardPages) {
    // A stray write just outside a track buffer faults at once instead of
    // corrupting a neighbour.
    EngPtr g = make_eng(8000, 64);
    // One float below the start of track 2's buffer.
    volatile float *before = g->loop.t[2].d - 1;
    // Past the end, the guard starts at the next page boundary.
    uintptr_t end = (uintptr_t)(g->loop.t[2].ly + 2 * g->loop.maxf);
    // Rounds the end address up to the next 4096-byte boundary. For example, 0x1004 becomes
    // 0x2000, while an already aligned end stays where it is.
    volatile float *after = (float *)((end + 4095) & ~(uintptr_t)4095);
    // Each EXPECT_DEATH runs its write in a child process, so the fault does not end this test.
    EXPECT_DEATH(*before = 1.0f, "");
    EXPECT_DEATH(*after = 1.0f, "");
}
#endif

TEST(Config, VoiceLimitHasOnlyAnUpperBound) {
    EngPtr g = make_eng();
    // A max_voices of 20 is ignored because it exceeds the upper bound; the kit, base and bend
    // range are still taken.
    eng_config(g.get(), 1, 20, 48, 12);
    EXPECT_EQ(g->voices.kit, 1);
    EXPECT_EQ(g->voices.max_voices, 8);
    EXPECT_EQ(g->voices.kit_base, 48);
    EXPECT_FLOAT_EQ(g->voices.bend_range, 12);
    eng_config(g.get(), 0, -3, 36, 2);
    // Negative counts are stored as given, since there is no lower bound.
    EXPECT_EQ(g->voices.max_voices, -3);
    EXPECT_EQ(g->voices.kit, 0);
}

TEST(Config, SetFxReplacesTheWholeVector) {
    EngPtr g = make_eng();
    float p[P_COUNT];
    for (int i = 0; i < P_COUNT; i++) p[i] = 0.5f + i;
    eng_set_fx(g.get(), p);
    for (int i = 0; i < P_COUNT; i++) EXPECT_EQ(g->fxp[i], p[i]);
}

TEST(Queue, HoldsAtMost511AndKeepsOrder) {
    EngPtr g = make_eng();
    // qh == qt means empty, so a full ring always leaves one slot free.
    for (int i = 0; i < 511; i++) eng_cc(g.get(), 200 + i, i);  // unknown controllers do nothing
    eng_cc(g.get(), 9999, 9999);                               // the 512th is dropped
    // Adding QN before the modulo keeps the count right even after the tail has wrapped past the
    // head.
    ASSERT_EQ((g->queue.qt - g->queue.qh + QN) % QN, 511);
    for (int i = 0; i < 511; i++) {
        const EEv &e = g->queue.q[(g->queue.qh + i) % QN];
        EXPECT_EQ(e.kind, EV_CC);
        EXPECT_EQ(e.a, 200 + i);
        EXPECT_EQ(e.b, i);
    }
    // A single render drains every queued event.
    render_blocks(g.get(), 1);
    EXPECT_EQ(g->queue.qh, g->queue.qt);
    // Drained: room for events again, and the dropped one never surfaces.
    eng_cc(g.get(), 7, 7);
    EXPECT_EQ((g->queue.qt - g->queue.qh + QN) % QN, 1);
}

TEST(Queue, PostingCallsCarryTheirArguments) {
    EngPtr g = make_eng();
    eng_note_on(g.get(), 60, 100);
    eng_note_off(g.get(), 60);
    eng_cc(g.get(), 64, 127);
    eng_bend(g.get(), 16383);
    eng_all_off(g.get());
    eng_loop(g.get(), LC_STOP, 3);
    // Each posting call puts its arguments in a and b; an argument the call does not have is left
    // 0.
    const EEv want[] = {{EV_ON, 60, 100}, {EV_OFF, 60, 0}, {EV_CC, 64, 127},
                        {EV_BEND, 16383, 0}, {EV_ALLOFF, 0, 0}, {EV_LOOP, LC_STOP, 3}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(g->queue.q[i].kind, want[i].kind);
        EXPECT_EQ(g->queue.q[i].a, want[i].a);
        EXPECT_EQ(g->queue.q[i].b, want[i].b);
    }
}

// The idle threshold here is 0.5 s * 48000 / 128 = 187.5 blocks, so block 188 is the first to go
// idle.
TEST(Render, FreshEngineGoesIdleAfterHalfASecondThenSendsKeepAlive) {
    const int sr = 48000, n = 128;
    EngPtr g = make_eng(sr, n);
    std::vector<float> out(2 * n);
    // 0.5 s is 187.5 blocks: block 188 is the first with more quiet than the tail.
    for (int b = 1; b <= 187; b++) {
        eng_render(g.get(), out.data());
        for (float x : out) ASSERT_EQ(x, 0.0f) << "block " << b;
        ASSERT_EQ(g->idle, 0);
    }
    // loop.G counts rendered frames, and it keeps counting while the engine is idle.
    EXPECT_EQ(g->loop.G, 187LL * n);
    eng_render(g.get(), out.data());
    EXPECT_EQ(g->idle, 1);
    EXPECT_EQ(g->loop.G, 188LL * n);
    // While idle, the output alternates +D and -D frame by frame, identically on both channels.
    for (int i = 0; i < n; i++) {
        float want = (i % 2 == 0) ? D : -D;
        ASSERT_EQ(out[2 * i], want) << i;
        ASSERT_EQ(out[2 * i + 1], want) << i;
    }
    EXPECT_FLOAT_EQ(D * 32767.0f, 1.01f);
    eng_render(g.get(), out.data());
    // With an even block length each block ends on -D, so starting every block at +D keeps the
    // alternation unbroken.
    EXPECT_EQ(out[0], D);  // every idle block starts at +D
}

TEST(Render, TailTimeFollowsDelayAndReverbMix) {
    struct Case { float dmix, dtime, vmix, seconds; } cases[] = {
        {0, 0, 0, 0.5f}, {0.3f, 0.5f, 0, 0.75f}, {0.3f, 0.5f, 0.2f, 3.75f}, {0, 0, 0.2f, 3.0f},
        {0.3f, 0.1f, 0, 0.5f},
    };
    // At 8000 Hz with 80-frame blocks there are 100 blocks per second. For example, 3.75 s means
    // the engine must stay awake through 375 blocks and go idle in the 376th.
    const int sr = 8000, n = 80;  // 100 blocks a second
    for (auto c : cases) {
        EngPtr g = make_eng(sr, n);
        float p[P_COUNT];
        std::copy(g->fxp, g->fxp + P_COUNT, p);
        p[P_DMIX] = c.dmix;
        p[P_DTIME] = c.dtime;
        p[P_VMIX] = c.vmix;
        eng_set_fx(g.get(), p);
        int blocks = (int)std::lround(c.seconds * 100);
        render_blocks(g.get(), blocks);
        EXPECT_EQ(g->idle, 0) << c.seconds;
        render_blocks(g.get(), 1);
        EXPECT_EQ(g->idle, 1) << c.seconds;
    }
}

TEST(Render, MetronomeKeepsTheEngineAwake) {
    EngPtr g = make_eng(8000, 80);
    float lp[LP2_COUNT];
    std::copy(g->loop.lp, g->loop.lp + LP2_COUNT, lp);
    lp[LP2_MET] = 1;
    eng_loop_params(g.get(), lp);
    // 500 blocks is 5 s, far past the 0.5 s idle time, so only the metronome can explain the
    // engine staying awake.
    render_blocks(g.get(), 500);
    EXPECT_EQ(g->idle, 0);
    EXPECT_EQ(g->quiet_blocks, 0);
}

TEST(Render, WakesInTheFirstActiveBlockAndClearsPeaksWhileIdle) {
    EngPtr g = make_eng(8000, 80);
    // 60 blocks is 0.6 s, past the 0.5 s quiet time, so the engine is idle by now.
    render_blocks(g.get(), 60);
    ASSERT_EQ(g->idle, 1);
    g->peak[0] = 0.7f;  // a stale figure must not survive an idle block
    render_blocks(g.get(), 1);
    EXPECT_EQ(g->peak[0], 0.0f);
    // Written directly, bypassing the event queue; the next render sees it.
    g->loop.lp[LP2_MET] = 1;
    render_blocks(g.get(), 1);
    EXPECT_EQ(g->idle, 0);
    EXPECT_EQ(g->quiet_blocks, 0);
}

TEST(Render, QuietCountSaturatesInsteadOfWrapping) {
    EngPtr g = make_eng(8000, 80);
    // Three more quiet blocks would pass INT32_MAX; the count must stop there while the engine
    // stays idle.
    g->quiet_blocks = INT32_MAX - 1;
    render_blocks(g.get(), 3);
    EXPECT_EQ(g->quiet_blocks, INT32_MAX);
    EXPECT_EQ(g->idle, 1);
}

TEST(Render, MicDirectBlockSkipsTheInputPull) {
    EngPtr g = make_eng(8000, 16);
    g->input.inL[3] = 0.25f;
    g->input.inR[3] = -0.25f;
    g->input.mic_direct = 1;
    // render is called bare here, with g->lock taken by hand around it.
    elock_lock(&g->lock);
    render(g.get());
    elock_unlock(&g->lock);
    // One render consumes the flag, and the planted input samples survive, showing the input pull
    // was skipped.
    EXPECT_EQ(g->input.mic_direct.load(), 0);
    EXPECT_EQ(g->input.inL[3], 0.25f);
    EXPECT_EQ(g->input.inR[3], -0.25f);
}

TEST(OutputStage, SoftClipMatchesItsClosedForm) {
    EngPtr g = make_eng(8000, 64);
    for (int k = 0; k < 2000; k++) {
        // Sweeps x from -4 to 4 in 2000 steps. out_stage runs on each full 64-frame block and on
        // the final partial one: k = 1999 leaves 16 frames.
        float x = -4.0f + 8.0f * (float)k / 1999.0f;
        g->L[k % 64] = x;
        g->R[k % 64] = -x;
        if (k % 64 == 63 || k == 1999) out_stage(g.get(), 64);
        if (k % 64 != 63 && k != 1999) continue;
        for (int i = 0; i <= k % 64; i++) {
            float xi = -4.0f + 8.0f * (float)(k - k % 64 + i) / 1999.0f;
            double a = std::fabs((double)xi);
            // The curve is linear up to 0.8, then 0.8 + 0.2 * tanh((|x| - 0.8) / 0.2), which never
            // reaches 1. For example, x = 2 gives tanh(6).
            double want = a <= 0.8 ? xi : std::copysign(0.8 + 0.2 * std::tanh((a - 0.8) / 0.2), xi);
            ASSERT_NEAR(g->L[i], want, 2e-7) << xi;
            ASSERT_NEAR(g->R[i], -want, 2e-7) << xi;
            ASSERT_LE(std::fabs(g->L[i]), 1.0f);
        }
    }
}

TEST(OutputStage, VolumeKneeAndNonFiniteSamples) {
    EngPtr g = make_eng(8000, 8);
    // The inputs cover over-range, knee-edge and non-finite samples; NaN and both infinities must
    // come out as 0.
    const float in[8] = {2.0f, 0.5f, -0.8f, NAN, INFINITY, -INFINITY, 0.8f, 0.0f};
    for (int i = 0; i < 8; i++) g->L[i] = g->R[i] = in[i];
    g->loop.lp[LP2_OUTVOL] = 1;
    out_stage(g.get(), 8);
    EXPECT_FLOAT_EQ(g->L[0], 0.8f + 0.2f * std::tanh(6.0f));
    EXPECT_LT(g->L[0], 1.0f);
    EXPECT_EQ(g->L[1], 0.5f);
    EXPECT_EQ(g->L[2], -0.8f);
    EXPECT_EQ(g->L[3], 0.0f);
    EXPECT_EQ(g->L[4], 0.0f);
    EXPECT_EQ(g->L[5], 0.0f);
    EXPECT_EQ(g->L[6], 0.8f);
    // The peak records the loudest output sample of the block.
    EXPECT_FLOAT_EQ(g->peak[0], 0.8f + 0.2f * std::tanh(6.0f));

    // A new volume glides there in a straight line over 10 ms (80 frames at
    // 8 kHz), then holds.
    g->loop.lp[LP2_OUTVOL] = 0.5f;
    // Starting the peak at 1.0 makes the decay visible, because every later block is quieter.
    g->peak[0] = 1.0f;
    for (int b = 0; b < 11; b++) {
        for (int i = 0; i < 8; i++) g->L[i] = g->R[i] = 0.4f;
        out_stage(g.get(), 8);
        for (int i = 0; i < 8; i++) {
            // The gain falls linearly from 1 to 0.5 over 80 frames as 1 - 0.5 * f / 80. For
            // example, f = 40 gives 0.75, so 0.4 * 0.75 = 0.3.
            int f = 8 * b + i + 1;  // frames into the line
            EXPECT_FLOAT_EQ(g->L[i], f < 80 ? 0.4f * (1.0f - 0.5f * (float)f / 80.0f) : 0.2f) << f;
        }
    }
    EXPECT_EQ(g->L[7], 0.2f);
    // Each block's loudest sample stays below the decayed figure, so all 11 blocks only multiply
    // the peak by 0.9.
    EXPECT_FLOAT_EQ(g->peak[0], std::pow(0.9f, 11.0f));  // decays by 0.9 when the block is quieter
}

TEST(Status, HeaderAndCapacity) {
    EngPtr g = make_eng(8000, 80);
    std::vector<float> o(32, -1.0f);
    // Capacity 11 cannot hold the 12-float header, so the call returns 0 and writes nothing.
    EXPECT_EQ(eng_status(g.get(), o.data(), 11), 0);
    EXPECT_EQ(o[0], -1.0f);  // too small: nothing written
    // 60 blocks at 100 per second is past the quiet time, which is why o[4] reads idle.
    render_blocks(g.get(), 60);
    g->load = 0.25f;
    g->underruns = 3;
    g->blocks = 77;
    ASSERT_EQ(eng_status(g.get(), o.data(), 32), 12);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[3], 0.25f);
    EXPECT_EQ(o[4], 1.0f);  // idle
    EXPECT_EQ(o[5], 3.0f);
    EXPECT_EQ(o[9], 77.0f);
    EXPECT_EQ(o[10], 0.0f);
    EXPECT_EQ(o[11], 0.0f);
    EXPECT_EQ(o[12], -1.0f);  // no voice pairs without voice records
}

TEST(Status, VoicePairsComeWholeWithinCapacity) {
    EngPtr g = make_eng(8000, 80);
    g->voices.nv = 3;
    for (int k = 0; k < 3; k++) g->voices.v[k].slot = k + 1;
    std::vector<float> o(20, -1.0f);
    // Capacity 13 leaves room for only half a pair, so no pair is written. Capacity 16 fits two
    // pairs, and 100 fits all three: 12 + 2 * 3 = 18.
    EXPECT_EQ(eng_status(g.get(), o.data(), 13), 12);
    EXPECT_EQ(o[12], -1.0f);
    EXPECT_EQ(eng_status(g.get(), o.data(), 16), 16);
    // The first float of each voice pair is that voice's slot.
    EXPECT_EQ(o[12], 1.0f);
    EXPECT_EQ(o[14], 2.0f);
    EXPECT_EQ(o[16], -1.0f);
    EXPECT_EQ(eng_status(g.get(), o.data(), 100), 18);
}

TEST(Num, SaturatingConversions) {
    // sat_i and sat_ll truncate toward zero, map NaN to 0 and clamp at the type's limits.
    // sat_round rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    EXPECT_EQ(sat_i(NAN), 0);
    EXPECT_EQ(sat_i(INFINITY), INT32_MAX);
    EXPECT_EQ(sat_i(-INFINITY), INT32_MIN);
    EXPECT_EQ(sat_i(3e9), INT32_MAX);
    EXPECT_EQ(sat_i(-2.9), -2);
    EXPECT_EQ(sat_i(2.9), 2);
    EXPECT_EQ(sat_ll(NAN), 0);
    EXPECT_EQ(sat_ll(1e30), INT64_MAX);
    EXPECT_EQ(sat_ll(-1e30), INT64_MIN);
    EXPECT_EQ(sat_ll(-7.5), -7);
    EXPECT_EQ(sat_round(2.5), 3);
    EXPECT_EQ(sat_round(-2.5), -3);
    EXPECT_EQ(sat_round(95999.5), 96000);
}

}  // namespace
