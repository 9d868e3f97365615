// Loop commands: the track state machine driven block by block.
#include <iterator>
#include <vector>

#include "rig.h"

namespace {

constexpr long long BAR = 96000;

struct Step {
    int cmd;  // 0: no command, just let time run
    int run;  // blocks to run after the command's block
    TrackSt st;
    int fresh, dub;
    UndoSt undo;
    int dver;
};

void drive(Rig &r, const Step *steps, size_t count) {
    const Track &tr = r.t(0);
    for (size_t i = 0; i < count; i++) {
        const Step &s = steps[i];
        int v = tr.ver;
        if (s.cmd) r.cmd(s.cmd, 0);
        r.run(s.run);
        SCOPED_TRACE(testing::Message() << "step " << i);
        EXPECT_EQ(tr.st, s.st);
        EXPECT_EQ(tr.fresh, s.fresh);
        EXPECT_EQ(tr.dub, s.dub);
        EXPECT_EQ(tr.undo, s.undo);
        EXPECT_EQ(tr.ver - v, s.dver);
    }
}

// The external time line lags the internal one by 700 frames (6 blocks), so
// a take or a layer stays open for writing after its end has passed.
TEST(Cmd, PlayersRoadWithTwoTimeLines) {
    Rig r;
    r.set({{LP2_COMPI, 200}, {LP2_COMPE, 900}});
    using enum TrackSt;
    using enum UndoSt;
    const Step steps[] = {
        {LC_RECDUB, 200, recording, 1, 0, none, 1},   // free take
        {LC_RECDUB, 0, playing, 1, 0, none, 0},       // closed: plays at once, still recording
        {LC_STOP, 3, playing, 1, 0, none, 0},         // only sets `after`: the state stays
        {0, 3, playing, 0, 0, can_undo, 1},           // external time passed re: finalized
        {LC_RECDUB, 10, overdubbing, 0, 1, none, 0},  // overdub
        {LC_RECDUB, 0, playing, 0, 1, none, 0},       // closed, still written up to de
        {LC_UNDO, 4, playing, 0, 1, none, 0},         // ignored while the layer is written
        {0, 1, playing, 0, 0, can_undo, 1},           // layer ends
        {LC_UNDO, 0, playing, 0, 0, can_redo, 1},
        {LC_UNDO, 0, playing, 0, 0, can_undo, 1},     // redo
        {LC_STOP, 0, stopped, 0, 0, can_undo, 0},
        {LC_RECDUB, 0, playing, 0, 0, can_undo, 0},   // back from stop
        {LC_STOP, 0, stopped, 0, 0, can_undo, 0},
        {LC_STOP, 0, playing, 0, 0, can_undo, 0},
        {LC_CLEAR, 0, empty, 0, 0, none, 1},
        {LC_UNDO, 0, empty, 0, 0, none, 1},           // nothing to undo: only the version
        {LC_RECDUB, 0, recording, 1, 0, none, 1},     // a new take on the cleared track
        {LC_UNDO, 0, recording, 1, 0, none, 0},       // ignored during a take
    };
    drive(r, steps, std::size(steps));
}

TEST(Cmd, RecdubModeGoesStraightIntoOverdub) {
    Rig r;
    r.set({{LP2_RECDUB, 1}});
    using enum TrackSt;
    using enum UndoSt;
    const Step steps[] = {
        {LC_RECDUB, 100, recording, 1, 0, none, 1},
        {LC_RECDUB, 0, overdubbing, 0, 1, none, 1},  // finalized, but the take is not undoable
        {0, 20, overdubbing, 0, 1, none, 0},
        {LC_RECDUB, 0, playing, 0, 0, can_undo, 1},  // the overdub is
        {LC_UNDO, 0, playing, 0, 0, can_redo, 1},    // removes the layer; the take stays
        {LC_STOP, 0, stopped, 0, 0, can_redo, 0},
    };
    drive(r, steps, std::size(steps));
    EXPECT_EQ(r.t(0).ukind, UndoOf::overdub);
    EXPECT_EQ(r.t(0).ds, r.t(0).re);
    EXPECT_EQ(r.g->loop.L0, 101 * 128);
}

// An open take keeps its `after` until re: stop turns a closing recdub into
// a stop, and with the internal line past re the state is already taken.
TEST(Cmd, StopOnAClosingTake) {
    Rig r;
    r.set({{LP2_COMPE, 2000}});
    std::vector<float> a(2 * BAR, 0.0f);
    eng_loop_load(r.g, 0, a.data(), BAR, 0);
    r.cmd(LC_STOP, 0);  // plays
    r.cmd(LC_RECDUB, 1);
    r.run(100);
    r.cmd(LC_RECDUB, 1);  // closed early: records up to one full loop
    const Track &tr = r.t(1);
    ASSERT_EQ(tr.st, TrackSt::recording);
    r.cmd(LC_STOP, 1);
    EXPECT_EQ(tr.after, TrackSt::stopped);
    EXPECT_EQ(tr.st, TrackSt::recording);
    r.to(tr.re);
    r.block();
    EXPECT_EQ(tr.st, TrackSt::stopped);
    EXPECT_EQ(tr.fresh, 1);  // external time still short of re
    r.run(16);
    EXPECT_EQ(tr.fresh, 0);
    EXPECT_EQ(tr.st, TrackSt::stopped);
}

TEST(Cmd, OverdubUndoRedoRestoresTheAudio) {
    for (int replace : {0, 1}) {
        Rig r;
        r.set({{LP2_REPLACE, (float)replace}});
        const long long len = 1000;
        std::vector<float> a(2 * len);
        for (long long i = 0; i < 2 * len; i++) a[i] = 0.001f * (float)i;
        eng_loop_load(r.g, 0, a.data(), len, 0);
        r.cmd(LC_STOP, 0);
        Track &tr = r.t(0);
        ASSERT_EQ(tr.st, TrackSt::playing);
        for (long long i = 0; i < 2 * len + 8; i++) tr.ly[i] = 9.0f;  // stale layer
        tr.lyw = len + 4;
        r.cmd(LC_RECDUB, 0);
        ASSERT_EQ(tr.st, TrackSt::overdubbing);
        EXPECT_EQ(tr.replace, replace);
        EXPECT_EQ(tr.ly[0], 0.0f);
        EXPECT_EQ(tr.ly[2 * len - 1], 0.0f);
        EXPECT_EQ(tr.ly[2 * len], 9.0f);  // only the loop's frames are cleared
        // One and a half passes over the loop, as the recorder writes them.
        for (long long k = 0; k < len * 3 / 2; k++) {
            long long p = k % len;
            for (int c = 0; c < 2; c++) {
                float x = 0.1f + 0.0001f * (float)(k * 2 + c);
                float &d = tr.d[2 * p + c], &ly = tr.ly[2 * p + c];
                if (replace) {
                    ly += x - d;
                    d = x;
                } else {
                    d += x;
                    ly += x;
                }
            }
        }
        std::vector<float> dubbed(tr.d, tr.d + 2 * len);
        r.cmd(LC_RECDUB, 0);
        ASSERT_EQ(tr.dub, 0);
        r.cmd(LC_UNDO, 0);
        for (long long i = 0; i < 2 * len; i++) ASSERT_NEAR(tr.d[i], a[i], 1e-5f) << i;
        r.cmd(LC_UNDO, 0);
        for (long long i = 0; i < 2 * len; i++) ASSERT_NEAR(tr.d[i], dubbed[i], 1e-5f) << i;
        EXPECT_EQ(tr.st, TrackSt::playing);
        EXPECT_EQ(tr.undo, UndoSt::can_undo);
    }
}

TEST(Cmd, RecdubOnAClosingLayerContinuesIt) {
    Rig r;
    r.set({{LP2_COMPE, 1000}, {LP2_REPLACE, 1}});
    std::vector<float> a(2 * 5000, 0.0f);
    eng_loop_load(r.g, 0, a.data(), 5000, 0);
    r.cmd(LC_STOP, 0);
    r.cmd(LC_RECDUB, 0);
    Track &tr = r.t(0);
    const long long ds = tr.ds;
    tr.ly[10] = 0.5f;
    r.run(3);
    r.cmd(LC_RECDUB, 0);
    ASSERT_EQ(tr.de, r.now() - r.n);
    r.set({{LP2_REPLACE, 0}});
    r.cmd(LC_RECDUB, 0);  // te has not reached de yet
    EXPECT_EQ(tr.st, TrackSt::overdubbing);
    EXPECT_EQ(tr.dub, 1);
    EXPECT_EQ(tr.de, OPEN_END);
    EXPECT_EQ(tr.ds, ds);
    EXPECT_EQ(tr.ly[10], 0.5f);
    EXPECT_EQ(tr.replace, 1);
}

TEST(Cmd, RecdubClosesOtherTakesAndOverdubs) {
    Rig r;
    std::vector<float> a(2 * BAR, 0.0f);
    eng_loop_load(r.g, 0, a.data(), BAR, 0);
    eng_loop_load(r.g, 1, a.data(), BAR, 0);
    r.cmd(LC_ALL_TRACKS);
    r.cmd(LC_RECDUB, 0);  // overdub on 0
    r.cmd(LC_RECDUB, 2);  // take on 2: ends the overdub on 0
    long long t2 = r.now() - r.n;
    EXPECT_EQ(r.t(0).st, TrackSt::playing);
    EXPECT_EQ(r.t(0).de, t2);
    EXPECT_EQ(r.t(2).st, TrackSt::recording);
    r.run(10);
    r.cmd(LC_RECDUB, 1);  // overdub on 1: closes the take on 2, which will play
    const Track &t = r.t(2);
    EXPECT_EQ(r.t(1).st, TrackSt::overdubbing);
    EXPECT_NE(t.re, OPEN_END);
    EXPECT_EQ(t.after, TrackSt::playing);
    EXPECT_EQ(t.len, BAR);
    r.to(t.re);
    r.block();
    EXPECT_EQ(t.st, TrackSt::playing);
    EXPECT_EQ(r.t(1).st, TrackSt::overdubbing);  // the take's end does not touch the overdub
}

// A new take on an empty track ends the master take running elsewhere and
// snaps to the length that fixes, all in one command.
TEST(Cmd, SecondTakeSnapsToTheMasterItCloses) {
    struct Case {
        int blocks;  // length of the master take
        long long L0;
    } cases[] = {{750, 96000}, {50, 0}};
    for (const Case &c : cases) {
        Rig r;
        r.cmd(LC_RECDUB, 0);
        r.run(c.blocks - 1);
        long long now = r.now();
        r.cmd(LC_RECDUB, 1);
        const Track &t1 = r.t(1);
        EXPECT_EQ(r.g->loop.L0, c.L0);
        EXPECT_EQ(t1.st, TrackSt::recording);
        EXPECT_EQ(t1.rs, now);
        if (c.L0) {
            EXPECT_EQ(r.t(0).st, TrackSt::playing);
            EXPECT_EQ(t1.master, 0);
            EXPECT_EQ(t1.unit, c.L0);
            EXPECT_EQ(t1.base, now);
        } else {
            EXPECT_EQ(r.t(0).st, TrackSt::empty);  // too short: cancelled
            EXPECT_EQ(t1.master, 1);
            EXPECT_EQ(t1.unit, 0);
        }
    }
}

TEST(Cmd, AllTracksStopsStartsAndRestarts) {
    Rig r;
    std::vector<float> a(2 * 3 * BAR, 0.0f);
    r.to(1000);
    eng_loop_load(r.g, 0, a.data(), BAR, 0);
    eng_loop_load(r.g, 1, a.data(), 3 * BAR, 0);
    r.to(50000);
    r.cmd(LC_ALL_TRACKS, 77);  // nothing sounds: restart from the top
    EXPECT_EQ(r.g->loop.om, 50000);
    for (int i : {0, 1}) {
        EXPECT_EQ(r.t(i).st, TrackSt::playing);
        EXPECT_EQ(lmod(50000 - r.t(i).ph, r.t(i).len), 0);
    }
    r.run(10);
    r.cmd(LC_ALL_TRACKS);
    EXPECT_EQ(r.t(0).st, TrackSt::stopped);
    EXPECT_EQ(r.t(1).st, TrackSt::stopped);
    // Still fading out: start again without a jump.
    r.t(0).g = 0.32f;
    r.run(1);
    r.cmd(LC_ALL_TRACKS);
    EXPECT_EQ(r.t(0).st, TrackSt::playing);
    EXPECT_EQ(r.t(1).st, TrackSt::playing);
    EXPECT_EQ(r.g->loop.om, 50000);
    // Faded out: start from the top again.
    r.cmd(LC_ALL_TRACKS);
    r.t(0).g = 0;
    r.run(1000);
    long long G = r.g->loop.G;
    r.cmd(LC_ALL_TRACKS);
    EXPECT_EQ(r.g->loop.om, G);
    EXPECT_EQ(r.t(0).ph, G);
    EXPECT_EQ(lmod(r.t(1).ph - G, 3 * BAR), 0);
    EXPECT_EQ(r.t(1).st, TrackSt::playing);
}

TEST(Cmd, AllTracksClosesEverythingToStopped) {
    Rig r;
    std::vector<float> a(2 * BAR, 0.0f);
    eng_loop_load(r.g, 0, a.data(), BAR, 0);
    eng_loop_load(r.g, 1, a.data(), BAR, 0);
    r.cmd(LC_ALL_TRACKS);
    // Each new take or overdub closes the one before it, which leaves three
    // closing takes (2, 3, 4) and an open overdub on track 1.
    r.cmd(LC_RECDUB, 1);
    r.cmd(LC_RECDUB, 2);
    r.cmd(LC_RECDUB, 1);
    r.cmd(LC_RECDUB, 3);
    r.cmd(LC_RECDUB, 1);
    r.cmd(LC_RECDUB, 4);
    r.cmd(LC_RECDUB, 1);
    r.cmd(LC_RECDUB, 4);  // a closing take ignores recdub
    ASSERT_EQ(r.t(1).st, TrackSt::overdubbing);
    r.cmd(LC_STOP, 4);     // take 4 closing: ends stopped
    r.cmd(LC_ALL_TRACKS);  // everything stops
    long long P = r.now() - r.n;
    EXPECT_EQ(r.t(0).st, TrackSt::stopped);
    EXPECT_EQ(r.t(1).st, TrackSt::stopped);
    EXPECT_EQ(r.t(1).de, P);
    for (int i : {2, 3, 4}) {
        EXPECT_EQ(r.t(i).after, TrackSt::stopped) << i;
        EXPECT_EQ(r.t(i).st, TrackSt::recording) << i;
    }
    r.run(800);
    for (int i : {2, 3, 4}) {
        EXPECT_EQ(r.t(i).st, TrackSt::stopped) << i;
        EXPECT_EQ(r.t(i).fresh, 0) << i;
        EXPECT_EQ(r.t(i).len, BAR) << i;
    }
    // An open take ends stopped as well.
    r.cmd(LC_CLEAR, 2);
    r.cmd(LC_RECDUB, 2);
    r.run(5);
    r.cmd(LC_ALL_TRACKS);
    EXPECT_NE(r.t(2).re, OPEN_END);
    EXPECT_EQ(r.t(2).after, TrackSt::stopped);
}

TEST(Cmd, StopOnAStoppedTrackRestartsOnlyWhenNothingSounds) {
    for (bool other_plays : {false, true}) {
        Rig r;
        std::vector<float> a(2 * BAR, 0.0f);
        eng_loop_load(r.g, 0, a.data(), BAR, 0);
        eng_loop_load(r.g, 1, a.data(), BAR, 0);
        if (other_plays) r.cmd(LC_STOP, 1);
        const std::pair<int, long long> presses[] = {{LC_STOP, 123456}, {LC_RECDUB, 200000}};
        for (auto [cmd, at] : presses) {
            r.to(at);
            long long om = r.g->loop.om;
            r.cmd(cmd, 0);
            EXPECT_EQ(r.t(0).st, TrackSt::playing);
            EXPECT_EQ(r.g->loop.om, other_plays ? om : at);
            EXPECT_EQ(lmod(r.g->loop.om - r.t(0).ph, BAR), 0);
            r.cmd(LC_STOP, 0);
        }
    }
}

TEST(Cmd, UndoAndRedoOfAFirstTake) {
    struct Case {
        long long start, close;  // another master recorded while undone; 0 = none
        bool redo_ok;
    } cases[] = {
        {0, 0, true},
        {192000, 240000, true},    // 48000 divides the take and is in phase
        {192000, 250000, false},   // length does not divide
        {200000, 248000, false},   // out of phase
    };
    for (const Case &c : cases) {
        Rig r;
        r.cmd(LC_RECDUB, 0);
        r.to(96000);
        r.cmd(LC_RECDUB, 0);
        const Track &tr = r.t(0);
        ASSERT_EQ(tr.undo, UndoSt::can_undo);
        r.cmd(LC_UNDO, 0);
        EXPECT_EQ(tr.st, TrackSt::empty);
        EXPECT_EQ(tr.undo, UndoSt::can_redo);
        EXPECT_EQ(tr.len, 96000);
        EXPECT_EQ(r.g->loop.L0, 0);
        if (c.start) {
            r.to(c.start);
            r.cmd(LC_RECDUB, 1);
            r.to(c.close);
            r.cmd(LC_RECDUB, 1);
            ASSERT_EQ(r.g->loop.L0, c.close - c.start);
        }
        r.run(3);
        int v = tr.ver;
        r.cmd(LC_UNDO, 0);
        if (!c.redo_ok) {
            EXPECT_EQ(tr.st, TrackSt::empty);
            EXPECT_EQ(tr.undo, UndoSt::can_redo);
            EXPECT_EQ(tr.ver, v);
            continue;
        }
        EXPECT_EQ(tr.st, TrackSt::playing);
        EXPECT_EQ(tr.undo, UndoSt::can_undo);
        EXPECT_EQ(tr.ver, v + 1);
        EXPECT_EQ(r.g->loop.L0, c.start ? c.close - c.start : 96000);
        EXPECT_EQ(r.g->loop.om, c.start ? c.start : 0);
        EXPECT_EQ(tr.master, 1);
    }
}

TEST(Cmd, ClearAndClearAll) {
    Rig r;
    r.cmd(LC_RECDUB, 0);
    r.to(50000);
    r.cmd(LC_RECDUB, 0);
    r.cmd(LC_RECDUB, 1);
    r.to(150000);
    r.cmd(LC_RECDUB, 1);
    r.run(1000);
    ASSERT_EQ(r.t(1).len, 2 * 50000);
    r.t(0).g = 1;
    int v = r.t(0).ver;
    r.cmd(LC_CLEAR, 0);
    EXPECT_EQ(r.t(0).st, TrackSt::empty);
    EXPECT_EQ(r.t(0).len, 50000);  // a finished loop keeps its length
    EXPECT_EQ(r.t(0).undo, UndoSt::none);
    EXPECT_EQ(r.t(0).ver, v + 1);
    EXPECT_EQ(r.g->loop.L0, 50000);  // track 1 still holds a loop
    r.cmd(LC_UNDO, 0);          // the take can no longer be redone
    EXPECT_EQ(r.t(0).st, TrackSt::empty);

    r.cmd(LC_RECDUB, 2);  // open take
    r.cmd(LC_RECDUB, 3);  // closes the take on 2, opens one on 3
    r.t(1).g = 1;
    int ver[5];
    for (int i = 0; i < 5; i++) ver[i] = r.t(i).ver;
    r.cmd(LC_CLEARALL, -3);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(r.t(i).st, TrackSt::empty) << i;
        EXPECT_EQ(r.t(i).fresh, 0) << i;
        EXPECT_EQ(r.t(i).ver, ver[i] + 1) << i;
    }
    EXPECT_EQ(r.t(1).len, 100000);
    EXPECT_EQ(r.t(3).len, 0);  // a take loses its length
    EXPECT_EQ(r.t(1).g, 1.0f);  // left to fade out
    EXPECT_EQ(r.g->loop.L0, 0);
}

TEST(Cmd, CommandsThatDoNotApplyChangeNothing) {
    Rig r;
    std::vector<float> a(2 * 1000, 0.0f);
    eng_loop_load(r.g, 0, a.data(), 1000, 0);
    r.cmd(LC_STOP, 0);
    r.t(1).st = TrackSt::recording;  // recording without a take
    const std::pair<int, int> bad[] = {{0, 0}, {7, 0}, {-1, 0}, {LC_RECDUB, 5}, {LC_STOP, -1},
                                       {LC_CLEAR, 1 << 30}, {LC_UNDO, 2}, {LC_RECDUB, 1},
                                       {LC_STOP, 1}, {LC_STOP, 2}, {LC_UNDO, 1}};
    for (auto [c, i] : bad) {
        int ver[5];
        TrackSt st[5];
        for (int k = 0; k < 5; k++) ver[k] = r.t(k).ver, st[k] = r.t(k).st;
        r.cmd(c, i);
        for (int k = 0; k < 5; k++) {
            EXPECT_EQ(r.t(k).ver, ver[k]) << c << " " << i;
            EXPECT_EQ(r.t(k).st, st[k]) << c << " " << i;
        }
        EXPECT_EQ(r.g->loop.L0, 1000);
    }
}

// Through the event ring: commands of one block run in order with one now.
TEST(Cmd, QueuedCommandsShareTheBlockTime) {
    EngPtr e = make_eng();
    Eng *g = e.get();
    render_blocks(g, 3);
    eng_loop(g, LC_RECDUB, 0);
    eng_loop(g, LC_RECDUB, 1);  // ends track 0's take at once: too short
    render_blocks(g, 1);
    EXPECT_EQ(g->loop.t[0].st, TrackSt::empty);
    EXPECT_EQ(g->loop.t[1].st, TrackSt::recording);
    EXPECT_EQ(g->loop.t[1].rs, 3 * 128);
    EXPECT_EQ(g->loop.t[1].master, 1);
}

}  // namespace
