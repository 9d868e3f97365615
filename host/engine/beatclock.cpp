#include "beatclock.h"

#include <tarvo.h>

#include <cmath>

namespace {

// Floor division for a positive divisor.
long long fdiv(long long a, long long b) {
    long long q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// A double that may be NaN or out of range, as a frame count.
long long frames_of(double x) {
    if (!(x > -4e18 && x < 4e18)) return 0;
    return (long long)std::floor(x);
}

ClkEv ev1(long long t, uint8_t m) {
    ClkEv e;
    e.t = t;
    e.m[0] = m;
    e.len = 1;
    return e;
}

}  // namespace

ClkGrid clk_grid(const double *ls) {
    ClkGrid g;
    const double beat = ls[LST_BEAT];
    const double beats = ls[LST_BEATS];
    if (!(beat >= 1 && beat < 1e9) || !(beats >= 1 && beats <= 64)) return g;
    g.ok = true;
    g.beat = beat;
    g.beats = (int)beats;
    g.origin = frames_of(ls[LST_GRID_ORIGIN]);
    const double l0 = ls[LST_L0];
    if (l0 >= 1 && l0 < 4e18) {
        // The engine divides the loop into whole bars: beat = loop / (bars * beats).
        const double bars = std::floor(l0 / (beat * g.beats) + 0.5);
        if (bars >= 1 && bars < 1e6) {
            g.loop = (long long)l0;
            g.pulses = 24LL * (long long)bars * g.beats;
        }
    }
    return g;
}

long long clk_pulse_at(const ClkGrid &g, long long k) {
    if (g.loop > 0) return g.origin + fdiv(2 * k * g.loop + g.pulses, 2 * g.pulses);  // to the nearest frame
    return g.origin + (long long)std::floor((double)k * g.beat / 24.0 + 0.5);
}

long long clk_pulse_from(const ClkGrid &g, long long t) {
    // An estimate from the beat, then the exact pulse by stepping (a step or two).
    long long k = (long long)std::floor((double)(t - g.origin) * 24.0 / g.beat);
    while (clk_pulse_at(g, k) >= t) k--;
    while (clk_pulse_at(g, k) < t) k++;
    return k;
}

double clk_bpm(const ClkGrid &g, int sr) { return g.ok ? 60.0 * sr / g.beat : 0; }

ClkLooper clk_looper(const double *ls, double compi) {
    ClkLooper l;
    const bool loop = ls[LST_L0] > 0;
    l.empty = !loop;
    const double now_int = ls[LST_G] - compi;  // positions of a take count in internal time
    for (int t = 0; t < TARVO_TRACKS; t++) {
        const int st = (int)ls[LST_TRACK_AT(t, TRK_ST)];
        const bool fresh = ls[LST_TRACK_AT(t, TRK_FRESH)] > 0.5;
        const double pos = ls[LST_TRACK_AT(t, TRK_POS)];
        if (st != TST_EMPTY) l.empty = false;
        if (st == TST_PLAYING || st == TST_OVERDUBBING || (st == TST_RECORDING && !(fresh && pos < 0)))
            l.playing = true;
        if (!loop && st == TST_RECORDING && fresh && !l.take) {
            l.take = true;
            long long rs = frames_of(now_int - pos);
            // The take's loop starts on the bar line nearest its record start.
            const double bar = ls[LST_BAR];
            if (bar >= 1) {
                const double o = ls[LST_GRID_ORIGIN];
                rs = frames_of(o + std::floor((rs - o) / bar + 0.5) * bar + 0.5);
            }
            l.take_at = rs;
        }
    }
    return l;
}

ClkEv clk_spp(long long t, long long s) {
    ClkEv e;
    e.t = t;
    const int v = (int)(s & 0x3FFF);
    e.m[0] = MIDI_SPP;
    e.m[1] = (uint8_t)(v & 0x7F);
    e.m[2] = (uint8_t)(v >> 7);
    e.len = 3;
    return e;
}

int clk_lead(ClkLead *c, const ClkGrid &g, const ClkLooper &lp, long long t0, int n, ClkEv *out, int max) {
    int k = 0;
    const long long t1 = t0 + n;
    auto put = [&](const ClkEv &e) {
        if (k < max) out[k++] = e;
    };
    if (lp.empty) c->song = false;
    // Transport first: it sits before the pulse of its frame.
    long long tr = -1;  // time of a Start or Continue in this span
    if (!c->running && g.ok && !c->song && lp.take && lp.take_at < t1) {
        c->song = true;
        c->song0 = lp.take_at;
        if (lp.take_at >= t0) {
            tr = lp.take_at;
            put(clk_spp(tr, 0));
            put(ev1(tr, MIDI_START));
        } else {
            // Too late for the bar line itself: join on the next sixteenth.
            const long long p0 = clk_pulse_from(g, c->song0);
            const long long p = clk_pulse_from(g, t0);
            const long long s = (p - p0 + 5) / 6;
            tr = clk_pulse_at(g, p0 + 6 * s);
            if (tr < t1) {
                put(clk_spp(tr, s));
                put(ev1(tr, MIDI_CONTINUE));
            } else {
                c->song = false;  // next span
                tr = -1;
            }
        }
        if (tr >= 0) c->running = true;
    } else if (!c->running && g.ok && c->song && lp.playing) {
        // The loops play again (a restart plays them from the master's origin).
        const long long p0 = clk_pulse_from(g, g.origin);
        const long long p = clk_pulse_from(g, t0);
        const long long s = (p - p0 + 5) / 6;
        tr = clk_pulse_at(g, p0 + 6 * s);
        if (tr < t1) {
            c->song0 = g.origin;
            put(clk_spp(tr, s));
            put(ev1(tr, MIDI_CONTINUE));
            c->running = true;
        } else {
            tr = -1;
        }
    } else if (c->running && !lp.playing) {
        put(ev1(t0, MIDI_STOP));
        c->running = false;
    }
    if (!g.ok) {
        c->next = t1;
        return k;
    }
    // Pulses of the span, at most one per frame, none twice across spans.
    const long long from = t0 > c->next ? t0 : c->next;
    for (long long p = clk_pulse_from(g, from);; p++) {
        const long long t = clk_pulse_at(g, p);
        if (t >= t1 || k >= max) break;
        put(ev1(t, MIDI_CLOCK));
        c->pulses++;
    }
    c->next = t1;
    // Events in time order (a stable sort): the transport's pair stays before
    // the pulse of its frame; pulses before it move ahead of it.
    for (int i = 1; i < k; i++) {
        ClkEv e = out[i];
        int j = i;
        while (j > 0 && out[j - 1].t > e.t) {
            out[j] = out[j - 1];
            j--;
        }
        out[j] = e;
    }
    return k;
}

void clk_follow_init(ClkFollow *f, int sr) {
    *f = ClkFollow{};
    f->sr = sr;
}

namespace {

// Slope of the least-squares line through the ring's pulse times: frames a pulse.
double fit_period(const ClkFollow *f) {
    const int n = f->n;
    const int first = (f->head - n + CLK_FIT) % CLK_FIT;
    const double t0 = f->t[first];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < n; i++) {
        const double y = f->t[(first + i) % CLK_FIT] - t0;
        sx += i;
        sy += y;
        sxx += (double)i * i;
        sxy += i * y;
    }
    const double d = n * sxx - sx * sx;
    return d > 0 ? (n * sxy - sx * sy) / d : 0;
}

}  // namespace

int clk_follow_in(ClkFollow *f, const uint8_t *m, int len, double t, int beats) {
    if (len < 1) return CIN_NONE;
    if (beats < 1) beats = 4;
    switch (m[0]) {
    case MIDI_START:
        f->running = true;
        f->count = 0;
        return CIN_START;
    case MIDI_CONTINUE:
        f->running = true;
        return CIN_CONTINUE;
    case MIDI_STOP:
        f->running = false;
        return CIN_STOP;
    case MIDI_SPP:
        if (len >= 3) f->count = 6LL * ((m[1] & 0x7F) | ((m[2] & 0x7F) << 7));
        return CIN_NONE;
    case MIDI_CLOCK:
        break;
    default:
        return CIN_NONE;
    }
    // A gap of more than a second is a clock that stopped and started again.
    if (f->last >= 0 && (t - f->last > f->sr || t < f->last)) f->n = 0;
    if (f->n >= 12 && f->bpm > 0) {
        const double per = 60.0 * f->sr / (24.0 * f->bpm);
        const double d = t - f->last;
        f->off = std::fabs(d - per) > 0.08 * per ? f->off + 1 : 0;
        if (f->off >= 3) {
            // A new tempo: keep only the pulses that show it.
            f->n = 3;
            f->off = 0;
            f->bpm = 0;
        }
    }
    f->t[f->head] = t;
    f->head = (f->head + 1) % CLK_FIT;
    if (f->n < CLK_FIT) f->n++;
    f->last = t;
    if (f->n >= 25 || (f->bpm > 0 && f->n >= 12)) {
        const double per = fit_period(f);
        if (per > 0 && std::isfinite(per)) f->bpm = 60.0 * f->sr / (24.0 * per);
        if (std::fabs(f->bpm - f->shown) > 0.07) f->shown = std::floor(f->bpm * 10 + 0.5) / 10;
    }
    int r = CIN_PULSE;
    if (f->running) {
        if (f->count % (24LL * beats) == 0) r = CIN_BAR;
        f->count++;
    }
    return r;
}

double clk_follow_bpm(const ClkFollow *f) { return f->shown; }
