#include "jacklive.h"

#include <cstdio>
#include <string>

#include "../base/report.h"

#ifdef TARVO_HOST_JACK
#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <tarvo.h>

#include "../base/clock.h"
#include "../base/shown.h"
#include "../control/control.h"
#include "../control/origin.h"
#include "../engine/engine.h"
#include "../engine/pads.h"
#include "../surfaces/midi.h"
#include "../surfaces/midimap.h"
#include "../surfaces/screen.h"
#include "../control/jclock.h"
#include "jcycle.h"
#include "liveloop.h"
#include "memlock.h"
#include "padhook.h"

namespace {

// JACK's largest buffer size; every buffer of the cycle is made for it.
constexpr int CAP = 8192;
constexpr int MAX_EV = 512;

struct JL {
    jack_client_t *cl = nullptr;
    jack_port_t *in[2] = {}, *out[2] = {}, *midi_in = nullptr, *midi_out = nullptr;
    jack_port_t *clock_out = nullptr, *clock_in = nullptr;  // clock_in only with --follow midi
    Eng *g = nullptr;
    int sr = 0, block = 0, ring = 0;
    Control ctl;
    MidiSurf midi;  // the MIDI ports' surface, inside the cycle
    JCycle jc;

    // Audio thread only.
    MidiEv ev[MAX_EV];
    JClock clk;
    ClkEv clk_ev[MAX_EV];
    bool timebase = false;
    bool rolled = false;  // the transport was last asked to roll
    void *mo = nullptr;  // the MIDI output buffer of the cycle
    int used_compi = -1, used_compe = -1;
    double load = 0;

    // Handed to the audio thread.
    std::atomic<int> compi{-1}, compe{-1};

    // From JACK's notification thread.
    std::atomic<int> nframes{0}, rate{0}, xruns{0};
    std::atomic<int> lat_in{0}, lat_out{0}, lat_midi{0};
    std::atomic<int> gone{0};
    std::atomic<int> relight{0};            // 1: send every light from frame relight_at on
    std::atomic<uint32_t> relight_at{0};
    char gone_why[256] = {};

    // From the audio thread, for the screen (which reads everything else from
    // the state feed, and never takes the engine lock itself: a screen
    // thread preempted while holding it would hold up the audio thread).
    std::atomic<long long> cycles{0}, worst_ns{0}, worst_at{0}, sum_ns{0}, refused{0};
    long long frames = 0;  // audio thread: frames since activation
    std::atomic<int> last_n{0};
    // Callback times in microseconds, for the percentile of the summary;
    // the last bucket holds everything longer.
    static constexpr int HIST = 4096;
    std::atomic<uint32_t> hist[HIST] = {};
};


bool midi_send(void *ctx, int time, const uint8_t *m, int len) {
    JL *j = (JL *)ctx;
    return jack_midi_event_write(j->mo, (jack_nframes_t)time, m, (size_t)len) == 0;
}

// The MIDI ports as the cycle's surface: messages in at their frame, lights
// out after each block.
void midi_ev(void *ctx, const uint8_t *m, int len, double at) { midi_in(&((JL *)ctx)->midi, m, len, at); }
void lights(void *ctx, const FeedState &s, int time) { midi_lights(&((JL *)ctx)->midi, s, midi_send, ctx, time); }

// The control clock: the server's frame time, callable from any thread.
double frame_clock(void *ctx) { return (double)jack_frame_time(((JL *)ctx)->cl); }

// [audio thread] The engine's render thread: keys and MIDI in, input pushed,
// blocks rendered, lights out. Allocates nothing, prints nothing, and locks
// only what the engine's own calls lock.
int process(jack_nframes_t n, void *arg) {
    JL *j = (JL *)arg;
    const long long t_start = now_ns();
    const float *il = (const float *)jack_port_get_buffer(j->in[0], n);
    const float *ir = (const float *)jack_port_get_buffer(j->in[1], n);
    float *ol = (float *)jack_port_get_buffer(j->out[0], n);
    float *orr = (float *)jack_port_get_buffer(j->out[1], n);
    void *mi = jack_port_get_buffer(j->midi_in, n);
    j->mo = jack_port_get_buffer(j->midi_out, n);
    jack_midi_clear_buffer(j->mo);
    void *co = jack_port_get_buffer(j->clock_out, n);
    jack_midi_clear_buffer(co);
    j->last_n.store((int)n, std::memory_order_relaxed);

    if (j->rate.load(std::memory_order_relaxed) != j->sr) {
        // The loops are at the old rate; the main thread says so and stops.
        std::memset(ol, 0, sizeof(float) * n);
        std::memset(orr, 0, sizeof(float) * n);
        j->refused.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    int nev = 0;
    const uint32_t count = jack_midi_get_event_count(mi);
    for (uint32_t i = 0; i < count && nev < MAX_EV; i++) {
        jack_midi_event_t e;
        if (jack_midi_event_get(&e, mi, i) == 0) j->ev[nev++] = {e.time, e.buffer, (uint32_t)e.size};
    }
    const jack_nframes_t t_cycle = jack_last_frame_time(j->cl);
    if (j->relight.load(std::memory_order_acquire) &&
        (int32_t)(t_cycle - j->relight_at.load(std::memory_order_relaxed)) >= 0) {
        j->relight.store(0, std::memory_order_relaxed);
        midi_relight(&j->midi);
    }
    const int ci = j->compi.load(std::memory_order_acquire), ce = j->compe.load(std::memory_order_acquire);
    if (ci >= 0 && ce >= 0 && (ci != j->used_compi || ce != j->used_compe)) {
        control_host_set(&j->ctl, {PV_LOOP, LP2_COMPI}, (float)ci);
        control_host_set(&j->ctl, {PV_LOOP, LP2_COMPE}, (float)ce);
        j->used_compi = ci;
        j->used_compe = ce;
    }
    const double t0 = (double)t_cycle;
    if (j->clock_in) {
        void *ci_buf = jack_port_get_buffer(j->clock_in, n);
        const uint32_t nc = jack_midi_get_event_count(ci_buf);
        for (uint32_t i = 0; i < nc; i++) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, ci_buf, i) == 0)
                jclk_midi_in(&j->clk, &j->ctl, e.buffer, (int)e.size, t0 + e.time);
        }
    }
    if (j->clk.follow == CLKSRC_JACK) {
        jack_position_t pos;
        const jack_transport_state_t ts = jack_transport_query(j->cl, &pos);
        double bpm = 0;
        long long to_bar = -1;
        if (pos.valid & JackPositionBBT) {
            // Ticks to a fraction where the master gives them.
            const double tick = (pos.valid & JackTickDouble) ? pos.tick_double : (double)pos.tick;
            to_bar = jclk_to_bar(pos.beat, tick, pos.ticks_per_beat, pos.beats_per_bar, pos.beats_per_minute, j->sr);
            if (to_bar >= 0) bpm = pos.beats_per_minute;
        }
        jclk_transport_in(&j->clk, &j->ctl, ts == JackTransportRolling, bpm, to_bar, t0, (int)n);
    }
    FeedHost &h = j->jc.host;
    jclk_feed(&j->clk, &h.clock);
    h.clock.timebase = j->timebase;
    h.xruns = j->xruns.load(std::memory_order_relaxed);
    h.load = (float)j->load;
    h.period = (int)n;
    h.lat_in = j->lat_in.load(std::memory_order_relaxed);
    h.lat_out = j->lat_out.load(std::memory_order_relaxed);
    h.lat_midi = j->lat_midi.load(std::memory_order_relaxed);
    h.ring = j->ring;
    h.queue = jc_delay(j->block, (int)n);
    if (!jc_run(&j->jc, il, ir, ol, orr, (int)n, j->ev, nev, t0))
        j->refused.fetch_add(1, std::memory_order_relaxed);

    // The clock of the frames this cycle sends: the engine time of the
    // cycle's first output frame is the engine's time now less the frames
    // rendered but not yet sent (the queues) and the cycle itself.
    if ((int)n <= j->jc.cap) {
        const long long e0 = (long long)j->jc.ls[LST_G] - (j->jc.mode == 2 ? j->jc.nout : 0) - (long long)n;
        const int m = jclk_out(&j->clk, j->jc.ls, j->ctl.lp[LP2_COMPI], e0, (int)n, j->clk_ev, MAX_EV);
        for (int i = 0; i < m; i++)
            jack_midi_event_write(co, (jack_nframes_t)j->clk_ev[i].t, j->clk_ev[i].m, j->clk_ev[i].len);
        if (j->timebase && j->clk.lead.running != j->rolled) {
            // The transport rolls from bar 1 with the first take, and stops with the loops.
            j->rolled = j->clk.lead.running;
            if (j->rolled) {
                jack_transport_locate(j->cl, 0);
                jack_transport_start(j->cl);
            } else {
                jack_transport_stop(j->cl);
            }
        }
    }

    const long long dt = now_ns() - t_start;
    // The share of the period spent here, smoothed over about a second.
    const double share = (double)dt * j->sr / (1e9 * (double)n);
    j->load += (share - j->load) * std::fmin(1.0, (double)n / j->sr);
    j->cycles.fetch_add(1, std::memory_order_relaxed);
    j->sum_ns.fetch_add(dt, std::memory_order_relaxed);
    const long long us = std::min<long long>(std::max(dt, 0LL) / 1000, JL::HIST - 1);
    j->hist[us].fetch_add(1, std::memory_order_relaxed);
    if (dt > j->worst_ns.load(std::memory_order_relaxed)) {
        j->worst_ns.store(dt, std::memory_order_relaxed);
        j->worst_at.store(j->frames, std::memory_order_relaxed);
    }
    j->frames += n;
    return 0;
}

void range_of(jack_port_t *const *ports, int np, jack_latency_callback_mode_t mode, jack_latency_range_t *r) {
    r->min = r->max = 0;
    for (int i = 0; i < np; i++) {
        jack_latency_range_t p;
        jack_port_get_latency_range(ports[i], mode, &p);
        if (i == 0 || p.min < r->min) r->min = p.min;
        if (i == 0 || p.max > r->max) r->max = p.max;
    }
}

// Latency compensation from what the graph reports. A sound the player
// makes while hearing engine frame G reaches the looper's input
// playback + queue + capture + ring frames later, so LP2_COMPE is their sum;
// a pedal pressed while hearing G arrives playback + queue + MIDI capture
// frames later, so commands are stamped that much earlier (LP2_COMPI).
void update_comp(JL *j) {
    jack_latency_range_t c, p, m;
    range_of(j->in, 2, JackCaptureLatency, &c);
    range_of(j->out, 2, JackPlaybackLatency, &p);
    jack_port_get_latency_range(j->midi_in, JackCaptureLatency, &m);
    const int q = jc_delay(j->block, j->nframes.load());
    j->lat_in.store((int)c.max);
    j->lat_out.store((int)p.max);
    j->lat_midi.store((int)m.max);
    j->compe.store((int)(p.max + q + c.max) + j->ring, std::memory_order_release);
    j->compi.store((int)(p.max + q + m.max), std::memory_order_release);
}

// Monitored input leaves the outputs ring + queue frames after it came in:
// that is this client's own latency in the graph.
void on_latency(jack_latency_callback_mode_t mode, void *arg) {
    JL *j = (JL *)arg;
    const int own = j->ring + jc_delay(j->block, j->nframes.load());
    jack_latency_range_t r;
    if (mode == JackCaptureLatency) {
        range_of(j->in, 2, JackCaptureLatency, &r);
        r.min += own;
        r.max += own;
        for (jack_port_t *p : j->out) jack_port_set_latency_range(p, JackCaptureLatency, &r);
    } else {
        range_of(j->out, 2, JackPlaybackLatency, &r);
        r.min += own;
        r.max += own;
        for (jack_port_t *p : j->in) jack_port_set_latency_range(p, JackPlaybackLatency, &r);
    }
    update_comp(j);
}

// [audio thread, after the cycle] Bar, beat, tick and tempo of the cycle's
// first frame from the looper's grid.
void on_timebase(jack_transport_state_t, jack_nframes_t, jack_position_t *pos, int, void *arg) {
    JL *j = (JL *)arg;
    const JBbt b = jclk_bbt(&j->clk);
    if (!b.ok) {
        pos->valid = (jack_position_bits_t)0;
        return;
    }
    pos->valid = JackPositionBBT;
    pos->bar = b.bar;
    pos->beat = b.beat;
    pos->tick = b.tick;
    pos->bar_start_tick = b.bar_start_tick;
    pos->beats_per_bar = (float)b.beats;
    pos->beat_type = 4;
    pos->ticks_per_beat = JCLK_TICKS;
    pos->beats_per_minute = b.bpm;
}

int on_bufsize(jack_nframes_t n, void *arg) {
    ((JL *)arg)->nframes.store((int)n);
    return 0;
}

int on_rate(jack_nframes_t r, void *arg) {
    ((JL *)arg)->rate.store((int)r);
    return 0;
}

// A controller connected to the feedback port gets every light. The news of
// a connection can come before the cycle from which the graph carries it,
// so the lights go out two cycles later.
void on_connect(jack_port_id_t a, jack_port_id_t b, int connect, void *arg) {
    JL *j = (JL *)arg;
    if (connect && (jack_port_by_id(j->cl, a) == j->midi_out || jack_port_by_id(j->cl, b) == j->midi_out)) {
        j->relight_at.store(jack_frame_time(j->cl) + 2 * (jack_nframes_t)j->nframes.load(), std::memory_order_relaxed);
        j->relight.store(1, std::memory_order_release);
    }
}

int on_xrun(void *arg) {
    ((JL *)arg)->xruns.fetch_add(1);
    return 0;
}

// Called like a signal handler: a plain copy, then the flag.
void on_gone(jack_status_t, const char *reason, void *arg) {
    JL *j = (JL *)arg;
    size_t i = 0;
    for (; reason && reason[i] && i + 1 < sizeof j->gone_why; i++) j->gone_why[i] = reason[i];
    j->gone_why[i] = 0;
    j->gone.store(1, std::memory_order_release);
}

void jack_quiet(const char *) {}

// Connects the first two ports of one kind in order (a mono source feeds
// both inputs), or every port when `all`; returns how many links were made.
int connect_ports(JL *j, const char *type, unsigned long flags, jack_port_t *const *mine, int nmine, bool all) {
    const char **p = jack_get_ports(j->cl, nullptr, type, flags | JackPortIsPhysical);
    int made = 0;
    if (!p) return 0;
    const bool theirs_out = (flags & JackPortIsOutput) != 0;
    int np = 0;
    while (p[np]) np++;
    for (int i = 0; i < (all ? np : nmine) && np > 0; i++) {
        const char *other = p[all ? i : std::min(i, np - 1)];
        const char *me = jack_port_name(mine[all ? 0 : i]);
        int r = theirs_out ? jack_connect(j->cl, other, me) : jack_connect(j->cl, me, other);
        if (r == 0 || r == EEXIST) made++;
    }
    jack_free(p);
    return made;
}

std::string latency_text(JL *j) {
    char b[256];
    const int q = jc_delay(j->block, j->nframes.load());
    std::snprintf(b, sizeof b,
                  "latency: capture %d + ring %d + queue %d + playback %d frames (MIDI %d): "
                  "LP2_COMPE %d, LP2_COMPI %d; own latency reported to JACK %d frames",
                  j->lat_in.load(), j->ring, q, j->lat_out.load(), j->lat_midi.load(), j->compe.load(),
                  j->compi.load(), j->ring + q);
    return b;
}


// JACK's part of the screen.
std::string jack_head(void *ctx, const FeedState &f, bool tty) {
    JL *j = (JL *)ctx;
    const long long cyc = j->cycles.load(std::memory_order_relaxed);
    const double mean_ms = cyc > 0 ? j->sum_ns.load() / 1e6 / (double)cyc : 0;
    const double worst_ms = j->worst_ns.load() / 1e6;
    const int n = j->last_n.load();
    const double period_ms = n > 0 ? 1000.0 * n / j->sr : 0;
    char b[320];
    if (!tty) {
        std::snprintf(b, sizeof b, "dsp %3.0f%%  callback %.3f ms, worst %.3f of %.3f ms  xruns %d", jack_cpu_load(j->cl),
                      mean_ms, worst_ms, period_ms, j->xruns.load());
        return b;
    }
    // Within SCREEN_COLS: the client's name, of any length, comes last and
    // is cut.
    std::string o;
    std::snprintf(b, sizeof b, "tarvo-host live  JACK  %d Hz  %d frames a cycle  blocks of %d  as ", j->sr, n, j->block);
    o += screen_line(b + shown(jack_get_client_name(j->cl)));
    std::snprintf(b, sizeof b, "dsp %3.0f%%  callback %.3f ms, worst %.3f of %.3f ms  xruns %d  %s",
                  jack_cpu_load(j->cl), mean_ms, worst_ms, period_ms, j->xruns.load(), f.idle ? "idle" : "active");
    o += screen_line(b);
    const int q = jc_delay(j->block, j->nframes.load());
    const int total = j->lat_in.load() + j->ring + q + j->lat_out.load();
    std::snprintf(b, sizeof b, "latency  %d in + %d ring + %d queue + %d out = %d frames (%.1f ms), MIDI %d",
                  j->lat_in.load(), j->ring, q, j->lat_out.load(), total, 1000.0 * total / j->sr, j->lat_midi.load());
    o += screen_line(b);
    std::snprintf(b, sizeof b, "in %s  out %s  commands refused %llu", meter(f.in_peak, 16).c_str(),
                  meter(f.out_peak, 16).c_str(), (unsigned long long)f.refused);
    o += screen_line(b);
    return o + screen_line(jclk_text(f.host.clock));
}

// What the main thread watches besides the surfaces: the server gone or at
// another rate (the run stops), a new buffer size or new latencies (news).
struct Watch {
    JL *j;
    int shown_n, shown_compe = -1, shown_compi = -1;
    std::string shown_clock;
};

bool jack_check(void *ctx, std::string *why, int *code) {
    Watch *w = (Watch *)ctx;
    JL *j = w->j;
    if (j->gone.load(std::memory_order_acquire)) {
        *why = std::string("the JACK server stopped: ") + (j->gone_why[0] ? j->gone_why : "no reason given");
        *code = 1;
        return false;
    }
    if (j->rate.load() != j->sr) {
        *why = "the JACK server now runs at " + std::to_string(j->rate.load()) + " Hz, but the loops are at " +
               std::to_string(j->sr) + " Hz: stopping";
        *code = 1;
        return false;
    }
    const int n = j->nframes.load();
    if (n != w->shown_n) {
        w->shown_n = n;
        char b[200];
        if (n > CAP)
            std::snprintf(b, sizeof b, "buffer size %d frames is larger than %d: the host sends silence", n, CAP);
        else if (jc_delay(j->block, n) == 0)
            std::snprintf(b, sizeof b, "buffer size %d frames: %d engine block%s a cycle", n, n / j->block,
                          n / j->block == 1 ? "" : "s");
        else
            std::snprintf(b, sizeof b,
                          "buffer size %d frames: not a multiple of the engine's %d-frame blocks, "
                          "%d frames of latency added",
                          n, j->block, j->block - 1);
        news_post(&j->ctl.news, b);
        // Our own latency changed with the queue: tell the graph.
        jack_recompute_total_latencies(j->cl);
    }
    if (j->compe.load() != w->shown_compe || j->compi.load() != w->shown_compi) {
        w->shown_compe = j->compe.load();
        w->shown_compi = j->compi.load();
        // On a terminal the screen shows it on a line of its own.
        if (w->shown_compe >= 0 && !isatty(STDOUT_FILENO)) news_post(&j->ctl.news, latency_text(j));
    }
    // The clock's state when it changes: who leads, the tempo that comes in.
    FeedState fs;
    if (feed_read(&j->ctl.feed, -1, &fs)) {
        std::string ct = jclk_text(fs.host.clock);
        if (ct != w->shown_clock) {
            w->shown_clock = ct;
            news_post(&j->ctl.news, ct);
        }
    }
    return true;
}

// The end of the run: no cycle applies commands any more. Also after the
// server went away: the client's own resources remain.
void jack_stop(void *ctx) {
    JL *j = ((Watch *)ctx)->j;
    jack_deactivate(j->cl);
    control_drain(&j->ctl, INFINITY);  // what was posted last is still said
}

}  // namespace

int live_jack(const LiveOpts &o) {
    static Map map;  // the audio thread reads it until exit
    int code = live_prepare(o, &map);
    if (code >= 0) return code;
    if (o.direct) {
        // The host monitors; the engine monitoring as well would double the
        // input, 10.7 ms apart. Commands from surfaces (a map line's set or
        // toggle) are refused by the control layer as they come.
        for (auto &s : o.sets)
            if (s.first.vec == PV_LOOP && s.first.idx == LP2_MON)
                return report("live", "--set LP2_MON refused: " + std::string(owned_text(PV_LOOP, LP2_MON)), 2);
    }

    static JL j;  // callbacks may run until the client is closed
    jack_status_t status;
    // libjack explains a failed open, or a server that went away, in several
    // lines of its own from its own threads; the host says what happened in
    // one line, and says it for every failure it acts on.
    if (!o.verbose) {
        jack_set_error_function(jack_quiet);
        jack_set_info_function(jack_quiet);
    }
    j.cl = jack_client_open(o.name.c_str(), JackNoStartServer, &status);
    if (!j.cl) {
        char b[64];
        std::snprintf(b, sizeof b, " (status 0x%x)", (unsigned)status);
        if (status & JackServerFailed)
            return report("live", "no JACK server is running: start one (jackd, or PipeWire's JACK service) first", 1);
        return report("live", std::string("the JACK server refused the client '") + o.name + "'" + b, 1);
    }
    j.sr = (int)jack_get_sample_rate(j.cl);
    const int n0 = (int)jack_get_buffer_size(j.cl);
    auto give_up = [&](const std::string &msg) {
        jack_client_close(j.cl);
        return report("live", msg, 1);
    };
    if (j.sr < 8000 || j.sr > 192000)
        return give_up("the JACK server runs at " + std::to_string(j.sr) + " Hz; the host takes 8000 to 192000 Hz");
    // The engine's block is the server's buffer size, within what the host
    // runs well; other sizes go through the cycle's queues.
    j.block = std::clamp(n0, 16, 4096);
    j.g = host_engine(j.sr, j.block);
    if (!j.g) return give_up("the engine cannot run at " + std::to_string(j.sr) + " Hz");
    control_init(&j.ctl, j.g, j.sr, frame_clock, &j);
    // Latency compensation follows the graph: the host sets it, and a
    // surface's command to either entry is refused with that reason.
    control_own(&j.ctl, LP2_COMPE);
    control_own(&j.ctl, LP2_COMPI);
    for (auto &s : o.sets) control_host_set(&j.ctl, s.first, s.second);
    std::string loaded;
    if ((code = live_load(o, &j.ctl, &loaded)) >= 0) {
        jack_client_close(j.cl);
        return code;
    }
    if (!loaded.empty()) news_post(&j.ctl.news, loaded);
    // A second host asking for a name in use gets another from the server
    // ("tarvo-01"): its ports are not where a patchbay or a script expects.
    const std::string got = jack_get_client_name(j.cl);
    if (got != o.name) {
        const std::string taken = "the name '" + o.name + "' is taken (another tarvo-host?): this client is '" + got + "'";
        std::printf("tarvo-host live: %s\n", shown(taken).c_str());
        news_post(&j.ctl.news, taken);
    }
    midi_init(&j.midi, &j.ctl, &map);
    // The kit: the pads post the voice events to the engine themselves and
    // mix their voices into every block the callback renders.
    std::unique_ptr<Pads, void (*)(Pads *)> pads(live_kit(o, j.g, j.sr, j.block, &code), pads_free);
    if (code >= 0) {
        jack_client_close(j.cl);
        return code;
    }

    // The engine's input reader holds ring_target frames; primed with that
    // much silence it reads at exactly the nominal rate, so every input frame
    // reaches the looper exactly `ring` frames after it came in.
    double ls[LST_COUNT] = {};
    eng_loop_status(j.g, ls, LST_COUNT);
    j.ring = std::max((int)ls[LST_RING_TARGET], j.block);
    {
        std::vector<float> prime(2 * (size_t)j.ring, 0.0f);
        eng_in_push(j.g, prime.data(), j.ring);
    }
    control_host_set(&j.ctl, {PV_LOOP, LP2_COMPI}, 0);
    control_host_set(&j.ctl, {PV_LOOP, LP2_COMPE}, (float)j.ring);
    control_flush(&j.ctl);
    jc_init(&j.jc, j.g, &j.ctl, j.block, CAP);
    j.jc.surf = {midi_ev, lights, &j};  // the MIDI ports: the cycle's own surface
    if (o.direct) jc_monitor_direct(&j.jc, j.sr);
    if (pads) pads_wire(pads.get(), &j.ctl, &j.jc);
    j.nframes.store(n0);
    j.rate.store(j.sr);

    // Before the ports appear (a client that sees them may connect at once,
    // and cannot while this one is not active) and before activation (the
    // process thread's stack is locked from the start).
    if (o.lock) memlock_live(j.g, j.sr);
    const char *names[4] = {"in_1", "in_2", "out_1", "out_2"};
    for (int k = 0; k < 2; k++) {
        j.in[k] = jack_port_register(j.cl, names[k], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        j.out[k] = jack_port_register(j.cl, names[2 + k], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    }
    j.midi_in = jack_port_register(j.cl, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    j.midi_out = jack_port_register(j.cl, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // The clock on a port of its own, so controllers on midi_out are not flooded.
    j.clock_out = jack_port_register(j.cl, "clock_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (o.follow == CLKSRC_MIDI)
        j.clock_in = jack_port_register(j.cl, "clock_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jclk_init(&j.clk, j.sr, o.follow, o.follow_stop, origin_add("clock in", nullptr));
    if (!j.in[0] || !j.in[1] || !j.out[0] || !j.out[1] || !j.midi_in || !j.midi_out || !j.clock_out ||
        (o.follow == CLKSRC_MIDI && !j.clock_in))
        return give_up("the JACK server refused a port");
    jack_set_process_callback(j.cl, process, &j);
    jack_set_latency_callback(j.cl, on_latency, &j);
    jack_set_buffer_size_callback(j.cl, on_bufsize, &j);
    jack_set_sample_rate_callback(j.cl, on_rate, &j);
    jack_set_xrun_callback(j.cl, on_xrun, &j);
    jack_set_port_connect_callback(j.cl, on_connect, &j);
    jack_on_info_shutdown(j.cl, on_gone, &j);
    if (o.timebase && jack_set_timebase_callback(j.cl, 0, on_timebase, &j) != 0)
        return give_up("another client is JACK's timebase master already");
    j.timebase = o.timebase;
    if (jack_activate(j.cl) != 0) return give_up("the JACK server would not start the client");

    std::printf("tarvo-host live: JACK client '%s' at %d Hz, %d frames a cycle, engine blocks of %d; map: %s "
                "(%zu binding%s, %zu light%s)\n",
                jack_get_client_name(j.cl), j.sr, n0, j.block, o.map_path.empty() ? "default" : o.map_path.c_str(),
                map.b.size(), map.b.size() == 1 ? "" : "s", map.leds.size(), map.leds.size() == 1 ? "" : "s");
    if (o.direct)
        std::printf("monitoring: direct, the input on the outputs in its own cycle (the effects do not reach it)\n");
    if (o.connect) {
        int a = connect_ports(&j, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, j.in, 2, false);
        int b = connect_ports(&j, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, j.out, 2, false);
        int c = connect_ports(&j, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, &j.midi_in, 1, true);
        int d = connect_ports(&j, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, &j.midi_out, 1, true);
        std::printf("connected: %d capture, %d playback, %d MIDI in, %d MIDI out\n", a, b, c, d);
        if (a + b == 0) report("live", "--connect found no physical audio ports", 0);
    }
    std::fflush(stdout);

    Watch w{&j, n0, -1, -1, {}};
    LiveRun run;
    run.ctl = &j.ctl;
    run.g = j.g;
    run.sr = j.sr;
    run.opts = &o;
    run.env.jack = true;
    run.env.map = &map;
    run.env.map_name = o.map_path.empty() ? "default" : o.map_path.c_str();
    run.env.head = jack_head;
    run.env.ctx = &j;
    run.env.block = j.block;
    run.check = jack_check;
    run.stop = jack_stop;
    run.check_ctx = &w;
    const double start = now_s();
    std::string stop_why;
    code = live_loop(&run, &stop_why);
    const long long cyc = j.cycles.load();
    const int n = j.last_n.load();
    jack_client_close(j.cl);
    pads.reset();  // no callback runs any more
    const double period_ms = n > 0 ? 1000.0 * n / j.sr : 0;
    const double worst_ms = j.worst_ns.load() / 1e6;
    std::printf("live: %.1f s on JACK, %lld cycles of %d frames, callback mean %.3f ms, worst %.3f ms of "
                "%.3f ms (%.0f %%, at %.2f s), %d xruns\n",
                now_s() - start, cyc, n, cyc > 0 ? j.sum_ns.load() / 1e6 / (double)cyc : 0.0, worst_ms, period_ms,
                period_ms > 0 ? 100.0 * worst_ms / period_ms : 0.0, (double)j.worst_at.load() / j.sr, j.xruns.load());
    // The slowest thousandth of the cycles, for comparing runs (the worst
    // alone is one event).
    long long total = 0, acc = 0;
    for (auto &h : j.hist) total += h.load();
    int p999 = 0;
    for (; p999 < JL::HIST && total > 0; p999++) {
        acc += j.hist[p999].load();
        if (acc * 1000 >= total * 999) break;
    }
    if (total > 0) std::printf("callback 99.9th percentile %.3f ms (%lld cycles timed)\n", (p999 + 1) / 1000.0, total);
    std::fflush(stdout);
    if (code != 0) return report("live", stop_why, code);
    return live_final_save(o, j.g, j.sr, j.ctl.lp, j.ctl.fx);
}

#else

int live_jack(const LiveOpts &) {
    return report("live", "--jack: this tarvo-host was built without JACK (libjack-jackd2-dev)", 1);
}

#endif
