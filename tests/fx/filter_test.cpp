// Filter stage: responses against the analogue prototypes' figures, type
// selection, coefficient updates and the fade-to-dry type handover.
#include <gtest/gtest.h>

#include "fxt.h"

namespace {

Params filter_params(float type, float cutoff, float reso) {
    Params p;
    p[P_FLTON] = 1;
    p[P_FTYPE] = type;
    p[P_CUTOFF] = cutoff;
    p[P_RESO] = reso;
    return p;
}

// Steady-state gain at `hz` (0 = DC) of the settled stage at 48 kHz.
double gain_at(float type, float cutoff, float reso, double hz) {
    const double sr = 48000, a = 0.1;
    FxPtr f = make_fx((int)sr);
    Params p = filter_params(type, cutoff, reso);
    Stereo s = hz == 0 ? Stereo(48000) : sine(48000, (float)a, hz, sr);
    if (hz == 0) std::fill(s.L.begin(), s.L.end(), (float)a), s.R = s.L;
    run(f.get(), s, p, 128);
    // The last 0.5 s hold a whole number of periods for the rates used here.
    double e = 0;
    for (size_t i = 24000; i < s.size(); i++) e += (double)s.L[i] * s.L[i];
    e /= 24000;
    return hz == 0 ? std::sqrt(e) / a : std::sqrt(2 * e) / a;
}

TEST(Filter, ResponsesAtDcAndCutoff) {
    const double q16 = 0.707 * std::exp2(4.5);
    struct Case { const char *name; float type, reso; double hz, gain, tol; } cases[] = {
        {"low-pass DC", 1, 0, 0, 1.0, 1e-4},
        {"low-pass cutoff -3 dB", 1, 0, 1000, 0.7071, 0.001},
        {"low-pass far above", 1, 0, 12000, 0.0, 0.02},
        {"high-pass DC", 2, 0, 0, 0.0, 1e-4},
        {"high-pass cutoff -3 dB", 2, 0, 1000, 0.7071, 0.001},
        {"band-pass peak 0 dB", 3, 0.5f, 1000, 1.0, 0.001},
        {"band-pass DC", 3, 0.5f, 0, 0.0, 1e-4},
        // At full resonance the peak Q is held back by sqrt(0.707 / Q).
        {"resonant low-pass peak", 1, 1, 1000, std::sqrt(0.707 * q16), 0.01},
    };
    for (auto c : cases) EXPECT_NEAR(gain_at(c.type, 1000, c.reso, c.hz), c.gain, c.tol) << c.name;
}

TEST(Filter, TypeIsTruncatedAndUnknownTypesAreBandPass) {
    Stereo in = noise(4096, 0.3f);
    auto out = [&](float type, int *cur = nullptr) {
        FxPtr f = make_fx(48000);
        Stereo s = in;
        run(f.get(), s, filter_params(type, 2000, 0.2f), 256);
        if (cur) *cur = f->flt_cur;
        return s.L;
    };
    EXPECT_EQ(out(1.9f), out(1));
    EXPECT_EQ(out(7), out(3));
    EXPECT_EQ(out(-1), out(3));
    EXPECT_NE(out(3), out(1));
    EXPECT_NE(out(2), out(1));
    int cur = -5;
    EXPECT_EQ(out(0.9f, &cur), in.L);  // type 0: the stage stays off
    EXPECT_EQ(cur, 0);
}

TEST(Filter, CutoffIsClampedToTheAudibleRange) {
    struct Case { int sr; float cut, used; } cases[] = {
        {44100, 10, 20}, {44100, 30000, 19845}, {48000, 1e9f, 21600}, {48000, -3, 20},
    };
    for (auto c : cases) {
        FxPtr f = make_fx(c.sr);
        silence(f.get(), 256, filter_params(1, c.cut, 0), 128);
        EXPECT_EQ(f->f_cut, c.used) << c.cut;
    }
}

TEST(Filter, CoefficientsMoveOnlyBeyondTheThresholds) {
    FxPtr f = make_fx(48000);
    Params p = filter_params(1, 1000, 0.3f);
    silence(f.get(), 512, p, 128);
    const float b0 = f->b0;
    struct Step { float cut, reso; bool moves; } steps[] = {
        {1000.05f, 0.3f, false}, {1000.0f, 0.3005f, false},
        {1000.06f, 0.3f, true}, {1000.0f, 0.3006f, true},
    };
    for (auto s : steps) {
        set_filter(f.get(), 1, 1000, 0.3f);
        p[P_CUTOFF] = s.cut;
        p[P_RESO] = s.reso;
        silence(f.get(), 128, p, 128);
        EXPECT_EQ(f->b0 != b0, s.moves) << s.cut << " " << s.reso;
    }
}

// Type changes never cut the signal: the old type fades to dry, the new one
// takes over at gain 0 with fresh state and fades in.
TEST(Filter, TypeChangeFadesThroughDry) {
    FxPtr f = make_fx(44100);
    Params p = filter_params(1, 800, 0.2f);
    Stereo first(128);
    Stereo fin = noise(128, 0.5f);
    first = fin;
    run(f.get(), first, p, 128);
    EXPECT_EQ(first.L, fin.L);  // first block at gain 0 while the type is taken over
    EXPECT_EQ(f->flt_cur, 1);
    EXPECT_EQ(f->g_flt, 0.0f);
    silence(f.get(), 128 * 7, p, 128);
    ASSERT_EQ(f->g_flt, 1.0f);

    p[P_FTYPE] = 2;
    for (int b = 1; b <= 7; b++) {
        Stereo s = noise(128, 0.5f, b);
        run(f.get(), s, p, 128);
        if (b < 7) EXPECT_EQ(f->flt_cur, 1) << b;
    }
    EXPECT_EQ(f->g_flt, 0.0f);
    EXPECT_EQ(f->flt_cur, 2);
    EXPECT_EQ(f->z1[0], 0.0f);
    EXPECT_EQ(f->f_type, -1);
    silence(f.get(), 128 * 7, p, 128);
    EXPECT_EQ(f->g_flt, 1.0f);
    EXPECT_EQ(f->f_type, 2);

    // Back to the running type before the fade ends: it fades in again.
    p[P_FTYPE] = 1;
    silence(f.get(), 128 * 3, p, 128);
    p[P_FTYPE] = 2;
    for (int b = 0; b < 10; b++) {
        silence(f.get(), 128, p, 128);
        EXPECT_EQ(f->flt_cur, 2);
    }
    EXPECT_EQ(f->g_flt, 1.0f);
}

}  // namespace
