// Drive stage: saturator, bit reducer and downsampler on known inputs.
#include <gtest/gtest.h>

#include "fx/vtanh.h"
#include "fxt.h"

namespace {

std::vector<float> drive(FX *f, Params p, std::vector<float> x) {
    std::vector<float> r = x;
    drive_block(f, x.data(), r.data(), (int)x.size(), p.data());
    EXPECT_EQ(x, r);  // both channels alike
    return x;
}

TEST(Drive, BitReducerRoundsToTheGrid) {
    FxPtr f = make_fx(48000);
    struct Case { float bits; std::vector<float> in, out; } cases[] = {
        {1, {0.4f, 0.5f, -0.5f, 1.2f, -0.4f}, {0, 1, -1, 1, 0}},
        {1.9f, {0.4f, 0.5f}, {0, 1}},
        {8, {0.25f, 1.0f / 256, -1.0f / 256, 0.1f}, {0.25f, 1.0f / 128, -1.0f / 128, 13.0f / 128}},
        {15.9f, {0.1f, -0.3f}, {1638.0f / 16384, -4915.0f / 16384}},
        {16, {0.1f, 0.123456f}, {0.1f, 0.123456f}},
        {0, {0.1f, 0.123456f}, {0.1f, 0.123456f}},
        {-3, {0.1f}, {0.1f}},
        {1e30f, {0.1f}, {0.1f}},
    };
    for (auto &c : cases) {
        Params p;
        p[P_BITS] = c.bits;
        EXPECT_EQ(drive(f.get(), p, c.in), c.out) << c.bits;
    }
}

TEST(Drive, DownsamplerHoldsAndCarriesItsPhase) {
    Params p;
    p[P_DS] = 3;
    FxPtr f = make_fx(48000);
    EXPECT_EQ(drive(f.get(), p, {1, 2, 3, 4, 5, 6, 7}), (std::vector<float>{1, 1, 1, 4, 4, 4, 7}));
    EXPECT_EQ(f->ds_count, 1);
    // The phase runs on into the next call: 7 was captured, two repeats follow.
    EXPECT_EQ(drive(f.get(), p, {8, 9, 10, 11}), (std::vector<float>{7, 7, 10, 10}));

    // Blocks of 100: frame 99 is captured, the next block starts with it.
    FxPtr g = make_fx(48000);
    std::vector<float> a(100), b(100);
    for (int i = 0; i < 100; i++) a[i] = (float)i, b[i] = 100.0f + (float)i;
    a = drive(g.get(), p, a);
    EXPECT_EQ(a[99], 99.0f);
    b = drive(g.get(), p, b);
    EXPECT_EQ(b[0], 99.0f);
    EXPECT_EQ(b[1], 99.0f);
    EXPECT_EQ(b[2], 102.0f);

    // A smaller factor below a phase left by a larger one: the hold is output
    // once more, then the phase wraps.
    f->ds_count = 5;
    f->ds_hold[0] = f->ds_hold[1] = -1;
    p[P_DS] = 2;
    EXPECT_EQ(drive(f.get(), p, {1, 2, 3, 4}), (std::vector<float>{-1, 2, 2, 4}));

    // Factors below 2 leave samples and phase alone.
    for (float k : {1.9f, 1.0f, 0.0f, -5.0f, 3e9f * -1}) {
        p[P_DS] = k;
        f->ds_count = 1;
        EXPECT_EQ(drive(f.get(), p, {1, 2, 3}), (std::vector<float>{1, 2, 3})) << k;
        EXPECT_EQ(f->ds_count, 1);
    }
}

TEST(Drive, SaturatorAboveTheThresholdOnly) {
    FxPtr f = make_fx(48000);
    std::vector<float> x = {-0.9f, -0.2f, 0.001f, 0.3f, 0.7f};
    Params p;
    p[P_DRIVE] = 0.001f;
    EXPECT_EQ(drive(f.get(), p, x), x);
    for (float dr : {0.0011f, 0.5f, 1.0f}) {
        p[P_DRIVE] = dr;
        std::vector<float> y = drive(f.get(), p, x);
        double g = 30.0 * dr * dr + 1, comp = 0.6 / g + 0.4;
        for (size_t i = 0; i < x.size(); i++) EXPECT_NEAR(y[i], std::tanh(x[i] * g) * comp, 1e-6) << dr;
        EXPECT_NE(y, x) << dr;
    }
    // Small-signal gain 0.6 + 0.4 g: 4 at 0.5, 13 at 1; the level stays below comp.
    p[P_DRIVE] = 0.5f;
    EXPECT_NEAR(drive(f.get(), p, {1e-5f})[0], 4e-5f, 1e-9);
    EXPECT_LT(drive(f.get(), p, {1000.0f})[0], 0.48f);
    p[P_DRIVE] = 1;
    EXPECT_NEAR(drive(f.get(), p, {1e-5f})[0], 13e-5f, 1e-8);
}

// Drive on with nothing to do passes the signal; switching off returns to dry.
TEST(Drive, StageOnWithNeutralSettingsIsTransparent) {
    FxPtr f = make_fx(48000);
    Params p;
    p[P_DRVON] = 1;
    Stereo s = noise(4800, 0.7f);
    Stereo in = s;
    run(f.get(), s, p, 128);
    EXPECT_EQ(s.L, in.L);
    EXPECT_EQ(s.R, in.R);
    p[P_DRIVE] = 1;
    Stereo t = noise(4800, 0.1f);
    Stereo tin = t;
    run(f.get(), t, p, 128);
    EXPECT_NE(t.L, tin.L);
    p[P_DRVON] = 0;
    run(f.get(), t = tin, p, 480);  // 10 ms crossfade, then dry
    EXPECT_NE(t.L[0], tin.L[0]);
    for (size_t i = 480; i < t.size(); i++) ASSERT_EQ(t.L[i], tin.L[i]) << i;
    EXPECT_EQ(f->g_drv, 0.0f);
}

// The stage four samples at a time, shaping only the frames the downsampler
// keeps, against the three processes run frame by frame in their plain form
// with the same tanh: the same bits, for every phase a previous factor can
// leave and lengths that do and do not fill whole groups of four.
TEST(Drive, FastPathMatchesThePlainProcesses) {
    struct Case { float drive, bits, ds; } cases[] = {
        {0.5f, 10, 2}, {1.0f, 16, 1}, {0.0f, 3, 3}, {0.3f, 1, 5}, {0.7f, 15, 1},
        {0.2f, 0, 4}, {0.9f, 8, 7}, {0.0f, 16, 2}, {0.4f, 6, 600}, {0.6f, 12, 3e9f},
    };
    uint32_t seed = 5;
    for (auto c : cases) {
        Params p;
        p[P_DRIVE] = c.drive;
        p[P_BITS] = c.bits;
        p[P_DS] = c.ds;
        FxPtr f = make_fx(48000);
        int cnt = 0;
        float hold[2] = {0, 0};
        for (int n : {1, 2, 3, 4, 5, 7, 64, 127, 1000, 1024}) {
            Stereo s = noise((size_t)n, 1.5f, seed++);
            s.L[0] = -0.3f / 1024;  // rounds to -0
            Stereo want = s;
            // Phases left by a larger factor, as a lowered setting leaves them.
            if (n == 7) f->ds_count = cnt = 9;
            for (int i = 0; i < n; i++) {
                for (float *x : {&want.L[i], &want.R[i]}) {
                    if (c.drive > 0.001f) {
                        const float g = c.drive * 30.0f * c.drive + 1.0f;
                        *x = vt::tanh1(*x * g) * (0.6f / g + 0.4f);
                    }
                    const int b = (int)c.bits;
                    if (b >= 1 && b <= 15) *x = roundf(*x * (float)(1 << (b - 1))) / (float)(1 << (b - 1));
                }
                if (sat_i(c.ds) > 1) {
                    if (cnt == 0) hold[0] = want.L[i], hold[1] = want.R[i];
                    want.L[i] = hold[0];
                    want.R[i] = hold[1];
                    if (++cnt >= sat_i(c.ds)) cnt = 0;
                }
            }
            drive_block(f.get(), s.L.data(), s.R.data(), n, p.data());
            ASSERT_EQ(memcmp(s.L.data(), want.L.data(), 4 * (size_t)n), 0) << c.drive << " " << c.bits << " " << c.ds << " n " << n;
            ASSERT_EQ(memcmp(s.R.data(), want.R.data(), 4 * (size_t)n), 0) << c.drive << " " << c.bits << " " << c.ds << " n " << n;
            if (sat_i(c.ds) > 1) ASSERT_EQ(f->ds_count, cnt);
        }
    }
}

}  // namespace
