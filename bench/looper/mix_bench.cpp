// Engine render in the heaviest looper case: five tracks sounding, one of them
// overdubbing the live input, metronome clicking, input monitored, effects off.
// The counter `frames` is CPU time per frame; the real-time factor (seconds
// of audio per CPU second) is 1 / (48000 x that time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "looper/looper.h"
#include "util.h"

namespace {

constexpr int SR = 48000;

// The machine is shared: the least disturbed repetition is the figure.
double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

void busy_looper(Eng *g) {
    float lp[LP2_COUNT];
    for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
    lp[LP2_MET] = 1;
    lp[LP2_BPM] = 120;
    lp[LP2_CLICK] = 0.5f;
    lp[LP2_MON] = 1;
    eng_loop_params(g, lp);
    // Five loops of one to three 2-second bars, loaded stopped, then all
    // started together; track 0 then overdubs for as long as the run lasts.
    const long long L0 = 2 * SR;
    std::vector<float> d(2 * 3 * L0);
    for (int i = 0; i < NTRACK; i++) {
        long long len = L0 * (1 + i % 3);
        // Levels of a real mix: each track near -22 dBFS, so the sum stays
        // below the soft-clip knee, as it mostly does in use.
        for (long long k = 0; k < len; k++)
            d[2 * k] = d[2 * k + 1] = 0.08f * std::sin(0.0007f * (float)(i + 1) * (float)k);
        eng_loop_load(g, i, d.data(), len, L0);
    }
    std::vector<float> out(2 * (size_t)g->block);
    eng_loop(g, LC_ALL_TRACKS, 0);
    for (int b = 0; b < 4; b++) eng_render(g, out.data());
    eng_loop(g, LC_RECDUB, 0);
    eng_render(g, out.data());
}

void BM_RenderBusyLooper(benchmark::State &state) {
    const int n = (int)state.range(0);
    EngPtr g = make_eng(SR, n);
    busy_looper(g.get());
    std::vector<float> in(2 * (size_t)n), out(2 * (size_t)n);
    // The input flips its sign every loop length, so the overdub alternately
    // adds and takes away one layer and the loop's level stays bounded
    // however long the run.
    long long pushed = 0;
    const long long L0 = g->loop.L0;
    std::vector<float> wave(4000);
    for (int k = 0; k < 4000; k++) wave[k] = 0.1f * std::sin(0.05f * (float)k);
    auto push = [&] {
        for (int k = 0; k < n; k++, pushed++) {
            float s = wave[pushed % 4000];
            if ((pushed / L0) & 1) s = -s;
            in[2 * k] = in[2 * k + 1] = s;
        }
        eng_in_push(g.get(), in.data(), n);
    };
    // Prime the input reader so each block reads real input.
    while (pushed < 1024) push();
    for (auto _ : state) {
        push();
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
