// First takes: lengths, grid snapping, pre-roll, overhang, seams, capacity.
#include <cmath>

#include "rig.h"

namespace {

constexpr long long BAR = 96000;  // 120 bpm, 4 beats, 48 kHz

TEST(Take, FreeMasterNeedsTwoHundredMilliseconds) {
    struct Case {
        int cmd;
        long long held;  // frames between the two commands
        long long L0;    // 0: cancelled
    } cases[] = {
        {LC_RECDUB, 7200, 0}, {LC_RECDUB, 9599, 0}, {LC_RECDUB, 9600, 9600},
        {LC_RECDUB, 96000, 96000}, {LC_STOP, 9000, 0}, {LC_STOP, 96000, 96000},
    };
    for (const Case &c : cases) {
        Rig r;
        r.to(5000);
        int v = r.t(0).ver;
        r.cmd(LC_RECDUB);
        const Track &tr = r.t(0);
        EXPECT_EQ(tr.st, TrackSt::recording);
        EXPECT_EQ(tr.fresh, 1);
        EXPECT_EQ(tr.master, 1);
        EXPECT_EQ(tr.unit, 0);
        EXPECT_EQ(tr.rs, 5000);
        EXPECT_EQ(tr.base, 5000);
        EXPECT_EQ(tr.cap, r.g->loop.maxf);
        EXPECT_EQ(tr.re, OPEN_END);
        EXPECT_EQ(tr.ver, v + 1);
        r.to(5000 + c.held);
        r.cmd(c.cmd);
        EXPECT_EQ(r.g->loop.L0, c.L0) << c.held;
        if (c.L0 == 0) {
            EXPECT_EQ(tr.st, TrackSt::empty);
            EXPECT_EQ(tr.fresh, 0);
            EXPECT_EQ(tr.len, 0);
            EXPECT_EQ(tr.ver, v + 2);
            continue;
        }
        // With equal time lines the take ends, and is finished, in the block
        // of the command.
        EXPECT_EQ(tr.len, c.L0);
        EXPECT_EQ(tr.re, 5000 + c.held);
        EXPECT_EQ(tr.ph, 5000);
        EXPECT_EQ(r.g->loop.om, 5000);
        EXPECT_EQ(tr.st, c.cmd == LC_RECDUB ? TrackSt::playing : TrackSt::stopped);
        EXPECT_EQ(tr.fresh, 0);
        EXPECT_EQ(tr.undo, UndoSt::can_undo);
        EXPECT_EQ(tr.ukind, UndoOf::take);
        EXPECT_EQ(tr.ver, v + 2);
    }
}

TEST(Take, FreeMasterSeamFades) {
    Rig r;
    r.cmd(LC_RECDUB);
    r.to(96000);
    for (long long i = 0; i < 96000; i++) r.put(0, i, 1.0f, -2.0f);
    r.cmd(LC_RECDUB);
    ASSERT_EQ(r.t(0).fresh, 0);
    // 2 ms at 48 kHz: 96 frames ramp in at the start and out at the end.
    for (long long i : {0LL, 1LL, 47LL, 95LL}) {
        float w = (float)(i + 1) / 97.0f;
        EXPECT_FLOAT_EQ(r.left(0, i), w) << i;
        EXPECT_FLOAT_EQ(r.right(0, i), -2.0f * w) << i;
        EXPECT_FLOAT_EQ(r.left(0, 95999 - i), w) << i;
    }
    EXPECT_EQ(r.left(0, 96), 1.0f);
    EXPECT_EQ(r.left(0, 95999 - 96), 1.0f);
    EXPECT_EQ(r.left(0, 50000), 1.0f);
}

TEST(Take, ShortFreeTakeFadesAQuarterAtEachEnd) {
    Rig r(1000, 16);  // 200 frames minimum, 2 frames of fade at most
    r.cmd(LC_RECDUB);
    r.to(200);
    for (long long i = 0; i < 200; i++) r.put(0, i, 1.0f, 1.0f);
    r.cmd(LC_RECDUB);
    EXPECT_FLOAT_EQ(r.left(0, 0), 1.0f / 3);
    EXPECT_FLOAT_EQ(r.left(0, 1), 2.0f / 3);
    EXPECT_EQ(r.left(0, 2), 1.0f);
    EXPECT_FLOAT_EQ(r.left(0, 199), 1.0f / 3);
}

// The bar grid from mo = 0 snaps the record start to the nearest bar line.
TEST(Take, BarGridSnapsStartAndLength) {
    struct Case {
        long long start, close_after_base;
        long long base, pre, len, re_after_base;
    } cases[] = {
        {100000, 150000, 96000, 0, 2 * BAR, 2 * BAR},
        {100000, 130000, 96000, 0, BAR, 130000},
        {150000, 150000, 192000, 42000, 2 * BAR, 2 * BAR},
        {150000, 130000, 192000, 42000, BAR, 130000},
        {150000, -10000, 192000, 42000, BAR, BAR},  // closed inside the pre-roll
        {192000, 400000, 192000, 0, 4 * BAR, 400000},
    };
    for (const Case &c : cases) {
        Rig r;
        r.grid();
        const long long maxf = r.g->loop.maxf;
        Track &tr = r.t(0);
        for (long long i = 0; i < maxf; i++) r.put(0, i, 7.0f, 7.0f);  // old audio
        r.to(c.start);
        r.cmd(LC_RECDUB);
        EXPECT_EQ(tr.master, 1);
        EXPECT_EQ(tr.unit, BAR);
        EXPECT_EQ(tr.base, c.base);
        EXPECT_EQ(tr.cap, maxf - c.pre);
        // Loop frames before a late start are silence; the pre-roll room at
        // the end of the buffer is cleared; nothing else is touched yet.
        long long late = c.start > c.base ? c.start - c.base : 0;
        EXPECT_EQ(tr.zhi, late);
        if (late) EXPECT_EQ(r.left(0, late - 1), 0.0f);
        EXPECT_EQ(r.left(0, late), 7.0f);
        if (c.pre) EXPECT_EQ(r.right(0, maxf - c.pre), 0.0f);
        EXPECT_EQ(r.right(0, maxf - c.pre - 1), 7.0f);

        r.to(c.base + c.close_after_base);
        r.cmd(LC_RECDUB);
        EXPECT_EQ(tr.len, c.len);
        EXPECT_EQ(tr.len % BAR, 0);
        EXPECT_EQ(tr.re, c.base + c.re_after_base);
        EXPECT_EQ(tr.ph, c.base);
        EXPECT_EQ(r.g->loop.L0, c.len);
        EXPECT_EQ(r.g->loop.om, c.base);
        if (tr.re > r.now()) r.to(tr.re);
        r.block();
        EXPECT_EQ(tr.st, TrackSt::playing);
        EXPECT_EQ(tr.fresh, 0);
    }
}

// Overhang lands on the loop start, pre-roll on the loop end; no fades on a
// grid length.
TEST(Take, FinalizeFoldsOverhangAndPreRoll) {
    Rig r;
    r.grid();
    const long long maxf = r.g->loop.maxf, base = 192000, pre = 42000, over = 34000;
    r.to(150000);
    r.cmd(LC_RECDUB);
    r.to(base + BAR + over);
    for (long long i = 0; i < BAR + over; i++) r.put(0, i, (float)i, -1.0f);
    for (long long j = 0; j < pre; j++) r.put(0, maxf - pre + j, 0.5f, (float)j);
    r.cmd(LC_RECDUB);
    const Track &tr = r.t(0);
    ASSERT_EQ(tr.fresh, 0);
    ASSERT_EQ(tr.len, BAR);
    for (long long i : {0LL, 1LL, over - 1}) {
        EXPECT_EQ(r.left(0, i), (float)i + (float)(BAR + i)) << i;
        EXPECT_EQ(r.right(0, i), -2.0f) << i;
    }
    EXPECT_EQ(r.left(0, over), (float)over);
    EXPECT_EQ(r.right(0, over), -1.0f);
    for (long long j : {0LL, 1LL, pre - 1}) {
        long long i = BAR - pre + j;
        EXPECT_EQ(r.left(0, i), (float)i + 0.5f) << j;
        EXPECT_EQ(r.right(0, i), -1.0f + (float)j) << j;
    }
    EXPECT_EQ(r.left(0, BAR - pre - 1), (float)(BAR - pre - 1));
}

TEST(Take, AgainstTheMasterIsAWholeMultiple) {
    struct Case {
        long long start_off, close_after_base;
        long long base_off, len, re_after_base, pre;
    } cases[] = {
        {100000, 250000, 96000, 3 * BAR, 3 * BAR, 0},
        {100000, 10000, 96000, BAR, BAR, 0},
        {100000, 150000, 96000, 2 * BAR, 2 * BAR, 0},
        {100000, 140000, 96000, BAR, 140000, 0},
        {60000, -20000, 96000, BAR, BAR, 36000},  // closed before its grid line
        {10000, 20000, 0, BAR, BAR, 0},
    };
    for (const Case &c : cases) {
        Rig r;
        std::vector<float> a(2 * BAR, 0.0f);
        r.to(3000);
        eng_loop_load(r.g, 0, a.data(), BAR, 0);  // L0 = 96000, om = 3000
        const long long om = r.g->loop.om;
        ASSERT_EQ(om, 3000);
        r.to(om + c.start_off);
        int v = r.t(2).ver;
        r.cmd(LC_RECDUB, 2);
        const Track &tr = r.t(2);
        EXPECT_EQ(tr.master, 0);
        EXPECT_EQ(tr.unit, BAR);
        EXPECT_EQ(tr.base, om + c.base_off);
        EXPECT_EQ(tr.cap, r.g->loop.maxf - c.pre);
        const long long P = tr.base + c.close_after_base;
        r.to(P);
        r.cmd(LC_STOP, 2);
        EXPECT_EQ(tr.len, c.len);
        EXPECT_EQ(tr.re, tr.base + c.re_after_base);
        EXPECT_EQ(r.g->loop.L0, BAR);  // the master stays
        EXPECT_EQ(r.g->loop.om, om);
        // An early close records on up to re (closing is no version step),
        // then stops.
        if (tr.re > P) {
            EXPECT_EQ(tr.st, TrackSt::recording);
            EXPECT_EQ(tr.ver, v + 1);
            if (tr.re > r.now()) r.to(tr.re);
        }
        r.block();
        EXPECT_EQ(tr.st, TrackSt::stopped);
        EXPECT_EQ(tr.fresh, 0);
        EXPECT_EQ(tr.ver, v + 2);
        EXPECT_EQ(lmod(tr.ph - om, BAR), 0);
        EXPECT_EQ(tr.len % BAR, 0);
    }
}

TEST(Take, CountIn) {
    struct Case {
        int cmd;
        long long at;  // relative to the record start
        long long L0;
    } cases[] = {
        {LC_RECDUB, -50000, 0},   // during the count-in
        {LC_STOP, -10, 0},
        {LC_RECDUB, 9599, 0},     // too short
        {LC_STOP, 9600, BAR},
        {LC_RECDUB, 150000, 2 * BAR},
    };
    for (const Case &c : cases) {
        Rig r;
        r.grid();
        r.set({{LP2_COUNTIN, 1}, {LP2_COMPI, 500}});
        r.g->loop.G = 7777;
        r.cmd(LC_RECDUB);
        const Track &tr = r.t(0);
        EXPECT_EQ(r.g->loop.mo, 7777);
        EXPECT_EQ(tr.rs, 7777 + BAR);  // a bar of engine time from the downbeat
        EXPECT_EQ(tr.base, tr.rs);
        EXPECT_EQ(tr.cap, r.g->loop.maxf);
        EXPECT_EQ(tr.zhi, 0);
        EXPECT_EQ(tr.st, TrackSt::recording);
        r.to(tr.rs + c.at);
        r.cmd(c.cmd);
        EXPECT_EQ(r.g->loop.L0, c.L0) << c.at;
        if (c.L0) {
            EXPECT_EQ(r.g->loop.om, 7777 + BAR);
        } else {
            EXPECT_EQ(tr.st, TrackSt::empty);
            EXPECT_EQ(tr.fresh, 0);
        }
    }
}

TEST(Take, NoCountInWhileSomethingSoundsOrWithoutGrid) {
    Rig r;
    r.grid();
    r.set({{LP2_COUNTIN, 1}});
    // A cleared track still fading out counts as sounding.
    r.t(3).g = 0.32f;
    r.to(100000);
    r.cmd(LC_RECDUB);
    EXPECT_EQ(r.t(0).rs, 100000);
    EXPECT_EQ(r.t(0).base, BAR);
    EXPECT_EQ(r.g->loop.mo, 0);

    Rig q;
    q.set({{LP2_COUNTIN, 1}, {LP2_MET, 1}, {LP2_BPM, 19}});
    q.to(100000);
    q.cmd(LC_RECDUB);
    EXPECT_EQ(q.t(0).rs, 100000);
    EXPECT_EQ(q.t(0).unit, 0);
    EXPECT_EQ(q.g->loop.mo, 0);
}

TEST(Take, CapacityClosesAFullTake) {
    // Free master: runs the whole buffer, then plays.
    {
        Rig r(8000, 256);
        r.cmd(LC_RECDUB);
        r.run(r.g->loop.maxf / 256 + 5);
        const Track &tr = r.t(0);
        EXPECT_EQ(tr.len, r.g->loop.maxf);
        EXPECT_EQ(r.g->loop.L0, r.g->loop.maxf);
        EXPECT_EQ(tr.re, tr.base + r.g->loop.maxf);
        EXPECT_EQ(tr.st, TrackSt::playing);
        EXPECT_EQ(tr.fresh, 0);
    }
    // Against a master with pre-roll: as many whole loops as fit.
    {
        Rig r(8000, 256);
        const long long L0 = 16000;  // maxf = 30 loops
        std::vector<float> a(2 * L0, 0.0f);
        eng_loop_load(r.g, 0, a.data(), L0, 0);
        r.to(10000);  // grid line 16000: 6000 frames of pre-roll
        r.cmd(LC_RECDUB, 1);
        const Track &tr = r.t(1);
        ASSERT_EQ(tr.cap, r.g->loop.maxf - 6000);
        r.run(r.g->loop.maxf / 256 + 5);
        EXPECT_EQ(tr.len, 29 * L0);
        EXPECT_EQ(tr.re, tr.base + tr.cap);
        EXPECT_EQ(tr.st, TrackSt::playing);
        EXPECT_EQ(tr.fresh, 0);
    }
}

// A grid line further ahead than the whole buffer: the pre-roll cannot fit.
// Only the buffer itself is cleared (a clear that strayed before it would hit
// the guard page in front of every track buffer), and the take is cancelled
// in its first block, before the recorder could write a frame of it.
TEST(Take, PreRollBeyondTheBufferIsCancelled) {
    for (bool by_load : {false, true}) {
        Rig r(8000, 256);
        const long long maxf = r.g->loop.maxf;
        for (long long i = 0; i < maxf; i++) r.put(1, i, 3.0f, 3.0f);
        if (by_load) {
            std::vector<float> a(200, 0.0f);
            eng_loop_load(r.g, 0, a.data(), 100, 3 * maxf);
            r.to(maxf * 8 / 5);  // next line at 3 maxf: 1.4 maxf of pre-roll
        } else {
            r.grid(20, 100);  // one bar is five buffers long
            r.to(bar_frames(&r.g->loop) * 6 / 10);
        }
        loop_cmd(&r.g->loop, LC_RECDUB, 1);
        const Track &tr = r.t(1);
        EXPECT_EQ(tr.st, TrackSt::recording);
        EXPECT_LT(tr.cap, 0);
        EXPECT_EQ(r.left(1, 0), 0.0f);
        EXPECT_EQ(r.right(1, maxf - 1), 0.0f);
        int v = tr.ver;
        r.block();
        EXPECT_EQ(tr.st, TrackSt::empty);
        EXPECT_EQ(tr.fresh, 0);
        EXPECT_EQ(tr.len, 0);
        EXPECT_EQ(tr.ver, v + 1);
        EXPECT_EQ(r.g->loop.L0, by_load ? 3 * maxf : 0);
    }
}

}  // namespace
