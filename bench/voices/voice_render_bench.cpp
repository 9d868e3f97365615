// Cost of one looping, interpolated sample voice at 48 kHz, as seconds of
// audio rendered per CPU second ("rt"), next to a plain copy of the same
// frames into both buffers as a floor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tarvo.h"

namespace {

constexpr int SR = 48000;
constexpr int BLOCK = 128;

std::vector<float> sample() {
    std::vector<float> d(SR);  // one second
    for (int i = 0; i < SR; i++) d[i] = std::sin(0.031f * (float)i) * 0.5f;
    return d;
}

void rt_counter(benchmark::State &st) {
    st.counters["rt"] = benchmark::Counter((double)st.iterations() * BLOCK / SR, benchmark::Counter::kIsRate);
}

void BM_VoiceRenderLoop(benchmark::State &st) {
    const std::vector<float> d = sample();
    std::vector<float> L(BLOCK), R(BLOCK);
    const double inc = st.range(0) / 1000.0;  // playback speed
    double pos = 0;
    for (auto _ : st) {
        voice_render(d.data(), 100, SR - 100, &pos, inc, 1, 0, 0.8f, 0.9f, 0.7f, 0.6f, 0.8f, L.data(),
                     R.data(), BLOCK);
        benchmark::DoNotOptimize(L.data());
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    rt_counter(st);
}
// 1.0 and a semitone up (2^(1/12)).
BENCHMARK(BM_VoiceRenderLoop)->Arg(1000)->Arg(1059);

void BM_CopySameFrames(benchmark::State &st) {
    const std::vector<float> d = sample();
    std::vector<float> L(BLOCK), R(BLOCK);
    int pos = 0;
    for (auto _ : st) {
        std::memcpy(L.data(), d.data() + pos, sizeof(float) * BLOCK);
        std::memcpy(R.data(), d.data() + pos, sizeof(float) * BLOCK);
        pos = pos + BLOCK < SR - BLOCK ? pos + BLOCK : 0;
        benchmark::DoNotOptimize(L.data());
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    rt_counter(st);
}
BENCHMARK(BM_CopySameFrames);

}  // namespace
