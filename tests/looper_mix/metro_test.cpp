// Beat grid and click synthesis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "looper/loop_int.h"
#include "looper/looper.h"
#include "util.h"

namespace {

TEST(MetroGrid, TempoOrFittedToTheMasterLoop) {
    struct Case {
        float bpm, beats;
        long long L0;
        double beat;
        int bpb;
        bool from_om;
    } cases[] = {
        {120, 4, 0, 24000, 4, false},
        {120, 3, 0, 24000, 3, false},
        {120, 0, 0, 24000, 4, false},     // 0 beats means 4
        {19.9f, 4, 0, 24000, 4, false},   // below 20 the click runs at 120
        {90, 7.9f, 0, 32000, 7, false},   // beats truncate
        {120, 4, 200000, 25000, 4, true}, // 2.08 bars -> 2
        {120, 4, 30000, 7500, 4, true},   // 0.31 bars -> 1
        {120, 4, 144000, 18000, 4, true}, // 1.5 bars -> 2, halves away from zero
    };
    EngPtr g = make_eng(48000, 128);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " bpm, " << c.beats << " beats, L0 " << c.L0);
        g->loop.lp[LP2_BPM] = c.bpm;
        g->loop.lp[LP2_BEATS] = c.beats;
        g->loop.L0 = c.L0;
        g->loop.om = 777;
        g->loop.mo = 555;
        double beat;
        long long origin;
        int bpb;
        metro_grid(&g->loop, &beat, &origin, &bpb);
        EXPECT_DOUBLE_EQ(beat, c.beat);
        EXPECT_EQ(bpb, c.bpb);
        EXPECT_EQ(origin, c.from_om ? 777 : 555);
    }
}

// The click as a function of engine time t.
float ref_click(double t, double origin, double beat, int beats, float vol, double sr) {
    double x = t - origin;
    double bi = std::floor(x / beat);
    double ph = x - bi * beat;
    if (ph >= 0.03 * sr) return 0;
    long long b = (long long)bi;
    bool down = ((b % beats) + beats) % beats == 0;
    double f = down ? 1760 : 1100;
    float lvl = down ? 0.9f : 0.6f;
    return (float)(std::sin(2 * std::numbers::pi * f * ph / sr) * std::exp(-ph / (0.006 * sr))) * vol * lvl;
}

// Renders the click alone for engine times [from, from + blocks * n).
std::vector<float> clicks(Eng *g, long long from, int blocks) {
    const int n = g->block;
    std::vector<float> out;
    g->loop.G = from;
    for (int b = 0; b < blocks; b++) {
        for (int k = 0; k < n; k++) g->L[k] = g->R[k] = 0;
        g->loop.G += n;  // click runs after the engine time has advanced
        click(&g->loop, g->L, g->R, n);
        for (int k = 0; k < n; k++) {
            EXPECT_EQ(g->L[k], g->R[k]);
            out.push_back(g->L[k]);
        }
    }
    return out;
}

void set_metro(Eng *g, float met, float bpm, float beats, float vol) {
    g->loop.lp[LP2_MET] = met;
    g->loop.lp[LP2_BPM] = bpm;
    g->loop.lp[LP2_BEATS] = beats;
    g->loop.lp[LP2_CLICK] = vol;
}

TEST(Click, SamplesFollowTheGridOnBothSidesOfTheOrigin) {
    // 100 bpm at 48 kHz: beat 28800 frames; 3 beats per bar, origin mo = 50000.
    EngPtr g = make_eng(48000, 128);
    set_metro(g.get(), 1, 100, 3, 0.5f);
    g->loop.mo = 50000;
    const double beat = 28800;
    // Frames 5 after chosen beats: bar lines at beat indexes -3 and 0 and 3.
    struct Spot {
        int bi;
        bool down;
    } spots[] = {{-3, true}, {-1, false}, {0, true}, {1, false}, {2, false}, {3, true}};
    for (const Spot &s : spots) {
        long long t = 50000 + (long long)(s.bi * beat) + 5;
        std::vector<float> v = clicks(g.get(), t, 1);
        double f = s.down ? 1760 : 1100, lvl = s.down ? 0.9 : 0.6;
        double want = std::sin(2 * std::numbers::pi * f * 5 / 48000) * std::exp(-5.0 / 288) * 0.5 * lvl;
        EXPECT_NEAR(v[0], want, 1e-6) << "beat " << s.bi;
    }
    // A whole bar and a bit, from just before a bar line, against the formula.
    std::vector<float> v = clicks(g.get(), 50000 - 1000, 700);
    double energy = 0;
    for (size_t i = 0; i < v.size(); i++) {
        float want = ref_click((double)(50000 - 1000 + (long long)i), 50000, beat, 3, 0.5f, 48000);
        ASSERT_NEAR(v[i], want, 1e-6) << "frame " << i;
        energy += v[i] * v[i];
    }
    EXPECT_GT(energy, 1.0);
    // The click is 1440 frames long: silent from frame 1440 after a beat.
    EXPECT_NE(v[1000 + 1439], 0.0f);
    EXPECT_EQ(v[1000 + 1440], 0.0f);
}

TEST(Click, FractionalBeatStartsAtPhaseZeroAcrossABlockBoundary) {
    // L0 = 100003 at 120 bpm: 1 bar of 4 beats of 25000.75 frames. The second
    // beat falls at origin + 25000.75, inside a block, and its click runs on
    // into the next block.
    EngPtr g = make_eng(48000, 128);
    set_metro(g.get(), 1, 120, 4, 1.0f);
    g->loop.L0 = 100003;
    g->loop.om = 1000 - 24936;  // beat 1 at 1064.75: block [1024, 1152) holds it, [896,1024) does not
    std::vector<float> v = clicks(g.get(), 896, 3);  // times 896 .. 1279
    for (int i = 0; i < 384; i++) {
        double t = 896 + i;
        EXPECT_NEAR(v[i], ref_click(t, (double)g->loop.om, 25000.75, 4, 1.0f, 48000), 1e-6) << i;
    }
    // Nothing before the fractional beat, a click from the first frame after it.
    EXPECT_EQ(v[1064 - 896], 0.0f);
    EXPECT_NE(v[1065 - 896], 0.0f);
}

TEST(Click, IndependentOfBlockLength) {
    std::vector<float> ref;
    for (int n : {128, 16, 7, 1000}) {
        EngPtr g = make_eng(44100, n);
        set_metro(g.get(), 1, 133, 5, 0.7f);
        g->loop.L0 = 123457;
        g->loop.om = -40000;
        const int total = 56000;  // covers several beats and their tails
        std::vector<float> v = clicks(g.get(), 3, (total + n - 1) / n);
        v.resize(total);
        if (ref.empty()) {
            ref = v;
            continue;
        }
        for (int i = 0; i < total; i++) ASSERT_EQ(v[i], ref[i]) << "block " << n << " frame " << i;
    }
}

TEST(Click, SwitchAndBrokenTempo) {
    struct Case {
        float met, bpm;
        bool sounds;
    } cases[] = {
        {0.49f, 120, false},
        {0.5f, 120, true},  // exactly 0.5 clicks
        {1, std::numeric_limits<float>::quiet_NaN(), false},
        {1, std::numeric_limits<float>::infinity(), false},
    };
    EngPtr g = make_eng(48000, 128);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.met << " " << c.bpm);
        set_metro(g.get(), c.met, c.bpm, 4, 1.0f);
        std::vector<float> v = clicks(g.get(), 0, 4);
        double e = 0;
        for (float x : v) {
            ASSERT_TRUE(std::isfinite(x));
            e += x * x;
        }
        EXPECT_EQ(e > 0, c.sounds);
    }
}

TEST(Click, ComesAfterTheEffectsAndThroughTheOutputStage) {
    EngPtr g = make_eng(48000, 128);
    float lp[LP2_COUNT];
    for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
    lp[LP2_MET] = 1;
    lp[LP2_BPM] = 120;
    lp[LP2_CLICK] = 1;
    lp[LP2_OUTVOL] = 0.5f;
    eng_loop_params(g.get(), lp);
    g->loop.mo = 0;
    std::vector<float> out(256);
    eng_render(g.get(), out.data());
    for (int k = 0; k < 128; k++) {
        float want = ref_click(k, 0, 24000, 4, 1.0f, 48000) * 0.5f;
        ASSERT_NEAR(out[2 * k], want, 1e-6) << k;
    }
}

}  // namespace
