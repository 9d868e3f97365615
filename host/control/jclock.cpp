/*
 * Turns incoming MIDI clock and JACK transport into tempo commands posted to the control inbox,
 * timed at the incoming bar line, and derives the outgoing clock and the bar, beat and tick
 * position from the engine's loop status. Following changes the grid only while grid_free holds,
 * that is while there is no master loop and every track is empty; a Stop or a transport halt can
 * still stop all loops when follow_stop is set. jclk_out records each cycle's grid and start time,
 * and jclk_bbt reads what it left there, so it must run after every cycle.
 */
#include "jclock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// No master loop and no take: the grid may still move.
bool grid_free(const FeedState &st) {
    if (st.master > 0) return false;
    for (const FeedTrack &t : st.trk)
        if (t.state != TST_EMPTY) return false;
    return true;
}

// Hands the tempo on at control time t. The engine starts its bar grid
// again only when the tempo it gets differs from the one it has; to anchor
// the grid on a bar line with the tempo unchanged, the tempo alternates
// between two neighbouring floats (the same tempo to a millionth).
void hand_on(JClock *k, Control *c, float bpm, double t) {
    // A NaN or out-of-range tempo posts nothing and leaves sent unchanged.
    if (!(bpm >= 20 && bpm <= 400)) return;
    // Example: two bar lines at 120 bpm post 120 and then the float just above 120; each differs
    // from the tempo the engine has, so each restarts the grid.
    float v = k->nudge ? std::nextafter(bpm, 1000.0f) : bpm;
    k->nudge = !k->nudge;
    Cmd cmd = cmd_set({PV_LOOP, LP2_BPM}, v);
    cmd.origin = k->origin;
    cmd.at = t;
    control_post(c, cmd);
    k->sent = bpm;
}

void stop_loops(JClock *k, Control *c, double t) {
    Cmd cmd = cmd_loop(LC_STOP, TRACK_ALL);
    cmd.origin = k->origin;
    cmd.at = t;
    control_post(c, cmd);
}

}  // namespace

void jclk_init(JClock *k, int sr, int follow, bool follow_stop, Origin origin) {
    *k = JClock{};
    k->sr = sr;
    k->follow = follow;
    k->follow_stop = follow_stop;
    k->origin = origin;
    k->followed = true;
    clk_follow_init(&k->fol, sr);
}

void jclk_midi_in(JClock *k, Control *c, const uint8_t *m, int len, double at) {
    jclk_midi_in_feed(k, c, c->st, m, len, at);
}

void jclk_midi_in_feed(JClock *k, Control *c, const FeedState &st, const uint8_t *m, int len, double at) {
    if (k->follow != CLKSRC_MIDI) return;
    // Until the feed shows a bar length, four beats to a bar are assumed.
    const int beats = st.beats > 0 ? st.beats : 4;
    const int r = clk_follow_in(&k->fol, m, len, at, beats);
    k->in_running = k->fol.running;
    k->in_bpm = (float)clk_follow_bpm(&k->fol);
    // followed is updated even when the grid is not free, so the feed still shows whether the
    // incoming tempo is in force.
    k->followed = st.master <= 0;
    if (r == CIN_STOP && k->follow_stop) stop_loops(k, c, at);
    if (!grid_free(st)) return;
    // A bare pulse posts only while the followed clock is stopped and its tempo differs from the
    // last handed on, so steady pulses post nothing.
    if (r == CIN_BAR) {
        // The band's bar line: the grid starts there, at the tempo as known.
        hand_on(k, c, k->in_bpm > 0 ? k->in_bpm : st.lp[LP2_BPM], at);
    } else if (r == CIN_PULSE && !k->fol.running && k->in_bpm > 0 && k->in_bpm != k->sent) {
        // No bars known yet: the tempo alone.
        hand_on(k, c, k->in_bpm, at);
    }
}

long long jclk_to_bar(int beat, double tick, double ticks_per_beat, double beats_per_bar, double bpm, int sr) {
    if (!(bpm > 1 && bpm < 1000) || !(ticks_per_beat > 0) || !(beats_per_bar >= 1 && beats_per_bar <= 64) ||
        !(tick >= 0 && tick < ticks_per_beat) || beat < 1 || beat > beats_per_bar + 1)
        return -1;
    // Standing exactly on beat 1, tick 0 is a bar line now, not a whole bar away.
    if (beat == 1 && tick == 0) return 0;
    const double fpb = 60.0 * sr / bpm;
    // Example: 120 bpm at 48000 gives 24000 frames a beat; in 4/4 at beat 3, tick 960 of 1920,
    // left = (4 - 2 - 0.5) * 24000 = 36000 frames.
    const double left = (beats_per_bar - (beat - 1) - tick / ticks_per_beat) * fpb;
    return left >= 0 && left < 1e9 ? (long long)std::ceil(left) : -1;
}

void jclk_transport_in(JClock *k, Control *c, bool rolling, double bpm, long long to_bar, double t0, int n) {
    if (k->follow != CLKSRC_JACK) return;
    const bool was = k->was_rolling;
    k->was_rolling = rolling;
    k->in_running = rolling;
    // The tempo is rounded to 0.1 bpm, so 97.26 becomes 97.3.
    if (bpm > 0 && std::isfinite(bpm)) k->in_bpm = (float)(std::floor(bpm * 10 + 0.5) / 10);
    k->followed = c->st.master <= 0;
    // Only the edge from rolling to stopped stops the loops, once.
    if (was && !rolling && k->follow_stop) stop_loops(k, c, t0);
    if (!grid_free(c->st)) return;
    // The bar line falls in this cycle only when 0 <= to_bar < n; otherwise it belongs to a later
    // one.
    if (rolling && to_bar >= 0 && to_bar < n) {
        const double at = t0 + (double)to_bar;
        const double beat = 60.0 * k->sr / (k->in_bpm > 0 ? k->in_bpm : 120.0);
        // Example: at 120 bpm and 48000 a beat is 24000 frames; a line found 100 frames after
        // bar_at is the same line and is skipped.
        if (at - k->bar_at < 0.5 * beat) return;
        k->bar_at = at;
        hand_on(k, c, k->in_bpm > 0 ? k->in_bpm : c->lp[LP2_BPM], at);
    } else if (!rolling && k->in_bpm > 0 && k->in_bpm != k->sent) {
        // A stopped transport hands on a changed tempo alone, with no bar line.
        hand_on(k, c, k->in_bpm, t0);
    }
}

int jclk_out(JClock *k, const double *ls, double compi, long long e0, int n, ClkEv *out, int max) {
    k->grid = clk_grid(ls);
    k->e0 = e0;
    // Following stops counting once the loop status shows a length in LST_L0.
    k->followed = !(ls[LST_L0] > 0);
    const ClkLooper lp = clk_looper(ls, compi);
    const int m = clk_lead(&k->lead, k->grid, lp, e0, n, out, max);
    // The lead gives engine times; the caller gets offsets into the cycle.
    for (int i = 0; i < m; i++) out[i].t -= e0;
    return m;
}

JBbt jclk_bbt(const JClock *k) {
    JBbt b;
    const ClkGrid &g = k->grid;
    if (!g.ok) return b;
    b.ok = true;
    b.beats = g.beats;
    b.bpm = clk_bpm(g, k->sr);
    // Bar 1 is the first take's bar line once there is one, else the grid's downbeat.
    const long long zero = k->lead.song ? k->lead.song0 : g.origin;
    const double beats = (double)(k->e0 - zero) / g.beat;
    // A NaN or huge beat count reports no position rather than overflowing the integer casts.
    if (!(std::fabs(beats) < 1e12)) return JBbt{};
    const double whole = std::floor(beats);
    const double bar = std::floor(whole / g.beats);
    // Example: 4 beats a bar and beats = 9.25 give whole 9 and bar 2, so bar 3, beat 2 and tick
    // 480, with bar_start_tick = 2 * 4 * 1920 = 15360.
    b.bar = (int)std::fmax(-1e9, std::fmin(1e9, bar)) + 1;
    b.beat = (int)(whole - bar * g.beats) + 1;
    b.tick = std::min(JCLK_TICKS - 1, (int)((beats - whole) * JCLK_TICKS));
    b.bar_start_tick = (double)(b.bar - 1) * g.beats * JCLK_TICKS;
    return b;
}

void jclk_feed(const JClock *k, FeedClock *f) {
    f->source = k->follow;
    f->lead = true;
    f->running = k->lead.running;
    f->in_bpm = k->in_bpm;
    f->in_running = k->in_running;
    // followed is reported only while a source other than the host's own clock is set.
    f->followed = k->follow != CLKSRC_OWN && k->followed;
    f->pulses = k->lead.pulses;
}

std::string jclk_text(const FeedClock &c) {
    std::string t = std::string("clock: leads (clock_out ") + (c.running ? "running" : "stopped") +
                    (c.timebase ? ", timebase master)" : ")");
    if (c.source != CLKSRC_OWN) {
        char b[160];
        std::snprintf(b, sizeof b, "; follows %s at %.1f bpm, %s%s", c.source == CLKSRC_MIDI ? "midi" : "jack",
                      c.in_bpm, c.in_running ? "running" : "stopped",
                      c.followed ? "" : " (shown only: the master loop keeps its tempo)");
        t += b;
    }
    return t;
}
