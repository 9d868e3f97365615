// A player and a sound card for `tarvo-host live --jack`, as two JACK clients
// in one process: "tsrc" plays known signals into the host's inputs and sends
// it MIDI from the default map (record, close, overdub, undo, taps, stop);
// "tsink" records the host's outputs and its MIDI feedback. tsrc says its
// outputs are 200 frames of capture latency away from the player and tsink
// that its inputs are 300 frames of playback latency away, so the takes must
// be placed by those figures.
//
// Every sample of the signals is a multiple of 2^-16 below 0.5, so a loop
// plays back exact, and a loop plus an overdub (faded in and out over 128
// frames at the punches) within float rounding; the checks compare the
// output frame by frame with what the looper must hold.
//
// usage: jack_player HOST [kit|direct]   (HOST: the host's JACK client name;
// with kit, the host has a kit and a note at the end must sound; with direct,
// the host runs with --monitor direct and only its monitoring is checked)
// Prints one line per failed check and "N passed, N failed".
#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int CSIM = 200, PSIM = 300;
constexpr int SR = 48000;
constexpr long long MAXF = SR * 60LL;

int passes = 0, fails = 0;
void check(bool ok, const std::string &what) {
    if (ok) {
        passes++;
    } else {
        fails++;
        std::printf("FAIL: %s\n", what.c_str());
        std::fflush(stdout);
    }
}

// The two signals: x for the take, y for the overdub; the right channel is
// half the left.
float sig_x(long long f, int ch) {
    float v = (float)((f & 8191) + 1) / 32768.0f;
    return ch ? v * 0.5f : v;
}
float sig_y(long long f, int ch) {
    float v = -(float)(((f * 7) & 8191) + 1) / 65536.0f;
    return ch ? v * 0.5f : v;
}

struct Span {
    long long a, b;
    int kind;  // 1 x, 2 y
};

struct Ev {
    long long f;
    uint8_t m[3];
};

struct Got {
    long long f;
    uint8_t m[3];
};

struct Player {
    jack_client_t *src = nullptr, *sink = nullptr;
    jack_port_t *so[2] = {}, *smidi = nullptr, *ki[2] = {}, *kmidi = nullptr;

    // The script, written before `armed` and only read after it.
    std::vector<Span> spans;
    std::vector<Ev> evs;
    std::atomic<bool> armed{false};
    // One more event placed while running (after the buffer-size changes).
    std::atomic<long long> late_f{-1};
    uint8_t late_m[3] = {};

    // tsrc's clock: frames since it started; published each cycle.
    long long F = 0;
    size_t next_ev = 0;
    std::atomic<long long> cyc_f{-1};
    std::atomic<int> cyc_n{0};

    // tsink's recording.
    long long expect_f = -1;
    std::vector<float> rec;
    std::atomic<long long> rec_upto{0};
    std::vector<Got> got;
    std::atomic<int> ngot{0};
    std::atomic<int> desync{0};
    long long desync_at[4] = {};
    std::atomic<long long> sink_cycles{0};
};

Player P;

float src_at(const Player *p, long long f, int ch) {
    for (const Span &s : p->spans)
        if (f >= s.a && f < s.b) return s.kind == 1 ? sig_x(f, ch) : sig_y(f, ch);
    return 0.0f;
}

int src_process(jack_nframes_t n, void *) {
    Player *p = &P;
    const long long f0 = p->F;
    const bool armed = p->armed.load(std::memory_order_acquire);
    for (int ch = 0; ch < 2; ch++) {
        float *b = (float *)jack_port_get_buffer(p->so[ch], n);
        for (jack_nframes_t i = 0; i < n; i++) b[i] = armed ? src_at(p, f0 + i, ch) : 0.0f;
    }
    void *mb = jack_port_get_buffer(p->smidi, n);
    jack_midi_clear_buffer(mb);
    if (armed) {
        while (p->next_ev < p->evs.size() && p->evs[p->next_ev].f < f0 + (long long)n) {
            const Ev &e = p->evs[p->next_ev++];
            if (e.f >= f0) jack_midi_event_write(mb, (jack_nframes_t)(e.f - f0), e.m, 3);
        }
        long long lf = p->late_f.load(std::memory_order_acquire);
        if (lf >= f0 && lf < f0 + (long long)n) jack_midi_event_write(mb, (jack_nframes_t)(lf - f0), p->late_m, 3);
    }
    p->cyc_n.store((int)n, std::memory_order_relaxed);
    p->cyc_f.store(f0, std::memory_order_release);
    p->F = f0 + n;
    return 0;
}

// tsink runs after the host, which runs after tsrc, in every cycle: it takes
// tsrc's frame count of this cycle as its own.
int sink_process(jack_nframes_t n, void *) {
    Player *p = &P;
    p->sink_cycles.fetch_add(1, std::memory_order_relaxed);
    const long long f0 = p->cyc_f.load(std::memory_order_acquire);
    if (f0 < 0) return 0;
    // Until the script starts the clients are not all linked, and JACK may
    // run tsink before tsrc.
    const bool armed = p->armed.load(std::memory_order_acquire);
    if (armed && (p->cyc_n.load(std::memory_order_relaxed) != (int)n || (p->expect_f >= 0 && f0 != p->expect_f))) {
        int k = p->desync.fetch_add(1);
        if (k < 4) p->desync_at[k] = f0 * 100000 + n;
    }
    p->expect_f = f0 + n;
    const float *l = (const float *)jack_port_get_buffer(p->ki[0], n);
    const float *r = (const float *)jack_port_get_buffer(p->ki[1], n);
    for (jack_nframes_t i = 0; i < n; i++) {
        long long f = f0 + i;
        if (f >= MAXF) break;
        p->rec[2 * f] = l[i];
        p->rec[2 * f + 1] = r[i];
    }
    void *mb = jack_port_get_buffer(p->kmidi, n);
    uint32_t cnt = jack_midi_get_event_count(mb);
    for (uint32_t i = 0; i < cnt; i++) {
        jack_midi_event_t e;
        int k = p->ngot.load(std::memory_order_relaxed);
        if (jack_midi_event_get(&e, mb, i) != 0 || e.size != 3 || k >= (int)p->got.size()) continue;
        p->got[k] = {f0 + e.time, {e.buffer[0], e.buffer[1], e.buffer[2]}};
        p->ngot.store(k + 1, std::memory_order_release);
    }
    p->rec_upto.store(f0 + n, std::memory_order_release);
    return 0;
}

// The sound card's ends of the chain: capture latency in front of tsrc's
// outputs, playback latency behind tsink's inputs.
void src_latency(jack_latency_callback_mode_t mode, void *) {
    if (mode != JackCaptureLatency) return;
    jack_latency_range_t r = {CSIM, CSIM};
    for (jack_port_t *p : P.so) jack_port_set_latency_range(p, JackCaptureLatency, &r);
}
void sink_latency(jack_latency_callback_mode_t mode, void *) {
    if (mode != JackPlaybackLatency) return;
    jack_latency_range_t r = {PSIM, PSIM};
    for (jack_port_t *p : P.ki) jack_port_set_latency_range(p, JackPlaybackLatency, &r);
}

void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

double deadline = 0;
double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

[[noreturn]] void give_up(const std::string &why) {
    check(false, why);
    std::printf("%d passed, %d failed\n", passes, fails);
    std::exit(1);
}

// Waits until the source's clock passes f.
long long wait_frame(long long f, const char *what) {
    for (;;) {
        long long c = P.cyc_f.load();
        if (c >= f && P.rec_upto.load() >= f) return c;
        if (now() > deadline) give_up(std::string("timed out waiting for ") + what);
        sleep_ms(5);
    }
}

int latency(jack_client_t *cl, const std::string &port, jack_latency_callback_mode_t mode) {
    jack_port_t *p = jack_port_by_name(cl, port.c_str());
    if (!p) return -1;
    jack_latency_range_t r;
    jack_port_get_latency_range(p, mode, &r);
    return (int)r.max;
}

long long lmod(long long a, long long m) {
    long long r = a % m;
    return r < 0 ? r + m : r;
}

// Compares the recording over [a, a + len) with want(f, ch); on a mismatch
// says where, and which shift would have matched.
template <typename F>
void compare(const char *what, long long a, long long len, double tol, F want) {
    long long bad = -1;
    int nbad = 0;
    for (long long f = a; f < a + len; f++)
        for (int ch = 0; ch < 2; ch++)
            if (!(std::fabs(P.rec[2 * f + ch] - want(f, ch)) <= tol)) {
                if (bad < 0) bad = f;
                nbad++;
            }
    char b[400];
    if (bad < 0) {
        check(true, what);
        return;
    }
    int shift = 0;
    for (int d = -4096; d <= 4096 && shift == 0; d++) {
        bool ok = true;
        for (long long f = a; f < a + 512 && ok; f++) ok = std::fabs(P.rec[2 * f] - want(f + d, 0)) <= tol;
        if (ok && d != 0) shift = d;
    }
    std::snprintf(b, sizeof b, "%s: %d samples differ, first at frame %lld (+%lld): got %.8f, want %.8f%s%d",
                  what, nbad, bad, bad - a, P.rec[2 * bad], want(bad, 0),
                  shift ? "; would match shifted by " : "; no shift in +-4096 matches", shift);
    check(false, b);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: jack_player HOST [kit|direct]\n");
        return 2;
    }
    const std::string host = argv[1], mode = argc == 3 ? argv[2] : "";
    deadline = now() + 140;
    P.rec.assign(2 * (size_t)MAXF, 0.0f);
    P.got.assign(4096, Got{});

    jack_status_t st;
    P.src = jack_client_open("tsrc", JackNoStartServer, &st);
    P.sink = jack_client_open("tsink", JackNoStartServer, &st);
    if (!P.src || !P.sink) give_up("cannot open the test clients");
    for (int c = 0; c < 2; c++) {
        P.so[c] = jack_port_register(P.src, c ? "out_2" : "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        P.ki[c] = jack_port_register(P.sink, c ? "in_2" : "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    P.smidi = jack_port_register(P.src, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    P.kmidi = jack_port_register(P.sink, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(P.src, src_process, nullptr);
    jack_set_process_callback(P.sink, sink_process, nullptr);
    jack_set_latency_callback(P.src, src_latency, nullptr);
    jack_set_latency_callback(P.sink, sink_latency, nullptr);
    if (jack_activate(P.src) || jack_activate(P.sink)) give_up("cannot activate the test clients");
    if (jack_get_sample_rate(P.src) != SR || jack_get_buffer_size(P.src) != 64)
        give_up("the server must run at 48000 Hz with 64 frames");

    // The host's ports appear once it runs.
    while (!jack_port_by_name(P.src, (host + ":midi_out").c_str())) {
        if (now() > deadline) give_up("the host's ports never appeared");
        sleep_ms(20);
    }
    // The ports are there a moment before the host is active, and the server
    // connects only active clients' ports: a refusal is retried for a while.
    auto link = [](jack_client_t *c, const std::string &a, const std::string &b) {
        const double until = now() + 10;
        int r;
        while ((r = jack_connect(c, a.c_str(), b.c_str())) != 0 && r != EEXIST && now() < until) sleep_ms(20);
        return r == 0;
    };
    const char *links[][2] = {{"tsrc:out_1", "in_1"}, {"tsrc:out_2", "in_2"}, {"tsrc:midi_out", "midi_in"}};
    for (auto &l : links) check(link(P.src, l[0], host + ":" + l[1]), std::string("connect ") + l[0]);
    const char *back[][2] = {{"out_1", "tsink:in_1"}, {"out_2", "tsink:in_2"}, {"midi_out", "tsink:midi_in"}};
    for (auto &l : back) check(link(P.sink, host + ":" + l[0], l[1]), std::string("connect ") + l[1]);

    // The host's own latency (its input ring) is what it reports on top of ours.
    const std::string out1 = host + ":out_1", in1 = host + ":in_1";
    int own = -1;
    while (now() < deadline) {
        int cap = latency(P.src, out1, JackCaptureLatency), play = latency(P.src, in1, JackPlaybackLatency);
        if (cap > CSIM && play > PSIM && cap - CSIM == play - PSIM) {
            own = cap - CSIM;
            break;
        }
        sleep_ms(20);
    }
    check(own > 0, "the host reports its latency on top of the capture and playback latencies");
    // The lights come once the feedback port is connected.
    while (P.ngot.load() < 10 && now() < deadline) sleep_ms(20);
    check(P.ngot.load() == 10, "ten lights at the start, got " + std::to_string(P.ngot.load()) + " (tsrc at frame " +
                                   std::to_string(P.cyc_f.load()) + ", tsink ran " +
                                   std::to_string(P.sink_cycles.load()) + " cycles)");
    sleep_ms(300);

    if (mode == "direct") {
        // The input is on the outputs in the cycle it came in, and only
        // there: the engine's monitoring, 512 frames later, is off. The
        // engine's own output is silence here (within its idle signal).
        const long long T0 = (P.cyc_f.load() / 64 + 100) * 64, len = 24000;
        P.spans = {{T0, T0 + len, 1}};
        P.armed.store(true, std::memory_order_release);
        wait_frame(T0 + len + 4096, "the monitored input");
        compare("directly monitored input is the input in its own cycle, once", T0 - 4096, len + 8192, 1e-4,
                [](long long f, int ch) { return src_at(&P, f, ch); });
        jack_deactivate(P.src);
        jack_deactivate(P.sink);
        jack_client_close(P.src);
        jack_client_close(P.sink);
        std::printf("%d passed, %d failed\n", passes, fails);
        return fails ? 1 : 0;
    }

    // The script, in tsrc's frames. Commands are placed 10 frames into a
    // cycle; the host acts on them at that cycle's block.
    const long long T0 = (P.cyc_f.load() / 64 + 100) * 64;
    const long long len = 72000;
    const long long A = T0 + 24000, B = A + len, C = B + 96000, D = C + 30016;
    const long long U = D + 8192 + len + 2048;
    const long long TAP = U + 4096 + len + 4096;
    auto ev = [](long long f, int st, int d1, int d2) { P.evs.push_back({f, {(uint8_t)st, (uint8_t)d1, (uint8_t)d2}}); };
    ev(A + 10, 0x90, 60, 127);  // record track 0
    ev(A + 4810, 0x80, 60, 0);
    ev(B + 10, 0x90, 60, 127);  // close the take: it plays
    ev(B + 4810, 0x80, 60, 0);
    ev(C + 10, 0xB0, 80, 127);  // the same switch as a controller: overdub
    ev(C + 4810, 0xB0, 80, 0);
    ev(D + 10, 0x90, 60, 100);  // close the overdub
    ev(U + 10, 0x90, 66, 127);  // undo on the track last used
    for (int k = 0; k < 4; k++) ev(TAP + 24000LL * k + 10, 0x90, 68, 127);  // 120 beats a minute
    P.spans = {{T0, B + 4000, 1}, {C, D + 4000, 2}};
    P.armed.store(true, std::memory_order_release);

    // What the looper must hold: the take from the frame the player played
    // when pressing (its sound is CSIM frames later at tsrc), with the 2 ms
    // seam fades of a free take; then the overdub added on the same grid.
    std::vector<float> take(2 * len), dub(2 * len);
    for (long long j = 0; j < len; j++)
        for (int ch = 0; ch < 2; ch++) take[2 * j + ch] = sig_x(A + CSIM + j, ch);
    const long long fl = std::min(len / 4, (long long)SR / 500);
    for (long long i = 0; i < fl; i++) {
        float w = (float)(i + 1) / (float)(fl + 1);
        for (int ch = 0; ch < 2; ch++) {
            take[2 * i + ch] *= w;
            take[2 * (len - 1 - i) + ch] *= w;
        }
    }
    // The overdub fades in over its first 128 frames and out over its last
    // 128 (the player's punch-in and punch-out).
    dub = take;
    const long long PF = 128;
    for (long long f = C + CSIM; f < D + CSIM; f++) {
        const long long in = f - (C + CSIM), out = (D + CSIM) - f;
        float w = 1.0f;
        if (in < PF) w = (float)(in + 1) / (float)(PF + 1);
        if (out <= PF) w *= (float)out / (float)(PF + 1);
        for (int ch = 0; ch < 2; ch++) dub[2 * lmod(f - A - CSIM, len) + ch] += src_at(&P, f, ch) * w;
    }
    // The player hears output frame f at f + PSIM: the loop's frame 0 then
    // sounds at the moment the record switch went down.
    auto loop_at = [&](const std::vector<float> &L, long long shift) {
        return [&L, shift, len, A](long long f, int ch) { return L[2 * lmod(f - shift - A + PSIM, len) + ch]; };
    };

    wait_frame(B, "the take");
    compare("monitored input is the input, delayed by the host's reported latency", A + 4096, len - 8192, 0,
            [own](long long f, int ch) { return src_at(&P, f - own, ch); });
    wait_frame(B + 8192 + len, "a pass of the loop");
    compare("the take plays where the player heard it", B + 8192, len, 0, loop_at(take, 0));
    wait_frame(D + 8192 + len, "a pass of the overdub");
    compare("the overdub is added in place", D + 8192, len, 1e-6, loop_at(dub, 0));
    wait_frame(U + 4096 + len, "a pass after the undo");
    compare("undo takes the overdub away", U + 4096, len, 1e-6, loop_at(take, 0));

    // A buffer-size change to a multiple of the engine's block: the loop
    // plays on, frame for frame.
    wait_frame(TAP + 96000, "the taps");
    check(jack_set_buffer_size(P.src, 128) == 0, "the server takes a buffer size of 128");
    long long f128 = -1;
    while (f128 < 0 && now() < deadline) {
        if (P.cyc_n.load() == 128) f128 = P.cyc_f.load();
        sleep_ms(5);
    }
    if (f128 < 0) give_up("the buffer size never became 128");
    wait_frame(f128 + 8192 + len, "a pass at 128 frames");
    compare("after a change to 128 frames the loop plays on in place", f128 + 8192, len, 1e-6, loop_at(take, 0));

    // Any other size goes through the host's queues: block - 1 frames later.
    check(jack_set_buffer_size(P.src, 32) == 0, "the server takes a buffer size of 32");
    long long f32 = -1;
    while (f32 < 0 && now() < deadline) {
        if (P.cyc_n.load() == 32) f32 = P.cyc_f.load();
        sleep_ms(5);
    }
    if (f32 < 0) give_up("the buffer size never became 32");
    wait_frame(f32 + 8192 + len, "a pass at 32 frames");
    compare("after a change to 32 frames the loop plays on, 63 frames later", f32 + 8192, len, 1e-6,
            loop_at(take, 63));
    int cap = -1, play = -1;
    while (now() < deadline) {
        cap = latency(P.src, out1, JackCaptureLatency);
        play = latency(P.src, in1, JackPlaybackLatency);
        if (cap == CSIM + own + 63 && play == PSIM + own + 63) break;
        sleep_ms(20);
    }
    check(cap == CSIM + own + 63 && play == PSIM + own + 63,
          "the host reports the 63 frames of its queues: capture " + std::to_string(cap) + ", playback " +
              std::to_string(play));

    // Stop on the track last used.
    const long long S = P.cyc_f.load() + 4096 + 10;
    P.late_m[0] = 0x90;
    P.late_m[1] = 65;
    P.late_m[2] = 127;
    P.late_f.store(S, std::memory_order_release);
    wait_frame(S + 9600, "the stop");
    std::string at;
    for (int k = 0; k < std::min(4, P.desync.load()); k++) at += " " + std::to_string(P.desync_at[k]);
    check(P.desync.load() == 0, "tsrc and tsink ran in the same cycles (" + std::to_string(P.desync.load()) + " not:" + at + ")");

    // The lights, in order, each in the cycle where its command acted.
    struct Want {
        int v;
        long long lo, hi;
    };
    const Want want[] = {{0, 0, A}, {127, A, A + 64}, {64, B, B + 64}, {100, C, C + 64}, {64, D, D + 64}, {16, S - 10, S + 128}};
    for (int kind : {0x90, 0xB0}) {
        const int num = kind == 0x90 ? 60 : 80;
        std::vector<Got> seen;
        for (int i = 0; i < P.ngot.load(); i++)
            if (P.got[i].m[0] == kind && P.got[i].m[1] == num) seen.push_back(P.got[i]);
        std::string list;
        for (const Got &g : seen) list += " " + std::to_string(g.m[2]) + "@" + std::to_string(g.f);
        bool ok = seen.size() == 6;
        for (size_t i = 0; ok && i < 6; i++)
            ok = seen[i].m[2] == want[i].v && seen[i].f >= want[i].lo && seen[i].f < want[i].hi;
        check(ok, std::string("track 0's light ") + (kind == 0x90 ? "note 60" : "cc 80") +
                      ": empty, recording, playing, overdubbing, playing, stopped in their cycles; got" + list);
        for (int t = 1; t < 5; t++) {
            int n = 0, v = -1;
            for (int i = 0; i < P.ngot.load(); i++)
                if (P.got[i].m[0] == kind && P.got[i].m[1] == num + t) n++, v = P.got[i].m[2];
            check(n == 1 && v == 0, "track " + std::to_string(t) + "'s light: once, empty");
        }
    }

    if (mode == "kit") {
        // The kit's first pad, from the controller, through the host's pads.
        const long long K = P.cyc_f.load() + 4096 + 10;
        P.late_m[0] = 0x90;
        P.late_m[1] = 36;
        P.late_m[2] = 127;
        P.late_f.store(K, std::memory_order_release);
        wait_frame(K + 9600, "the kit's note");
        float before = 0, after = 0;
        for (long long f = K - 4800; f < K; f++) before = std::max(before, std::fabs(P.rec[2 * f]));
        for (long long f = K; f < K + 9600; f++) after = std::max(after, std::fabs(P.rec[2 * f]));
        check(before < 0.01f && after > 0.1f, "a note on the kit's first pad sounds: peak " + std::to_string(before) +
                                                   " before, " + std::to_string(after) + " after");
    }
    jack_deactivate(P.src);
    jack_deactivate(P.sink);
    jack_client_close(P.src);
    jack_client_close(P.sink);
    std::printf("%d passed, %d failed\n", passes, fails);
    return fails ? 1 : 0;
}
