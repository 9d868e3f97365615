// The looper through the render cycle: commands posted with eng_loop, input
// handed to each block the way the playback thread's microphone mode does
// (inL/inR written, mic_direct set), output taken from eng_render.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "looper/loop_int.h"
#include "looper/work.h"
#include "util.h"

namespace {

// A small rate keeps bars short: 120 bpm, 4 beats = 16000 frames.
constexpr int SR = 8000;
constexpr int N = 128;
constexpr long long BAR = 16000;

// A signal whose value names its time: any shift or misplaced frame shows.
float h(long long t) { return (float)(t % 7919 - 3960) / 16000.0f; }

struct Live {
    EngPtr e = make_eng(SR, N);
    Eng *g = e.get();
    std::vector<float> out = std::vector<float>(2 * N);
    std::function<float(long long)> in = h;  // input at engine time

    explicit Live(std::initializer_list<std::pair<int, float>> kv) {
        float lp[LP2_COUNT];
        for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
        for (auto [i, v] : kv) lp[i] = v;
        eng_loop_params(g, lp);
    }
    void block() {
        for (int k = 0; k < N; k++) {
            g->input.inL[k] = in(g->loop.G + k);
            g->input.inR[k] = -0.5f * in(g->loop.G + k);
        }
        g->input.mic_direct = 1;
        eng_render(g, out.data());
    }
    void cmd(int c, int tr = 0) {
        eng_loop(g, c, tr);
        block();
    }
    void run(int blocks) {
        for (int b = 0; b < blocks; b++) block();
    }
    std::vector<double> status() {
        std::vector<double> o(80);
        EXPECT_EQ(eng_loop_status(g, o.data(), 80), 80);
        return o;
    }
    float left(int tr, long long i) const { return g->loop.t[tr].d[2 * i]; }
    float right(int tr, long long i) const { return g->loop.t[tr].d[2 * i + 1]; }
};

TEST(Live, SnappedTakeRecordsTheExternalTimeLineAndPlaysItBack) {
    // External time runs 300 frames behind engine time, internal time 100.
    Live lv({{LP2_MET, 1}, {LP2_BPM, 120}, {LP2_COMPE, 300}, {LP2_COMPI, 100}, {LP2_MON, 0}});
    Eng *g = lv.g;
    lv.run(220);  // G = 28160, internal time 28060: nearest bar line 32000
    lv.cmd(LC_RECDUB);
    const Track &tr = g->loop.t[0];
    ASSERT_EQ(tr.st, TrackSt::recording);
    const long long rs = 28060, base = 2 * BAR, pre = base - rs;
    ASSERT_EQ(tr.rs, rs);
    ASSERT_EQ(tr.base, base);
    while (t_int(&g->loop) < base + 10000) lv.block();
    lv.cmd(LC_RECDUB);  // one bar: the take records on up to base + BAR
    ASSERT_EQ(tr.len, BAR);
    ASSERT_EQ(tr.re, base + BAR);

    // The state follows the internal time; the take stays open for the input
    // until the external time has passed its end too.
    bool seen_closing_while_playing = false;
    while (tr.fresh) {
        std::vector<double> s = lv.status();
        if (s[20] == 2 && s[30] == 1) seen_closing_while_playing = true;
        lv.block();
    }
    EXPECT_TRUE(seen_closing_while_playing);
    EXPECT_EQ(g->loop.L0, BAR);
    EXPECT_EQ(g->loop.om, base);
    work_flush(&g->loop, &g->loop.t[0]);  // the pre-roll's fold runs on over the next blocks

    // Loop frame j holds the input of external time base + j, that is engine
    // time base + j + 300; the pre-roll lands on the loop's last frames.
    for (long long j = 0; j < BAR; j++) {
        float want = h(base + j + 300);
        long long i = j - (BAR - pre);
        if (i >= 0) want += h(rs + i + 300);
        ASSERT_EQ(lv.left(0, j), want) << j;
        ASSERT_EQ(lv.right(0, j), -0.5f * want) << j;
    }

    // After its fade-in the loop is the whole output, at (G - ph) mod len.
    lv.run(3);
    ASSERT_EQ(tr.g, 1.0f);
    lv.block();
    const long long G0 = g->loop.G - N;
    for (int k = 0; k < N; k++) {
        long long pos = lmod(G0 + k - base, BAR);
        ASSERT_NEAR(lv.out[2 * k], lv.left(0, pos), 1e-7) << k;
        ASSERT_NEAR(lv.out[2 * k + 1], lv.right(0, pos), 1e-7) << k;
    }

    // The beat grid now hangs on the loop.
    std::vector<double> s = lv.status();
    EXPECT_EQ(s[15], 4000);
    EXPECT_EQ(s[16], (double)base);
    EXPECT_EQ(s[22], (double)lmod(g->loop.G - base, BAR));
}

TEST(Live, OverdubAddsOrReplacesAndUndoRedoSwapsIt) {
    for (int replace : {0, 1}) {
        SCOPED_TRACE(replace ? "replace" : "add");
        Live lv({{LP2_COMPE, 50}, {LP2_REPLACE, (float)replace}, {LP2_MON, 1}});
        Eng *g = lv.g;
        const long long len = 4000;
        std::vector<float> orig(2 * len);
        for (long long i = 0; i < 2 * len; i++) orig[i] = 0.001f * (float)(i % 200) - 0.1f;
        eng_loop_load(g, 0, orig.data(), len, 0);
        lv.in = [](long long) { return 0.0f; };
        lv.cmd(LC_STOP);  // nothing sounds: plays from the top
        lv.run(4);
        ASSERT_EQ(g->loop.t[0].st, TrackSt::playing);

        const float c = 0.25f;
        lv.in = [c](long long) { return c; };
        lv.cmd(LC_RECDUB);
        ASSERT_EQ(g->loop.t[0].st, TrackSt::overdubbing);
        lv.run(3);
        lv.block();
        if (replace) {
            // The old audio has faded out; only the monitored input sounds.
            for (int k = 0; k < N; k++) ASSERT_EQ(lv.out[2 * k], c) << k;
        }
        lv.run(6);
        lv.cmd(LC_RECDUB);  // 11 blocks of overdub
        ASSERT_EQ(g->loop.t[0].st, TrackSt::playing);
        int ver = g->loop.t[0].ver;
        while (g->loop.t[0].dub) lv.block();
        EXPECT_EQ(g->loop.t[0].ver, ver + 1);
        EXPECT_EQ(g->loop.t[0].undo, UndoSt::can_undo);

        const Track &tr = g->loop.t[0];
        long long written = 0;
        // The layer fades in over its first F frames and out over its last.
        const long long F = g->loop.pf, p0 = lmod(tr.ds - tr.ph, len);
        auto weight = [&](long long i) {
            long long t = tr.ds + lmod(i - p0, len);
            float w = 1;
            if (t - tr.ds < F) w = (float)(t - tr.ds + 1) / (float)(F + 1);
            if (tr.de - t <= F) w *= (float)(tr.de - t) / (float)(F + 1);
            return w;
        };
        for (long long i = 0; i < len; i++) {
            float l = lv.left(0, i), r = lv.right(0, i);
            bool hit = l != orig[2 * i];
            written += hit;
            float w = weight(i);
            float wl = replace ? w * c + (1 - w) * orig[2 * i] : orig[2 * i] + w * c;
            float wr = replace ? w * -0.5f * c + (1 - w) * orig[2 * i + 1] : orig[2 * i + 1] - w * 0.5f * c;
            if (hit && w == 1) {
                ASSERT_EQ(l, wl) << i;
                ASSERT_EQ(r, wr) << i;
            } else if (hit) {
                ASSERT_NEAR(l, wl, 1e-6) << i;
                ASSERT_NEAR(r, wr, 1e-6) << i;
            }
            ASSERT_NEAR(l - tr.ly[2 * i], orig[2 * i], 1e-6) << i;
        }
        EXPECT_EQ(written, 11 * N);

        lv.cmd(LC_UNDO);
        for (long long i = 0; i < 2 * len; i++) ASSERT_NEAR(tr.d[i], orig[i], 1e-6) << i;
        lv.cmd(LC_UNDO);  // redo
        long long back = 0;
        for (long long i = 0; i < len; i++) back += weight(i) == 1 && std::fabs(lv.left(0, i) - orig[2 * i]) > 0.1f;
        EXPECT_EQ(back, 11 * N - 2 * F);
    }
}

// An engine at rate sr playing track 0, a loop of len silent frames, with
// nothing monitored and a constant input c.
struct AtRate {
    EngPtr e;
    Eng *g;
    std::vector<float> out = std::vector<float>(2 * N);
    float c = 0;

    AtRate(int sr, long long len) : e(make_eng(sr, N)), g(e.get()) {
        float lp[LP2_COUNT];
        for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
        lp[LP2_MON] = 0;
        eng_loop_params(g, lp);
        std::vector<float> z(2 * (size_t)len, 0.0f);
        eng_loop_load(g, 0, z.data(), len, 0);
        cmd(LC_STOP);
        run(4);
    }
    void block() {
        for (int k = 0; k < N; k++) g->input.inL[k] = g->input.inR[k] = c;
        g->input.mic_direct = 1;
        eng_render(g, out.data());
    }
    void cmd(int what, int tr = 0) {
        eng_loop(g, what, tr);
        block();
    }
    void run(int blocks) {
        for (int b = 0; b < blocks; b++) block();
    }
};

// A layer's punch fades last 128 frames at 48 kHz, and as long at any rate.
TEST(Live, PunchFadesLastTheSameTimeAtAnyRate) {
    for (int sr : {8000, 48000, 96000}) {
        SCOPED_TRACE(sr);
        const long long F = std::lround(128.0 * sr / 48000), len = sr;
        AtRate a(sr, len);
        a.c = 0.25f;
        a.cmd(LC_RECDUB);
        a.run(20);
        a.cmd(LC_RECDUB);
        Track &tr = a.g->loop.t[0];
        while (tr.dub) a.block();
        work_flush(&a.g->loop, &tr);
        long long fading = 0, full = 0;
        for (long long i = 0; i < len; i++) {
            fading += tr.d[2 * i] > 0 && tr.d[2 * i] < a.c;
            full += tr.d[2 * i] == a.c;
        }
        EXPECT_EQ(fading, 2 * F);
        EXPECT_EQ(full, 21 * N - 2 * F);
    }
}

// Undo glides from what sounded to the loop without the layer over 5 ms, a
// straight line, at any rate.
TEST(Live, UndoCrossfadeLastsFiveMilliseconds) {
    for (int sr : {8000, 48000}) {
        SCOPED_TRACE(sr);
        const long long X = std::lround(0.005 * sr), len = sr;
        AtRate a(sr, len);
        Track &tr = a.g->loop.t[0];
        // As an overdub adding 0.25 everywhere leaves the track.
        for (long long i = 0; i < 2 * len; i++) tr.d[i] = tr.ly[i] = 0.25f;
        tr.lyw = len;
        tr.undo = UndoSt::can_undo;
        tr.ukind = UndoOf::overdub;
        a.run(2);
        ASSERT_EQ(a.out[0], 0.25f);
        std::vector<float> heard;
        eng_loop(a.g, LC_UNDO, 0);
        while ((long long)heard.size() < X + 2 * N) {
            a.block();
            for (int k = 0; k < N; k++) heard.push_back(a.out[2 * k]);
        }
        for (long long k = 0; k < X; k++) ASSERT_NEAR(heard[k], 0.25f * (1 - (float)(k + 1) / X), 1e-5) << k;
        EXPECT_GT(heard[X - 2], 0.0f);
        for (long long k = X; k < (long long)heard.size(); k++) ASSERT_EQ(heard[k], 0.0f) << k;
    }
}

float click_at(long long ph, bool down, float vol) {
    double f = down ? 1760 : 1100;
    float lvl = down ? 0.9f : 0.6f;
    return (float)(std::sin(2 * std::numbers::pi * f * (double)ph / SR) *
                   std::exp(-(double)ph / (0.006 * SR))) *
           vol * lvl;
}

TEST(Live, CountInIsOneBarFromADownbeatAndWakesTheMicrophoneAtTheStart) {
    Live lv({{LP2_MET, 1}, {LP2_BPM, 120}, {LP2_COUNTIN, 1}, {LP2_CLICK, 0.5f}, {LP2_MON, 0}});
    Eng *g = lv.g;
    g->input.mic_src = 1;
    lv.in = [](long long) { return 0.0f; };
    lv.run(7);
    const long long G0 = g->loop.G;
    lv.cmd(LC_RECDUB);
    const Track &tr = g->loop.t[0];
    EXPECT_EQ(g->loop.mo, G0);
    EXPECT_EQ(tr.rs, G0 + BAR);
    EXPECT_EQ(tr.base, G0 + BAR);
    for (int k = 0; k < N; k++) ASSERT_NEAR(lv.out[2 * k], click_at(k, true, 0.5f), 1e-6) << k;

    // Position counts up to 0 at the record start; the microphone is wanted
    // from the block whose end reaches it.
    double last = -1e9;
    while (g->loop.G + N < tr.rs) {
        std::vector<double> s = lv.status();
        EXPECT_EQ(s[20], 1);
        EXPECT_EQ(s[25], 1);
        EXPECT_EQ(s[22], (double)(g->loop.G - tr.rs));
        EXPECT_GT(s[22], last);
        last = s[22];
        EXPECT_EQ(g->input.mic_want.load(), 0) << g->loop.G;
        long long G = g->loop.G;
        lv.block();
        if (G == G0 + 4000 / N * N) {  // second beat of the count-in falls in here
            int k = (int)(G0 + 4000 - G);
            EXPECT_NEAR(lv.out[2 * (k + 3)], click_at(3, false, 0.5f), 1e-6);
        }
    }
    lv.block();
    EXPECT_EQ(g->input.mic_want.load(), 1);
    ASSERT_EQ(g->loop.G, tr.rs);
    lv.block();  // the take's first block begins on the next downbeat
    for (int k = 0; k < N; k++) ASSERT_NEAR(lv.out[2 * k], click_at(k, true, 0.5f), 1e-6) << k;
    EXPECT_EQ(lv.status()[22], N);
}

}  // namespace
