// Engine render in the heaviest looper case: five tracks sounding, one of them
// overdubbing the live input, metronome clicking, input monitored, effects off.
// The counter `frames` is CPU time per frame; the real-time factor (seconds
// of audio per CPU second) is 1 / (48000 x that time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "looper/looper.h"
#include "busy.h"
#include "util.h"

namespace {

constexpr int SR = 48000;

void BM_RenderBusyLooper(benchmark::State &state) {
    const int n = (int)state.range(0);
    EngPtr g = make_eng(SR, n);
    busy_looper(g.get());
    std::vector<float> out(2 * (size_t)n);
    BusyInput in(g.get(), n);
    for (auto _ : state) {
        in.push();
        eng_render(g.get(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    const double frames = (double)state.iterations() * n;
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (g->loop.t[0].st != TrackSt::overdubbing || g->loop.t[0].dub != 1 || g->loop.t[4].g != 1 || g->input.in_under != 0 || !g->input.in_started)
        state.SkipWithError("the looper or the input left the busy state");
}
BENCHMARK(BM_RenderBusyLooper)->Arg(128)->Arg(16)->MinTime(0.5)->Repetitions(7)->ComputeStatistics("min", least);

// The looper's own share of a block: the step and the click on the same busy
// looper, without input reader, effects or output stage.
void BM_LooperStepAndClick(benchmark::State &state) {
    const int n = (int)state.range(0);
    EngPtr e = make_eng(SR, n);
    Eng *g = e.get();
    busy_looper(g);
    for (int k = 0; k < n; k++) g->input.inL[k] = g->input.inR[k] = 0.05f * std::sin(0.05f * (float)k);
    for (auto _ : state) {
        for (int k = 0; k < n; k++) g->L[k] = g->R[k] = 0;
        loop_process(&g->loop, loop_io(g), n);
        g->loop.G += n;
        click(&g->loop, g->L, g->R, n);
        benchmark::DoNotOptimize(g->L);
    }
    const double frames = (double)state.iterations() * n;
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (g->loop.t[0].dub != 1 || g->loop.t[4].g != 1) state.SkipWithError("the looper left its busy state");
}
BENCHMARK(BM_LooperStepAndClick)->Arg(128)->Arg(16)->MinTime(0.5)->Repetitions(7)->ComputeStatistics("min", least);

}  // namespace
