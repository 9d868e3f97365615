// Ping-pong delay: impulse responses, time limits, glide and the tail's end.
#include <gtest/gtest.h>

#include <map>

#include "fxt.h"

namespace {

Params delay_params(float time, float fb, bool ping) {
    Params p;
    p[P_DLYON] = 1;
    p[P_DTIME] = time;
    p[P_DFB] = fb;
    p[P_DTONE] = 1;  // unfiltered repeats
    p[P_DMIX] = 1;
    p[P_DPING] = ping ? 1.0f : 0.0f;
    return p;
}

// Settled stage (input and wet level at full), then a 0.5 impulse on the left.
Stereo impulse_response(int sr, const Params &p, size_t frames) {
    FxPtr f = make_fx(sr);
    silence(f.get(), (size_t)sr / 10, p, 128);
    Stereo s(frames);
    s.L[0] = 0.5f;
    run(f.get(), s, p, 128);
    return s;
}

TEST(Delay, ImpulseResponses) {
    const int T = 600;  // 12.5 ms at 48 kHz, a whole number of samples
    // Echo k comes k delay times after the input at fb^(k-1) of the first
    // one; ping-pong starts at half height (mono sum) and alternates sides.
    struct Case { const char *name; float fb, fb_used; bool ping; } cases[] = {
        {"ping-pong", 0.5f, 0.5f, true}, {"two lines", 0.5f, 0.5f, false},
        {"inverted repeats", -0.5f, -0.5f, false}, {"feedback limited to 0.95", 1.2f, 0.95f, false},
    };
    for (auto &c : cases) {
        Stereo s = impulse_response(48000, delay_params(0.0125f, c.fb, c.ping), 7 * T - 1);
        std::map<int, float> L, R;
        float h = c.ping ? 0.25f : 0.5f;
        for (int k = 1; k <= 6; k++, h *= c.fb_used) (c.ping && k % 2 == 0 ? R : L)[k * T] = h;
        EXPECT_EQ(s.L[0], 0.5f);
        for (size_t i = 1; i < s.size(); i++) {
            float wl = L.count((int)i) ? L[(int)i] : 0.0f;
            float wr = R.count((int)i) ? R[(int)i] : 0.0f;
            ASSERT_FLOAT_EQ(s.L[i], wl) << c.name << " left " << i;
            ASSERT_FLOAT_EQ(s.R[i], wr) << c.name << " right " << i;
        }
    }
}

TEST(Delay, TimeIsClampedToTheLine) {
    struct Case { float time; int samples; } cases[] = {{0, 16}, {-2, 16}, {0.0125f, 600}, {10, 262140}};
    for (auto c : cases) {
        Stereo s = impulse_response(48000, delay_params(c.time, 0, false), (size_t)c.samples + 10);
        size_t first = 1;
        while (first < s.size() && s.L[first] == 0) first++;
        EXPECT_EQ(first, (size_t)c.samples) << c.time;
    }
}

// A new time is approached through the one-pole glide, not jumped to.
TEST(Delay, TimeChangeGlides) {
    FxPtr f = make_fx(48000);
    Params p = delay_params(0.5f, 0.3f, false);
    Stereo s = noise(24000, 0.2f);
    run(f.get(), s, p, 128);
    ASSERT_EQ(f->dcur, 24000.0f);  // the first start jumps straight to the time
    p[P_DTIME] = 0.25f;
    int done = 0;
    for (int k : {4800, 14400, 24000}) {
        silence(f.get(), (size_t)(k - done), p, 128);
        done = k;
        double want = 12000 + 12000 * std::pow(1 - 0.0004, k);
        EXPECT_NEAR(f->dcur, want, 6.0) << k;
    }
    EXPECT_NEAR(f->dcur, 12000, 2.0);
}

// Switched off with no feedback: it stops once its output has been silent for
// the delay time plus 0.3 s, empties its lines and forgets its time.
TEST(Delay, TailStopsAfterSilence) {
    const int sr = 16000, blk = 160;  // 10 ms blocks
    FxPtr f = make_fx(sr);
    Params p = delay_params(0.1f, 0, false);
    Stereo s = noise(8000, 0.5f);
    run(f.get(), s, p, blk);
    p[P_DLYON] = 0;
    int last_loud = -1, stopped = -1;
    for (int b = 0; b < 200 && stopped < 0; b++) {
        Stereo o = silence(f.get(), blk, p, blk);
        if (std::max(peak(o.L), peak(o.R)) >= 3.2e-5f) last_loud = b;
        if (!f->d_run) stopped = b;
    }
    ASSERT_GE(last_loud, 8);  // the echoes of the fading input
    ASSERT_GT(stopped, 0);
    EXPECT_GE(stopped - last_loud, 40);
    EXPECT_LE(stopped - last_loud, 41);
    EXPECT_EQ(f->dcur, -1.0f);
    fx_settle(f.get());  // what the lines read as, written out
    EXPECT_TRUE(all_zero(f->dbuf[0], DLY_LEN) && all_zero(f->dbuf[1], DLY_LEN));
    EXPECT_EQ(f->tone[0], 0.0f);
}

// With heavy feedback the tail is cut 21 s after switch-off, fading over the
// last second.
TEST(Delay, LongTailIsCutAfterTwentyOneSeconds) {
    const int sr = 8000, blk = 80;  // 10 ms blocks
    FxPtr f = make_fx(sr);
    Params p = delay_params(0.5f, 0.95f, false);
    Stereo s = noise(8000, 0.5f);
    run(f.get(), s, p, blk);
    p[P_DLYON] = 0;
    float pk_19 = 0, pk_end = 0;
    int stopped = -1;
    for (int b = 1; b <= 2200 && stopped < 0; b++) {
        Stereo o = silence(f.get(), blk, p, blk);
        if (b > 1900 && b <= 2000) pk_19 = std::max(pk_19, peak(o.L));
        if (b > 2096 && b <= 2099) pk_end = std::max(pk_end, peak(o.L));
        if (!f->d_run) stopped = b;
    }
    EXPECT_GT(pk_19, 0.01f);             // clearly audible until 20 s
    EXPECT_LT(pk_end, 0.1f * pk_19);     // faded in the last second
    EXPECT_GE(stopped, 2099);
    EXPECT_LE(stopped, 2101);
}

TEST(Delay, SwitchingOnDuringTheTailKeepsTheEchoes) {
    const int sr = 8000, blk = 80;
    FxPtr f = make_fx(sr);
    Params p = delay_params(0.2f, 0.8f, true);
    Stereo s = noise(4000, 0.5f);
    run(f.get(), s, p, blk);
    p[P_DLYON] = 0;
    silence(f.get(), 8000, p, blk);
    EXPECT_GT(f->d_off, 0.9f);
    p[P_DLYON] = 1;
    Stereo o = silence(f.get(), 1600, p, blk);
    EXPECT_EQ(f->d_off, 0.0f);
    EXPECT_EQ(f->d_quiet, 0.0f);
    EXPECT_EQ(f->d_run, 1);
    EXPECT_GT(peak(o.L), 0.01f);
    EXPECT_GT(peak(o.R), 0.01f);
}

}  // namespace
