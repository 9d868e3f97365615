// The whole engine at its busiest, with and without the effects chain, at
// 16- and 128-frame blocks: per-frame cost and real-time factor. Also the
// drive's tanh against libm's tanhf on the same samples, as the reference in
// the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "fx/fx_int.h"
#include "base/elock.h"
#include "input/input.h"
#include "looper/looper.h"
#include "busy.h"
#include "util.h"

namespace {

constexpr int SR = 48000;

// Every stage on, as in fx_bench's whole-chain figure.
void all_effects(Eng *g) {
    float p[P_COUNT];
    std::copy(g->fxp, g->fxp + P_COUNT, p);
    p[P_DRVON] = 1, p[P_DRIVE] = 0.5f, p[P_BITS] = 10, p[P_DS] = 2;
    p[P_FLTON] = 1, p[P_FTYPE] = 1, p[P_CUTOFF] = 2000, p[P_RESO] = 0.4f;
    p[P_DLYON] = 1, p[P_DTIME] = 0.3137f, p[P_DFB] = 0.5f, p[P_DTONE] = 0.5f, p[P_DPING] = 1, p[P_DMIX] = 0.3f;
    p[P_REVON] = 1, p[P_VSIZE] = 0.5f, p[P_VDAMP] = 0.5f, p[P_VMIX] = 0.3f;
    eng_set_fx(g, p);
}

// First, while the process is fresh. The block in which a new engine falls idle and clears its chain, timed
// alone (argument 1), against the quiet block just before it (argument 0),
// which the timing's own pause and resume cost the same. The delay lines
// were never written, so zeroing them would fault in every one of their
// pages there: the allocator is kept from handing out memory that earlier
// benchmarks already touched, as in a fresh process.
void BM_FallingIdle(benchmark::State &state) {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    const bool idle_block = state.range(0) == 1;
    std::vector<float> out(2 * 128);
    for (auto _ : state) {
        state.PauseTiming();
#if defined(__GLIBC__)
        malloc_trim(0);  // freed memory goes back to the system, not to the next engine
#endif
        EngPtr e = make_eng(SR, 128);
        Eng *g = e.get();
        // Quiet blocks up to the one before the falling-idle block.
        while ((float)128 * (float)(g->quiet_blocks + 2) / (float)SR <= 0.5f) eng_render(g, out.data());
        if (idle_block) eng_render(g, out.data());
        state.ResumeTiming();
        eng_render(g, out.data());
        state.PauseTiming();
        if (g->idle != (idle_block ? 1 : 0)) state.SkipWithError("not the block it should be");
        e.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FallingIdle)->ArgName("idle")->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMicrosecond);

// Arguments: block length, effects on (1) or off (0).
void BM_Engine(benchmark::State &state) {
    const int n = (int)state.range(0);
    EngPtr e = make_eng(SR, n);
    Eng *g = e.get();
    busy_looper(g);
    if (state.range(1)) all_effects(g);
    std::vector<float> out(2 * (size_t)n);
    BusyInput in(g, n);
    for (int b = 0; b < 400; b++) {  // ramps settled, tails filled
        in.push();
        eng_render(g, out.data());
    }
    for (auto _ : state) {
        in.push();
        eng_render(g, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    const double frames = (double)state.iterations() * n;
    state.counters["frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rtf"] = benchmark::Counter(frames / SR, benchmark::Counter::kIsRate);
    if (g->loop.t[0].st != TrackSt::overdubbing || g->loop.t[0].dub != 1 || g->loop.t[4].g != 1 || g->input.in_under != 0 || g->idle)
        state.SkipWithError("the engine left the busy state");
}
BENCHMARK(BM_Engine)
    ->ArgNames({"block", "fx"})
    ->Args({128, 0})->Args({16, 0})->Args({128, 1})->Args({16, 1})
    ->MinTime(0.3)->Repetitions(5)->ComputeStatistics("min", least);

// 256 samples (one stereo 128-frame block) through tanh: libm's tanhf one at
// a time (what the drive did) against the vectorised one.
void BM_Tanh(benchmark::State &state) {
    std::vector<float> x(256), y(256);
    for (int i = 0; i < 256; i++) x[i] = 3.0f * std::sin(0.1f * (float)i);
    const bool ours = state.range(0) == 1;
    for (auto _ : state) {
        if (ours) {
            std::copy(x.begin(), x.end(), y.begin());
            fx_tanh(y.data(), 256);
        } else {
            for (int i = 0; i < 256; i++) y[i] = tanhf(x[i]);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Tanh)->ArgName("ours")->Arg(0)->Arg(1)->Repetitions(5)->ComputeStatistics("min", least);

// What every block pays before any track sounds, at 16- and 128-frame
// blocks: the render cycle with only the input monitored (lock, drain,
// input reader, five silent tracks, the chain with its stages off, output
// stage), and two of its parts alone: the engine lock taken and released,
// and one block pushed into the input ring and pulled out again.
void BM_Floor(benchmark::State &state) {
    const int n = (int)state.range(0);
    EngPtr e = make_eng(SR, n);
    Eng *g = e.get();
    float lp[LP2_COUNT];
    std::copy(g->loop.lp, g->loop.lp + LP2_COUNT, lp);
    lp[LP2_MON] = 1;
    eng_loop_params(g, lp);
    std::vector<float> in(2 * (size_t)n, 0.01f), out(2 * (size_t)n);
    for (int b = 0; b < 100; b++) {
        eng_in_push(g, in.data(), n);
        eng_render(g, out.data());
    }
    for (auto _ : state) {
        eng_in_push(g, in.data(), n);
        eng_render(g, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frame"] = benchmark::Counter((double)state.iterations() * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (g->idle || g->input.in_under != 0) state.SkipWithError("the engine fell idle or ran out of input");
}
BENCHMARK(BM_Floor)->ArgName("block")->Arg(128)->Arg(16)->MinTime(0.3)->Repetitions(5)->ComputeStatistics("min", least);

void BM_LockPair(benchmark::State &state) {
    EngPtr e = make_eng(SR, 16);
    for (auto _ : state) {
        elock_lock(&e->lock);
        benchmark::ClobberMemory();
        elock_unlock(&e->lock);
    }
}
BENCHMARK(BM_LockPair)->Repetitions(5)->ComputeStatistics("min", least);

void BM_RingBlock(benchmark::State &state) {
    const int n = (int)state.range(0);
    EngPtr e = make_eng(SR, n);
    Input *ip = &e->input;
    std::vector<float> in(2 * (size_t)n, 0.01f);
    for (int b = 0; b < 100; b++) {
        eng_in_push(e.get(), in.data(), n);
        pull_input(ip, n);
    }
    for (auto _ : state) {
        eng_in_push(e.get(), in.data(), n);
        pull_input(ip, n);
        benchmark::DoNotOptimize(ip->inL);
    }
    if (ip->in_under != 0) state.SkipWithError("the reader ran out of input");
}
BENCHMARK(BM_RingBlock)->ArgName("block")->Arg(128)->Arg(16)->Repetitions(5)->ComputeStatistics("min", least);

}  // namespace
