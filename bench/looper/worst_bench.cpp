// The slowest block around each looper action on loops near the one-minute
// capacity, and the longest wait of a running render thread on host calls.
// Counters, as shares of the block period at 48 kHz: `worst` is the slowest
// block's CPU time (thread CPU clock, so page-fault work counts and time the
// thread spent descheduled does not), `p999` the 99.9th percentile of the
// blocks around the action, both over three runs. `wait` (the host-call rows)
// is the longest time an eng_render call spent not running, that is waiting
// for the engine lock. The target is 0.25 of the 64-frame period (0.33 ms),
// so at 128 frames the same time reads 0.125.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <time.h>
#include <vector>

#include "looper/looper.h"
#include "util.h"

namespace {

constexpr int SR = 48000;
constexpr long long MIN58 = 58LL * SR, MIN29 = 29LL * SR;

double cpu_now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Stage {
    EngPtr e;
    Eng *g;
    int n;
    std::vector<float> out;
    float lp[LP2_COUNT];
    std::vector<double> times;  // CPU seconds of the recorded blocks

    explicit Stage(int block) : e(make_eng(SR, block)), g(e.get()), n(block), out(2 * (size_t)block) {
        for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
        lp[LP2_COMPE] = 600;
        lp[LP2_MON] = 0;
        eng_loop_params(g, lp);
    }
    void set(int i, float v) {
        lp[i] = v;
        eng_loop_params(g, lp);
    }
    void block(bool rec) {
        // Input written as the microphone mode does: no ring in the way.
        for (int k = 0; k < n; k++) g->input.inL[k] = g->input.inR[k] = 0.3f * std::sin(0.05 * (double)(g->loop.G + k));
        g->input.mic_direct = 1;
        double t0 = cpu_now();
        eng_render(g, out.data());
        if (rec) times.push_back(cpu_now() - t0);
    }
    void run(long long blocks, bool rec) {
        for (long long k = 0; k < blocks; k++) block(rec);
    }
    void cmd(int c, int tr) {
        eng_loop(g, c, tr);
        block(true);
    }
    // A playing loop of `frames` frames on a track; its memory is faulted in
    // by the load, as a host's would be.
    void loop(int tr, long long frames) {
        std::vector<float> a(2 * (size_t)frames);
        for (size_t i = 0; i < a.size(); i++) a[i] = 0.2f * std::sin(0.003 * (double)i);
        eng_loop_load(g, tr, a.data(), frames, 0);
        eng_loop(g, LC_STOP, tr);
        run(8, false);
    }
    // Blocks until loop 0 is at `pos` frames into its pass (to a block).
    void to_pos(long long pos) {
        double st[80];
        for (;;) {
            eng_loop_status(g, st, 80);
            long long p = (long long)st[22];  // track 0's position
            if (p <= pos && pos < p + n) return;
            block(false);
        }
    }
};

// Settling blocks after an action: the longest queued work (clearing a
// minute-long undo layer at 1024 frames a block) is through well before.
constexpr long long AFTER = 3200;

using Action = std::function<void(Stage &)>;

struct Row {
    const char *name;
    Action act;
};

const Row ROWS[] = {
    {"overdub_opens_58s",
     [](Stage &s) {
         s.loop(0, MIN58);
         s.cmd(LC_RECDUB, 0);
         s.run(AFTER, true);
     }},
    {"replace_overdub_opens_29s",
     [](Stage &s) {
         s.loop(0, MIN29);
         s.set(LP2_REPLACE, 1);
         s.cmd(LC_RECDUB, 0);
         s.run(AFTER, true);
     }},
    {"take_late_start_29s",
     [](Stage &s) {
         s.loop(0, MIN29);
         s.to_pos(MIN29 / 2 - SR / 4);
         s.cmd(LC_RECDUB, 1);
         s.run(AFTER, true);
     }},
    {"take_pre_roll_29s",
     [](Stage &s) {
         s.loop(0, MIN29);
         s.to_pos(MIN29 / 2 + SR / 4);
         s.cmd(LC_RECDUB, 1);
         s.run(AFTER, true);
     }},
    {"second_take_two_lengths_29s",
     [](Stage &s) {
         s.loop(0, MIN29);
         s.to_pos(MIN29 / 2 - SR / 4);
         s.cmd(LC_RECDUB, 1);
         s.run((2 * MIN29 - MIN29 / 2 + SR / 2) / s.n, true);
         s.cmd(LC_RECDUB, 1);  // two master lengths and some overhang
         s.run(AFTER, true);
     }},
    {"undo_redo_overdub_58s",
     [](Stage &s) {
         s.loop(0, MIN58);
         s.cmd(LC_RECDUB, 0);
         s.run(SR / s.n, false);
         s.cmd(LC_RECDUB, 0);
         s.run(AFTER, false);
         s.cmd(LC_UNDO, 0);
         s.run(AFTER, true);
         s.cmd(LC_UNDO, 0);
         s.run(AFTER, true);
     }},
    {"falls_idle_after_loops_stop",
     [](Stage &s) {
         s.loop(0, 2 * SR);
         s.run(SR / s.n, false);
         s.cmd(LC_ALL_TRACKS, 0);
         s.run(2 * SR / s.n, true);
     }},
};

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)std::ceil(q * (double)v.size());
    return v[std::min(v.size() - 1, i > 0 ? i - 1 : 0)];
}

void BM_Action(benchmark::State &state, const Row *row, int n) {
    std::vector<double> all;
    for (auto _ : state) {
        for (int run = 0; run < 3; run++) {
            Stage s(n);
            row->act(s);
            all.insert(all.end(), s.times.begin(), s.times.end());
        }
    }
    const double period = (double)n / SR;
    state.counters["worst"] = quantile(all, 1.0) / period;
    state.counters["p999"] = quantile(all, 0.999) / period;
}

// A render thread running block after block while the host calls in: the
// longest time one eng_render call spent off the CPU, as a share of the period.
void BM_HostCall(benchmark::State &state, int which, int n) {
    double worst_wait = 0, worst_cpu = 0;
    for (auto _ : state) {
        for (int run = 0; run < 3; run++) {
            Stage s(n);
            std::vector<float> a(2 * (size_t)MIN58, 0.1f);
            std::atomic<bool> stop{false};
            double wait = 0, cpu = 0;
            std::thread render([&] {
                while (!stop.load()) {
                    double w0 = wall_now(), c0 = cpu_now();
                    eng_render(s.g, s.out.data());
                    double c = cpu_now() - c0, w = wall_now() - w0;
                    wait = std::max(wait, w - c);
                    cpu = std::max(cpu, c);
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (which == 0) {
                eng_loop_load(s.g, 1, a.data(), MIN58, 0);
            } else {
                float st[64];
                double ls[80];
                float fx[P_COUNT] = {};
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                // A busy host: all four a thousand times a second, far more
                // often than any screen or controller needs.
                while (std::chrono::steady_clock::now() < until) {
                    eng_status(s.g, st, 64);
                    eng_loop_status(s.g, ls, 80);
                    eng_loop_params(s.g, s.lp);
                    eng_set_fx(s.g, fx);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop.store(true);
            render.join();
            worst_wait = std::max(worst_wait, wait);
            worst_cpu = std::max(worst_cpu, cpu);
        }
    }
    const double period = (double)n / SR;
    state.counters["wait"] = worst_wait / period;
    state.counters["worst"] = worst_cpu / period;
}

const int reg = [] {
    for (int n : {64, 128}) {
        for (const Row &r : ROWS)
            benchmark::RegisterBenchmark((std::string("worst/") + r.name + "/" + std::to_string(n)).c_str(),
                                         BM_Action, &r, n)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("wait/load_58s/" + std::to_string(n)).c_str(), BM_HostCall, 0, n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("wait/status_and_setters/" + std::to_string(n)).c_str(), BM_HostCall,
                                     1, n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
