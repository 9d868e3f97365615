/*
 * Serves the OSC surface on one thread: run() drains the UDP socket and hands each datagram to a
 * liblo server, which calls on_msg and the bundle handlers; then tick() reads the control feed.
 * Each message is tied to a Client slot keyed by its reply address. Commands are posted to the
 * control layer with a tag that carries that slot, whether they came in a bundle, and a sequence
 * number, so results() can later route refusals, corrected values and /tarvo/done back to the
 * sender. A bundle's commands are collected between on_bundle_start and on_bundle_end and posted
 * together at one time. Subscribers get push() bundles at their own interval, and clients silent
 * for EXPIRE_S lose their slot.
 */
#include "osc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include <lo/lo.h>

#include "../../control/origin.h"
#include "../../engine/names.h"
#include "oscaddr.h"

namespace {

// Slots in OscSurf::cl; when all are taken, a new reply address takes the slot heard from least
// recently.
constexpr int MAX_CLIENTS = 32;
// A subscriber silent this long is dropped: long enough for a tablet whose
// screen went dark for a song, short enough that a gone one stops costing.
constexpr double EXPIRE_S = 600;
// /tarvo/error replies a second to one client, and the burst it may have.
constexpr double ERR_RATE = 4, ERR_BURST = 4;
constexpr int MAX_GROUP = 32;  // commands of one bundle
constexpr int PATHS = 64;      // paths kept per client, to name a refused command's path

// Seconds on the monotonic clock, so expiry, push intervals and the error bucket do not move when
// the wall clock is changed.
double mono_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A socket address with its real length, as getaddrinfo and recvfrom give it; the length is passed
// back to bind, sendto and getnameinfo.
struct Dest {
    sockaddr_storage sa{};
    socklen_t len = 0;
};

// One reply address and what is kept for it: when it was last heard, its subscription cadence, the
// state it was last pushed, an error token bucket, and a ring of the paths of its recent commands
// indexed by sequence number.
struct Client {
    bool used = false;
    std::string key;  // where its replies go, as text
    Dest to;
    // mono_s() time of its last message; tick() frees the slot once this is more than EXPIRE_S
    // old.
    double heard = 0;
    bool sub = false, full = false;
    // every is the push interval in seconds and next the mono_s() time of the next push; full asks
    // push() for the whole state.
    double every = 0.05, next = 0;
    FeedState last;  // what it was last sent (or, for its own sets, knows)
    // Error bucket: refills at ERR_RATE per second up to ERR_BURST; tok_at is when it was last
    // refilled.
    double tokens = ERR_BURST, tok_at = 0;
    uint64_t held = 0;  // errors not sent since the last one that was
    // seq counts this client's commands; pseq[q % PATHS] holds the sequence whose path sits in
    // path[q % PATHS], so a ring entry reused by a later command is detected rather than misnamed.
    uint32_t seq = 0;
    uint32_t pseq[PATHS] = {};
    char path[PATHS][64] = {};
};

// Numeric "host:port" text for an address, also the key of a client addressed by its sender; "?"
// when getnameinfo fails.
std::string sa_text(const sockaddr_storage &sa, socklen_t len) {
    char h[NI_MAXHOST], p[NI_MAXSERV];
    if (getnameinfo((const sockaddr *)&sa, len, h, sizeof h, p, sizeof p, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return std::string(h) + ":" + p;
}

// Takes only the first getaddrinfo result; with passive set, the address is one to bind to.
bool resolve(const std::string &host, const std::string &port, bool passive, Dest *d) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return false;
    std::memcpy(&d->sa, res->ai_addr, res->ai_addrlen);
    d->len = (socklen_t)res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

// Splits at the last colon so IPv6 hosts keep theirs: "[::1]:9000" gives host "::1" and port
// "9000". A colon first or last fails.
bool split_hostport(const std::string &s, std::string *h, std::string *p) {
    const size_t c = s.rfind(':');
    if (c == std::string::npos || c == 0 || c + 1 >= s.size()) return false;
    *h = s.substr(0, c);
    *p = s.substr(c + 1);
    if (h->size() > 2 && (*h)[0] == '[') *h = h->substr(1, h->size() - 2);
    return true;
}

// Names a command's origin from its tag: the top byte is the slot plus one, so tag 0x03800005
// reads "osc client 2".
std::string otext(uint32_t tag) { return "osc client " + std::to_string((tag >> 24) - 1); }

// Text for a track's undo state as pushed on /tarvo/track/N/undo; anything other than UST_UNDO or
// UST_REDO is "none".
const char *undo_name(int u) { return u == UST_UNDO ? "undo" : u == UST_REDO ? "redo" : "none"; }

}  // namespace

// State of one surface. The atomics are the fields osc_stats reads from other threads; the rest is
// used by the surface thread once it runs.
struct OscSurf {
    Control *c = nullptr;
    OscOpts o;
    Origin origin = 0;
    int fd = -1;
    lo_server lo = nullptr;
    Dest fb;
    bool has_fb = false;
    std::string where;
    std::thread th;
    // The largest datagram. Not thread_local: a thread_local of the
    // executable is reserved in every thread's stack, and the web server's
    // workers have 100 kB in all.
    std::vector<char> rx = std::vector<char>(65536);
    std::atomic<bool> stop{false};
    std::atomic<int> n_clients{0}, n_subs{0};
    std::atomic<uint64_t> received{0}, errors{0}, unsent{0}, malformed{0};
    std::unique_ptr<Client[]> cl{new Client[MAX_CLIENTS]};
    // Position in the control layer's log of applied commands up to which results() has looked.
    uint64_t cursor = 0;
    // The packet being read.
    Dest src;
    // Reset to 0 for each datagram in run(); only the outermost bundle's start and end reset the
    // group and post it.
    int depth = 0;  // bundles nested
    lo_timetag tt{0, 1};
    Cmd group[MAX_GROUP];
    int ngroup = 0;
    // Set when a bundle brought more than MAX_GROUP commands; group_client and group_path then
    // name the last command that did not fit, for the error.
    bool group_over = false;
    Client *group_client = nullptr;
    std::string group_path;
};

namespace {

// Serialises and sends one message without blocking, then frees it; a failed serialise or a full
// socket buffer drops the reply without notice.
void send_to(OscSurf *s, const Dest &d, const char *path, lo_message m) {
    size_t n = 0;
    void *buf = lo_message_serialise(m, path, nullptr, &n);
    if (buf) {
        sendto(s->fd, buf, n, MSG_DONTWAIT, (const sockaddr *)&d.sa, d.len);
        std::free(buf);
    }
    lo_message_free(m);
}

// Counts the error, then sends /tarvo/error (path, why) only if the client's bucket holds a token.
// Example: with 0 tokens and 0.5 s since tok_at, the refill is 0.5 × 4 = 2, so this error goes out
// and 1 token is left. Errors without a token only raise held, which is reported in the next one
// sent.
void error(OscSurf *s, Client *c, const std::string &path, std::string why) {
    s->errors.fetch_add(1, std::memory_order_relaxed);
    const double t = mono_s();
    c->tokens = std::fmin(ERR_BURST, c->tokens + (t - c->tok_at) * ERR_RATE);
    c->tok_at = t;
    if (c->tokens < 1) {
        c->held++;
        s->unsent.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    c->tokens -= 1;
    if (c->held) why += " (" + std::to_string(c->held) + " more errors before this one were not sent)";
    c->held = 0;
    lo_message m = lo_message_new();
    lo_message_add_string(m, path.c_str());
    lo_message_add_string(m, why.c_str());
    send_to(s, c->to, "/tarvo/error", m);
}

// Recounts used and subscribed slots into the atomics after any change to a slot or a
// subscription.
void count_clients(OscSurf *s) {
    int n = 0, k = 0;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        n += s->cl[i].used;
        k += s->cl[i].used && s->cl[i].sub;
    }
    s->n_clients.store(n, std::memory_order_relaxed);
    s->n_subs.store(k, std::memory_order_relaxed);
}

// The client a message's replies go to: its URL, the feedback address, or
// the sender. Null when a URL names nowhere.
Client *client_for(OscSurf *s, const std::string &url) {
    Dest d;
    std::string key;
    // The key picks the client: an explicit reply URL, the feedback address (so every sender
    // without a URL shares one client), or the sender's address text.
    if (!url.empty()) {
        key = url;
    } else if (s->has_fb) {
        d = s->fb;
        key = s->o.feedback;
    } else {
        d = s->src;
        key = sa_text(d.sa, d.len);
    }
    const double t = mono_s();
    int free_i = -1, old_i = 0;
    // One pass finds an existing client, the first free slot and the least recently heard slot; a
    // match refreshes its heard time.
    for (int i = 0; i < MAX_CLIENTS; i++) {
        Client &c = s->cl[i];
        if (c.used && c.key == key) {
            c.heard = t;
            return &c;
        }
        if (!c.used && free_i < 0) free_i = i;
        if (c.used && c.heard < s->cl[old_i].heard) old_i = i;
    }
    // Only a new client resolves its URL, so a URL that does not resolve makes no slot and the
    // message gets no answer.
    if (!url.empty()) {
        char *h = lo_url_get_hostname(url.c_str()), *p = lo_url_get_port(url.c_str());
        const bool ok = h && p && resolve(h, p, false, &d);
        std::free(h);
        std::free(p);
        if (!ok) return nullptr;
    }
    // Resetting to defaults wipes the previous owner's subscription, last state, token bucket and
    // path ring.
    Client &c = s->cl[free_i >= 0 ? free_i : old_i];
    c = Client();
    c.used = true;
    c.key = key;
    c.to = d;
    c.heard = c.tok_at = t;
    count_clients(s);
    return &c;
}

int slot_of(OscSurf *s, const Client *c) { return (int)(c - s->cl.get()); }

// Builds a command tag: bits 24–31 hold slot+1, bit 23 is set for a bundled command, bits 0–22
// hold the client's sequence, which wraps at 2^23. Example: slot 2, bundled, sequence 5 gives
// 0x03800005. The path is stored at 5 % 64 for results() and bundle errors; a path longer than 63
// bytes is cut.
uint32_t tag_for(OscSurf *s, Client *c, const char *path, bool bundled) {
    const uint32_t q = ++c->seq & 0x7fffff;
    c->pseq[q % PATHS] = q;
    std::snprintf(c->path[q % PATHS], sizeof c->path[0], "%s", path);
    return (uint32_t)(slot_of(s, c) + 1) << 24 | (bundled ? 1u << 23 : 0) | q;
}

// Sends /tarvo/value (name, v), the form used both for get replies and for pushed parameter
// changes.
void value_msg(OscSurf *s, const Dest &to, const std::string &name, float v) {
    lo_message m = lo_message_new();
    lo_message_add_string(m, name.c_str());
    lo_message_add_float(m, v);
    send_to(s, to, "/tarvo/value", m);
}

// Reads a parameter entry from a feed snapshot; any vec other than PV_LOOP reads the effect
// vector.
float entry(const FeedState &f, ParamRef r) { return r.vec == PV_LOOP ? f.lp[r.idx] : f.fx[r.idx]; }

// liblo handler for every message: finds or makes the client, then acts on osc_parse's result.
// Inside a bundle, commands are only collected; on_bundle_end posts them.
int on_msg(const char *path, const char *types, lo_arg **argv, int argc, lo_message, void *ud) {
    OscSurf *s = (OscSurf *)ud;
    s->received.fetch_add(1, std::memory_order_relaxed);
    const OscReq r = osc_parse(path, types, argv, argc);
    Client *c = client_for(s, r.url);
    if (!c) {
        s->errors.fetch_add(1, std::memory_order_relaxed);  // nowhere to say so
        return 0;
    }
    switch (r.kind) {
    case OQ_BAD: error(s, c, path, r.why); break;
    case OQ_NONE: break;
    case OQ_CMD: {
        Cmd cmd = r.cmd;
        cmd.origin = s->origin;
        // The tag is taken even for a command that will not fit the bundle, so its sequence number
        // is used either way.
        cmd.tag = tag_for(s, c, path, s->depth > 0);
        if (s->depth > 0) {
            // Past MAX_GROUP the rest of the bundle is dropped, and on_bundle_end then refuses all
            // of it.
            if (s->ngroup >= MAX_GROUP) {
                s->group_over = true;
                s->group_client = c;
                s->group_path = path;
            } else {
                s->group[s->ngroup++] = cmd;
            }
        } else if (!control_post(s->c, cmd)) {
            error(s, c, path, refusal_text(REF_FULL));
        }
        break;
    }
    case OQ_GET: {
        FeedState f;
        // Without a feed snapshot there is no reply.
        if (!feed_read(&s->c->feed, -1, &f)) break;
        value_msg(s, c->to, r.name, entry(f, param_lookup(r.name)));
        break;
    }
    case OQ_PING: {
        lo_message m = lo_message_new();
        lo_message_add_string(m, "tarvo-host");
        lo_message_add_int32(m, tarvo_version());
        lo_message_add_int32(m, s->c->sr);
        lo_message_add_int32(m, s->o.block);
        lo_message_add_int32(m, TARVO_TRACKS);
        send_to(s, c->to, "/tarvo/pong", m);
        break;
    }
    case OQ_SUB:
        c->sub = c->full = true;
        // The requested milliseconds become the push interval in seconds; next = 0 makes the next
        // tick push, and full makes that push the whole state.
        c->every = r.ms / 1000.0;
        c->next = 0;
        count_clients(s);
        break;
    case OQ_UNSUB:
        c->sub = false;
        count_clients(s);
        break;
    }
    return 0;
}

// Only the outermost bundle keeps its timetag and starts a fresh group; nested bundles add to it.
int on_bundle_start(lo_timetag tt, void *ud) {
    OscSurf *s = (OscSurf *)ud;
    if (s->depth++ == 0) {
        s->tt = tt;
        s->ngroup = 0;
        s->group_over = false;
    }
    return 0;
}

// A bundle's commands go in together, with one time, as one group: they act
// in one block. Under JACK a timetag ahead is a time on the frame clock.
int on_bundle_end(void *ud) {
    OscSurf *s = (OscSurf *)ud;
    // The end of an inner bundle changes nothing; the group is handled once the outermost one
    // closes.
    if (--s->depth > 0) return 0;
    const int n = s->ngroup;
    s->ngroup = 0;
    if (s->group_over) {
        error(s, s->group_client, s->group_path, "a bundle holds at most 32 commands: none of it acted");
        return 0;
    }
    if (n == 0) return 0;
    double at = control_now(s->c);
    // The timetag (0, 1) is OSC's "immediately".
    const bool immediate = s->tt.sec == 0 && s->tt.frac == 1;
    // Timetags count only with o.timed. A timetag more than 1 s ahead refuses the whole bundle;
    // otherwise the lead becomes frames on the control clock. Example: 0.25 s ahead at 48000 Hz
    // adds 12000 frames. A past timetag acts now.
    if (s->o.timed && !immediate) {
        lo_timetag now;
        lo_timetag_now(&now);
        const double ahead = lo_timetag_diff(s->tt, now);
        if (ahead > 1.0) {
            // The error goes to the client and path of the bundle's first command, read back from
            // its tag.
            Client *c = &s->cl[(s->group[0].tag >> 24) - 1];
            error(s, c, c->path[(s->group[0].tag & 0x7fffff) % PATHS], "a bundle's timetag is more than a second ahead: none of it acted");
            return 0;
        }
        if (ahead > 0) at += ahead * s->c->sr;
    }
    for (int i = 0; i < n; i++) {
        Cmd cmd = s->group[i];
        cmd.at = at;
        // more marks every command but the last, telling the control layer that the group goes on.
        cmd.more = i + 1 < n;
        // A refusal here can come after earlier commands of the group were posted; each refused
        // command is answered through its own tag.
        if (!control_post(s->c, cmd)) {
            Client *c = &s->cl[(cmd.tag >> 24) - 1];
            error(s, c, c->path[(cmd.tag & 0x7fffff) % PATHS], refusal_text(REF_FULL));
        }
    }
    return 0;
}

// What the control layer made of this surface's commands: refusals and
// changed values back to their sender, the sender's own values marked as
// known (no echo), a bundle's commands confirmed with the block they acted in.
void results(OscSurf *s, const FeedState &f) {
    // Reads new log entries from cursor in batches of up to 64 until it reaches the snapshot's
    // log_seq or feed_changes returns none.
    Applied a[64];
    while (s->cursor < f.log_seq) {
        const int want = (int)std::min<uint64_t>(64, f.log_seq - s->cursor);
        const int n = feed_changes(&s->c->feed, &s->cursor, a, want);
        if (n == 0) break;
        for (int i = 0; i < n; i++) {
            const Cmd &cmd = a[i].cmd;
            // Only this surface's commands, from a slot still in use, are answered.
            if (cmd.origin != s->origin) continue;
            const int slot = (int)(cmd.tag >> 24) - 1;
            if (slot < 0 || slot >= MAX_CLIENTS || !s->cl[slot].used) continue;
            Client *c = &s->cl[slot];
            const uint32_t q = cmd.tag & 0x7fffff;
            // If a later command has reused the ring entry, the path is unknown.
            const char *path = c->pseq[q % PATHS] == q ? c->path[q % PATHS] : "/tarvo/?";
            const bool set = cmd.kind == CMD_SET && (cmd.vec == PV_LOOP || cmd.vec == PV_FX);
            const std::string name = set ? param_name((ParamVec)cmd.vec, cmd.a) : "";
            if (a[i].refused) {
                error(s, c, path, (set ? name + ": " : "") +
                                     (a[i].refused == REF_OWNED ? owned_text(cmd.vec, cmd.a) : refusal_text(a[i].refused)));
                // A refused set is followed by the value that holds, so the sender's control snaps
                // back: the owner's value for REF_OWNED, else the snapshot's entry.
                if (set) value_msg(s, c->to, name, a[i].refused == REF_OWNED ? a[i].value : entry(f, {(ParamVec)cmd.vec, cmd.a}));
            } else if (set) {
                // An accepted set whose applied value differs from the requested one is reported;
                // one that matches is written into a subscriber's last state so push() does not
                // echo it.
                if (a[i].value != cmd.v) {
                    value_msg(s, c->to, name, a[i].value);
                } else if (c->sub && !c->full) {
                    float &v = cmd.vec == PV_LOOP ? c->last.lp[cmd.a] : c->last.fx[cmd.a];
                    v = a[i].value;
                    // bpm, met and countin in last mirror their loop entries, matching what push()
                    // compares.
                    c->last.bpm = c->last.lp[LP2_BPM];
                    c->last.met = c->last.lp[LP2_MET] > 0.5f;
                    c->last.countin = c->last.lp[LP2_COUNTIN] > 0.5f;
                }
            }
            // Bundled commands (bit 23) get /tarvo/done with their path, the requested time and
            // the block they acted in.
            if (cmd.tag >> 23 & 1) {
                lo_message m = lo_message_new();
                lo_message_add_string(m, path);
                lo_message_add_double(m, cmd.at);
                lo_message_add_double(m, a[i].at_block);
                send_to(s, c->to, "/tarvo/done", m);
            }
        }
    }
}

// The state a subscriber has not seen, in one bundle: all of it the first
// time, then what changed since its last push.
void push(OscSurf *s, Client *c, const FeedState &f) {
    // Each helper adds a message only when all is set or the value differs from c->last.
    const FeedState &o = c->last;
    const bool all = c->full;
    // A snapshot without a sample rate uses 48000, so the divisions below stay finite.
    const double sr = f.sr > 0 ? f.sr : 48000;
    lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
    std::deque<std::string> paths;  // alive until the bundle is written
    int n = 0;
    auto add = [&](std::string path, lo_message m) {
        paths.push_back(std::move(path));
        lo_bundle_add_message(b, paths.back().c_str(), m);
        n++;
    };
    // f1 sends a float only when it moved by more than eps: 0.5 ms for positions, 0.001 for
    // levels, 0 for tempo.
    auto f1 = [&](std::string path, double now, double was, double eps) {
        if (!all && std::fabs(now - was) <= eps) return;
        lo_message m = lo_message_new();
        lo_message_add_float(m, (float)now);
        add(std::move(path), m);
    };
    auto i1 = [&](std::string path, int now, int was) {
        if (!all && now == was) return;
        lo_message m = lo_message_new();
        lo_message_add_int32(m, now);
        add(std::move(path), m);
    };
    auto s1 = [&](std::string path, const char *now, const char *was) {
        if (!all && std::strcmp(now, was) == 0) return;
        lo_message m = lo_message_new();
        lo_message_add_string(m, now);
        add(std::move(path), m);
    };
    // Lengths in seconds for a display, and in frames for a script that
    // places things on the loop.
    auto len_msg = [&](std::string path, double now, double was) {
        if (!all && now == was) return;
        lo_message m = lo_message_new();
        lo_message_add_float(m, (float)(now / sr));
        // The frame count is clamped to 0..2e9 to fit an int32.
        lo_message_add_int32(m, (int)std::fmin(std::fmax(now, 0.0), 2e9));
        add(std::move(path), m);
    };
    for (int t = 0; t < TARVO_TRACKS; t++) {
        const FeedTrack &k = f.trk[t], &w = o.trk[t];
        const std::string p = "/tarvo/track/" + std::to_string(t) + "/";
        s1(p + "state", k.waiting ? "waiting" : track_state_name(k.state), w.waiting ? "waiting" : track_state_name(w.state));
        f1(p + "pos", k.pos / sr, w.pos / sr, 0.5e-3);
        len_msg(p + "length", k.len, w.len);
        f1(p + "level", k.level, w.level, 1e-3);
        s1(p + "undo", undo_name(k.undo), undo_name(w.undo));
    }
    i1("/tarvo/select", f.sel, o.sel);
    len_msg("/tarvo/master/length", f.master, o.master);
    f1("/tarvo/tempo", f.bpm, o.bpm, 0);
    // The bar message goes out when the bar or the whole beat changes; fractional beat motion
    // alone is not sent.
    if (all || f.bar != o.bar || (int)f.beat != (int)o.beat) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, f.bar);
        lo_message_add_int32(m, (int)f.beat);
        add("/tarvo/bar", m);
    }
    i1("/tarvo/metronome", f.met, o.met);
    i1("/tarvo/countin", f.countin, o.countin);
    // v = 0 walks the LP2_COUNT loop entries and v = 1 the P_COUNT effect entries, each changed
    // one as /tarvo/value.
    for (int v = 0; v < 2; v++) {
        const int count = v ? (int)P_COUNT : (int)LP2_COUNT;
        for (int i = 0; i < count; i++) {
            const float now = v ? f.fx[i] : f.lp[i], was = v ? o.fx[i] : o.lp[i];
            if (!all && now == was) continue;
            lo_message m = lo_message_new();
            lo_message_add_string(m, param_name(v ? PV_FX : PV_LOOP, i).c_str());
            lo_message_add_float(m, now);
            add("/tarvo/value", m);
        }
    }
    f1("/tarvo/in/level", f.in_level, o.in_level, 1e-3);
    f1("/tarvo/out/level", f.out_level, o.out_level, 1e-3);
    // A push with nothing changed sends no packet, but last and full are still updated below.
    if (n > 0) {
        size_t len = 0;
        void *buf = lo_bundle_serialise(b, nullptr, &len);
        if (buf) {
            sendto(s->fd, buf, len, MSG_DONTWAIT, (const sockaddr *)&c->to.sa, c->to.len);
            std::free(buf);
        }
    }
    lo_bundle_free_recursive(b);
    c->last = f;
    c->full = false;
}

// Runs once per pass of run(): answers results, expires silent clients and pushes to subscribers
// whose time has come, all from one feed snapshot.
void tick(OscSurf *s) {
    FeedState f;
    if (!feed_read(&s->c->feed, -1, &f)) return;
    results(s, f);
    const double t = mono_s();
    bool changed = false;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        Client &c = s->cl[i];
        if (!c.used) continue;
        if (t - c.heard > EXPIRE_S) {
            c.used = false;
            changed = true;
            continue;
        }
        if (c.sub && t >= c.next) {
            push(s, &c, f);
            // next advances by the interval but never stays behind now, so a late tick causes no
            // burst. Example: every 0.05 and next 1.00; at t 1.02 next becomes 1.05, at t 1.30 it
            // becomes 1.30.
            c.next = std::fmax(c.next + c.every, t);
        }
    }
    if (changed) count_clients(s);
}

// Waits up to 2 ms for a packet, reads up to 512 datagrams without blocking, then ticks, so
// results and pushes run every few ms even with no traffic and stop is seen within one pass.
void run(OscSurf *s) {
    char *buf = s->rx.data();
    while (!s->stop.load(std::memory_order_acquire)) {
        pollfd p = {s->fd, POLLIN, 0};
        poll(&p, 1, 2);
        for (int k = 0; k < 512; k++) {
            // recvfrom overwrites len, so it is reset to the buffer size for each datagram; src is
            // the sender client_for uses when a message names no URL.
            s->src.len = sizeof s->src.sa;
            const ssize_t n = recvfrom(s->fd, buf, s->rx.size(), MSG_DONTWAIT, (sockaddr *)&s->src.sa, &s->src.len);
            if (n < 0) break;
            // Each datagram starts with no open bundle.
            s->depth = 0;
            if (lo_server_dispatch_data(s->lo, buf, (size_t)n) < 0) s->malformed.fetch_add(1, std::memory_order_relaxed);
        }
        tick(s);
    }
}

}  // namespace

// The listen and feedback addresses resolve and the socket binds before liblo starts; each failure
// frees what was made and returns null with *err.
OscSurf *osc_start(Control *c, const OscOpts &o, std::string *err, std::string *notice) {
    std::unique_ptr<OscSurf> s(new OscSurf);
    s->c = c;
    s->o = o;
    Dest at;
    if (!resolve(o.host, std::to_string(o.port), true, &at)) {
        *err = "OSC: cannot listen on '" + o.host + "'";
        return nullptr;
    }
    if (!o.feedback.empty()) {
        std::string h, p;
        if (!split_hostport(o.feedback, &h, &p) || !resolve(h, p, false, &s->fb)) {
            *err = "OSC: cannot send to '" + o.feedback + "'";
            return nullptr;
        }
        s->has_fb = true;
    }
    s->fd = socket(at.sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s->fd < 0 || bind(s->fd, (const sockaddr *)&at.sa, at.len) != 0) {
        *err = "OSC: cannot listen on " + o.host + " port " + std::to_string(o.port) + ": " + std::strerror(errno);
        if (s->fd >= 0) close(s->fd);
        return nullptr;
    }
    // liblo reads and dispatches what the socket receives; its own server
    // needs a socket of some kind, so it gets a local one nobody can reach
    // (its name is gone as soon as it exists).
    char dir[] = "/tmp/tarvo-osc-XXXXXX";
    if (!mkdtemp(dir)) {
        *err = std::string("OSC: no temporary folder: ") + std::strerror(errno);
        close(s->fd);
        return nullptr;
    }
    const std::string name = std::string(dir) + "/lo";
    s->lo = lo_server_new_with_proto(name.c_str(), LO_UNIX, nullptr);
    unlink(name.c_str());
    rmdir(dir);
    if (!s->lo) {
        *err = "OSC: liblo could not start";
        close(s->fd);
        return nullptr;
    }
    // Timetags are the control layer's business, not liblo's queue.
    lo_server_enable_queue(s->lo, 0, 1);
    // A null path and type spec register on_msg for every message; s is the user data every
    // handler receives.
    lo_server_add_method(s->lo, nullptr, nullptr, on_msg, s.get());
    lo_server_add_bundle_handlers(s->lo, on_bundle_start, on_bundle_end, s.get());
    // otext names this origin's commands from their tags.
    s->origin = origin_add("osc", otext);
    s->where = sa_text(at.sa, at.len);
    // Loopback means any 127.x.x.x IPv4 address or ::1; any other address, a wildcard included,
    // brings the notice.
    const bool local = (at.sa.ss_family == AF_INET &&
                        (ntohl(((sockaddr_in *)&at.sa)->sin_addr.s_addr) >> 24) == 127) ||
                       (at.sa.ss_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&((sockaddr_in6 *)&at.sa)->sin6_addr));
    if (!local)
        *notice = "OSC listens on " + s->where + ", beyond this machine: OSC has no access control, so anyone "
                  "who can reach this port can play the looper";
    // The thread starts last, once every field it reads is set.
    s->th = std::thread(run, s.get());
    return s.release();
}

// Stops the thread before freeing the liblo server and the socket it uses.
void osc_stop(OscSurf *s) {
    if (!s) return;
    s->stop.store(true, std::memory_order_release);
    if (s->th.joinable()) s->th.join();
    lo_server_free(s->lo);
    close(s->fd);
    delete s;
}

// Relaxed loads: each counter is current on its own, but together they are not one consistent
// snapshot.
OscStats osc_stats(const OscSurf *s) {
    OscStats r;
    if (!s) return r;
    r.clients = s->n_clients.load(std::memory_order_relaxed);
    r.subscribers = s->n_subs.load(std::memory_order_relaxed);
    r.received = s->received.load(std::memory_order_relaxed);
    r.errors = s->errors.load(std::memory_order_relaxed);
    r.unsent = s->unsent.load(std::memory_order_relaxed);
    r.malformed = s->malformed.load(std::memory_order_relaxed);
    return r;
}

// One status line from osc_stats; snprintf cuts it at 255 bytes.
std::string osc_line(const OscSurf *s) {
    const OscStats t = osc_stats(s);
    char b[256];
    std::snprintf(b, sizeof b, "osc %s: %d clients, %d subscribed, %llu messages, %llu errors (%llu not sent), %llu malformed",
                  s->where.c_str(), t.clients, t.subscribers, (unsigned long long)t.received,
                  (unsigned long long)t.errors, (unsigned long long)t.unsent, (unsigned long long)t.malformed);
    return b;
}

std::string osc_where(const OscSurf *s) { return s ? s->where : ""; }
