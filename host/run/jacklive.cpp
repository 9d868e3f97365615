#include "jacklive.h"

#include <cstdio>
#include <string>

#ifdef TARVO_HOST_JACK
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <tarvo.h>

#include "../base/shown.h"
#include "../engine/engine.h"
#include "../engine/names.h"
#include "../engine/pads.h"
#include "../engine/timeline.h"
#include "../media/kitdir.h"
#include "../control/control.h"
#include "../control/origin.h"
#include "../surfaces/keys.h"
#include "../surfaces/midi.h"
#include "../surfaces/midimap.h"
#include "../surfaces/screen.h"
#include "jcycle.h"
#include "padhook.h"

namespace {

const char *USAGE =
    "usage: tarvo-host live --jack [options]\n"
    "  --name NAME          JACK client name (default: tarvo)\n"
    "  --connect            connect to the system's capture and playback ports and its MIDI ports\n"
    "  --map FILE           MIDI mapping file (default: the built-in map, see --show-map)\n"
    "  --set P_NAME=VALUE   set a looper or effect entry at the start; repeatable\n"
    "  --kit DIR            the sound files of DIR, by name, on kit pads 1 to 16, played from MIDI\n"
    "  --kit-base NOTE      note of pad 1 (default 36)\n"
    "  --voices N           voice limit, 1 to 8 (default 8)\n"
    "  --bend-range R       semitones of a full bend, 0 to 48 (default 2)\n"
    "  --seconds S          quit by itself after S seconds\n"
    "keys: r or space record/overdub, s stop, u undo/redo, c clear, a stop/start all,\n"
    "      x clear all, 0-4 select track, m metronome, + and - tempo, t tap tempo,\n"
    "      k count-in, q quit\n";

// JACK's largest buffer size; every buffer of the cycle is made for it.
constexpr int CAP = 8192;
constexpr int MAX_EV = 512;

struct JL {
    jack_client_t *cl = nullptr;
    jack_port_t *in[2] = {}, *out[2] = {}, *midi_in = nullptr, *midi_out = nullptr;
    Eng *g = nullptr;
    int sr = 0, block = 0, ring = 0;
    Control ctl;
    MidiSurf midi;  // the MIDI ports' surface, inside the cycle
    JCycle jc;

    // Audio thread only.
    MidiEv ev[MAX_EV];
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
};

volatile sig_atomic_t quit_flag = 0;
void on_signal(int) { quit_flag = 1; }

long long mono_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);  // read in user space (vDSO): no system call
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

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
    const long long t_start = mono_ns();
    const float *il = (const float *)jack_port_get_buffer(j->in[0], n);
    const float *ir = (const float *)jack_port_get_buffer(j->in[1], n);
    float *ol = (float *)jack_port_get_buffer(j->out[0], n);
    float *orr = (float *)jack_port_get_buffer(j->out[1], n);
    void *mi = jack_port_get_buffer(j->midi_in, n);
    j->mo = jack_port_get_buffer(j->midi_out, n);
    jack_midi_clear_buffer(j->mo);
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
    FeedHost &h = j->jc.host;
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

    const long long dt = mono_ns() - t_start;
    // The share of the period spent here, smoothed over about a second.
    const double share = (double)dt * j->sr / (1e9 * (double)n);
    j->load += (share - j->load) * std::fmin(1.0, (double)n / j->sr);
    j->cycles.fetch_add(1, std::memory_order_relaxed);
    j->sum_ns.fetch_add(dt, std::memory_order_relaxed);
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

void quiet(const char *) {}

int bad(const std::string &msg, int code = 2) {
    std::fprintf(stderr, "tarvo-host live: %s\n", shown(msg).c_str());
    return code;
}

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

struct Screen {
    bool tty = false;
    std::string last = "ready";
    double start = 0;
};

void note(Screen *s, const std::string &text) {
    if (s->tty) {
        s->last = text;
    } else {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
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

void draw(JL *j, Screen *sc, const FeedState &f) {
    const Snap s = feed_snap(f);
    const long long cyc = j->cycles.load(std::memory_order_relaxed);
    const double mean_ms = cyc > 0 ? j->sum_ns.load() / 1e6 / (double)cyc : 0;
    const double worst_ms = j->worst_ns.load() / 1e6;
    const int n = j->last_n.load();
    const double period_ms = n > 0 ? 1000.0 * n / j->sr : 0;
    char b[320];
    if (!sc->tty) {
        std::snprintf(b, sizeof b, "%7.2f s  dsp %3.0f%%  callback %.3f ms, worst %.3f of %.3f ms  xruns %d  out %.2f  in %.2f  %s",
                      now_s() - sc->start, jack_cpu_load(j->cl), mean_ms, worst_ms, period_ms, j->xruns.load(),
                      f.out_peak, f.in_peak, sc->last.c_str());
        std::printf("%s%s\n", b, log_tracks(s, j->sr).c_str());
        std::fflush(stdout);
        return;
    }
    std::string o = "\033[H\033[J";
    std::snprintf(b, sizeof b, "tarvo-host live on JACK as '%s'   %d Hz, %d frames a cycle, engine blocks of %d\r\n",
                  jack_get_client_name(j->cl), j->sr, n, j->block);
    o += b;
    std::snprintf(b, sizeof b, "dsp %3.0f%%   callback %.3f ms, worst %.3f of %.3f ms   xruns %d   %s   out %s\r\n",
                  jack_cpu_load(j->cl), mean_ms, worst_ms, period_ms, j->xruns.load(),
                  f.idle ? "idle  " : "active", meter(f.out_peak, 20).c_str());
    o += b;
    o += latency_text(j) + "\r\n";
    std::snprintf(b, sizeof b, "input  %s   commands refused %llu\r\n", meter(f.in_peak, 20).c_str(),
                  (unsigned long long)f.refused);
    o += b;
    std::string master = s.ls[LST_L0] > 0 ? "master " + tl_len(s, j->sr, s.ls[LST_L0]) : "no master loop";
    std::snprintf(b, sizeof b, "metronome %s  %.1f bpm, %.0f beats  count-in %s   %s\r\n\r\n",
                  f.met ? "on " : "off", f.bpm, s.ls[LST_BEATS], f.countin ? "on " : "off", master.c_str());
    o += b;
    o += screen_tracks(s, f.sel, j->sr);
    o += "\r\nkeys: r/space record-overdub  s stop  u undo/redo  c clear  a all  x clear all\r\n";
    o += "      0-4 select track  m metronome  +/- tempo  t tap  k count-in  q quit\r\n";
    o += "last: " + sc->last + "\r\n";
    std::fputs(o.c_str(), stdout);
    std::fflush(stdout);
}

bool num_arg(const char *v, double lo, double hi, double *out) {
    char *end = nullptr;
    double x = std::strtod(v, &end);
    if (!*v || *end || !std::isfinite(x) || x < lo || x > hi) return false;
    *out = x;
    return true;
}

}  // namespace

int jack_live_main(int argc, char **argv) {
    std::string name = "tarvo", map_path, kit_dir;
    bool do_connect = false;
    double seconds = 0, kit_base = 36, voices = 8, bend_range = 2;
    std::vector<std::pair<ParamRef, float>> sets;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (a == "--jack") continue;
        if (a == "--connect") {
            do_connect = true;
            continue;
        }
        if (a == "--out" || a == "--in" || a == "--mode" || a == "--rate" || a == "--block" || a == "--buffer")
            return bad(a + " does not apply with --jack: the JACK server sets the devices, the rate and the block");
        if (i + 1 >= argc) return bad("unknown option or missing value: '" + a + "'\n" + USAGE);
        const char *v = argv[++i];
        if (a == "--name") {
            name = v;
            if (name.empty()) return bad("--name needs a name");
        } else if (a == "--map") {
            map_path = v;
        } else if (a == "--seconds") {
            if (!num_arg(v, 1e-3, 1e9, &seconds)) return bad("bad --seconds");
        } else if (a == "--kit") {
            kit_dir = v;
        } else if (a == "--kit-base") {
            if (!num_arg(v, 0, 112, &kit_base) || kit_base != std::floor(kit_base)) return bad("bad --kit-base (0 to 112)");
        } else if (a == "--voices") {
            if (!num_arg(v, 1, 8, &voices) || voices != std::floor(voices)) return bad("bad --voices (1 to 8)");
        } else if (a == "--bend-range") {
            if (!num_arg(v, 0, 48, &bend_range)) return bad("bad --bend-range (0 to 48 semitones)");
        } else if (a == "--set") {
            std::string s = v;
            size_t eq = s.find('=');
            ParamRef p = param_lookup(s.substr(0, eq));
            double x;
            if (eq == std::string::npos || p.vec == PV_NONE || !num_arg(s.c_str() + eq + 1, -1e9, 1e9, &x))
                return bad("bad --set '" + s + "' (P_NAME=VALUE, any LP2_* or P_* entry)");
            sets.push_back({p, (float)x});
        } else {
            return bad("unknown option '" + a + "'\n" + USAGE);
        }
    }

    static Map map;  // the audio thread reads it until exit
    std::string err;
    if (map_path.empty() ? !map_parse(map_default_text(), "default map", &map, &err)
                         : !map_load(map_path, &map, &err))
        return bad(err);

    static JL j;  // callbacks may run until the client is closed
    jack_status_t status;
    // libjack explains a failed open, or a server that went away, in several
    // lines of its own from its own threads; the host says what happened in
    // one line, and says it for every failure it acts on.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    j.cl = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!j.cl) {
        char b[64];
        std::snprintf(b, sizeof b, " (status 0x%x)", (unsigned)status);
        if (status & JackServerFailed)
            return bad("no JACK server is running: start one (jackd, or PipeWire's JACK service) first", 1);
        return bad(std::string("the JACK server refused the client '") + name + "'" + b, 1);
    }
    j.sr = (int)jack_get_sample_rate(j.cl);
    const int n0 = (int)jack_get_buffer_size(j.cl);
    if (j.sr < 8000 || j.sr > 192000) {
        jack_client_close(j.cl);
        return bad("the JACK server runs at " + std::to_string(j.sr) + " Hz; the host takes 8000 to 192000 Hz", 1);
    }
    // The engine's block is the server's buffer size, within what the host
    // runs well; other sizes go through the cycle's queues.
    j.block = std::clamp(n0, 16, 4096);
    j.g = host_engine(j.sr, j.block);
    if (!j.g) {
        jack_client_close(j.cl);
        return bad("the engine cannot run at " + std::to_string(j.sr) + " Hz", 1);
    }
    control_init(&j.ctl, j.g, j.sr, frame_clock, &j);
    // Latency compensation follows the graph: the host sets it, and a
    // surface's command to either entry is refused with that reason.
    control_own(&j.ctl, LP2_COMPE);
    control_own(&j.ctl, LP2_COMPI);
    for (auto &s : sets) control_host_set(&j.ctl, s.first, s.second);
    midi_init(&j.midi, &j.ctl, &map);
    // The kit: the pads post the voice events to the engine themselves and
    // mix their voices into every block the callback renders.
    std::unique_ptr<Pads, void (*)(Pads *)> pads(nullptr, pads_free);
    std::string kit_names;
    int kit_more = 0, kit_n = 0;
    if (!kit_dir.empty()) {
        std::vector<KitPad> kit;
        std::string kerr;
        if (!kit_dir_read(kit_dir, j.sr, &kit, &kit_more, &kerr)) {
            jack_client_close(j.cl);
            return bad(kerr, 1);
        }
        pads.reset(pads_create(j.g, j.sr, j.block));
        if (!pads) {
            jack_client_close(j.cl);
            return bad("out of memory for the kit", 1);
        }
        pads_config(pads.get(), 1, (int)voices, (int)kit_base, (float)bend_range);
        kit_n = (int)kit.size();
        for (int i = 0; i < kit_n; i++) {
            kit_names += (i ? ", " : "") + kit[i].name;
            pads_slot(pads.get(), i + 1, std::move(kit[i].mono), nullptr);
        }
        // Nothing renders yet: this thread may hand the kit to the engine.
        pads_flush(pads.get());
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
    j.jc.surf = {midi_ev, lights, &j};
    if (pads) pads_wire(pads.get(), &j.ctl, &j.jc);
    j.nframes.store(n0);
    j.rate.store(j.sr);

    const char *names[4] = {"in_1", "in_2", "out_1", "out_2"};
    for (int k = 0; k < 2; k++) {
        j.in[k] = jack_port_register(j.cl, names[k], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        j.out[k] = jack_port_register(j.cl, names[2 + k], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    }
    j.midi_in = jack_port_register(j.cl, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    j.midi_out = jack_port_register(j.cl, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!j.in[0] || !j.in[1] || !j.out[0] || !j.out[1] || !j.midi_in || !j.midi_out) {
        jack_client_close(j.cl);
        return bad("the JACK server refused a port", 1);
    }
    jack_set_process_callback(j.cl, process, &j);
    jack_set_latency_callback(j.cl, on_latency, &j);
    jack_set_buffer_size_callback(j.cl, on_bufsize, &j);
    jack_set_sample_rate_callback(j.cl, on_rate, &j);
    jack_set_xrun_callback(j.cl, on_xrun, &j);
    jack_set_port_connect_callback(j.cl, on_connect, &j);
    jack_on_info_shutdown(j.cl, on_gone, &j);
    if (jack_activate(j.cl) != 0) {
        jack_client_close(j.cl);
        return bad("the JACK server would not start the client", 1);
    }

    Screen sc;
    sc.tty = isatty(STDOUT_FILENO) != 0;
    std::printf("tarvo-host live: JACK client '%s' at %d Hz, %d frames a cycle, engine blocks of %d; map: %s "
                "(%zu bindings, %zu lights)\n",
                jack_get_client_name(j.cl), j.sr, n0, j.block, map_path.empty() ? "default" : map_path.c_str(),
                map.b.size(), map.leds.size());
    if (pads)
        std::printf("kit: %s on notes %d to %d%s\n", kit_names.c_str(), (int)kit_base, (int)kit_base + kit_n - 1,
                    kit_more ? (" (" + std::to_string(kit_more) + " more sounds left out)").c_str() : "");
    if (do_connect) {
        int a = connect_ports(&j, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, j.in, 2, false);
        int b = connect_ports(&j, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, j.out, 2, false);
        int c = connect_ports(&j, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, &j.midi_in, 1, true);
        int d = connect_ports(&j, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, &j.midi_out, 1, true);
        std::printf("connected: %d capture, %d playback, %d MIDI in, %d MIDI out\n", a, b, c, d);
        if (a + b == 0) std::fprintf(stderr, "tarvo-host live: --connect found no physical audio ports\n");
    }
    std::fflush(stdout);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    term_raw();
    sc.start = now_s();
    double next_draw = 0;
    bool input_open = true;
    int code = 0, shown_n = n0, shown_compe = -1, shown_compi = -1;
    FeedState shown;
    const int reader = feed_reader(&j.ctl.feed);
    uint64_t cursor = 0, saves = 0;
    std::string stop_why;
    while (!quit_flag) {
        const double t = now_s();
        if (seconds > 0 && t - sc.start >= seconds) break;
        if (j.gone.load(std::memory_order_acquire)) {
            stop_why = std::string("the JACK server stopped: ") + (j.gone_why[0] ? j.gone_why : "no reason given");
            code = 1;
            break;
        }
        if (j.rate.load() != j.sr) {
            stop_why = "the JACK server now runs at " + std::to_string(j.rate.load()) +
                       " Hz, but the loops are at " + std::to_string(j.sr) + " Hz: stopping";
            code = 1;
            break;
        }
        const int n = j.nframes.load();
        if (n != shown_n) {
            shown_n = n;
            char b[200];
            if (n > CAP)
                std::snprintf(b, sizeof b, "buffer size %d frames is larger than %d: the host sends silence", n, CAP);
            else if (jc_delay(j.block, n) == 0)
                std::snprintf(b, sizeof b, "buffer size %d frames: %d engine block%s a cycle", n, n / j.block,
                              n / j.block == 1 ? "" : "s");
            else
                std::snprintf(b, sizeof b,
                              "buffer size %d frames: not a multiple of the engine's %d-frame blocks, "
                              "%d frames of latency added", n, j.block, j.block - 1);
            note(&sc, b);
            // Our own latency changed with the queue: tell the graph.
            jack_recompute_total_latencies(j.cl);
        }
        if (j.compe.load() != shown_compe || j.compi.load() != shown_compi) {
            shown_compe = j.compe.load();
            shown_compi = j.compi.load();
            if (shown_compe >= 0) note(&sc, latency_text(&j));
        }
        Applied a;
        while (feed_changes(&j.ctl.feed, &cursor, &a, 1)) note(&sc, applied_line(a));
        (void)saves;
        if (control_quit_asked(&j.ctl)) break;
        if (t >= next_draw) {
            feed_read(&j.ctl.feed, reader, &shown);  // the peaks held since the last screen
            draw(&j, &sc, shown);
            next_draw = t + (sc.tty ? 0.1 : 1.0);
        }
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        const int wait_ms = std::clamp((int)((next_draw - now_s()) * 1000), 1, 20);
        if (!input_open || poll(&p, 1, wait_ms) <= 0) {
            if (!input_open) sleep_s(wait_ms / 1000.0);
            continue;
        }
        char c;
        const KeyRead kr = key_read(&input_open, seconds, &c);
        if (kr == KEY_QUIT) break;
        Cmd cmd;
        if (kr == KEY_NONE || !key_cmd((unsigned char)c, &cmd)) continue;
        if (!control_post(&j.ctl, cmd)) note(&sc, key_tag_text(cmd.tag) + ": " + refusal_text(REF_FULL));
    }
    term_restore();
    const long long cyc = j.cycles.load();
    const int n = j.last_n.load();
    // Also after the server went away: the client's own resources remain.
    jack_deactivate(j.cl);
    jack_client_close(j.cl);
    pads.reset();  // no callback runs any more
    Applied a;
    while (feed_changes(&j.ctl.feed, &cursor, &a, 1)) note(&sc, applied_line(a));
    if (sc.tty) std::printf("\n");
    const double period_ms = n > 0 ? 1000.0 * n / j.sr : 0;
    const double worst_ms = j.worst_ns.load() / 1e6;
    std::printf("live: %.1f s on JACK, %lld cycles of %d frames, callback mean %.3f ms, worst %.3f ms of "
                "%.3f ms (%.0f %%, at %.2f s), %d xruns\n",
                now_s() - sc.start, cyc, n, cyc > 0 ? j.sum_ns.load() / 1e6 / (double)cyc : 0.0, worst_ms,
                period_ms, period_ms > 0 ? 100.0 * worst_ms / period_ms : 0.0, (double)j.worst_at.load() / j.sr,
                j.xruns.load());
    std::fflush(stdout);
    if (code != 0) return bad(stop_why, code);
    return 0;
}

#else

int jack_live_main(int, char **) {
    std::fprintf(stderr, "tarvo-host live: --jack: this tarvo-host was built without JACK (libjack-jackd2-dev)\n");
    return 1;
}

#endif
