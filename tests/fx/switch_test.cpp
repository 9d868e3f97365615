// Switching stages and moving wet levels under a steady sine: the output bends
// no more sharply than the settled signal does.
#include <gtest/gtest.h>

#include "fxt.h"

namespace {

// Largest second difference: a sine of frequency w and amplitude A never
// exceeds A w^2 in it, while a step of any size shows in full.
float max_bend(const Stereo &s, size_t from, size_t to) {
    float j = 0;
    for (size_t i = std::max<size_t>(from, 2); i < to; i++)
        for (const std::vector<float> *x : {&s.L, &s.R})
            j = std::max(j, std::fabs((*x)[i] - 2 * (*x)[i - 1] + (*x)[i - 2]));
    return j;
}

struct Scenario {
    const char *name;
    Params before, after;
};

std::vector<Scenario> scenarios() {
    std::vector<Scenario> v;
    auto add = [&](const char *name, Params a, int idx, float val) {
        Params b = a;
        b[idx] = val;
        v.push_back({name, a, b});
    };
    Params d;
    d[P_DRIVE] = 1;
    add("drive on/off", d, P_DRVON, 1);
    Params h;
    h[P_FTYPE] = 2;
    h[P_CUTOFF] = 2000;
    h[P_RESO] = 0.3f;
    add("high-pass on/off", h, P_FLTON, 1);
    Params t = h;
    t[P_FLTON] = 1;
    t[P_FTYPE] = 1;
    t[P_CUTOFF] = 300;
    add("low-pass to high-pass", t, P_FTYPE, 2);
    Params y;
    y[P_DTIME] = 0.05f;
    y[P_DFB] = 0.5f;
    y[P_DMIX] = 0.8f;
    y[P_DPING] = 1;
    add("delay on/off", y, P_DLYON, 1);
    Params ym = y;
    ym[P_DLYON] = 1;
    ym[P_DMIX] = 0;
    add("delay wet level", ym, P_DMIX, 1);
    Params yt = y;
    yt[P_DLYON] = 1;
    add("delay time", yt, P_DTIME, 0.08f);
    Params r;
    r[P_VSIZE] = 0.7f;
    r[P_VMIX] = 0.5f;
    add("reverb on/off", r, P_REVON, 1);
    Params rm = r;
    rm[P_REVON] = 1;
    rm[P_VMIX] = 0;
    add("reverb wet level", rm, P_VMIX, 0.8f);
    return v;
}

void run_range(FX *f, Stereo &s, size_t from, size_t to, const Params &p, int block) {
    for (size_t o = from; o < to; o += (size_t)block) {
        int m = (int)std::min<size_t>((size_t)block, to - o);
        fx_process(f, s.L.data() + o, s.R.data() + o, m, p.data());
    }
}

TEST(Switching, NoClicksWithASteadySine) {
    const int sr = 48000, blk = 128;
    const size_t t1 = 14400, t2 = t1 + 48000, t3 = t2 + 19200;  // 0.3 s, 1 s, 0.4 s
    for (const Scenario &sc : scenarios()) {
        FxPtr f = make_fx(sr);
        Stereo x = sine(t3, 0.3f, 220, sr);
        for (size_t i = 0; i < 960; i++) {  // a soft start leaves no onset ringing in the tails
            float w = 0.5f - 0.5f * std::cos(3.14159265f * (float)i / 960.0f);
            x.L[i] *= w;
            x.R[i] *= w;
        }
        run_range(f.get(), x, 0, t1, sc.before, blk);
        run_range(f.get(), x, t1, t2, sc.after, blk);
        run_range(f.get(), x, t2, t3, sc.before, blk);
        // Settled stretches: the end of the first phase, the second half of the
        // second (tails have built up).
        const float steady = std::max(max_bend(x, t1 - 4800, t1), max_bend(x, (t1 + t2) / 2, t2));
        const float on = max_bend(x, t1 - 2, t1 + 24000);
        const float off = max_bend(x, t2 - 2, t3);
        // Transients of the tails stay within half again the settled figure,
        // and a linear wet-level ramp bends the wet signal at chunk seams by
        // its amplitude times the step per frame (under 4e-4 here). A hard
        // switch, or a gain stepped per chunk, adds 0.003 to 0.1.
        EXPECT_LE(on, steady * 1.5f + 5e-4f) << sc.name << " steady " << steady;
        EXPECT_LE(off, steady * 1.5f + 5e-4f) << sc.name << " steady " << steady;
    }
}

}  // namespace
