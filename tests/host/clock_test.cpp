// The clock's arithmetic: pulses on the grid over long spans, the transport
// messages in order, and an incoming clock's tempo through jitter, jumps and
// stops.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <tarvo.h>

#include "engine/beatclock.h"

namespace {

// A status array with a grid: beat frames, beats, origin, master length.
std::vector<double> status(double beat, int beats, double origin, double l0 = 0) {
    std::vector<double> ls(LST_COUNT, 0.0);
    ls[LST_BEAT] = beat;
    ls[LST_BEATS] = beats;
    ls[LST_GRID_ORIGIN] = origin;
    ls[LST_L0] = l0;
    ls[LST_BAR] = l0 > 0 ? 0 : std::floor(beat * beats + 0.5);
    return ls;
}

// Every event of [t0, t1) in spans of n frames.
std::vector<ClkEv> run(ClkLead *c, const ClkGrid &g, const ClkLooper &lp, long long t0, long long t1, int n) {
    std::vector<ClkEv> all;
    ClkEv ev[64];
    for (long long t = t0; t < t1; t += n) {
        const int k = clk_lead(c, g, lp, t, n, ev, 64);
        for (int i = 0; i < k; i++) {
            EXPECT_GE(ev[i].t, t);
            EXPECT_LT(ev[i].t, t + n);
            all.push_back(ev[i]);
        }
    }
    return all;
}

// Ten minutes of pulses in cycles of 64 (and of 37, a length that divides
// nothing) land each within half a frame of the exact grid, none twice, none
// missed: at a metronome tempo with a fractional beat, and on a master loop
// whose length is not a multiple of 24 * beats.
TEST(Clock, PulsesStayOnTheGridForTenMinutes) {
    struct Case {
        double beat;  // metronome beat (frames); with l0 the engine's loop / (bars * beats)
        int beats;
        double l0;
        int n;
    } cases[] = {
        {48000 * 60.0 / 97.3, 4, 0, 64},
        {48000 * 60.0 / 133.0, 3, 0, 37},
        {200001.0 / (2 * 4), 4, 200001, 64},
        {44100 * 60.0 / 60.0, 7, 0, 256},
    };
    for (const Case &cs : cases) {
        const double origin = 12345;
        auto ls = status(cs.beat, cs.beats, origin, cs.l0);
        const ClkGrid g = clk_grid(ls.data());
        ASSERT_TRUE(g.ok);
        ClkLead c;
        const long long span = 48000LL * 600;
        auto ev = run(&c, g, ClkLooper{}, 0, span, cs.n);
        long long k0 = clk_pulse_from(g, 0);
        long long pulses = 0;
        double worst = 0;
        for (const ClkEv &e : ev) {
            ASSERT_EQ(e.m[0], MIDI_CLOCK);
            const long long k = k0 + pulses++;
            // The exact time of pulse k, in long double from the grid's own terms.
            const long double exact =
                cs.l0 > 0 ? origin + (long double)k * cs.l0 / (24.0L * g.pulses / 24)
                          : origin + (long double)k * (long double)cs.beat / 24.0L;
            worst = std::fmax(worst, (double)std::fabs((long double)e.t - exact));
        }
        EXPECT_LE(worst, 0.5) << "beat " << cs.beat;
        // As many pulses as the span holds beats times 24.
        const double want = span * 24.0 / cs.beat;
        EXPECT_NEAR((double)pulses, want, 1.0) << "beat " << cs.beat;
        EXPECT_EQ(c.pulses, pulses);
    }
}

// Start on the take's bar line after the count-in with song position 0
// before it, and before the pulse of that frame; Stop when nothing plays;
// song position and Continue on a restart; Start again after the looper was
// emptied. A take that started before the cycle (a pre-roll) joins with a
// song position and Continue on the next sixteenth.
TEST(Clock, TransportInOrder) {
    const double beat = 24000;  // 120 bpm at 48000
    auto ls = status(beat, 4, 0);
    ClkGrid g = clk_grid(ls.data());
    ClkLead c;
    ClkLooper lp;
    lp.empty = false;
    lp.take = true;
    lp.take_at = 96000;  // a count-in bar from 0
    auto ev = run(&c, g, lp, 0, 96000, 64);
    lp.playing = true;  // the take records from its bar line on
    auto ev2 = run(&c, g, lp, 96000, 96000 + 1024, 64);
    ev.insert(ev.end(), ev2.begin(), ev2.end());
    // 96 pulses of the count-in bar, then SPP 0, Start, the bar line's pulse.
    ASSERT_EQ(ev.size(), 96u + 3u + 1u);
    EXPECT_EQ(ev[96].m[0], MIDI_SPP);
    EXPECT_EQ(ev[96].m[1], 0);
    EXPECT_EQ(ev[96].m[2], 0);
    EXPECT_EQ(ev[96].t, 96000);
    EXPECT_EQ(ev[97].m[0], MIDI_START);
    EXPECT_EQ(ev[97].t, 96000);
    EXPECT_EQ(ev[98].m[0], MIDI_CLOCK);
    EXPECT_EQ(ev[98].t, 96000);
    EXPECT_EQ(ev[99].t, 97000);
    EXPECT_TRUE(c.running);

    // Playing on a master loop of 2 bars from 96000, then all stopped.
    auto ls2 = status(24000, 4, 96000, 192000);
    g = clk_grid(ls2.data());
    lp = ClkLooper{};
    lp.empty = false;
    lp.playing = true;
    run(&c, g, lp, 96128, 200000, 64);
    lp.playing = false;
    ClkEv out[64];
    int k = clk_lead(&c, g, lp, 200000 + 32, 64, out, 64);
    ASSERT_GE(k, 1);
    EXPECT_EQ(out[0].m[0], MIDI_STOP);
    EXPECT_FALSE(c.running);
    EXPECT_EQ(clk_lead(&c, g, lp, 200096, 64, out, 64), 0);  // no pulse due, nothing sent

    // A restart moves the master's origin to the block it happens in: song
    // position 0 and Continue there.
    auto ls3 = status(24000, 4, 300010, 192000);
    g = clk_grid(ls3.data());
    lp.playing = true;
    k = clk_lead(&c, g, lp, 300000, 64, out, 64);
    ASSERT_EQ(k, 3);
    EXPECT_EQ(out[0].m[0], MIDI_SPP);
    EXPECT_EQ(out[0].t, 300010);
    EXPECT_EQ(out[1].m[0], MIDI_CONTINUE);
    EXPECT_EQ(out[2].m[0], MIDI_CLOCK);
    EXPECT_EQ(out[2].t, 300010);

    // Cleared: Stop, then a new take without count-in whose bar line (its
    // nearest, behind it) is already past: song position and Continue on
    // the next sixteenth after the cycle's start.
    lp = ClkLooper{};
    k = clk_lead(&c, g, lp, 400000, 64, out, 64);
    ASSERT_GE(k, 1);
    EXPECT_EQ(out[0].m[0], MIDI_STOP);
    auto ls4 = status(24000, 4, 0);
    g = clk_grid(ls4.data());
    lp.empty = false;
    lp.take = true;
    lp.playing = true;
    lp.take_at = 480000;
    k = clk_lead(&c, g, lp, 480000 + 13000, 6000, out, 64);
    // Sixteenths are 6000 frames: the next after 493000 is the third (498000).
    int spp = -1;
    for (int i = 0; i < k; i++)
        if (out[i].m[0] == MIDI_SPP) spp = i;
    ASSERT_GE(spp, 0);
    EXPECT_EQ(out[spp].t, 498000);
    EXPECT_EQ(out[spp].m[1], 3);
    EXPECT_EQ(out[spp + 1].m[0], MIDI_CONTINUE);
    EXPECT_EQ(out[spp + 2].m[0], MIDI_CLOCK);
    EXPECT_EQ(out[spp + 2].t, 498000);
    for (int i = 1; i < k; i++) EXPECT_LE(out[i - 1].t, out[i].t);
}

TEST(Clock, SongPositionBytes) {
    struct {
        long long s;
        int lo, hi;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {127, 127, 0}, {128, 0, 1}, {16383, 127, 127}, {16384, 0, 0}};
    for (auto &cs : cases) {
        const ClkEv e = clk_spp(5, cs.s);
        EXPECT_EQ(e.len, 3);
        EXPECT_EQ(e.m[0], MIDI_SPP);
        EXPECT_EQ(e.m[1], cs.lo) << cs.s;
        EXPECT_EQ(e.m[2], cs.hi) << cs.s;
    }
}

// Pulses at `bpm` with jitter of up to `jit` frames each, from time t.
double feed(ClkFollow *f, double bpm, int pulses, double t, double jit, std::mt19937 *rng, int *bars = nullptr) {
    std::uniform_real_distribution<double> u(-jit, jit);
    const double per = 60.0 * f->sr / (24.0 * bpm);
    const uint8_t clk = MIDI_CLOCK;
    for (int i = 0; i < pulses; i++) {
        const int r = clk_follow_in(f, &clk, 1, t + i * per + u(*rng), 4);
        if (bars && r == CIN_BAR) ++*bars;
    }
    return t + pulses * per;
}

// 97.3 bpm with +-1 ms of jitter on every pulse shows 97.3 throughout; a jump
// to 140 shows within a beat and a half; Start counts bars of 96 pulses;
// Stop and a gap of silence are handled.
TEST(Clock, FollowsTempoThroughJitterAndJumps) {
    std::mt19937 rng(7);
    ClkFollow f;
    clk_follow_init(&f, 48000);
    const uint8_t start = MIDI_START, stop = MIDI_STOP;
    EXPECT_EQ(clk_follow_in(&f, &start, 1, 0, 4), CIN_START);
    int bars = 0;
    double t = feed(&f, 97.3, 25, 0, 48, &rng, &bars);
    EXPECT_NEAR(clk_follow_bpm(&f), 97.3, 0.15);  // a beat: shown already
    for (int b = 0; b < 40; b++) {
        t = feed(&f, 97.3, 24, t, 48, &rng, &bars);
        EXPECT_DOUBLE_EQ(clk_follow_bpm(&f), 97.3) << "beat " << b;
    }
    EXPECT_EQ(bars, 11);  // 41 beats and a pulse from Start: bars at beats 0, 4, ... 40
    t = feed(&f, 140.0, 36, t, 48, &rng);
    EXPECT_NEAR(clk_follow_bpm(&f), 140.0, 0.15);
    t = feed(&f, 140.0, 96, t, 48, &rng);
    EXPECT_DOUBLE_EQ(clk_follow_bpm(&f), 140.0);
    EXPECT_EQ(clk_follow_in(&f, &stop, 1, t, 4), CIN_STOP);
    EXPECT_FALSE(f.running);
    // Stopped, the pulses still give the tempo, and no bars.
    bars = 0;
    t = feed(&f, 140.0, 96, t, 0, &rng, &bars);
    EXPECT_EQ(bars, 0);
    // Two seconds of silence, then a slower clock: the old pulses do not
    // pull the fit.
    t = feed(&f, 90.0, 30, t + 96000, 0, &rng);
    EXPECT_NEAR(clk_follow_bpm(&f), 90.0, 0.05);
    // Other messages mean nothing.
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_EQ(clk_follow_in(&f, note, 3, t, 4), CIN_NONE);
}

}  // namespace

#include "control/jclock.h"

namespace {

// Everything in the inbox, oldest first.
std::vector<Cmd> take_all(Control *c) {
    std::vector<Cmd> out;
    while (const Cmd *q = inbox_peek(&c->inbox)) {
        out.push_back(*q);
        inbox_pop(&c->inbox);
    }
    return out;
}

// The follower's commands: the tempo alone while the clock runs without
// Start; at Start and at each incoming bar a tempo timed at that pulse,
// differing from the last one handed on, so the engine starts its grid
// there; nothing once a loop exists (shown, not followed); a Stop stops the
// loops only with --follow-stop.
TEST(ClockFollow, PostsTempoAndBarLinesThroughTheInbox) {
    static Control c;  // large: off the stack
    control_init(&c, nullptr, 48000, nullptr, nullptr);
    c.st.beats = 4;
    c.lp[LP2_BPM] = 120;
    JClock k;
    jclk_init(&k, 48000, CLKSRC_MIDI, false, 0);
    const double per = 60.0 * 48000 / (24 * 97.3);
    const uint8_t clk = MIDI_CLOCK, start = MIDI_START, stop = MIDI_STOP;
    int i = 0;
    for (; i < 30; i++) jclk_midi_in(&k, &c, &clk, 1, i * per);
    auto cmds = take_all(&c);
    ASSERT_GE(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].kind, CMD_SET);
    EXPECT_EQ(cmds[0].a, LP2_BPM);
    EXPECT_NEAR(cmds[0].v, 97.3, 1e-4);
    EXPECT_EQ(k.in_bpm, 97.3f);
    // Start, then two bars: a tempo at the first pulse of each, alternating floats.
    const double t_start = i * per;
    jclk_midi_in(&k, &c, &start, 1, t_start);
    for (int p = 0; p < 2 * 96 + 1; p++) jclk_midi_in(&k, &c, &clk, 1, t_start + p * per);
    cmds = take_all(&c);
    ASSERT_EQ(cmds.size(), 3u);
    for (int b = 0; b < 3; b++) {
        EXPECT_DOUBLE_EQ(cmds[b].at, t_start + b * 96 * per);
        EXPECT_NEAR(cmds[b].v, 97.3, 1e-4);
    }
    EXPECT_NE(cmds[0].v, cmds[1].v);
    EXPECT_NE(cmds[1].v, cmds[2].v);
    // A master loop: the tempo is shown, nothing posted; a Stop leaves the loops.
    c.st.master = 100000;
    double t = t_start + (2 * 96 + 1) * per;
    const double per2 = 60.0 * 48000 / (24 * 130.0);
    for (int p = 0; p < 200; p++) jclk_midi_in(&k, &c, &clk, 1, t + p * per2);
    jclk_midi_in(&k, &c, &stop, 1, t + 200 * per2);
    EXPECT_TRUE(take_all(&c).empty());
    EXPECT_EQ(k.in_bpm, 130.0f);
    EXPECT_FALSE(k.in_running);
    FeedClock f;
    jclk_feed(&k, &f);
    EXPECT_EQ(f.source, CLKSRC_MIDI);
    EXPECT_EQ(f.in_bpm, 130.0f);
    // With --follow-stop a Stop stops every track.
    jclk_init(&k, 48000, CLKSRC_MIDI, true, 0);
    jclk_midi_in(&k, &c, &stop, 1, t);
    cmds = take_all(&c);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].kind, CMD_LOOP);
    EXPECT_EQ(cmds[0].a, LC_STOP);
    EXPECT_EQ(cmds[0].track, TRACK_ALL);
}

// The transport's bar line from its position at a cycle's start: a master
// that gives whole ticks shows tick 0 for up to a tick past the line, so the
// cycle after it would find the line again and start the grid a cycle late;
// each bar line is handed on once, at its frame rounded up.
TEST(ClockFollow, TransportBarLinesHandedOnOnce) {
    EXPECT_EQ(jclk_to_bar(1, 0, 1920, 4, 120, 48000), 0);
    EXPECT_EQ(jclk_to_bar(4, 1919, 1920, 4, 120, 48000), 13);  // 12.5 frames left
    EXPECT_EQ(jclk_to_bar(1, 960, 1920, 4, 120, 48000), 84000);
    EXPECT_EQ(jclk_to_bar(3, 0.5, 1920, 3, 120, 48000), 23994);
    for (double bad : {0.0, -1.0, (double)NAN, (double)INFINITY}) EXPECT_LT(jclk_to_bar(1, 10, 1920, 4, bad, 48000), 0);
    EXPECT_LT(jclk_to_bar(1, NAN, 1920, 4, 120, 48000), 0);
    EXPECT_LT(jclk_to_bar(0, 0, 1920, 4, 120, 48000), 0);
    EXPECT_LT(jclk_to_bar(1, 0, 0, 4, 120, 48000), 0);

    static Control c;
    control_init(&c, nullptr, 48000, nullptr, nullptr);
    c.st.beats = 4;
    c.lp[LP2_BPM] = 120;
    for (int whole_ticks = 0; whole_ticks < 2; whole_ticks++) {
        JClock k;
        jclk_init(&k, 48000, CLKSRC_JACK, false, 0);
        take_all(&c);
        const double fpb = 60.0 * 48000 / 97.3, bar = 4 * fpb;
        const double roll = 1000;  // the transport's frame 0, on the control clock
        for (double t0 = roll; t0 + 64 <= roll + 3 * bar; t0 += 64) {
            const double beats = (t0 - roll) / fpb;
            const double whole = std::floor(beats);
            double tick = (beats - whole) * 1920;
            if (whole_ticks) tick = std::floor(tick);
            const int beat = (int)whole % 4 + 1;
            jclk_transport_in(&k, &c, true, 97.3, jclk_to_bar(beat, tick, 1920, 4, 97.3, 48000), t0, 64);
        }
        const auto cmds = take_all(&c);
        ASSERT_EQ(cmds.size(), 3u) << "whole ticks " << whole_ticks;
        // Whole ticks place the line up to a tick late.
        const double late = whole_ticks ? fpb / 1920 + 1 : 1;
        for (int b = 0; b < 3; b++) {
            EXPECT_GE(cmds[b].at, roll + b * bar);
            EXPECT_LT(cmds[b].at, roll + b * bar + late);
            EXPECT_NEAR(cmds[b].v, 97.3, 1e-4);
        }
    }
}

}  // namespace

#include "engine/sclock.h"

namespace {

// The sound card's clock out, simulated: the device renders blocks of 256
// frames on its own clock (a little off the monotonic one), the control
// thread reads the status every 5 ms, and the run loop turns at uneven
// moments of 1 to 10 ms. Every pulse of the grid (120 bpm: one per 1000
// frames of engine time) must be scheduled once, in order, never in the
// past, and where the engine's time reaches it: at most the freshest
// reading's lag late, never early. A turn later than the lookahead drops the
// pulses whose time has passed, and counts them.
struct CardSim {
    double ppm = 0;         // the device's clock against the monotonic one
    double lag0 = 700;      // control time of the first block's render
    long long blocks = 0;   // rendered by the last reading
    double read_at = -1;    // control time of the last reading
    long long seq = 0;
    double g = 0;           // engine time then (the next block's first frame)
    // Control time at which the engine's time (the next block's first frame,
    // as the status gives it) reaches e, between renders as the device's clock runs.
    double reach_at(double e) const { return lag0 + (e - 256) * (1 + ppm); }
    void read(double t) {
        const long long k = (long long)std::floor((t - lag0) / (256 * (1 + ppm)));
        blocks = k < 0 ? 0 : k + 1;
        g = 256.0 * blocks;
        read_at = t;
        seq++;
    }
};

struct Sent {
    double at;  // control time it goes out
    ClkEv e;
};

std::vector<Sent> sim_turns(SClock *s, CardSim *d, std::vector<double> ls, double t_end, double *now,
                            std::mt19937 *rng, double gap_once_at = -1, double gap_once = 0) {
    std::vector<Sent> out;
    std::uniform_real_distribution<double> turn(48, 480);
    ClkEv ev[256];
    double next_read = *now;
    bool gapped = false;
    while (*now < t_end) {
        while (next_read <= *now) {
            d->read(next_read);
            next_read += 240;
        }
        ls[LST_G] = d->g;
        const int n = sclk_turn(s, ls.data(), 0, d->read_at, d->seq, *now, ev, 256);
        for (int i = 0; i < n; i++) {
            EXPECT_GE(ev[i].t, 0);
            out.push_back({*now + ev[i].t, ev[i]});
        }
        double step = turn(*rng);
        if (!gapped && gap_once_at >= 0 && *now >= gap_once_at) {
            step = gap_once;
            gapped = true;
        }
        *now += step;
    }
    return out;
}

TEST(CardClock, PulsesOnceWhereTheEngineReachesThem) {
    std::vector<double> ls = status(24000, 4, 0);
    for (double ppm : {0.0, -200e-6, 150e-6}) {
        SClock s;
        sclk_init(&s, 48000, 0.02);
        CardSim d;
        d.ppm = ppm;
        std::mt19937 rng(7);
        double now = 1000;
        const auto sent = sim_turns(&s, &d, ls, 48000 * 60, &now, &rng);
        long long prev = -1;
        double worst_late = 0, worst_early = 0, worst_step = 0, prev_at = 0;
        int n = 0;
        for (const Sent &x : sent) {
            if (x.e.m[0] != MIDI_CLOCK) continue;
            // Engine time of the pulse from its place on the control clock.
            const double e = (x.at - d.lag0) / (1 + ppm) + 256;
            const long long p = (long long)std::floor(e / 1000 + 0.5);
            if (prev >= 0) {
                EXPECT_EQ(p, prev + 1) << "ppm " << ppm << " at " << x.at;
                if (n > 100) worst_step = std::fmax(worst_step, std::fabs(x.at - prev_at - 1000 * (1 + ppm)));
            }
            const double err = x.at - d.reach_at(p * 1000.0);
            if (n > 100) {
                worst_late = std::fmax(worst_late, err);
                worst_early = std::fmin(worst_early, err);
            }
            prev = p;
            prev_at = x.at;
            n++;
        }
        EXPECT_GT(n, 2800);  // a minute of 50 pulses a second, less the first moment
        EXPECT_EQ(s.late, 0);
        // Late by at most the lag of the freshest reading (readings every 240
        // frames against blocks of 256 come within 16 frames of a render)
        // and what the allowance for drift lets the offset fall between such
        // readings; early by no more than rounding. A block late would be 256.
        EXPECT_LE(worst_late, 32) << "ppm " << ppm;
        EXPECT_GE(worst_early, -1) << "ppm " << ppm;
        EXPECT_LE(worst_step, 32) << "ppm " << ppm;
        std::printf("ppm %+.0f: pulses %d, late by at most %.1f frames, spacing off by at most %.1f\n", ppm * 1e6,
                    n, worst_late, worst_step);
    }
}

TEST(CardClock, LateTurnsLoseNothingWithinTheLookaheadThenDrop) {
    std::vector<double> ls = status(24000, 4, 0);
    for (double gap : {900.0, 4800.0}) {  // 18.75 ms: within the 20 ms lookahead; 100 ms: beyond it
        SClock s;
        sclk_init(&s, 48000, 0.02);
        CardSim d;
        std::mt19937 rng(3);
        double now = 1000;
        const auto sent = sim_turns(&s, &d, ls, 48000 * 2, &now, &rng, 48000, gap);
        long long prev = -1, missing = 0;
        for (const Sent &x : sent) {
            if (x.e.m[0] != MIDI_CLOCK) continue;
            const long long p = (long long)std::floor((x.at - d.lag0 + 256) / 1000 + 0.5);
            if (prev >= 0) {
                EXPECT_GT(p, prev);
                missing += p - prev - 1;
            }
            prev = p;
        }
        EXPECT_EQ(missing, s.late) << "gap " << gap;
        if (gap < s.ahead) EXPECT_EQ(missing, 0);
        else EXPECT_GE(missing, 3);  // 100 ms less the 20 ms scheduled before the gap: 80 ms, 3 or 4 pulses
    }
}

}  // namespace
