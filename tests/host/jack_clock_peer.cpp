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
// The frames count from the first cycle in which both ports are connected.
// Prints, in frame order: "start F" for its Start, "in F HEX.." for each
// message received, "bbt F ROLLING BAR BEAT TICK BPM" every 4800 frames.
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
struct Act {
    long long at;
    uint8_t note;
};
std::vector<Act> acts;
void on_int(int) { done.store(true); }

void add(const char *fmt, long long f, const std::string &rest = "") {
    size_t i = nlines.load(std::memory_order_relaxed);
    if (i >= lines.size()) return;
    std::snprintf(lines[i].text, sizeof lines[i].text, fmt, f, rest.c_str());
    nlines.store(i + 1, std::memory_order_release);
}

int process(jack_nframes_t n, void *) {
    void *ib = jack_port_get_buffer(pin, n);
    void *ob = jack_port_get_buffer(pout, n);
    jack_midi_clear_buffer(ob);
    if (done.load(std::memory_order_relaxed)) return 0;
    if (frames == 0 && (!jack_port_connected(pin) || !jack_port_connected(pout))) return 0;
    for (const Act &a : acts) {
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
        if (eq) acts.push_back({std::atoll(argv[i]), (uint8_t)std::atoi(eq + 1)});
    }
    total = std::atoll(argv[2]);
    const double bpm = std::atof(argv[3]);
    start_at = std::atoll(argv[4]);
    lines.resize(200000);
    cl = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (!cl) {
        std::fprintf(stderr, "jack_clock_peer: no server\n");
        return 1;
    }
    per = bpm > 0 ? 60.0 * jack_get_sample_rate(cl) / (24.0 * bpm) : 0;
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
