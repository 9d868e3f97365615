// Engine render in the heaviest looper case: five tracks sounding, one of them
// overdubbing the live input, metronome clicking, input monitored, effects off.
// The real-time factor is seconds of audio rendered per CPU second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "util.h"

namespace {

constexpr int SR = 48000;

void busy_looper(Eng *g) {
    float lp[LP2_COUNT];
    for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->lp[i];
    lp[LP2_MET] = 1;
    lp[LP2_BPM] = 120;
    lp[LP2_CLICK] = 0.5f;
    lp[LP2_MON] = 1;
    eng_loop_params(g, lp);
    // Five loops of different lengths (multiples of a 2-second master), all
    // playing at full gain; track 0 overdubs for as long as the run lasts.
    const long long L0 = 2 * SR;
    g->L0 = L0;
    g->om = 0;
    for (int i = 0; i < NTRACK; i++) {
        Track &tr = g->t[i];
        tr.len = L0 * (1 + i % 3);
        tr.ph = 0;
        tr.st = 2;
        tr.g = 1;
        for (long long k = 0; k < 2 * tr.len; k++) tr.d[k] = 0.1f * std::sin(0.001f * (float)(k + i));
    }
    Track &od = g->t[0];
    od.st = 3;
    od.dub = 1;
    od.ds = 0;
    od.de = OPEN_END;
}

void BM_RenderBusyLooper(benchmark::State &state) {
    const int n = (int)state.range(0);
    EngPtr g = make_eng(SR, n);
    busy_looper(g.get());
    std::vector<float> in(2 * (size_t)n), out(2 * (size_t)n);
    for (int k = 0; k < n; k++) in[2 * k] = in[2 * k + 1] = 0.2f * std::sin(0.05f * (float)k);
    // Prime the input reader so each block reads real input.
    for (int i = 0; i < 64; i++) eng_in_push(g.get(), in.data(), n);
    for (auto _ : state) {
        eng_in_push(g.get(), in.data(), n);
        eng_render(g.get(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    const double frames = (double)state.iterations() * n;
    state.counters["audio_s"] = benchmark::Counter(frames / SR, benchmark::Counter::kIsRate);
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (g->t[0].dub != 1 || g->t[1].g != 1) state.SkipWithError("the looper left its busy state");
}
BENCHMARK(BM_RenderBusyLooper)->Arg(128)->Arg(16)->MinTime(1.0);

}  // namespace
