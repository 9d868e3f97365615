/*
 * Turns feed readings into an engine-time offset and, on each run-loop turn, schedules the clock
 * messages from the end of the last span to now plus the lookahead, each timed in frames from now.
 */
#include "sclock.h"

#include <tarvo.h>

#include <cmath>

void sclk_init(SClock *s, int sr, double ahead_s) {
    *s = SClock{};
    s->sr = sr;
    s->ahead = ahead_s * sr;
    s->reset = 0.05 * sr;
}

int sclk_turn(SClock *s, const double *ls, double compi, double at, long long seq, double now, ClkEv *out, int max) {
    const double g = ls[LST_G];
    if (!std::isfinite(g) || !std::isfinite(at) || !std::isfinite(now)) return 0;
    if (seq != s->seen) {
        s->seen = seq;
        const double m = g - at;
        // The kept offset is lowered by drift for each frame since it was set: off 1000 read 48000
        // frames earlier falls to 976, so a reading of 990 replaces it and 900 leaves 976.
        const double fell = s->have ? s->off - s->drift * (at - s->off_at) : 0;
        if (!s->have || m > fell || m < fell - s->reset) {
            s->off = m;
            s->off_at = at;
        } else {
            s->off = fell;
            s->off_at = at;
        }
        s->have = true;
    }
    if (!s->have) return 0;
    const double e_now = now + s->off;
    // This also rejects NaN, and it keeps the ceil and floor casts below within long long.
    if (!(std::fabs(e_now) < 4e18)) return 0;
    const long long first = (long long)std::ceil(e_now);
    const long long end = (long long)std::floor(e_now + s->ahead);
    long long t0 = first;
    if (s->started && s->done > first) t0 = s->done;
    const ClkGrid grid = clk_grid(ls);
    if (s->started && s->done < first && grid.ok) {
        // The turn came too late for these: they are dropped.
        s->late += clk_pulse_from(grid, first) - clk_pulse_from(grid, s->done);
    }
    if (end <= t0) return 0;
    s->started = true;
    s->done = end;
    const ClkLooper lp = clk_looper(ls, compi);
    const int n = clk_lead(&s->lead, grid, lp, t0, (int)(end - t0), out, max);
    for (int i = 0; i < n; i++) out[i].t = (long long)std::floor(out[i].t - e_now + 0.5);
    return n;
}
