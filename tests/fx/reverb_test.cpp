// Reverb: first reflections, stereo spread, tails and the fast comb path.
#include <gtest/gtest.h>

#include "fxt.h"

namespace {

Params reverb_params(float size, float damp, float mix) {
    Params p;
    p[P_REVON] = 1;
    p[P_VSIZE] = size;
    p[P_VDAMP] = damp;
    p[P_VMIX] = mix;
    return p;
}

// An impulse on the left feeds both networks; each channel's first output is
// its shortest comb's length later, at input scale 0.015 times the wet gain.
TEST(Reverb, FirstReflectionsOnBothSidesFromALeftInput) {
    for (int sr : {44100, 48000}) {
        FxPtr f = make_fx(sr);
        Params p = reverb_params(0.5f, 0.3f, 0.2f);
        silence(f.get(), (size_t)sr / 5, p, 128);
        Stereo s(sr);
        s.L[0] = 0.5f;
        run(f.get(), s, p, 128);
        const size_t nl = (size_t)f->comb[0][0].len, nr = (size_t)f->comb[1][0].len;
        const float first = 0.2f * 3.0f * ((0.5f + 0.0f) * 0.015f);
        for (size_t i = 1; i < nl; i++) ASSERT_EQ(s.L[i], 0.0f) << sr << " " << i;
        for (size_t i = 0; i < nr; i++) ASSERT_EQ(s.R[i], 0.0f) << sr << " " << i;
        EXPECT_FLOAT_EQ(s.L[nl], first) << sr;
        EXPECT_FLOAT_EQ(s.R[nr], first) << sr;
        // Both sides carry a tail, and the two differ.
        EXPECT_GT(peak(s.L, (size_t)sr / 2), 1e-4f);
        EXPECT_GT(peak(s.R, (size_t)sr / 2), 1e-4f);
        EXPECT_NE(s.L, s.R);
    }
}

TEST(Reverb, NoWetLevelAddsNothingWhileTheNetworksRun) {
    FxPtr f = make_fx(48000);
    Stereo s = noise(9600, 0.5f);
    Stereo in = s;
    run(f.get(), s, reverb_params(0.5f, 0.5f, 0), 128);
    EXPECT_EQ(s.L, in.L);
    EXPECT_EQ(s.R, in.R);
    EXPECT_NE(f->comb[0][3].store, 0.0f);
}

// Switched off, it rings until its output has stayed under the threshold for
// more than 0.4 s, then stops with silent buffers, so switching on again
// starts from silence.
TEST(Reverb, TailStopsAndLeavesSilentMemories) {
    const int sr = 48000, blk = 480;  // 10 ms blocks
    FxPtr f = make_fx(sr);
    Params p = reverb_params(0.5f, 0.5f, 1.0f / 3);  // wet gain 1: output = network
    Stereo s = noise(24000, 0.5f);
    run(f.get(), s, p, blk);
    p[P_REVON] = 0;
    int last_loud = -1, stopped = -1;
    for (int b = 0; b < 1000 && stopped < 0; b++) {
        Stereo o = silence(f.get(), blk, p, blk);
        if (3 * std::max(peak(o.L), peak(o.R)) >= 3.2e-5f) last_loud = b;
        if (!f->v_run) stopped = b;
    }
    ASSERT_GT(last_loud, 20);
    ASSERT_GT(stopped, 0);
    EXPECT_GE(stopped - last_loud, 40);
    EXPECT_LE(stopped - last_loud, 41);
    fx_settle(f.get());  // what the buffers read as, written out
    for (int c = 0; c < 2; c++) {
        for (const Comb &k : f->comb[c]) EXPECT_TRUE(all_zero(k.buf, k.len) && k.store == 0);
        for (const Allpass &a : f->ap[c]) EXPECT_TRUE(all_zero(a.buf, a.len));
    }
    p[P_REVON] = 1;
    Stereo o = silence(f.get(), (size_t)sr, p, blk);
    EXPECT_EQ(peak(o.L), 0.0f);
    EXPECT_EQ(peak(o.R), 0.0f);
}

// Beyond size ~1.07 the tail never decays; it is cut 21 s after switch-off.
TEST(Reverb, EndlessTailIsCutAfterTwentyOneSeconds) {
    const int sr = 8000, blk = 80;
    FxPtr f = make_fx(sr);
    Params p = reverb_params(1.2f, 0.2f, 0.3f);
    Stereo s = noise(8000, 0.5f);
    run(f.get(), s, p, blk);
    p[P_REVON] = 0;
    int stopped = -1;
    float pk_19 = 0;
    for (int b = 1; b <= 2200 && stopped < 0; b++) {
        Stereo o = silence(f.get(), blk, p, blk);
        if (b > 1900 && b <= 2000) pk_19 = std::max(pk_19, peak(o.L));
        if (!f->v_run) stopped = b;
    }
    EXPECT_GT(pk_19, 0.01f);
    EXPECT_GE(stopped, 2099);
    EXPECT_LE(stopped, 2101);
}

void scramble(FX *f, uint32_t seed) {
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float)(seed >> 8) / 8388608.0f - 1.0f;
    };
    for (int c = 0; c < 2; c++) {
        for (Comb &k : f->comb[c]) {
            for (int i = 0; i < k.len; i++) k.buf[i] = 0.3f * rnd();
            k.pos = (int)((rnd() + 1) * 0.5f * (float)k.len) % k.len;
            k.store = 0.1f * rnd();
        }
        for (Allpass &a : f->ap[c]) {
            for (int i = 0; i < a.len; i++) a.buf[i] = 0.3f * rnd();
            a.pos = (int)((rnd() + 1) * 0.5f * (float)a.len) % a.len;
        }
    }
}

// The vectorised networks against the frame-by-frame recursion, from random
// states, over chunk sizes that do and do not fill whole registers, and rates
// at which the combs are shorter than a chunk or a single sample long.
TEST(Reverb, FastPathMatchesTheScalarRecursion) {
    struct Set { float fb, d0; } sets[] = {{0.84f, 0.2f}, {0.98f, 0.0f}, {0.7f, 0.4f}};
    for (int sr : {1, 3000, 8000, 44100, 48000, 96000}) {
        for (auto st : sets) {
            FxPtr a = make_fx(sr), b = make_fx(sr);
            scramble(a.get(), 11);
            scramble(b.get(), 11);
            Stereo in = noise(1024, 0.02f, 5);
            std::vector<float> oa(1024), ob(1024);
            for (int n : {1, 3, 4, 5, 17, 128, 1000, 1024, 7, 2}) {
                for (int c = 0; c < 2; c++) {
                    std::copy(in.L.begin(), in.L.begin() + n, oa.begin());  // in place
                    rev_chan(a->comb[c], a->ap[c], oa.data(), oa.data(), n, st.fb, st.d0, 1 - st.d0);
                    rev_chan_scalar(b->comb[c], b->ap[c], in.L.data(), ob.data(), n, st.fb, st.d0, 1 - st.d0);
                    for (int i = 0; i < n; i++)
                        ASSERT_NEAR(oa[i], ob[i], 1e-6f * (1 + std::fabs(ob[i])))
                            << sr << " fb " << st.fb << " n " << n << " ch " << c << " i " << i;
                }
                std::rotate(in.L.begin(), in.L.begin() + 3, in.L.end());
            }
            for (int c = 0; c < 2; c++) {
                for (int j = 0; j < NCOMB; j++) {
                    const Comb &x = a->comb[c][j], &y = b->comb[c][j];
                    EXPECT_EQ(x.pos, y.pos);
                    EXPECT_NEAR(x.store, y.store, 1e-6f);
                    for (int i = 0; i < x.len; i++) ASSERT_NEAR(x.buf[i], y.buf[i], 1e-6f) << sr << " comb " << j;
                }
                for (int j = 0; j < NAP; j++) {
                    const Allpass &x = a->ap[c][j], &y = b->ap[c][j];
                    EXPECT_EQ(x.pos, y.pos);
                    for (int i = 0; i < x.len; i++) ASSERT_NEAR(x.buf[i], y.buf[i], 1e-6f) << sr << " ap " << j;
                }
            }
        }
    }
}

}  // namespace
