// The other gear of the clock tests, as one JACK client: it sends MIDI clock
// at a tempo with Start, records what comes in on its input, and reads the
// transport. Frames count from the client's first cycle (the server runs
// synchronously, so every client sees every cycle).
//
// usage: jack_clock_peer NAME FRAMES BPM START [FRAME=NOTE ...]
//   FRAMES: frames to run; BPM: tempo of the clock sent (0: none);
//   START: the frame from which the first pulse carries a Start;
//   FRAME=NOTE: a note on (and off a cycle later) at that frame, for the
//   host's MIDI map (60 record/overdub, 65 stop), so the test's actions come
//   at frames, however late the machine runs.
// With BPM as "tb:BPM" it sends no clock but is JACK's timebase master in 4/4
// at that tempo from transport frame 0, in whole ticks ("tbf:BPM": ticks to
// a fraction as well), and rolls the transport at START;
// FRAME=stop stops it, FRAME=bpmX changes the tempo to X from the transport's
// next bar line on.
// The frames count from the first cycle in which both ports are connected
// (the output alone for the timebase master, the input alone for a peer with
// nothing to send).
// Prints, in frame order: "start F" for its Start, "in F HEX.." for each
// message received, "bbt F ROLLING BAR BEAT TICK BPM" every 4800 frames;
// as timebase master "roll F TF" where the transport first rolls (TF: its
// frame at F), "jump TF BPM" for the transport frame of the tempo change,
// "stop F" where it asks the transport to stop; first "base B", the server's
// frame time of its frame 0.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Line {
    char text[96];
};

jack_client_t *cl;
jack_port_t *pin, *pout;
long long frames = 0, total = 0, start_at = 0;
double per = 0;     // frames a pulse
long long next_k = 0;
bool started = false;
std::vector<Line> lines;           // reserved before activation
std::atomic<size_t> nlines{0};
std::atomic<bool> done{false};
void add(const char *fmt, long long f, const std::string &rest = "") {
    size_t i = nlines.load(std::memory_order_relaxed);
    if (i >= lines.size()) return;
    std::snprintf(lines[i].text, sizeof lines[i].text, fmt, f, rest.c_str());
    nlines.store(i + 1, std::memory_order_release);
}

enum { ACT_NOTE, ACT_STOP, ACT_BPM };
struct Act {
    long long at;
    uint8_t note;
    int kind = ACT_NOTE;
    double bpm = 0;
};
// Timebase master: the tempo until transport frame jump_tf, and after it.
bool master = false, rolled = false, fine_ticks = false;
double tb_bpm = 0, tb_bpm2 = 0;
bool jump_asked = false;
long long jump_tf = -1;
int sr = 48000;

// Beats from transport frame 0 to tf, and the tempo at tf.
double beats_at(long long tf, double *bpm) {
    const double fpb = 60.0 * sr / tb_bpm;
    if (jump_tf >= 0 && tf >= jump_tf) {
        *bpm = tb_bpm2;
        return std::floor(jump_tf / fpb + 0.5) + (tf - jump_tf) / (60.0 * sr / tb_bpm2);
    }
    *bpm = tb_bpm;
    return tf / fpb;
}

// [process thread, after process] The position of the next cycle.
void on_timebase(jack_transport_state_t, jack_nframes_t, jack_position_t *pos, int, void *) {
    if (jump_asked && jump_tf < 0) {
        // The next bar line of the old tempo, to the frame.
        const double bar = 4 * 60.0 * sr / tb_bpm;
        jump_tf = (long long)std::floor(std::ceil(pos->frame / bar) * bar + 0.5);
        char b[40];
        std::snprintf(b, sizeof b, " %.3f", tb_bpm2);
        add("jump %lld%s", jump_tf, b);
    }
    double bpm;
    const double beats = beats_at(pos->frame, &bpm);
    const double whole = std::floor(beats);
    const long long bar = (long long)std::floor(whole / 4);
    pos->valid = fine_ticks ? (jack_position_bits_t)(JackPositionBBT | JackTickDouble) : JackPositionBBT;
    pos->tick_double = (beats - whole) * 1920;
    pos->bar = (int32_t)bar + 1;
    pos->beat = (int32_t)(whole - 4.0 * bar) + 1;
    pos->tick = (int32_t)((beats - whole) * 1920);
    pos->bar_start_tick = (double)bar * 4 * 1920;
    pos->beats_per_bar = 4;
    pos->beat_type = 4;
    pos->ticks_per_beat = 1920;
    pos->beats_per_minute = bpm;
}
std::vector<Act> acts;
void on_int(int) { done.store(true); }

int process(jack_nframes_t n, void *) {
    void *ib = jack_port_get_buffer(pin, n);
    void *ob = jack_port_get_buffer(pout, n);
    jack_midi_clear_buffer(ob);
    if (done.load(std::memory_order_relaxed)) return 0;
    // A peer that sends nothing only listens, and waits for its input alone;
    // one that sends waits for its output, and its input too unless it is
    // timebase master (which reads nothing).
    const bool sends = per > 0 || master || !acts.empty();
    if (frames == 0 && ((sends && !jack_port_connected(pout)) || (!master && !jack_port_connected(pin)))) return 0;
    if (frames == 0) add("base %lld%s", (long long)jack_last_frame_time(cl));
    if (master) {
        jack_position_t pos;
        if (!rolled && jack_transport_query(cl, &pos) == JackTransportRolling) {
            rolled = true;
            char b[32];
            std::snprintf(b, sizeof b, " %u", pos.frame);
            add("roll %lld%s", frames, b);
        }
        if (start_at >= frames && start_at < frames + n) jack_transport_start(cl);
    }
    for (const Act &a : acts) {
        if (a.kind != ACT_NOTE) {
            if (a.at >= frames && a.at < frames + n) {
                if (a.kind == ACT_STOP) {
                    jack_transport_stop(cl);
                    add("stop %lld%s", a.at);
                } else {
                    tb_bpm2 = a.bpm;
                    jump_asked = true;
                }
            }
            continue;
        }
        if (a.at >= frames && a.at < frames + n) {
            const uint8_t on[3] = {0x90, a.note, 127};
            jack_midi_event_write(ob, (jack_nframes_t)(a.at - frames), on, 3);
            add("note %lld%s", a.at);
        } else if (a.at + n >= frames && a.at + n < frames + n) {
            const uint8_t off[3] = {0x80, a.note, 0};
            jack_midi_event_write(ob, (jack_nframes_t)(a.at + n - frames), off, 3);
        }
    }
    const uint32_t ne = jack_midi_get_event_count(ib);
    for (uint32_t i = 0; i < ne; i++) {
        jack_midi_event_t e;
        if (jack_midi_event_get(&e, ib, i) != 0) continue;
        char hex[40] = "";
        for (size_t b = 0; b < e.size && b < 3; b++) std::snprintf(hex + 3 * b, 4, "%02x ", e.buffer[b]);
        add("in %lld %s", frames + e.time, hex);
    }
    if (per > 0) {
        for (;;) {
            // Pulse k at its exact frame from the start, never by adding periods.
            const long long t = (long long)std::floor(next_k * per + 0.5);
            if (t >= frames + n) break;
            const jack_nframes_t off = (jack_nframes_t)(t - frames);
            if (!started && t >= start_at) {
                const uint8_t s = 0xFA;
                jack_midi_event_write(ob, off, &s, 1);
                started = true;
                add("start %lld%s", t);
            }
            const uint8_t c = 0xF8;
            jack_midi_event_write(ob, off, &c, 1);
            next_k++;
        }
    }
    for (long long f = frames; f < frames + n; f++) {
        if (f % 4800 != 0) continue;
        jack_position_t pos;
        const jack_transport_state_t st = jack_transport_query(cl, &pos);
        char b[80];
        if (pos.valid & JackPositionBBT)
            std::snprintf(b, sizeof b, " %d %d %d %d %.3f", st == JackTransportRolling, pos.bar, pos.beat, pos.tick,
                          pos.beats_per_minute);
        else
            std::snprintf(b, sizeof b, " %d none", st == JackTransportRolling);
        add("bbt %lld%s", f, b);
    }
    frames += n;
    if (frames >= total) done.store(true, std::memory_order_release);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: jack_clock_peer NAME FRAMES BPM START [FRAME=NOTE ...]\n");
        return 2;
    }
    for (int i = 5; i < argc; i++) {
        const char *eq = std::strchr(argv[i], '=');
        if (!eq) continue;
        Act a{std::atoll(argv[i]), (uint8_t)std::atoi(eq + 1)};
        if (std::strcmp(eq + 1, "stop") == 0) a.kind = ACT_STOP;
        if (std::strncmp(eq + 1, "bpm", 3) == 0) {
            a.kind = ACT_BPM;
            a.bpm = std::atof(eq + 4);
        }
        acts.push_back(a);
    }
    total = std::atoll(argv[2]);
    fine_ticks = std::strncmp(argv[3], "tbf:", 4) == 0;
    master = fine_ticks || std::strncmp(argv[3], "tb:", 3) == 0;
    if (master) tb_bpm = std::atof(std::strchr(argv[3], ':') + 1);
    const double bpm = master ? 0 : std::atof(argv[3]);
    start_at = std::atoll(argv[4]);
    lines.resize(200000);
    cl = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (!cl) {
        std::fprintf(stderr, "jack_clock_peer: no server\n");
        return 1;
    }
    sr = (int)jack_get_sample_rate(cl);
    per = bpm > 0 ? 60.0 * sr / (24.0 * bpm) : 0;
    if (master) {
        if (!(tb_bpm > 1) || jack_set_timebase_callback(cl, 0, on_timebase, nullptr) != 0) {
            std::fprintf(stderr, "jack_clock_peer: not timebase master\n");
            return 1;
        }
        jack_transport_stop(cl);
        jack_transport_locate(cl, 0);
    }
    pin = jack_port_register(cl, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    pout = jack_port_register(cl, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(cl, process, nullptr);
    if (!pin || !pout || jack_activate(cl) != 0) return 1;
    std::signal(SIGINT, on_int);
    std::signal(SIGTERM, on_int);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!done.load(std::memory_order_acquire)) {
        struct timespec ts = {0, 20000000};
        nanosleep(&ts, nullptr);
    }
    jack_deactivate(cl);
    jack_client_close(cl);
    const size_t n = nlines.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; i++) std::printf("%s\n", lines[i].text);
    return 0;
}
