// The server: civetweb's worker threads answer requests and pages'
// messages; one thread of ours sends the state to every page 40 times a
// second, and the waveforms when they change.
#include "web.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <civetweb.h>
#include <nlohmann/json.hpp>

#include "../../control/control.h"
#include "../../control/origin.h"
#include "pagefiles.h"
#include "qr.h"
#include "webmsg.h"

namespace {

constexpr size_t MSG_MAX = 4096;   // a page's message, bytes; longer ones are refused
constexpr int PUSH_MS = 25;        // the state's interval
constexpr int WAVE_BINS = 240;     // a loop's overview, peaks
constexpr double WAVE_LIVE_S = 0.5;  // a take or overdub's overview, at least this often

}  // namespace

struct Web {
    WebOpts o;
    Control *ctl = nullptr;
    Eng *g = nullptr;
    mg_context *ctx = nullptr;
    int port = 0;
    bool need_token = false;
    std::string token;
    Origin origin = 0;
    std::mutex mu;  // conns, and writes to them from the push thread
    std::vector<mg_connection *> conns;
    std::atomic<bool> fresh{false};  // a page came: send it every waveform
    std::atomic<uint64_t> bad{0};
    std::atomic<int> pages{0};  // conns.size(), for the screen without taking mu
    std::atomic<bool> stop{false};
    std::thread push;
    std::mutex stop_mu;
    std::condition_variable stop_cv;
};

namespace {

std::string hex_token() {
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t r = getrandom(b + got, sizeof b - got, 0);
        if (r > 0) got += (size_t)r;
    }
    std::string s;
    char h[3];
    for (unsigned char c : b) {
        std::snprintf(h, sizeof h, "%02x", c);
        s += h;
    }
    return s;
}

// Equal strings, in a time that does not tell how much of them matched.
bool same(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned d = 0;
    for (size_t i = 0; i < a.size(); i++) d |= (unsigned char)a[i] ^ (unsigned char)b[i];
    return d == 0;
}

bool loopback(const std::string &h) { return h == "127.0.0.1" || h == "localhost" || h == "[::1]"; }

// The Host header names this server: on the loopback only a loopback name
// with our port (a page of another site that renamed itself to 127.0.0.1 in
// its DNS still says its own name here); beyond it, any name with our port,
// the token guarding.
bool host_ok(const Web *w, const char *host) {
    if (!host) return false;
    const std::string h = host;
    const size_t colon = h.rfind(':');
    if (colon == std::string::npos || colon + 1 >= h.size() || h.back() == ']') return false;
    if (h.substr(colon + 1) != std::to_string(w->port)) return false;
    const std::string name = h.substr(0, colon);
    if (w->o.host.rfind("127.", 0) == 0) return loopback(name) || name == w->o.host;
    return !name.empty();
}

// The request's token: its "t" query variable.
bool token_ok(const Web *w, const mg_request_info *ri) {
    if (!w->need_token) return true;
    if (!ri->query_string) return false;
    char t[80];
    if (mg_get_var(ri->query_string, std::strlen(ri->query_string), "t", t, sizeof t) <= 0) return false;
    return same(t, w->token);
}

const PageFile *page_file(const char *uri) {
    for (const PageFile *f = PAGE_FILES; f->path; f++)
        if (std::strcmp(f->path, uri) == 0 || (std::strcmp(uri, "/index.html") == 0 && std::strcmp(f->path, "/") == 0))
            return f;
    return nullptr;
}

// Every answer, refusals too, carries the same headers and is written whole
// with plain writes: civetweb's worker threads have 100 kB stacks as
// packaged, and its error page and printf helpers take a good part of them.
void answer(mg_connection *c, int code, const char *type, const void *body, size_t size) {
    const char *status = code == 200 ? "OK" : code == 403 ? "Forbidden" : "Not Found";
    std::string h = "HTTP/1.1 " + std::to_string(code) + " " + status + "\r\nContent-Type: " + type +
                    "\r\nContent-Length: " + std::to_string(size) +
                    "\r\nCache-Control: no-store\r\n"
                    "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n"
                    "Content-Security-Policy: default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                    "frame-ancestors 'none'\r\nConnection: close\r\n\r\n";
    mg_write(c, h.data(), h.size());
    mg_write(c, body, size);
}

int refuse(mg_connection *c, int code, const char *why) {
    const std::string body = std::string(why) + "\n";
    answer(c, code, "text/plain; charset=utf-8", body.data(), body.size());
    return code;
}

// Why a request may not have what it asks for, or null. The WebSocket
// needs the page's own Origin; another request with an Origin must carry
// its own site's (a page of another site must not reach the looper);
// without one (a typed address, curl) only the page's files are given out.
const char *refusal(mg_connection *c, bool ws) {
    const Web *w = (const Web *)mg_get_user_data(mg_get_context(c));
    const mg_request_info *ri = mg_get_request_info(c);
    const char *host = mg_get_header(c, "Host");
    if (!host_ok(w, host)) return "wrong Host";
    const char *origin = mg_get_header(c, "Origin");
    if (origin && std::string(origin) != std::string("http://") + host) return "wrong Origin";
    if (ws && !origin) return "no Origin";
    if (!ws && page_file(ri->local_uri) && std::strcmp(ri->request_method, "GET") == 0) return nullptr;
    if (!token_ok(w, ri)) return "no token or a wrong one";
    return nullptr;
}


// Every plain request passes here first: non-zero means answered.
int begin_request(mg_connection *c) {
    const bool ws = mg_get_header(c, "Upgrade") != nullptr;
    if (const char *why = refusal(c, ws)) return refuse(c, 403, why);
    return 0;
}

// The WebSocket's own check (begin_request does not see its handshake):
// non-zero closes the connection.
int ws_connect(const mg_connection *c, void *) {
    if (const char *why = refusal((mg_connection *)c, true)) return refuse((mg_connection *)c, 403, why);
    return 0;
}

int serve(mg_connection *c, void *) {
    const PageFile *f = page_file(mg_get_request_info(c)->local_uri);
    if (!f) return refuse(c, 404, "not here");
    answer(c, 200, f->type, f->data, f->size);
    return 200;
}

void send_text(mg_connection *c, const std::string &s) { mg_websocket_write(c, MG_WEBSOCKET_OPCODE_TEXT, s.data(), s.size()); }

void ws_ready(mg_connection *c, void *cb) {
    Web *w = (Web *)cb;
    std::lock_guard<std::mutex> l(w->mu);
    w->conns.push_back(c);
    w->pages.store((int)w->conns.size(), std::memory_order_relaxed);
    w->fresh.store(true, std::memory_order_relaxed);
}

void ws_close(const mg_connection *c, void *cb) {
    Web *w = (Web *)cb;
    std::lock_guard<std::mutex> l(w->mu);
    for (size_t i = 0; i < w->conns.size(); i++)
        if (w->conns[i] == c) {
            w->conns.erase(w->conns.begin() + (long)i);
            w->pages.store((int)w->conns.size(), std::memory_order_relaxed);
            break;
        }
}

void reply_error(Web *w, mg_connection *c, uint32_t id, const std::string &why) {
    w->bad.fetch_add(1, std::memory_order_relaxed);
    nlohmann::json j = {{"t", "err"}, {"id", id}, {"why", why}};
    send_text(c, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

int ws_data(mg_connection *c, int flags, char *data, size_t len, void *cb) {
    Web *w = (Web *)cb;
    const int op = flags & 0xf;
    if (op == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
    if (op != MG_WEBSOCKET_OPCODE_TEXT && op != MG_WEBSOCKET_OPCODE_BINARY) return 1;  // pings, pongs
    if (len > MSG_MAX) {
        reply_error(w, c, 0, "message longer than " + std::to_string(MSG_MAX) + " bytes");
        return 1;
    }
    Cmd cmd;
    bool ping;
    uint32_t id;
    std::string why;
    if (!web_parse(data, len, &cmd, &ping, &id, &why)) {
        reply_error(w, c, id, why);
        return 1;
    }
    if (ping) {
        send_text(c, "{\"t\":\"pong\",\"id\":" + std::to_string(id) + "}");
        return 1;
    }
    cmd.origin = w->origin;
    if (!control_post(w->ctl, cmd)) reply_error(w, c, id, refusal_text(REF_FULL));
    return 1;
}

void broadcast(Web *w, const std::string &s) {
    std::lock_guard<std::mutex> l(w->mu);
    for (mg_connection *c : w->conns) send_text(c, s);
}

// The push thread: state, results of the pages' commands, waveforms.
void push_loop(Web *w) {
    const int reader = feed_reader(&w->ctl->feed);
    uint64_t cursor = w->ctl->feed.log_seq.load(std::memory_order_acquire);
    double sent_ver[TARVO_TRACKS];
    double sent_at[TARVO_TRACKS] = {};
    for (double &v : sent_ver) v = -1;
    double prev_at = 0;
    long long prev_blocks = 0;
    double block = 0;  // engine block, frames, from successive snapshots
    FeedState f;
    auto next = std::chrono::steady_clock::now();
    while (!w->stop.load(std::memory_order_acquire)) {
        next += std::chrono::milliseconds(PUSH_MS);
        {
            std::unique_lock<std::mutex> l(w->stop_mu);
            w->stop_cv.wait_until(l, next, [&] { return w->stop.load(std::memory_order_acquire); });
        }
        if (std::chrono::steady_clock::now() > next + std::chrono::milliseconds(200))
            next = std::chrono::steady_clock::now();  // a stall: no burst to catch up
        if (!feed_read(&w->ctl->feed, reader, &f)) continue;
        if (f.blocks > prev_blocks && prev_blocks > 0) block = (f.at - prev_at) / (double)(f.blocks - prev_blocks);
        prev_at = f.at;
        prev_blocks = f.blocks;
        WebCounts n;
        n.bad = w->bad.load(std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> l(w->mu);
            n.pages = (int)w->conns.size();
        }
        if (n.pages == 0) {
            // Nobody looks: keep up with the log, send nothing.
            cursor = w->ctl->feed.log_seq.load(std::memory_order_acquire);
            for (double &v : sent_ver) v = -1;
            continue;
        }
        broadcast(w, web_state_json(f, n));
        // What the control layer made of every command, for the pages' last
        // line; the pages' own with the frames from arrival to the block.
        Applied a[64];
        int got;
        while ((got = feed_changes(&w->ctl->feed, &cursor, a, 64)) > 0) {
            for (int i = 0; i < got; i++) {
                nlohmann::json j = {{"t", "did"}, {"s", applied_line(a[i])}, {"ref", a[i].refused}};
                if (a[i].cmd.origin == w->origin && a[i].cmd.origin != 0) {
                    j["id"] = a[i].cmd.tag;
                    // The block it took effect in started (blocks - 1 - a.block)
                    // blocks before the snapshot's last block.
                    if (block > 0) {
                        const double start = f.at - (double)(f.blocks - 1 - a[i].block) * block;
                        j["f"] = std::llround(start);
                        j["lat"] = start - a[i].cmd.at;
                    }
                }
                broadcast(w, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            }
        }
        const bool all = w->fresh.exchange(false, std::memory_order_relaxed);
        const double now_s = f.sr > 0 ? f.at / f.sr : 0;
        for (int k = 0; k < TARVO_TRACKS; k++) {
            const FeedTrack &t = f.trk[k];
            const bool live = t.state == TST_RECORDING || t.state == TST_OVERDUBBING;
            if (!all && t.version == sent_ver[k] && !(live && now_s - sent_at[k] >= WAVE_LIVE_S)) continue;
            // A first take so far, or the loop.
            long long len = (long long)(t.state == TST_RECORDING && !t.waiting ? t.pos : t.len);
            const long long max = eng_loop_max(w->g);
            len = std::clamp(len, 0LL, max);
            if (t.state == TST_EMPTY) len = 0;
            broadcast(w, web_wave_json(k, len, t.version, web_wave(eng_loop_data(w->g, k), len, WAVE_BINS)));
            sent_ver[k] = t.version;
            sent_at[k] = now_s;
        }
    }
    feed_reader_close(&w->ctl->feed, reader);
}

}  // namespace

Web *web_start(const WebOpts &o, Control *c, Eng *g, std::string *err) {
    if (o.port < 0) return nullptr;
    Web *w = new Web;
    w->o = o;
    w->ctl = c;
    w->g = g;
    w->need_token = o.token || o.host != "127.0.0.1";
    if (w->need_token) w->token = hex_token();
    w->origin = origin_add("web page", nullptr);
    mg_init_library(0);
    const std::string ports = o.host + ":" + std::to_string(o.port);
    // Each open page holds a worker thread for as long as it is open.
    const char *opts[] = {"listening_ports", ports.c_str(), "num_threads", "24", "enable_websocket_ping_pong", "yes",
                          "websocket_timeout_ms", "30000", "request_timeout_ms", "10000", "enable_directory_listing",
                          "no", nullptr};
    mg_callbacks cb;
    std::memset(&cb, 0, sizeof cb);
    cb.begin_request = begin_request;
    cb.log_message = [](const mg_connection *, const char *) { return 1; };  // said below, once
    w->ctx = mg_start(&cb, w, opts);
    if (!w->ctx) {
        *err = "--web: cannot listen on " + ports + " (in use, or not an address of this machine)";
        delete w;
        mg_exit_library();
        return nullptr;
    }
    mg_server_port sp[4];
    const int np = mg_get_server_ports(w->ctx, 4, sp);
    w->port = np > 0 ? sp[0].port : o.port;
    mg_set_request_handler(w->ctx, "/", serve, w);
    mg_set_websocket_handler(w->ctx, "/ws", ws_connect, ws_ready, ws_data, ws_close, w);
    w->push = std::thread(push_loop, w);

    // The addresses a phone on the same network can use.
    std::vector<std::string> hosts;
    if (o.host == "0.0.0.0") {
        ifaddrs *ifs = nullptr;
        if (getifaddrs(&ifs) == 0) {
            for (ifaddrs *i = ifs; i; i = i->ifa_next) {
                if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
                char b[INET_ADDRSTRLEN];
                if (inet_ntop(AF_INET, &((sockaddr_in *)i->ifa_addr)->sin_addr, b, sizeof b)) hosts.push_back(b);
            }
            freeifaddrs(ifs);
        }
        if (hosts.empty()) hosts.push_back("127.0.0.1");
    } else {
        hosts.push_back(o.host);
    }
    std::string first;
    for (const std::string &h : hosts) {
        std::string url = "http://" + h + ":" + std::to_string(w->port) + "/";
        if (w->need_token) url += "?t=" + w->token;
        std::printf("web: %s\n", url.c_str());
        if (first.empty()) first = url;
    }
    if (w->need_token) std::printf("%s", qr_text(first).c_str());
    std::fflush(stdout);
    return w;
}

std::string web_status(Web *w) {
    if (!w) return "";
    // Not under mu: a page slow to take its messages holds mu while the
    // state goes out, and the run loop must not wait for it.
    const int pages = w->pages.load(std::memory_order_relaxed);
    const uint64_t bad = w->bad.load(std::memory_order_relaxed);
    return "web: " + std::to_string(pages) + (pages == 1 ? " page, " : " pages, ") + std::to_string(bad) +
           (bad == 1 ? " bad message" : " bad messages");
}

void web_stop(Web *w) {
    if (!w) return;
    {
        std::lock_guard<std::mutex> l(w->stop_mu);
        w->stop.store(true, std::memory_order_release);
    }
    w->stop_cv.notify_all();
    w->push.join();
    mg_stop(w->ctx);
    mg_exit_library();
    delete w;
}
