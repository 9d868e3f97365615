// A block at 48 kHz with the pads: pads_flush, eng_render, pads_render,
// with eight looping voices held in their envelopes (the engine's limit)
// and, in the second case, twelve voices fading out after a slot change
// every 64 blocks as well. Next to it, eng_render of an engine alone. "rt"
// is seconds of audio per CPU second; "worst" is the block that took the
// most CPU time, as a share of the block period (CPU time, not wall time:
// on a shared machine the wall clock mostly measures the neighbours).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <vector>

#include "engine/engine.h"
#include "engine/pads.h"

namespace {

constexpr int SR = 48000, BLOCK = 128;

double cpu_now() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

void counters(benchmark::State &st, double worst_s) {
    st.counters["rt"] = benchmark::Counter((double)st.iterations() * BLOCK / SR, benchmark::Counter::kIsRate);
    st.counters["worst"] = worst_s / ((double)BLOCK / SR);
}

// An engine that never falls idle (metronome on, silent), so every block
// runs its whole cycle.
Eng *awake() {
    Eng *g = host_engine(SR, BLOCK);
    float lp[LP2_COUNT] = {};
    lp[LP2_MET] = 1;
    lp[LP2_BPM] = 120;
    lp[LP2_OUTVOL] = 1;
    eng_loop_params(g, lp);
    return g;
}

Pads *busy(Eng *g) {
    Pads *p = pads_create(g, SR, BLOCK);
    std::vector<float> tone(SR);
    for (int i = 0; i < SR; i++) tone[(size_t)i] = 0.05f * std::sin(0.031f * (float)i);
    float sp[SP_COUNT];
    pads_slot_defaults(sp);
    sp[SP_LOOP] = 1;
    sp[SP_ATTACK] = 0.5f;
    sp[SP_DECAY] = 0.5f;
    sp[SP_SUSTAIN] = 0.7f;
    pads_slot(p, 0, tone, sp);
    pads_config(p, 0, 8, 36, 2);
    for (int k = 0; k < 8; k++) pads_note_on(p, 48 + k, 100);
    return p;
}

void BM_PadsEightVoices(benchmark::State &st) {
    Eng *g = awake();
    Pads *p = busy(g);
    std::vector<float> out(2 * BLOCK);
    double worst = 0;
    int b = 0;
    for (auto _ : st) {
        if (++b % 4000 == 0) pads_bend(p, (b / 4000 * 1000) % 16384);
        const double t0 = cpu_now();
        pads_flush(p);
        eng_render(g, out.data());
        pads_render(p, out.data(), BLOCK);
        worst = std::fmax(worst, cpu_now() - t0);
        benchmark::DoNotOptimize(out.data());
    }
    counters(st, worst);
    pads_free(p);
}
BENCHMARK(BM_PadsEightVoices);

// Every 64 blocks the slot is replaced: the engine drops its records, eight
// voices fade out while eight new notes start.
void BM_PadsWithFades(benchmark::State &st) {
    Eng *g = awake();
    Pads *p = busy(g);
    std::vector<float> tone(SR / 4, 0.01f), out(2 * BLOCK);
    float sp[SP_COUNT];
    pads_slot_defaults(sp);
    sp[SP_LOOP] = 1;
    double worst = 0;
    int b = 0;
    for (auto _ : st) {
        if (++b % 64 == 0) {
            st.PauseTiming();
            pads_slot(p, 0, tone, sp);  // allocates: the control thread's part
            for (int k = 0; k < 8; k++) pads_note_on(p, 48 + k, 100);
            st.ResumeTiming();
        }
        const double t0 = cpu_now();
        pads_flush(p);
        eng_render(g, out.data());
        pads_render(p, out.data(), BLOCK);
        worst = std::fmax(worst, cpu_now() - t0);
        benchmark::DoNotOptimize(out.data());
    }
    counters(st, worst);
    pads_free(p);
}
BENCHMARK(BM_PadsWithFades);

void BM_EngineBlockAlone(benchmark::State &st) {
    Eng *g = awake();
    std::vector<float> out(2 * BLOCK);
    double worst = 0;
    for (auto _ : st) {
        const double t0 = cpu_now();
        eng_render(g, out.data());
        worst = std::fmax(worst, cpu_now() - t0);
        benchmark::DoNotOptimize(out.data());
    }
    counters(st, worst);
}
BENCHMARK(BM_EngineBlockAlone);

}  // namespace
