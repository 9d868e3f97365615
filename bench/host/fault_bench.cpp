// Page faults on the audio thread while the player records into fresh
// tracks, with the process's memory unlocked and locked (as `tarvo-host
// live` does, and as --no-lock leaves it). A minute of JACK cycles of 64
// frames at 48 kHz goes through the live host's cycle as fast as it runs:
// on each of the five tracks in turn a 6 s take that goes straight into a
// 6 s overdub (so both the track and its undo layer are written for the first
// time), with noise on the input. The faults are counted on the thread that
// renders, around each cycle (getrusage RUSAGE_THREAD).
//
// Reported: minor and major faults, cycles that faulted, the worst cycle
// with and without a fault in thread CPU time and the mean of each (their
// difference is what a fault costs), and for the locked run the
// time mlockall took. Each run has an engine of its own, made fresh.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "control/control.h"
#include "engine/engine.h"
#include "run/jcycle.h"

namespace {

constexpr int SR = 48000, N = 64;

double cpu_us() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec * 1e-3;
}

double mono_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Faults {
    long long minor = 0, major = 0;
};

Faults thread_faults() {
    struct rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return {ru.ru_minflt, ru.ru_majflt};
}

void BM_RecordFreshTracks(benchmark::State &state) {
    const bool lock = state.range(0) != 0;
    Eng *g = host_engine(SR, N);
    Control ctl;
    control_init(&ctl, g, SR, nullptr, nullptr);
    control_host_set(&ctl, {PV_LOOP, LP2_RECDUB}, 1);
    double ls[LST_COUNT];
    eng_loop_status(g, ls, LST_COUNT);
    const int ring = std::max((int)ls[LST_RING_TARGET], N);
    std::vector<float> prime(2 * (size_t)ring, 0.0f);
    eng_in_push(g, prime.data(), ring);
    JCycle jc;
    jc_init(&jc, g, &ctl, N, 1024);
    std::vector<float> il(N), ir(N), ol(N), orr(N);
    // One cycle first, so the cycle's own buffers and code are in.
    jc_run(&jc, il.data(), ir.data(), ol.data(), orr.data(), N, nullptr, 0, 0);

    double lock_s = 0;
    if (lock) {
        const double t0 = mono_s();
        if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
            state.SkipWithError("mlockall refused (RLIMIT_MEMLOCK)");
            return;
        }
        lock_s = mono_s() - t0;
    }
    uint32_t seed = 1;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return ((int32_t)seed >> 8) * (0.2f / 8388608.0f);
    };
    for (auto _ : state) {
        long long minor = 0, major = 0, faulted = 0;
        double worst = 0, worst_faulted = 0, sum = 0, sum_faulted = 0;
        long long f = 0;
        const long long per_track = 12LL * SR / N, half = 6LL * SR / N;
        for (int t = 0; t < TARVO_TRACKS; t++) {
            for (long long k = 0; k < per_track; k++) {
                // Take at the start, into overdub at 6 s, closed at 12 s.
                if (k == 0 || k == half) eng_loop(g, LC_RECDUB, t);
                for (int i = 0; i < N; i++) il[i] = noise(), ir[i] = noise();
                const Faults a = thread_faults();
                const double c0 = cpu_us();
                jc_run(&jc, il.data(), ir.data(), ol.data(), orr.data(), N, nullptr, 0, (double)f);
                const double us = cpu_us() - c0;
                const Faults b = thread_faults();
                f += N;
                const long long df = (b.minor - a.minor) + (b.major - a.major);
                minor += b.minor - a.minor;
                major += b.major - a.major;
                if (df > 0) {
                    faulted++;
                    sum_faulted += us;
                    worst_faulted = std::max(worst_faulted, us);
                } else {
                    sum += us;
                    worst = std::max(worst, us);
                }
            }
            eng_loop(g, LC_RECDUB, t);
        }
        state.counters["minor_faults"] = (double)minor;
        state.counters["major_faults"] = (double)major;
        state.counters["cycles_faulted"] = (double)faulted;
        state.counters["cycles"] = (double)(f / N);
        state.counters["worst_no_fault_us"] = worst;
        state.counters["worst_faulted_us"] = worst_faulted;
        state.counters["mean_no_fault_us"] = sum / (double)std::max(1LL, f / N - faulted);
        state.counters["mean_faulted_us"] = faulted ? sum_faulted / (double)faulted : 0;
        state.counters["lock_s"] = lock_s;
    }
    if (lock) munlockall();
}
// The unlocked run first: locking later also locks the first run's engine,
// which no longer matters.
BENCHMARK(BM_RecordFreshTracks)->ArgName("locked")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
