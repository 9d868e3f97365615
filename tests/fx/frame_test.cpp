// The chain as a whole: creation, chunking, ramps, clearing, the master clip
// and the handling of values that are not finite.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "fxt.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

// Every stage on, with values away from the defaults.
Params all_on() {
    Params p;
    p[P_DRIVE] = 0.3f;
    p[P_BITS] = 12;
    p[P_DS] = 3;
    p[P_FTYPE] = 1;
    p[P_CUTOFF] = 3000;
    p[P_RESO] = 0.3f;
    p[P_DTIME] = 0.0123f;  // not a whole number of samples: interpolated reads
    p[P_DFB] = 0.6f;
    p[P_DTONE] = 0.3f;
    p[P_DPING] = 1;
    p[P_DMIX] = 0.4f;
    p[P_VSIZE] = 0.6f;
    p[P_VDAMP] = 0.5f;
    p[P_VMIX] = 0.3f;
    p[P_MASTER] = 0.9f;
    p[P_DRVON] = p[P_FLTON] = p[P_DLYON] = p[P_REVON] = 1;
    return p;
}

TEST(Frame, CreateRefusesRatesBelowOneAndNullIsIgnored) {
    EXPECT_EQ(fx_create(0), nullptr);
    EXPECT_EQ(fx_create(-44100), nullptr);
    fx_destroy(nullptr);
    fx_clear(nullptr);
    float x = 0.5f;
    fx_process(nullptr, &x, &x, 1, Params().data());
    EXPECT_EQ(x, 0.5f);
}

TEST(Frame, ReverbLengthsFollowTheRate) {
    const int comb44[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    const int ap44[4] = {556, 441, 341, 277};
    FxPtr f = make_fx(44100);
    ASSERT_TRUE(f);
    for (int j = 0; j < 8; j++) {
        EXPECT_EQ(f->comb[0][j].len, comb44[j]);
        EXPECT_EQ(f->comb[1][j].len, comb44[j] + 23);
    }
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(f->ap[0][j].len, ap44[j]);
        EXPECT_EQ(f->ap[1][j].len, ap44[j] + 23);
    }
    EXPECT_EQ(f->dcur, -1.0f);
    EXPECT_EQ(f->f_type, -1);
    FxPtr g = make_fx(48000);
    EXPECT_EQ(g->comb[0][0].len, 1214);
    EXPECT_EQ(g->ap[1][3].len, 326);
}

// Rates at which some lengths would truncate to 0: every buffer keeps at
// least one sample and the whole chain runs (the sanitizers watch the bounds).
TEST(Frame, VeryLowRatesKeepEveryBufferAndRun) {
    for (int sr : {1, 20, 100, 1000}) {
        FxPtr f = make_fx(sr);
        ASSERT_TRUE(f) << sr;
        for (int c = 0; c < 2; c++) {
            for (const Comb &k : f->comb[c]) EXPECT_GE(k.len, 1) << sr;
            for (const Allpass &a : f->ap[c]) EXPECT_GE(a.len, 1) << sr;
        }
        Stereo s = noise(5000, 0.5f);
        run(f.get(), s, all_on(), 333);
        for (size_t i = 0; i < s.size(); i++) {
            ASSERT_TRUE(std::isfinite(s.L[i]) && std::isfinite(s.R[i])) << sr << " " << i;
            ASSERT_LE(std::fabs(s.L[i]), 1.0f);
        }
        EXPECT_GT(peak(s.L, 2500), 0.0f);
    }
}

TEST(Frame, NonPositiveLengthChangesNothing) {
    FxPtr f = make_fx(48000);
    Params p = all_on();
    Stereo s = noise(3000, 0.5f);
    run(f.get(), s, p, 1000);
    std::vector<unsigned char> before(sizeof(FX));
    memcpy(before.data(), f.get(), sizeof(FX));
    std::vector<float> line(f->dbuf[0], f->dbuf[0] + DLY_LEN);
    float x[4] = {0.1f, 0.2f, 0.3f, 0.4f}, y[4] = {0.5f, 0.6f, 0.7f, 0.8f};
    for (int n : {0, -1, -1024}) {
        fx_process(f.get(), x, y, n, p.data());
        EXPECT_EQ(memcmp(before.data(), f.get(), sizeof(FX)), 0) << n;
        EXPECT_EQ(x[3], 0.4f);
        EXPECT_EQ(y[0], 0.5f);
    }
    EXPECT_TRUE(std::equal(line.begin(), line.end(), f->dbuf[0]));
}

// The master with the shared soft clip, against its closed form.
TEST(Frame, MasterIsGainThenSoftClip) {
    for (float gain : {1.0f, 2.0f, 0.5f, 0.0f, -1.0f}) {
        FxPtr f = make_fx(48000);
        Params p;
        p[P_MASTER] = gain;
        const int n = 16001;
        Stereo s(n);
        for (int i = 0; i < n; i++) s.L[i] = -4.0f + (float)i / 2000.0f;
        s.R = s.L;
        Stereo in = s;
        fx_process(f.get(), s.L.data(), s.R.data(), n, p.data());
        for (int i = 0; i < n; i++) {
            double y = (double)(in.L[i] * gain), a = std::fabs(y);
            double want = a <= 0.8 ? y : std::copysign(0.8 + 0.2 * std::tanh((a - 0.8) / 0.2), y);
            ASSERT_NEAR(s.L[i], want, 4e-7) << gain << " x=" << in.L[i];
            ASSERT_EQ(s.L[i], s.R[i]);
            if (a <= 0.8) ASSERT_EQ(s.L[i], in.L[i] * gain);  // untouched below the knee
        }
    }
    // The figures a user reads off the curve.
    struct { float x, y, tol; } pts[] = {
        {0.5f, 0.5f, 0}, {0.8f, 0.8f, 0}, {0.9f, 0.892f, 0.001f}, {1.0f, 0.952f, 0.001f},
        {-0.9f, -0.892f, 0.001f}, {2.0f, 0.99999f, 0.00001f},
    };
    FxPtr f = make_fx(48000);
    for (auto c : pts) {
        float l = c.x, r = c.x;
        fx_process(f.get(), &l, &r, 1, Params().data());
        EXPECT_NEAR(l, c.y, c.tol) << c.x;
        EXPECT_LT(l, 1.0f);
    }
}

// Settled stages give the same output whatever the block size: phases,
// glides and tails run on across calls without a seam.
TEST(Frame, BlockSizeDoesNotChangeTheOutput) {
    Params p = all_on();
    Stereo warm = noise(24000, 0.4f, 7);
    Stereo test = noise(6000, 0.4f, 99);
    Params q = p;
    q[P_DTIME] = 0.021f;  // a glide runs through the compared stretch
    FxPtr ref = make_fx(48000);
    Stereo w = warm;
    run(ref.get(), w, p, 128);
    Stereo want = test;
    fx_process(ref.get(), want.L.data(), want.R.data(), (int)want.size(), q.data());
    for (int block : {1, 7, 100, 1024, 2500}) {
        FxPtr f = make_fx(48000);
        Stereo w2 = warm;
        run(f.get(), w2, p, 128);
        Stereo got = test;
        run(f.get(), got, q, block);
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_EQ(got.L[i], want.L[i]) << "block " << block << " frame " << i;
            ASSERT_EQ(got.R[i], want.R[i]) << "block " << block << " frame " << i;
        }
    }
}

// 44100 Hz, 128-frame blocks: the number of blocks after which each switch
// has reached full gain.
TEST(Frame, SwitchRampsReachFullGainInTheirTime) {
    struct Case { const char *name; int sw; float FX::*gain; int blocks; } cases[] = {
        {"drive", P_DRVON, &FX::g_drv, 4},
        {"filter", P_FLTON, &FX::g_flt, 8},  // one block to take over the type, then 7
        {"delay input", P_DLYON, &FX::gin_d, 11},
        {"reverb input", P_REVON, &FX::gin_v, 28},
    };
    for (auto c : cases) {
        FxPtr f = make_fx(44100);
        Params p;
        p[P_FTYPE] = 1;
        p[c.sw] = 1;
        for (int b = 1; b <= c.blocks; b++) {
            silence(f.get(), 128, p, 128);
            if (b < c.blocks) ASSERT_LT(f.get()->*c.gain, 1.0f) << c.name << " block " << b;
        }
        EXPECT_EQ(f.get()->*c.gain, 1.0f) << c.name;
        p[c.sw] = 0;
        for (int b = 1; b <= c.blocks - (c.sw == P_FLTON); b++) silence(f.get(), 128, p, 128);
        EXPECT_EQ(f.get()->*c.gain, 0.0f) << c.name << " off";
    }
}

// The crossfade itself: with a 1-bit reducer a constant 0.3 is processed to 0,
// so the output shows the blend weight of every frame.
TEST(Frame, CrossfadeFollowsTheSCurveFrameByFrame) {
    FxPtr f = make_fx(44100);
    Params p;
    p[P_BITS] = 1;
    p[P_DRVON] = 1;
    const float step = 128.0f / 441.0f;
    Stereo s(128 * 4);
    std::fill(s.L.begin(), s.L.end(), 0.3f);
    s.R = s.L;
    run(f.get(), s, p, 128);
    auto weight = [&](int i) { return 1.0f - s.L[i] / 0.3f; };
    auto sc = [](double g) { return g * g * (3 - 2 * g); };
    EXPECT_NEAR(weight(127), sc(step), 1e-6);
    EXPECT_NEAR(weight(0), sc(step / 128), 1e-6);
    EXPECT_NEAR(weight(64), sc(step * 65 / 128), 1e-6);
    EXPECT_NEAR(weight(128 + 127), sc(2 * step), 1e-6);
    for (int i = 1; i < 3 * 128; i++) ASSERT_GE(weight(i), weight(i - 1)) << i;
    for (int i = 3 * 128 + 127; i < 4 * 128; i++) EXPECT_EQ(s.L[i], 0.0f) << i;
}

// Wet levels move linearly at one unit per 30 ms: 960 frames at 32 kHz, so
// 120-frame blocks step by exactly 1/8.
TEST(Frame, WetLevelsRampAtThirtyMsPerUnit) {
    struct Case { int idx; float FX::*lvl; float to; int blocks; } cases[] = {
        {P_DMIX, &FX::dmix_c, 1.0f, 8}, {P_DMIX, &FX::dmix_c, 0.5f, 4},
        {P_VMIX, &FX::vmix_c, 1.0f, 8}, {P_VMIX, &FX::vmix_c, 0.5f, 4},
    };
    for (auto c : cases) {
        FxPtr f = make_fx(32000);
        Params p;
        p[c.idx] = c.to;
        for (int b = 1; b <= c.blocks; b++) {
            silence(f.get(), 120, p, 120);
            EXPECT_FLOAT_EQ(f.get()->*c.lvl, std::min(c.to, b / 8.0f)) << c.idx << " " << b;
        }
        EXPECT_EQ(f.get()->*c.lvl, c.to);
    }
}

TEST(Frame, ClearSilencesMemoriesAndKeepsSettings) {
    for (bool stay_on : {true, false}) {
        FxPtr f = make_fx(48000);
        Params p = all_on();
        Stereo s = noise(24000, 0.5f);
        run(f.get(), s, p, 256);
        if (!stay_on) p[P_DLYON] = p[P_REVON] = p[P_DRVON] = p[P_FLTON] = 0;
        silence(f.get(), 256, p, 256);  // leaves the stages ringing out when switched off
        const float g_drv = f->g_drv, g_flt = f->g_flt, gin_v = f->gin_v, vmix = f->vmix_c;
        const int flt = f->flt_cur, ds = f->ds_count;
        fx_clear(f.get());
        EXPECT_EQ(f->d_run, 0);
        EXPECT_EQ(f->v_run, 0);
        EXPECT_EQ(f->dcur, -1.0f);
        fx_settle(f.get());  // what the memories read as, written out
        EXPECT_TRUE(all_zero(f->dbuf[0], DLY_LEN) && all_zero(f->dbuf[1], DLY_LEN));
        for (int c = 0; c < 2; c++) {
            for (const Comb &k : f->comb[c]) EXPECT_TRUE(all_zero(k.buf, k.len) && k.store == 0);
            for (const Allpass &a : f->ap[c]) EXPECT_TRUE(all_zero(a.buf, a.len));
            EXPECT_EQ(f->z1[c], 0.0f);
            EXPECT_EQ(f->tone[c], 0.0f);
        }
        EXPECT_EQ(f->g_drv, g_drv);
        EXPECT_EQ(f->g_flt, g_flt);
        EXPECT_EQ(f->gin_v, gin_v);
        EXPECT_EQ(f->vmix_c, vmix);
        EXPECT_EQ(f->flt_cur, flt);
        EXPECT_EQ(f->ds_count, ds);
        Stereo after = silence(f.get(), 48000, p, 128);
        EXPECT_EQ(peak(after.L), 0.0f) << stay_on;
        EXPECT_EQ(peak(after.R), 0.0f) << stay_on;
        EXPECT_EQ(f->d_run, stay_on ? 1 : 0);
        EXPECT_EQ(f->v_run, stay_on ? 1 : 0);
    }
}

// A NaN or infinite entry reads as the engine default of that entry.
TEST(Frame, NonFiniteParameterReadsAsItsDefault) {
    const float bad[] = {NAN, INFINITY, -INFINITY};
    Stereo in = noise(5000, 0.4f, 3);
    for (int i = 0; i < P_COUNT; i++) {
        Params good = all_on();
        good[i] = FX_DEFAULTS[i];
        FxPtr a = make_fx(48000);
        Stereo want = in;
        run(a.get(), want, good, 500);
        for (float b : bad) {
            Params p = all_on();
            p[i] = b;
            FxPtr f = make_fx(48000);
            Stereo got = in;
            run(f.get(), got, p, 500);
            ASSERT_EQ(memcmp(got.L.data(), want.L.data(), 4 * in.size()), 0) << i << " " << b;
            ASSERT_EQ(memcmp(got.R.data(), want.R.data(), 4 * in.size()), 0) << i << " " << b;
        }
    }
}

bool state_finite(FX *f) {
    fx_settle(f);  // stale memory is never read; check what the chain reads
    bool ok = std::isfinite(f->z1[0]) && std::isfinite(f->z1[1]) && std::isfinite(f->z2[0]) &&
              std::isfinite(f->z2[1]) && std::isfinite(f->tone[0]) && std::isfinite(f->tone[1]) &&
              std::isfinite(f->dcur);
    for (int c = 0; c < 2; c++) {
        ok = ok && std::all_of(f->dbuf[c], f->dbuf[c] + DLY_LEN, [](float v) { return std::isfinite(v); });
        for (const Comb &k : f->comb[c])
            ok = ok && std::isfinite(k.store) && std::all_of(k.buf, k.buf + k.len, [](float v) { return std::isfinite(v); });
        for (const Allpass &a : f->ap[c])
            ok = ok && std::all_of(a.buf, a.buf + a.len, [](float v) { return std::isfinite(v); });
    }
    return ok;
}

// Whatever drives a recursive state to infinity or NaN, the chain recovers
// once the cause is gone instead of staying poisoned.
TEST(Frame, RecoversFromNonFiniteState) {
    struct Case { const char *name; float in; int idx; float val; } cases[] = {
        {"infinite input", INFINITY, -1, 0}, {"NaN input", NAN, -1, 0},
        {"huge input", 3e38f, -1, 0},
        {"runaway reverb", 0, P_VSIZE, 40.0f}, {"runaway delay", 0, P_DFB, -60.0f},
        {"runaway filter", 0, P_RESO, -40.0f},
    };
    for (auto c : cases) {
        FxPtr f = make_fx(48000);
        Params p = all_on();
        p[P_DRVON] = 0;  // the saturator would tame the input cases
        p[P_DTIME] = 0.01f;
        Stereo s = noise(48000, 0.4f);
        if (c.idx < 0) {
            for (int i = 4000; i < 4100; i++) s.L[i] = c.in;
        } else {
            p[c.idx] = c.val;
        }
        run(f.get(), s, p, 128);
        Stereo t = noise(96000, 0.4f, 5);
        run(f.get(), t, all_on(), 128);
        for (size_t i = 48000; i < t.size(); i++)
            ASSERT_TRUE(std::isfinite(t.L[i]) && std::isfinite(t.R[i])) << c.name << " " << i;
        EXPECT_GT(peak(t.L, 48000), 0.01f) << c.name;
        EXPECT_TRUE(state_finite(f.get())) << c.name;
        EXPECT_EQ(f->d_run, 1);
        EXPECT_EQ(f->v_run, 1);
    }
}

#if defined(__SSE__) || defined(__x86_64__)
bool has_subnormal(const float *x, size_t n) {
    return std::any_of(x, x + n, [](float v) { return v != 0 && std::fabs(v) < FLT_MIN; });
}

// A tail left to decay never lingers in subnormal numbers, and the caller's
// floating-point mode is given back unchanged.
TEST(Frame, DecayFlushesToZeroAndCallerModeIsRestored) {
    const unsigned mode = _mm_getcsr();
    _mm_setcsr(mode & ~0x8040u);
    FxPtr f = make_fx(8000);
    Params p = all_on();
    p[P_DRVON] = 0;
    p[P_VDAMP] = 0;  // undamped combs would hold a subnormal forever without flushing
    p[P_DFB] = 0.5f;
    float l = 0.9f, r = 0.0f;
    fx_process(f.get(), &l, &r, 1, p.data());
    EXPECT_EQ(_mm_getcsr(), mode & ~0x8040u);
    silence(f.get(), 8000 * 120, p, 800);
    EXPECT_EQ(_mm_getcsr(), mode & ~0x8040u);
    _mm_setcsr(mode);
    for (int c = 0; c < 2; c++) {
        EXPECT_FALSE(has_subnormal(f->dbuf[c], DLY_LEN));
        for (const Comb &k : f->comb[c]) EXPECT_FALSE(has_subnormal(k.buf, k.len) || has_subnormal(&k.store, 1));
        for (const Allpass &a : f->ap[c]) EXPECT_FALSE(has_subnormal(a.buf, a.len));
        EXPECT_FALSE(has_subnormal(&f->z1[c], 1) || has_subnormal(&f->z2[c], 1) || has_subnormal(&f->tone[c], 1));
    }
    EXPECT_EQ(f->v_run, 1);
}
#endif

}  // namespace
