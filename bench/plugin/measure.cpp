// tarvo.lv2 through the lilv test host, run by hand with LV2_PATH set to the
// build tree's lv2 folder:
//  - resident memory after the first and after the hundredth cycle of
//    instantiate, run (a one-second take recorded and played) and cleanup;
//  - the worst run() call, in wall-clock and thread CPU time, while another
//    thread saves the instance's state into a folder and restores it into
//    the same instance again and again (two 10-second loops), beside the
//    same figures with no one saving; at fixed 256-frame calls (in place)
//    and at calls of 100 frames (through the queues); and the worst call
//    while the two loops were recorded into fresh track memory.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lvhost.h"

namespace {

double rss_mib() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, res = 0;
    f >> pages >> res;
    return (double)res * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

double now_us(clockid_t c) {
    struct timespec ts;
    clock_gettime(c, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec * 1e-3;
}

float sig(long long t) { return 0.25f * std::sin(0.01f * (float)(t % 62832)); }

// Runs calls of n frames for `frames` frames, with MIDI notes at the frames
// given; returns the worst wall-clock and CPU time of one call.
struct Worst {
    double wall = 0, cpu = 0;
    long faults = 0;  // most page faults taken in one call
    long long calls = 0;
};

long faults_now() {
    struct rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_minflt + ru.ru_majflt;
}

Worst play(LvInst *li, int n, long long frames, long long *t, std::vector<std::pair<long long, int>> notes = {}) {
    std::vector<float> inl((size_t)n), inr((size_t)n), ol((size_t)n), orr((size_t)n);
    Worst w;
    for (long long end = *t + frames; *t < end; *t += n) {
        for (int i = 0; i < n; i++) inl[(size_t)i] = inr[(size_t)i] = sig(*t + i);
        for (auto [at, note] : notes)
            if (at >= *t && at < *t + n) lv_midi(li, (uint32_t)(at - *t), 0x90, (uint8_t)note, 100);
        const long f0 = faults_now();
        const double w0 = now_us(CLOCK_MONOTONIC), c0 = now_us(CLOCK_THREAD_CPUTIME_ID);
        lv_run(li, inl.data(), inr.data(), ol.data(), orr.data(), n);
        w.faults = std::max(w.faults, faults_now() - f0);
        w.wall = std::max(w.wall, now_us(CLOCK_MONOTONIC) - w0);
        w.cpu = std::max(w.cpu, now_us(CLOCK_THREAD_CPUTIME_ID) - c0);
        w.calls++;
    }
    return w;
}

void memory(LvWorld *lw) {
    double first = 0;
    for (int i = 1; i <= 100; i++) {
        auto li = lv_new(lw, 48000, 256, true);
        if (!li) {
            std::printf("instantiation %d failed\n", i);
            return;
        }
        long long t = 0;
        play(li.get(), 256, 96000, &t, {{1000, 60}, {49000, 60}});
        li.reset();
        if (i == 1) first = rss_mib();
        if (i == 1 || i == 10 || i == 100) std::printf("resident after cycle %3d: %.1f MiB\n", i, rss_mib());
    }
    std::printf("growth from cycle 1 to 100: %.2f MiB\n", rss_mib() - first);
}

void timing(LvWorld *lw, int n, bool fixed) {
    auto li = lv_new(lw, 48000, fixed ? n : 4096, fixed);
    long long t = 0;
    const long long S = 10 * 48000;
    Worst rec = play(li.get(), n, 2 * S + 48000, &t,
                     {{1000, 60}, {1000 + S, 60}, {1000 + S + 100, 61}, {1000 + 2 * S + 100, 61}});
    const double period = n * 1e6 / 48000;
    Worst quiet = play(li.get(), n, 10 * 48000, &t);
    std::string dir = (std::filesystem::temp_directory_path() / ("tarvo-measure-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread host([&] {
        while (!stop.load()) {
            if (!lv_save(li.get(), dir) || !lv_restore(li.get(), dir, false)) break;
            saves++;
        }
    });
    Worst busy;
    while (saves.load() < 5) {
        Worst w = play(li.get(), n, 48000, &t);
        busy.wall = std::max(busy.wall, w.wall);
        busy.cpu = std::max(busy.cpu, w.cpu);
        busy.faults = std::max(busy.faults, w.faults);
        busy.calls += w.calls;
    }
    stop = true;
    host.join();
    std::filesystem::remove_all(dir);
    std::printf("calls of %4d frames: recording two fresh tracks: worst run() %.0f us CPU, most page faults in one "
                "call %ld\n", n, rec.cpu, rec.faults);
    std::printf("calls of %4d frames (%s, %.0f us): worst run() %.0f us wall (%.0f%%), %.0f us CPU over %lld calls; "
                "while saving and restoring (%d times): %.0f us wall (%.0f%%), %.0f us CPU over %lld calls; "
                "most page faults in one call: %ld, %ld\n",
                n, fixed ? "in place" : "queues", period, quiet.wall, 100 * quiet.wall / period, quiet.cpu,
                quiet.calls, saves.load(), busy.wall, 100 * busy.wall / period, busy.cpu, busy.calls, quiet.faults, busy.faults);
}

}  // namespace

int main() {
    LvWorld lw;
    if (!lv_open(&lw)) {
        std::fprintf(stderr, "tarvo.lv2 not found: set LV2_PATH to the build tree's lv2 folder\n");
        return 1;
    }
    memory(&lw);
    timing(&lw, 256, true);
    timing(&lw, 100, false);
    lv_close(&lw);
    return 0;
}
