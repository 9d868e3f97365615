// An OSC surface and a sound card for `tarvo-host live --jack --osc PORT`:
// OSC peers on the loopback (messages, bundles and timetags written with
// liblo, which oscsend cannot do) and a JACK client "oclient" that plays a
// steady level into the host's inputs and listens to its outputs.
//
// It records, closes, overdubs, undoes and stops track 0 over OSC and
// checks what the looper plays (the take's level, the overdub added, the
// undo taking it away), the loop's length in frames against the blocks the
// host says the commands acted in, and the states pushed to a subscriber in
// order; sets and gets an entry; two subscribers see one's change once and
// the sender gets no echo; a bundle's two commands act in one block; a
// timetag lands on its block; bad input gets /tarvo/error with its path.
//
// usage: osc_client HOST_JACK_NAME OSC_PORT
// Prints one line per failed check and "N passed, N failed".
#include <arpa/inet.h>
#include <jack/jack.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lo/lo.h>

namespace {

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

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void sleep_s(double s) {
    struct timespec ts = {(time_t)s, (long)((s - (time_t)s) * 1e9)};
    nanosleep(&ts, nullptr);
}

// One message as received: its path and its arguments as text and numbers.
struct Msg {
    std::string path, types;
    std::vector<std::string> s;
    std::vector<double> n;
    double t;
};

// An OSC peer on 127.0.0.1 with a port of its own. liblo writes and reads
// the packets; the socket is ours, so it listens on the loopback only.
struct Peer {
    int fd = -1;
    int port = 0;
    lo_server lo = nullptr;
    sockaddr_in host{};
    std::vector<Msg> got;
};

int on_msg(const char *path, const char *types, lo_arg **argv, int argc, lo_message, void *ud) {
    Peer *p = (Peer *)ud;
    Msg m;
    m.path = path;
    m.types = types;
    m.t = now_s();
    for (int i = 0; i < argc; i++) {
        // The arguments are aligned to 4 bytes only: copied, not read
        // through the union.
        int32_t iv;
        float fv;
        double dv;
        switch (types[i]) {
        case 's': m.s.push_back((const char *)argv[i]); m.n.push_back(0); break;
        case 'i': std::memcpy(&iv, (const void *)argv[i], 4); m.n.push_back(iv); m.s.push_back(""); break;
        case 'f': std::memcpy(&fv, (const void *)argv[i], 4); m.n.push_back(fv); m.s.push_back(""); break;
        case 'd': std::memcpy(&dv, (const void *)argv[i], 8); m.n.push_back(dv); m.s.push_back(""); break;
        default: m.n.push_back(0); m.s.push_back("");
        }
    }
    p->got.push_back(m);
    return 0;
}

int unix_no = 0;
void peer_open(Peer *p, int host_port) {
    p->fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(p->fd, (sockaddr *)&a, sizeof a) != 0) std::exit(3);
    socklen_t len = sizeof a;
    getsockname(p->fd, (sockaddr *)&a, &len);
    p->port = ntohs(a.sin_port);
    const std::string name = "/tmp/osc_client_" + std::to_string(getpid()) + "_" + std::to_string(unix_no++);
    p->lo = lo_server_new_with_proto(name.c_str(), LO_UNIX, nullptr);
    unlink(name.c_str());
    lo_server_enable_queue(p->lo, 0, 1);
    lo_server_add_method(p->lo, nullptr, nullptr, on_msg, p);
    p->host.sin_family = AF_INET;
    p->host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    p->host.sin_port = htons((uint16_t)host_port);
}

void peer_poll(Peer *p, double secs) {
    const double end = now_s() + secs;
    static char buf[65536];
    do {
        pollfd f = {p->fd, POLLIN, 0};
        poll(&f, 1, 5);
        for (;;) {
            const ssize_t n = recv(p->fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0) break;
            lo_server_dispatch_data(p->lo, buf, (size_t)n);
        }
    } while (now_s() < end);
}

void send_raw(Peer *p, const void *d, size_t n) { sendto(p->fd, d, n, 0, (sockaddr *)&p->host, sizeof p->host); }

void send(Peer *p, const char *path, lo_message m) {
    size_t n = 0;
    void *d = lo_message_serialise(m, path, nullptr, &n);
    send_raw(p, d, n);
    std::free(d);
    lo_message_free(m);
}

lo_message msg() { return lo_message_new(); }
lo_message msg_s(const char *s) {
    lo_message m = lo_message_new();
    lo_message_add_string(m, s);
    return m;
}
lo_message msg_sf(const char *s, float f) {
    lo_message m = msg_s(s);
    lo_message_add_float(m, f);
    return m;
}

// Two or more messages in one bundle, at `tt`.
void send_bundle(Peer *p, lo_timetag tt, std::vector<std::pair<const char *, lo_message>> ms) {
    lo_bundle b = lo_bundle_new(tt);
    for (auto &m : ms) lo_bundle_add_message(b, m.first, m.second);
    size_t n = 0;
    void *d = lo_bundle_serialise(b, nullptr, &n);
    send_raw(p, d, n);
    std::free(d);
    lo_bundle_free_recursive(b);
}

lo_timetag in_s(double s) {
    lo_timetag t;
    lo_timetag_now(&t);
    const double frac = t.frac / 4294967296.0 + s;
    t.sec += (uint32_t)std::floor(frac);
    t.frac = (uint32_t)((frac - std::floor(frac)) * 4294967296.0);
    return t;
}

std::vector<Msg> of(const Peer &p, const std::string &path, size_t from = 0) {
    std::vector<Msg> r;
    for (size_t i = from; i < p.got.size(); i++)
        if (p.got[i].path == path) r.push_back(p.got[i]);
    return r;
}

// Waits up to `secs` for a message on `path` after index `from`.
bool wait_for(Peer *p, const std::string &path, size_t from, double secs, Msg *out = nullptr) {
    const double end = now_s() + secs;
    while (now_s() < end) {
        peer_poll(p, 0.01);
        auto v = of(*p, path, from);
        if (!v.empty()) {
            if (out) *out = v[0];
            return true;
        }
    }
    return false;
}

// Polls the peers until cond() holds, at most secs.
template <typename F>
bool until(std::vector<Peer *> ps, F cond, double secs) {
    const double end = now_s() + secs;
    while (now_s() < end) {
        for (Peer *p : ps) peer_poll(p, 0.005);
        if (cond()) return true;
    }
    return false;
}

// The JACK side: a steady level into the host, its output heard.
struct Card {
    jack_client_t *cl = nullptr;
    jack_port_t *out[2] = {}, *in[2] = {};
    std::atomic<float> level{0};
    std::atomic<float> heard{0};
};
Card C;

// Nothing of ours passes input to output: without saying so, JACK would
// count the host's output latency again on its input, round the loop.
void on_latency(jack_latency_callback_mode_t mode, void *) {
    jack_latency_range_t r = {0, 0};
    for (jack_port_t *p : mode == JackCaptureLatency ? C.out : C.in) jack_port_set_latency_range(p, mode, &r);
}

int process(jack_nframes_t n, void *) {
    const float v = C.level.load(std::memory_order_relaxed);
    for (jack_port_t *p : C.out) {
        float *b = (float *)jack_port_get_buffer(p, n);
        for (jack_nframes_t i = 0; i < n; i++) b[i] = v;
    }
    const float *l = (const float *)jack_port_get_buffer(C.in[0], n);
    C.heard.store(l[n / 2], std::memory_order_relaxed);
    return 0;
}

// What the looper plays: the middle of several readings (a reading may
// fall on a take's seam fade).
float hear() {
    std::vector<float> v;
    for (int i = 0; i < 9; i++) {
        v.push_back(C.heard.load());
        sleep_s(0.013);
    }
    std::sort(v.begin(), v.end());
    return v[4];
}

std::string num(double x) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", x);
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: osc_client HOST_JACK_NAME OSC_PORT\n");
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    jack_status_t st;
    C.cl = jack_client_open("oclient", JackNoStartServer, &st);
    if (!C.cl) {
        std::printf("FAIL: no JACK server\n");
        return 1;
    }
    for (int c = 0; c < 2; c++) {
        C.out[c] = jack_port_register(C.cl, c ? "out_2" : "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        C.in[c] = jack_port_register(C.cl, c ? "in_2" : "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback(C.cl, process, nullptr);
    jack_set_latency_callback(C.cl, on_latency, nullptr);
    jack_activate(C.cl);
    const double give_up = now_s() + 20;
    while (!jack_port_by_name(C.cl, (host + ":out_1").c_str()) && now_s() < give_up) sleep_s(0.02);
    for (int c = 0; c < 2; c++) {
        const std::string n = std::to_string(c + 1);
        check(jack_connect(C.cl, ("oclient:out_" + n).c_str(), (host + ":in_" + n).c_str()) == 0, "connect in_" + n);
        check(jack_connect(C.cl, (host + ":out_" + n).c_str(), ("oclient:in_" + n).c_str()) == 0, "connect out_" + n);
    }
    const int sr = (int)jack_get_sample_rate(C.cl);

    Peer a, b;
    peer_open(&a, port);
    peer_open(&b, port);

    // Ping: the host's figures.
    send(&a, "/tarvo/ping", msg());
    Msg m;
    check(wait_for(&a, "/tarvo/pong", 0, 10, &m) && m.types == "siiii" && m.s[0] == "tarvo-host" && m.n[2] == sr &&
              m.n[3] == 64 && m.n[4] == 5,
          "ping: /tarvo/pong ,siiii tarvo-host VERSION 48000 64 5");

    // Two subscribers: the whole state first.
    lo_message sub = msg();
    lo_message_add_int32(sub, 20);
    send(&a, "/tarvo/subscribe", sub);
    sub = msg();
    lo_message_add_int32(sub, 20);
    send(&b, "/tarvo/subscribe", sub);
    until({&a, &b}, [&] { return of(a, "/tarvo/value").size() >= 37 && of(b, "/tarvo/value").size() >= 37; }, 10);
    for (Peer *p : {&a, &b}) {
        auto v = of(*p, "/tarvo/value");
        auto s0 = of(*p, "/tarvo/track/0/state");
        check(v.size() >= 37 && !s0.empty() && s0[0].s[0] == "empty",
              "a subscriber gets the whole state first: " + std::to_string(v.size()) + " entries, track 0 " +
                  (s0.empty() ? "?" : s0[0].s[0]));
    }

    // a sets an entry: b sees it once, a gets no echo; a gets it back on asking.
    size_t a0 = a.got.size(), b0 = b.got.size();
    send(&a, "/tarvo/set", msg_sf("LP2_V3", 0.5f));
    auto count_v3 = [](const Peer &p, size_t from) {
        int n = 0;
        for (const Msg &x : of(p, "/tarvo/value", from)) n += x.s[0] == "LP2_V3" && std::fabs(x.n[1] - 0.5) < 1e-6;
        return n;
    };
    until({&a, &b}, [&] { return count_v3(b, b0) > 0; }, 10);
    peer_poll(&a, 0.2);  // a few more pushes to both
    peer_poll(&b, 0.05);
    check(count_v3(b, b0) == 1, "the other subscriber sees the change once, got " + std::to_string(count_v3(b, b0)));
    check(count_v3(a, a0) == 0, "the sender gets no echo, got " + std::to_string(count_v3(a, a0)));
    a0 = a.got.size();
    send(&a, "/tarvo/get", msg_s("LP2_V3"));
    check(wait_for(&a, "/tarvo/value", a0, 10, &m) && m.s[0] == "LP2_V3" && m.n[1] == 0.5f, "get returns the value set");
    // A refused set: the error, and the value in force sent back.
    a0 = a.got.size();
    send(&a, "/tarvo/set", msg_sf("LP2_COMPE", 7));
    until({&a}, [&] { return !of(a, "/tarvo/error", a0).empty() && !of(a, "/tarvo/value", a0).empty(); }, 10);
    auto err = of(a, "/tarvo/error", a0);
    auto val = of(a, "/tarvo/value", a0);
    check(!err.empty() && err[0].s[0] == "/tarvo/set" && err[0].s[1].find("JACK") != std::string::npos,
          "a set of the host's own entry is refused with the reason" + (err.empty() ? std::string() : ": " + err[0].s[1]));
    check(!val.empty() && val[0].s[0] == "LP2_COMPE" && val[0].n[1] != 7, "and the value in force comes back");

    // A bundle's two commands act in one block.
    a0 = a.got.size();
    send_bundle(&a, LO_TT_IMMEDIATE, {{"/tarvo/set", msg_sf("LP2_V4", 0.25f)}, {"/tarvo/set", msg_sf("LP2_V5", 0.75f)}});
    until({&a}, [&] { return of(a, "/tarvo/done", a0).size() >= 2; }, 10);
    auto done = of(a, "/tarvo/done", a0);
    check(done.size() == 2 && done[0].n[2] == done[1].n[2],
          "a bundle's two commands act in one block" +
              (done.size() == 2 ? ": " + num(done[0].n[2]) + " and " + num(done[1].n[2]) : std::string()));

    // The take, over OSC. A timetag a fifth of a second ahead: the record
    // acts at the start of the block its time falls in.
    C.level.store(0.25f);
    sleep_s(0.2);
    a0 = a.got.size();
    const jack_nframes_t f_now = jack_frame_time(C.cl);
    send_bundle(&a, in_s(0.2), {{"/tarvo/track/0/record", msg()}});
    Msg rec, cls;
    const bool got_rec = wait_for(&a, "/tarvo/done", a0, 10, &rec);
    check(got_rec && rec.n[2] <= rec.n[1] && rec.n[1] < rec.n[2] + 64 && std::fmod(rec.n[2] - jack_last_frame_time(C.cl), 64) == 0,
          "the timetag lands on its block: aimed at frame " + (got_rec ? num(rec.n[1]) : "?") + ", acted at the block from " +
              (got_rec ? num(rec.n[2]) : "?"));
    const double ahead = got_rec ? (rec.n[1] - f_now) / sr : 0;
    check(ahead > 0.1 && ahead < 0.3, "the timetag is a fifth of a second ahead: " + num(ahead) + " s");
    sleep_s(0.45);
    a0 = a.got.size();
    send_bundle(&a, in_s(0.05), {{"/tarvo/track/0/record", msg()}});
    const bool got_cls = wait_for(&a, "/tarvo/done", a0, 10, &cls);
    sleep_s(0.1);
    C.level.store(0);
    const double want_len = got_rec && got_cls ? cls.n[2] - rec.n[2] : -1;
    until({&a}, [&] { auto l = of(a, "/tarvo/track/0/length"); return !l.empty() && l.back().n[1] > 0; }, 10);
    auto lens = of(a, "/tarvo/track/0/length");
    check(!lens.empty() && lens.back().n[1] == want_len,
          "the loop is as long as from the record's block to the close's: " + (lens.empty() ? "?" : num(lens.back().n[1])) +
              " frames, want " + num(want_len));
    const double loop_s = want_len > 0 ? want_len / sr : 0.5;
    sleep_s(0.3);
    float h = hear();
    check(std::fabs(h - 0.25f) < 0.01f, "the take plays the level played into it: " + num(h));

    // Overdub over a whole pass, close, then undo and stop; each step once
    // the subscriber sees the state it leads to.
    auto last_state = [&]() {
        auto v = of(a, "/tarvo/track/0/state");
        return v.empty() ? std::string() : v.back().s[0];
    };
    auto step = [&](const char *path, const char *state) {
        send(&a, path, msg());
        until({&a, &b}, [&] { return last_state() == state; }, 10);
    };
    C.level.store(0.25f);
    sleep_s(0.05);
    step("/tarvo/track/0/record", "overdubbing");
    // Input for more than a pass, then silence until the close: every frame
    // of the loop got the level once, those the first pass overlapped twice
    // (a loaded machine may be late to close, which adds nothing more).
    sleep_s(loop_s * 1.3);
    C.level.store(0);
    sleep_s(0.05);
    step("/tarvo/track/0/record", "playing");
    sleep_s(0.2);
    h = hear();
    check(std::fabs(h - 0.5f) < 0.01f || std::fabs(h - 0.75f) < 0.01f, "the overdub is added: " + num(h));
    send(&a, "/tarvo/track/0/undo", msg());
    until({&a, &b}, [&] { auto v = of(a, "/tarvo/track/0/undo"); return !v.empty() && v.back().s[0] == "redo"; }, 10);
    sleep_s(0.1);
    h = hear();
    check(std::fabs(h - 0.25f) < 0.01f, "undo takes it away: " + num(h));
    step("/tarvo/track/0/stop", "stopped");
    sleep_s(0.1);
    h = hear();
    check(std::fabs(h) < 1e-4f, "stop silences it: " + num(h));
    peer_poll(&a, 0.1);
    peer_poll(&b, 0.1);
    for (Peer *p : {&a, &b}) {
        std::string seq;
        for (const Msg &x : of(*p, "/tarvo/track/0/state")) seq += (seq.empty() ? "" : " ") + x.s[0];
        check(seq == "empty recording playing overdubbing playing stopped",
              std::string(p == &a ? "the sender" : "the other subscriber") + " sees track 0's states in order: " + seq);
        std::string undo;
        for (const Msg &x : of(*p, "/tarvo/track/0/undo")) undo += (undo.empty() ? "" : " ") + x.s[0];
        // Nothing to undo while an overdub runs; the overdub, then its undo.
        check(undo == "none undo none undo redo", "and its undo states: " + undo);
    }

    // Bad input: each answered with /tarvo/error naming the path and why.
    struct Bad {
        const char *path;
        lo_message m;
        const char *why;
    };
    lo_message inf = msg_s("P_DMIX");
    lo_message_add_float(inf, INFINITY);
    lo_message sel_s = msg_s("two");
    lo_message tempo_nan = msg();
    lo_message_add_double(tempo_nan, NAN);
    lo_message note3 = msg();
    lo_message_add_int32(note3, 60);
    Bad bad[] = {
        {"/tarvo/nope", msg(), "unknown path"},
        {"/elsewhere", msg(), "not under /tarvo/"},
        {"/tarvo/select", sel_s, "not a number"},
        {"/tarvo/track/7/record", msg(), "out of range"},
        {"/tarvo/track/0/jump", msg(), "unknown action"},
        {"/tarvo/set", msg_sf("P_NOPE", 1), "unknown entry 'P_NOPE'"},
        {"/tarvo/set", inf, "not a finite number"},
        {"/tarvo/tempo", tempo_nan, "not a finite number"},
        {"/tarvo/note", note3, "wants 2 numbers"},
    };
    for (Bad &x : bad) {
        Peer p;  // a client of its own, so the per-client limit does not bite
        peer_open(&p, port);
        send(&p, x.path, x.m);
        Msg e;
        const bool got = wait_for(&p, "/tarvo/error", 0, 10, &e);
        check(got && e.s[0] == x.path && e.s[1].find(x.why) != std::string::npos,
              std::string(x.path) + ": /tarvo/error with the path and '" + x.why + "'" + (got ? ", got '" + e.s[1] + "'" : ", got none"));
        close(p.fd);
        lo_server_free(p.lo);
    }
    // One client's flood of bad input: a few replies, the rest counted.
    a0 = a.got.size();
    for (int i = 0; i < 40; i++) send(&a, "/tarvo/nope", msg());
    send_raw(&a, "#bundle\0garbage", 15);  // malformed: dropped and counted
    until({&a}, [&] { return !of(a, "/tarvo/error", a0).empty(); }, 10);
    peer_poll(&a, 0.3);
    const size_t nerr = of(a, "/tarvo/error", a0).size();
    check(nerr >= 1 && nerr <= 8, "40 bad messages at once get a few replies: " + std::to_string(nerr));
    // The host is still there.
    a0 = a.got.size();
    send(&a, "/tarvo/ping", msg());
    check(wait_for(&a, "/tarvo/pong", a0, 10), "the host answers after the bad input");
    send(&a, "/tarvo/unsubscribe", msg());
    send(&b, "/tarvo/unsubscribe", msg());
    for (Peer *p : {&a, &b}) {
        close(p->fd);
        lo_server_free(p->lo);
    }

    jack_deactivate(C.cl);
    jack_client_close(C.cl);
    std::printf("%d passed, %d failed\n", passes, fails);
    return fails ? 1 : 0;
}
