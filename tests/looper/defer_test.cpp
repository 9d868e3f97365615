// Loop-length work spread over blocks gives the same audio as doing it all in
// the command's block; a load copies without holding up the render cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "looper/loop_int.h"
#include "looper/work.h"
#include "util.h"

namespace {

constexpr int SR = 8000;

// Input by engine time: a tone with a little drift, different on each side,
// so misplaced or doubled frames show in every sum.
float in_l(long long t) { return 0.4f * std::sin(0.0371 * (double)t) + (float)(t % 97) / 4000.0f; }
float in_r(long long t) { return 0.3f * std::sin(0.0213 * (double)t + 1.0) - (float)(t % 89) / 5000.0f; }

// One engine driven block by block; input is written into each block as the
// microphone mode does, so both engines of a pair see identical frames.
struct Side {
    EngPtr e;
    Eng *g;
    std::vector<float> out;
    float lp[LP2_COUNT];

    Side(int n, bool sync) : e(make_eng(SR, n)), g(e.get()), out(2 * (size_t)n) {
        g->loop.wsync = sync;
        for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
    }
    void block() {
        for (int k = 0; k < g->block; k++) {
            g->input.inL[k] = in_l(g->loop.G + k);
            g->input.inR[k] = in_r(g->loop.G + k);
        }
        g->input.mic_direct = 1;
        eng_render(g, out.data());
    }
    void set(int i, float v) {
        lp[i] = v;
        eng_loop_params(g, lp);
    }
    int pending() const {
        int w = 0;
        for (const Track &t : g->loop.t) w += t.wn;
        return w;
    }
};

struct Pair {
    Side a, b;  // a spreads the work over blocks, b finishes it at once
    float tol = 0;
    float worst = 0;

    explicit Pair(int n) : a(n, false), b(n, true) {}

    void both(const std::function<void(Side &)> &f) {
        f(a);
        f(b);
    }
    void run(int blocks) {
        for (int k = 0; k < blocks; k++) {
            a.block();
            b.block();
            for (size_t i = 0; i < a.out.size(); i++) {
                float diff = std::fabs(a.out[i] - b.out[i]);
                worst = std::max(worst, diff);
                if (tol == 0) {
                    ASSERT_EQ(a.out[i], b.out[i]) << "frame " << i / 2 << " of block at " << a.g->loop.G;
                } else {
                    ASSERT_LE(diff, tol) << "frame " << i / 2 << " of block at " << a.g->loop.G;
                }
            }
        }
    }
    void cmd(int c, int tr) {
        both([&](Side &s) { eng_loop(s.g, c, tr); });
        run(1);
    }
    // Track buffers over their loops, once the spread-out side has caught up.
    void same_tracks() {
        for (Track &t : a.g->loop.t) work_flush(&a.g->loop, &t);
        for (int i = 0; i < NTRACK; i++) {
            const Track &x = a.g->loop.t[i], &y = b.g->loop.t[i];
            ASSERT_EQ(x.len, y.len) << i;
            ASSERT_EQ(x.st, y.st) << i;
            for (long long j = 0; j < 2 * x.len; j++) {
                if (tol == 0) {
                    ASSERT_EQ(x.d[j], y.d[j]) << "track " << i << " float " << j;
                } else {
                    ASSERT_NEAR(x.d[j], y.d[j], tol) << "track " << i << " float " << j;
                }
            }
        }
    }
};

// A session with every kind of queued work: takes with a late start, a
// pre-roll and overhang, overdubs adding and replacing, undo and redo, an
// overdub opened while an undo pass runs, a clear, a load and an idle
// stretch; bit for bit. Then undo and redo pressed on passes still under
// way, which may differ by rounding.
TEST(Deferred, SessionMatchesFinishingAtOnce) {
    for (int n : {64, 1000}) {
        SCOPED_TRACE(n);
        Pair P(n);
        const int bpb = (int)(20000 / n);  // blocks per bar, roughly
        P.both([](Side &s) {
            s.set(LP2_COMPI, 40);
            s.set(LP2_COMPE, 300);
            s.set(LP2_MON, 0);
            s.set(LP2_MET, 1);
            s.set(LP2_BPM, 96);  // 20000-frame bars at 8 kHz
            s.set(LP2_CLICK, 0.2f);
        });
        // A first take, cleared again: its memory stays written, so the
        // next take's head has something to clear.
        P.cmd(LC_RECDUB, 0);
        P.run(26000 / n);
        P.cmd(LC_RECDUB, 0);
        P.run(bpb / 4);
        P.cmd(LC_CLEAR, 0);
        ASSERT_EQ(P.a.g->loop.L0, 0);
        while (lmod(t_int(&P.a.g->loop), 20000) < 9000 || lmod(t_int(&P.a.g->loop), 20000) >= 9000 + n) P.run(1);
        P.cmd(LC_RECDUB, 0);  // a late start: the bar's head is cleared
        EXPECT_GT(P.a.pending(), 0);
        EXPECT_EQ(P.b.pending(), 0);
        P.run(35000 / n);
        P.cmd(LC_RECDUB, 0);  // two bars and some overhang
        P.run(bpb / 4);
        ASSERT_EQ(P.a.g->loop.L0, 40000);
        P.same_tracks();

        // A take on track 1 started before a grid line and closed late:
        // pre-roll and overhang both fold in.
        while (lmod(t_int(&P.a.g->loop) - P.a.g->loop.om, 40000) < 36000) P.run(1);
        P.cmd(LC_RECDUB, 1);
        P.run(2 * bpb + bpb / 2);
        P.cmd(LC_RECDUB, 1);
        P.run(bpb);
        EXPECT_EQ(P.a.g->loop.t[1].len, 40000);
        P.same_tracks();

        // Overdub on 0 for a pass and a half, undo while it still plays.
        P.cmd(LC_RECDUB, 0);
        P.run(3 * bpb);
        P.cmd(LC_RECDUB, 0);
        P.run(bpb / 10);
        P.cmd(LC_UNDO, 0);
        EXPECT_GT(P.a.g->loop.t[0].wn, 0);
        P.run(bpb / 2);
        P.same_tracks();
        P.cmd(LC_UNDO, 0);  // redo
        P.run(bpb / 2);

        // Replacing overdub on 1, undone, and a new overdub opened while
        // that undo is still on its way through the loop.
        P.both([](Side &s) { s.set(LP2_REPLACE, 1); });
        P.cmd(LC_RECDUB, 1);
        P.run(bpb);
        P.cmd(LC_RECDUB, 1);
        P.run(bpb / 10);
        P.both([](Side &s) { s.set(LP2_REPLACE, 0); });
        P.cmd(LC_UNDO, 1);
        ASSERT_GT(P.a.g->loop.t[1].wn, 0);
        P.cmd(LC_RECDUB, 1);
        EXPECT_EQ(P.a.g->loop.t[1].st, TrackSt::overdubbing);
        P.run(bpb / 2);
        P.cmd(LC_RECDUB, 1);
        P.run(bpb / 2);
        P.same_tracks();

        // A load beside them, a clear, then everything stops and idles.
        std::vector<float> host(2 * 40000);
        for (size_t i = 0; i < host.size(); i++) host[i] = std::sin(0.001 * (double)i) * 0.25f;
        P.both([&](Side &s) { eng_loop_load(s.g, 2, host.data(), 40000, 0); });
        P.cmd(LC_STOP, 2);
        P.run(bpb / 2);
        P.cmd(LC_CLEAR, 1);
        P.both([](Side &s) { s.set(LP2_MET, 0); });
        P.cmd(LC_ALL_TRACKS, 0);
        P.run(SR / n + 10);
        EXPECT_EQ(P.a.g->idle, 1);
        P.cmd(LC_ALL_TRACKS, 0);
        P.run(bpb / 2);
        P.same_tracks();
        EXPECT_EQ(P.worst, 0.0f);

        // Undo, then redo and undo again before the passes are through.
        P.tol = 1e-6f;
        P.cmd(LC_RECDUB, 0);
        P.run(bpb);
        P.cmd(LC_RECDUB, 0);
        P.run(bpb / 10);
        P.cmd(LC_UNDO, 0);
        P.cmd(LC_UNDO, 0);
        P.cmd(LC_UNDO, 0);
        P.run(bpb);
        P.same_tracks();
        EXPECT_EQ(P.a.g->loop.t[0].undo, UndoSt::can_redo);
    }
}

// More operations than the queue holds, faster than passes finish: the
// oldest is finished at once and nothing is lost or reordered.
TEST(Deferred, FullQueueFinishesTheOldest) {
    Side a(64, false), b(64, true);
    std::vector<float> host(2 * 30000);
    for (size_t i = 0; i < host.size(); i++) host[i] = (float)(i % 113) / 113.0f;
    for (Side *s : {&a, &b}) {
        eng_loop_load(s->g, 0, host.data(), 30000, 0);
        Track &tr = s->g->loop.t[0];
        for (long long j = 0; j < 2 * 30000; j++) tr.ly[j] = (float)(j % 7) / 64.0f;
        // Passes of one sign never merge into a run; clears in between make
        // the order matter.
        for (int k = 0; k < 3 * WQ; k++) {
            WOp op{};
            op.kind = k % 3 == 2 ? W_CLRLY : W_TOGGLE;
            op.sign = -1.0f;
            op.r0[0] = 500 * k;
            op.r1[0] = 30000 - 200 * k;
            work_add(&s->g->loop, &tr, op);
            ASSERT_LE(tr.wn, WQ);
        }
    }
    work_flush(&a.g->loop, &a.g->loop.t[0]);
    for (long long j = 0; j < 2 * 30000; j++) ASSERT_EQ(a.g->loop.t[0].d[j], b.g->loop.t[0].d[j]) << j;
}

// Undo on a 50 s loop: the background pass gets through it at 8192 frames a
// block whatever the block length, so the version step that tells the host
// the buffer is final comes within len / 8192 + 2 blocks of the command, and
// not before the last frame is done.
TEST(Deferred, UndoOnALongLoopFinishesAtTheBackgroundPace) {
    constexpr int RATE = 48000;
    const long long len = 50LL * RATE;
    std::vector<float> host(2 * (size_t)len);
    for (long long i = 0; i < 2 * len; i++) host[i] = (float)(i % 101) / 128.0f;
    for (int n : {64, 256}) {
        SCOPED_TRACE(n);
        EngPtr e = make_eng(RATE, n);
        Eng *g = e.get();
        std::vector<float> out(2 * (size_t)n);
        eng_loop_load(g, 0, host.data(), len, 0);
        // As an overdub over the whole loop leaves it: the layer in d and ly.
        Track &tr = g->loop.t[0];
        for (long long i = 0; i < 2 * len; i++) {
            tr.ly[i] = 0.25f;
            tr.d[i] += 0.25f;
        }
        tr.lyw = len;
        tr.undo = UndoSt::can_undo;
        tr.ukind = UndoOf::overdub;
        const int v0 = tr.ver;
        eng_loop(g, LC_UNDO, 0);
        eng_render(g, out.data());
        ASSERT_EQ(tr.ver, v0 + 1);
        ASSERT_GT(tr.wn, 0);
        long long blocks = 1;
        while (tr.ver == v0 + 1 && blocks < len / 8192 + 10) {
            ASSERT_GT(tr.wn, 0) << "work done, version not stepped, after " << blocks << " blocks";
            eng_render(g, out.data());
            blocks++;
        }
        EXPECT_EQ(tr.ver, v0 + 2);
        EXPECT_EQ(tr.wn, 0);
        EXPECT_LE(blocks, len / 8192 + 2);
        for (long long i : {0LL, len / 2, len - 1}) {
            // Read as the host does on the new version: the queue is through.
            EXPECT_EQ(tr.d[2 * i], host[2 * i]) << i;
            EXPECT_EQ(tr.d[2 * i + 1], host[2 * i + 1]) << i;
        }
    }
}

// eng_loop_load copies without the engine lock: a block rendered halfway
// through the copy has the track silent, and a command for it waits until
// the audio is in place.
TEST(Deferred, LoadCopiesWhileBlocksRender) {
    Side s(64, false);
    s.set(LP2_MON, 0);
    std::vector<float> first(2 * 8000, 0.5f), second(2 * 8000, -0.25f);
    eng_loop_load(s.g, 0, first.data(), 8000, 0);
    eng_loop(s.g, LC_STOP, 0);
    for (int k = 0; k < 4; k++) s.block();
    ASSERT_EQ(s.out[0], 0.5f);

    static int rendered;
    static float heard;
    static TrackSt state;
    rendered = 0;
    s.g->load_hook = [](Eng *g) {
        eng_loop(g, LC_STOP, 0);  // would start the track: it must wait
        std::vector<float> out(2 * (size_t)g->block);
        for (int k = 0; k < 4; k++) {
            eng_render(g, out.data());
            rendered++;
        }
        heard = out[0];
        state = g->loop.t[0].st;
    };
    eng_loop_load(s.g, 0, second.data(), 8000, 0);
    EXPECT_EQ(rendered, 4);
    EXPECT_EQ(heard, 0.0f);
    EXPECT_EQ(state, TrackSt::stopped);
    s.g->load_hook = nullptr;
    for (int k = 0; k < 4; k++) s.block();
    EXPECT_EQ(s.g->loop.t[0].st, TrackSt::playing);
    EXPECT_EQ(s.out[0], -0.25f);
}

}  // namespace
