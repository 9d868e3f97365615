// The live host's control layer: commands resolved where they are applied,
// refusals with their reasons, the inbox's bound, the change log and the
// state feed's held peaks; and (ControlThreaded) two threads posting while
// a JACK cycle runs, driven with plain buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "control/control.h"
#include "control/origin.h"
#include "engine/engine.h"
#include "run/jcycle.h"

namespace {

std::vector<Applied> changes(Control *c, uint64_t *cursor) {
    std::vector<Applied> r;
    Applied a[16];
    while (int n = feed_changes(&c->feed, cursor, a, 16)) r.insert(r.end(), a, a + n);
    return r;
}

Cmd from(Cmd c, Origin o, uint32_t tag, double at = 0) {
    c.origin = o;
    c.tag = tag;
    c.at = at;
    return c;
}

}  // namespace

// Next, previous, toggles and tempo steps from two surfaces, posted before
// either is applied, each act on the value of their own moment.
TEST(Control, RelativeCommandsResolveWhenApplied) {
    Eng *g = host_engine(48000, 64);
    Control c;
    control_init(&c, g, 48000, nullptr, nullptr);
    const Origin a = origin_add("test a", nullptr), b = origin_add("test b", nullptr);
    ASSERT_NE(a, b);
    for (Origin o : {a, b}) {
        control_post(&c, from(cmd_next(), o, 1));
        control_post(&c, from(cmd_metronome(-1), o, 2));
        control_post(&c, from(cmd_tempo_step(5), o, 3));
    }
    control_post(&c, from(cmd_prev(), a, 4));
    control_post(&c, from(cmd_loop(LC_RECDUB, TRACK_SEL), b, 5));
    EXPECT_EQ(control_drain(&c, INFINITY), 8);
    EXPECT_EQ(c.sel, 1);
    EXPECT_FLOAT_EQ(c.lp[LP2_MET], 0.0f);  // on, then off again
    EXPECT_FLOAT_EQ(c.lp[LP2_BPM], 130.0f);
    uint64_t cur = 0;
    std::vector<Applied> log = changes(&c, &cur);
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[3].track, 2);  // b's next found a's
    EXPECT_EQ(applied_line(log[4]), "test b: metronome off");
    EXPECT_EQ(applied_line(log[7]), "test b: record/overdub on track 1");
    // Selection stays within the five tracks.
    for (int i = 0; i < 7; i++) control_apply(&c, cmd_prev());
    EXPECT_EQ(c.sel, 4);
    control_apply(&c, cmd_tempo_step(500));
    EXPECT_FLOAT_EQ(c.lp[LP2_BPM], 300.0f);
}

// Entries the host owns and commands out of range are refused with a reason
// a surface can show, and counted; the log says whether a set changed
// anything, so a surface need not echo an unchanged value.
TEST(Control, RefusalsAndChanges) {
    Eng *g = host_engine(48000, 64);
    Control c;
    control_init(&c, g, 48000, nullptr, nullptr);
    control_own(&c, LP2_COMPE);
    control_host_set(&c, {PV_LOOP, LP2_COMPE}, 700);
    const Origin o = origin_add("test c", nullptr);
    struct Case {
        Cmd cmd;
        int refused;
    } cases[] = {
        {cmd_set({PV_LOOP, LP2_COMPE}, 0), REF_OWNED},
        {cmd_toggle({PV_LOOP, LP2_COMPE}), REF_OWNED},
        {cmd_set({PV_FX, P_COUNT}, 1), REF_RANGE},
        {cmd_set({PV_FX, P_DMIX}, NAN), REF_RANGE},
        {cmd_select(5), REF_RANGE},
        {cmd_loop(9, 0), REF_RANGE},
        {cmd_loop(LC_STOP, 7), REF_RANGE},
        {cmd_note_on(128, 100), REF_RANGE},
        {cmd_note_on(60, 0), REF_RANGE},
        {cmd_bend(16384), REF_RANGE},
        {cmd_set({PV_FX, P_DMIX}, 0.25f), REF_NONE},
        {cmd_loop(LC_STOP, TRACK_ALL), REF_NONE},
    };
    for (const Case &k : cases) {
        Applied a = control_apply(&c, from(k.cmd, o, 0));
        EXPECT_EQ(a.refused, k.refused) << applied_text(a);
    }
    EXPECT_FLOAT_EQ(c.lp[LP2_COMPE], 700.0f);
    uint64_t cur = 0;
    std::vector<Applied> log = changes(&c, &cur);
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(applied_line(log[0]),
              "test c: refused: LP2_COMPE: set by the host itself, from the JACK ports' latencies");
    EXPECT_EQ(applied_text(log[11]), "stop on all tracks");
    Applied same = control_apply(&c, from(cmd_set({PV_FX, P_DMIX}, 0.25f), o, 77));
    Applied moved = control_apply(&c, from(cmd_set({PV_FX, P_DMIX}, 0.5f), o, 78));
    EXPECT_EQ(same.changed, 0);
    EXPECT_EQ(moved.changed, 1);
    EXPECT_EQ(moved.cmd.tag, 78u);
    EXPECT_FLOAT_EQ(moved.value, 0.5f);
    control_publish(&c, FeedHost{});
    FeedState f;
    ASSERT_TRUE(feed_read(&c.feed, -1, &f));
    EXPECT_EQ(f.refused, 10u);
    EXPECT_EQ(f.log_seq, 14u);
}

// A full inbox refuses and counts; what got in is applied in order, each at
// its time, and a command not due yet does not hold up one behind it.
TEST(Control, InboxBoundAndTimes) {
    Eng *g = host_engine(48000, 64);
    Control c;
    control_init(&c, g, 48000, nullptr, nullptr);
    int ok = 0;
    for (int i = 0; i < 300; i++) ok += control_post(&c, from(cmd_set({PV_FX, P_DMIX}, (float)i / 300), 0, (uint32_t)i));
    EXPECT_EQ(ok, (int)INBOX_CAP);
    EXPECT_EQ(c.inbox.refused.load(), 300u - INBOX_CAP);
    EXPECT_EQ(control_drain(&c, 1), (int)INBOX_CAP);
    EXPECT_FLOAT_EQ(c.fx[P_DMIX], (float)(INBOX_CAP - 1) / 300);
    control_post(&c, from(cmd_select(3), 0, 0, 1000));
    control_post(&c, from(cmd_select(2), 0, 0, 500));
    control_post(&c, from(cmd_select(4), 0, 0, 1e9));  // a clock far off: due at once
    EXPECT_EQ(control_drain(&c, 600), 2);
    EXPECT_EQ(c.sel, 4);
    EXPECT_EQ(control_drain(&c, 1000), 0);  // due at 1000: not before it
    EXPECT_EQ(control_drain(&c, 1001), 1);
    EXPECT_EQ(c.sel, 3);
    // A quit is seen at once, before anything applies it.
    EXPECT_FALSE(control_quit_asked(&c));
    control_post(&c, cmd_quit());
    EXPECT_TRUE(control_quit_asked(&c));
}

// A group (an OSC bundle) acts whole in one drain: its first commands wait
// for its last, without holding up another origin's, and a group whose last
// command never came acts once a second overdue.
TEST(Control, GroupsActWhole) {
    Eng *g = host_engine(48000, 64);
    Control c;
    control_init(&c, g, 48000, nullptr, nullptr);
    const Origin a = origin_add("test a", nullptr), b = origin_add("test b", nullptr);
    Cmd first = from(cmd_select(2), a, 1, 100);
    first.more = 1;
    control_post(&c, first);
    control_post(&c, from(cmd_metronome(1), b, 2, 100));
    EXPECT_EQ(control_drain(&c, 200), 1);  // b's, not a's half group
    EXPECT_EQ(c.sel, 0);
    control_post(&c, from(cmd_set({PV_LOOP, LP2_BPM}, 90), a, 3, 100));
    c.block_at = 150;
    EXPECT_EQ(control_drain(&c, 200), 2);
    EXPECT_EQ(c.sel, 2);
    EXPECT_FLOAT_EQ(c.lp[LP2_BPM], 90.0f);
    uint64_t cur = 0;
    std::vector<Applied> log = changes(&c, &cur);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].at_block, 150);
    EXPECT_EQ(log[2].at_block, 150);
    control_post(&c, first);
    EXPECT_EQ(control_drain(&c, 200), 0);
    EXPECT_EQ(control_drain(&c, 100 + 48000), 1);
}

// Each reader sees the loudest meter since its own last read.
TEST(Control, PeaksHeldPerReader) {
    Control c;
    control_init(&c, nullptr, 48000, nullptr, nullptr);
    Feed *f = &c.feed;
    const int a = feed_reader(f), b = feed_reader(f);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_NE(a, b);
    FeedState s;
    EXPECT_FALSE(feed_read(f, a, &s));  // nothing yet
    std::vector<double> ls(LST_COUNT, 0.0);
    auto block = [&](double trk0, float out) {
        ls[LST_TRACK_AT(0, TRK_PK)] = trk0;
        control_block(&c, ls.data(), out, 0);
        control_publish(&c, FeedHost{});
    };
    block(0.1, 0.2);
    block(0.9, 0.8);  // a click
    block(0.1, 0.2);
    ASSERT_TRUE(feed_read(f, a, &s));
    EXPECT_FLOAT_EQ(s.trk[0].peak, 0.9f);
    EXPECT_FLOAT_EQ(s.out_peak, 0.8f);
    EXPECT_FLOAT_EQ(s.trk[0].level, 0.1f);
    block(0.1, 0.2);
    ASSERT_TRUE(feed_read(f, a, &s));
    EXPECT_FLOAT_EQ(s.trk[0].peak, 0.1f);  // a has seen the click
    ASSERT_TRUE(feed_read(f, b, &s));
    EXPECT_FLOAT_EQ(s.trk[0].peak, 0.9f);  // b has not
    EXPECT_EQ(s.seq, 4u);
    EXPECT_EQ(s.blocks, 4);
    feed_reader_close(f, a);
    EXPECT_EQ(feed_reader(f), a);
}

// Two threads post commands, each ahead of the cycle by up to two cycles and
// stamped with the frame they are for, while a third runs JACK cycles of two
// engine blocks, and a fourth reads the feed. Every command that got in acts
// at the start of the block its frame falls in, in the order its thread
// posted it; a burst into a held cycle overflows the inbox, and every
// refusal is counted; every snapshot read is one whole publication.
TEST(ControlThreaded, TwoPostersWhileTheCycleRuns) {
    constexpr int B = 64, N = 128, PER = 300, BURST = 300;
    Eng *g = host_engine(48000, B);
    static Control c;
    static std::atomic<long long> frames{0};
    control_init(&c, g, 48000, [](void *) { return (double)frames.load(std::memory_order_acquire); }, nullptr);
    JCycle j;
    jc_init(&j, g, &c, B, 512);
    const Origin oa = origin_add("poster a", nullptr), ob = origin_add("poster b", nullptr);
    auto when = [](int p, int k) { return p == 0 ? 50.0 * k + 7 : 70.0 * k + 30; };
    std::atomic<double> next_at[2] = {0.0, 0.0};  // the frame of each poster's next command
    std::atomic<int> refused[2] = {0, 0}, burst_refused{0};
    std::atomic<int> burst{0};  // 1: b asks to hold the cycle; 2: held; 3: burst posted
    std::atomic<bool> done{false};
    // Posts under way. A poster held up between winning its place and filling
    // it holds back the commands behind it (see inbox.h); the cycle waits for
    // it here, as a real cycle cannot, so that lateness can only come from
    // the control layer.
    std::atomic<int> posting{0};

    auto poster = [&](int p) {
        for (int k = 0; k < PER; k++) {
            const double at = when(p, k);
            next_at[p].store(at);
            while (frames.load(std::memory_order_acquire) < at - 2 * N) std::this_thread::yield();
            Cmd cmd = from(cmd_set({PV_FX, p == 0 ? P_DMIX : P_VMIX}, (float)k / PER), p == 0 ? oa : ob, (uint32_t)k, at);
            posting++;
            if (!control_post(&c, cmd)) refused[p]++;
            posting--;
            if (p == 1 && k == PER / 2) {
                burst.store(1);
                while (burst.load() != 2) std::this_thread::yield();
                for (int i = 0; i < BURST; i++)
                    if (!control_post(&c, from(cmd_set({PV_FX, P_DFB}, 0.5f), ob, 100000u + i))) burst_refused++;
                burst.store(3);
            }
        }
        next_at[p].store(1e18);
    };
    struct Seen {
        bool torn = false;
        std::atomic<long> reads{0};
    } seen;
    auto reader = [&] {
        const int r = feed_reader(&c.feed);
        FeedState s;
        uint64_t last = 0;
        while (!done.load()) {
            if (!feed_read(&c.feed, r, &s)) continue;
            // One publication per cycle of two blocks: every field of one
            // snapshot belongs to the same cycle.
            if (s.seq < last || s.blocks != 2 * (long long)s.seq || s.at != (double)N * (double)s.seq - B)
                seen.torn = true;
            last = s.seq;
            seen.reads.fetch_add(1);
        }
    };
    std::vector<Applied> log;
    std::vector<long long> block_of;
    auto cycles = [&] {
        std::vector<float> in(N, 0.0f), l(N), r(N);
        uint64_t cur = 0;
        for (;;) {
            const long long t0 = frames.load();
            // Every command due in this cycle is posted before it runs.
            for (;;) {
                if (burst.load() == 1) {
                    burst.store(2);
                    while (burst.load() != 3) std::this_thread::yield();
                }
                if (next_at[0].load() >= t0 + N && next_at[1].load() >= t0 + N && posting.load() == 0) break;
                std::this_thread::yield();
            }
            jc_run(&j, in.data(), in.data(), l.data(), r.data(), N, nullptr, 0, (double)t0);
            for (const Applied &a : changes(&c, &cur)) log.push_back(a);
            frames.store(t0 + N, std::memory_order_release);
            if (next_at[0].load() > 1e17 && next_at[1].load() > 1e17 && c.npending == 0 &&
                !inbox_peek(&c.inbox))
                break;
        }
    };
    std::thread ta(poster, 0), tb(poster, 1), tr(reader), tc(cycles);
    ta.join();
    tb.join();
    tc.join();
    // A short run can end before the reader was ever scheduled; the last
    // publication is still there for it, so let it have one look.
    while (seen.reads.load() == 0) std::this_thread::yield();
    done.store(true);
    tr.join();

    EXPECT_FALSE(seen.torn);
    EXPECT_GT(seen.reads.load(), 0);
    EXPECT_GE(burst_refused.load(), BURST - (int)INBOX_CAP);  // the burst found the inbox full
    const int lost = refused[0].load() + refused[1].load() + burst_refused.load();
    FeedState s;
    ASSERT_TRUE(feed_read(&c.feed, -1, &s));
    EXPECT_EQ(s.refused, (uint64_t)lost);
    EXPECT_EQ(s.posted, (uint64_t)(2 * PER + BURST - lost));
    int next[2] = {0, 0}, applied[2] = {0, 0}, bursts = 0, late = 0;
    for (const Applied &a : log) {
        ASSERT_EQ(a.refused, 0);
        if (a.cmd.tag >= 100000u) {
            bursts++;
            continue;
        }
        const int p = a.cmd.origin == oa ? 0 : 1;
        // In the order posted; a refused one is missing, none comes twice.
        EXPECT_GE((int)a.cmd.tag, next[p]);
        next[p] = (int)a.cmd.tag + 1;
        applied[p]++;
        if (a.block != (long long)std::floor(when(p, (int)a.cmd.tag) / B)) late++;
    }
    EXPECT_EQ(late, 0);
    // Everything that got in was applied, once.
    EXPECT_EQ(applied[0], PER - refused[0].load());
    EXPECT_EQ(applied[1], PER - refused[1].load());
    EXPECT_EQ(bursts, BURST - burst_refused.load());
}
