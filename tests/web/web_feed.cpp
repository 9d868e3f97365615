// The player's side of the browser test, as a JACK client: plays a known
// signal into the host's inputs when told, records the host's outputs, and
// sends the host MIDI. Commands on stdin, one a line; answers on stdout:
//   connect HOST     wire to HOST's ports (again after the host restarts)
//   play 1|0         the signal on or off
//   listen           start recording the output afresh
//   check LEN        is what was recorded since `listen` a loop of LEN frames
//                    holding the signal frame for frame? "take ok LEN SUM" or
//                    "take bad: why" (SUM: the loop's sum, for comparing takes)
//   pc N / cc N V    send a program change / controller on channel 1
//   quit
//
// The signal's frame f is ((f & 8191) + 1) / 32768 (the right channel
// half of it): a ramp, so a take of it plays back as steps of exactly
// 1/32768, apart from the ramp's wrap and one seam a loop, and a dropped or
// doubled frame anywhere shows.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t MAXF = 48000 * 20;
constexpr long long SEAM = 2048;

jack_client_t *cl;
jack_port_t *out[2], *in[2], *mo;
std::atomic<bool> playing{false};
std::atomic<long long> got{-1};  // frames recorded; -1: not recording
std::atomic<uint32_t> midi{0};   // a message to send: bytes and length in the top byte
std::vector<float> rec(MAXF);
long long frame = 0;  // audio thread

float sig(long long f) { return (float)((f & 8191) + 1) / 32768.0f; }

int process(jack_nframes_t n, void *) {
    float *o0 = (float *)jack_port_get_buffer(out[0], n), *o1 = (float *)jack_port_get_buffer(out[1], n);
    const float *i0 = (const float *)jack_port_get_buffer(in[0], n);
    const bool on = playing.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < n; i++) {
        const float v = on ? sig(frame + i) : 0.0f;
        o0[i] = v;
        o1[i] = v * 0.5f;
    }
    frame += n;
    long long g = got.load(std::memory_order_relaxed);
    if (g >= 0) {
        for (jack_nframes_t i = 0; i < n && (size_t)g < MAXF; i++) rec[(size_t)g++] = i0[i];
        got.store(g, std::memory_order_release);
    }
    void *mb = jack_port_get_buffer(mo, n);
    jack_midi_clear_buffer(mb);
    const uint32_t m = midi.exchange(0, std::memory_order_acquire);
    if (m) {
        const uint8_t b[3] = {(uint8_t)m, (uint8_t)(m >> 8), (uint8_t)(m >> 16)};
        jack_midi_event_write(mb, 0, b, m >> 24);
    }
    return 0;
}

std::string check(long long len) {
    // Two periods and a little, or what 20 s of waiting brought.
    for (int i = 0; i < 2000 && got.load(std::memory_order_acquire) < 2 * len + 64; i++) usleep(10000);
    const long long n = got.exchange(-1, std::memory_order_acq_rel);
    if (len <= 0 || n < 2 * len + 2) return "take bad: recorded " + std::to_string(n) + " frames, a loop is " + std::to_string(len);
    const float step = 1.0f / 32768.0f, wrap = -8191.0f / 32768.0f;
    long long same = 0;
    std::vector<long long> breaks;
    double sum = 0;
    for (long long i = 0; i + len < n; i++)
        if (rec[(size_t)i] == rec[(size_t)(i + len)]) same++;
    for (long long i = 0; i < len; i++) {
        const float d = rec[(size_t)i + 1] - rec[(size_t)i];
        if (d != step && d != wrap) breaks.push_back(i);
        sum += rec[(size_t)i];
    }
    if (getenv("WEB_FEED_DUMP")) {
        FILE *f = fopen(getenv("WEB_FEED_DUMP"), "wb");
        if (f) {
            fwrite(rec.data(), sizeof(float), (size_t)n, f);
            fclose(f);
        }
    }
    char sums[40];
    std::snprintf(sums, sizeof sums, " (sum %.6f)", sum);
    if (same != n - len) return "take bad: " + std::to_string(n - len - same) + " frames differ from a period before" + sums;
    // The loop's seam is faded: every break of the ramp must lie in one
    // stretch of the loop (found as the loop less its longest unbroken run).
    long long gap = breaks.empty() ? len : 0;
    for (size_t i = 0; i < breaks.size(); i++) {
        const long long next = i + 1 < breaks.size() ? breaks[i + 1] : breaks[0] + len;
        gap = std::max(gap, next - breaks[i]);
    }
    if (breaks.empty() || len - gap > SEAM)
        return "take bad: the ramp breaks over " + std::to_string(len - gap) + " frames of the loop (the seam's fade is at most " +
               std::to_string(SEAM) + ")" + sums;
    char b[80];
    std::snprintf(b, sizeof b, "take ok %lld %.6f", len, sum);
    return b;
}

}  // namespace

int main() {
    cl = jack_client_open("wfeed", JackNoStartServer, nullptr);
    if (!cl) {
        std::printf("no server\n");
        return 1;
    }
    out[0] = jack_port_register(cl, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    out[1] = jack_port_register(cl, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    in[0] = jack_port_register(cl, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in[1] = jack_port_register(cl, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    mo = jack_port_register(cl, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(cl, process, nullptr);
    if (jack_activate(cl) != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream ss(line);
        std::string c;
        ss >> c;
        std::string r = "ok";
        if (c == "connect") {
            std::string h;
            ss >> h;
            int bad = 0;
            const char *pairs[][2] = {{"wfeed:out_1", ":in_1"}, {"wfeed:out_2", ":in_2"}, {":out_1", "wfeed:in_1"},
                                      {":out_2", "wfeed:in_2"}, {"wfeed:midi_out", ":midi_in"}};
            for (auto &p : pairs) {
                std::string a = p[0][0] == ':' ? h + p[0] : p[0], b = p[1][0] == ':' ? h + p[1] : p[1];
                const int e = jack_connect(cl, a.c_str(), b.c_str());
                if (e != 0 && e != EEXIST) bad++;
            }
            r = bad ? "connect failed" : "ok";
        } else if (c == "play") {
            int v = 0;
            ss >> v;
            playing.store(v != 0);
        } else if (c == "listen") {
            got.store(0, std::memory_order_release);
        } else if (c == "check") {
            long long len = 0;
            ss >> len;
            r = check(len);
        } else if (c == "pc" || c == "cc") {
            int a = 0, b = 0;
            ss >> a >> b;
            midi.store(c == "pc" ? (0xC0u | (uint32_t)(a & 127) << 8 | 2u << 24)
                                 : (0xB0u | (uint32_t)(a & 127) << 8 | (uint32_t)(b & 127) << 16 | 3u << 24),
                       std::memory_order_release);
        } else if (c == "quit") {
            break;
        } else {
            r = "unknown";
        }
        std::printf("%s\n", r.c_str());
        std::fflush(stdout);
    }
    jack_deactivate(cl);
    jack_client_close(cl);
    return 0;
}
