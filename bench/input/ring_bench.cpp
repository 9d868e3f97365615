// Cost of the input side per block at 48 kHz, as seconds of audio moved per
// CPU second ("rt"): one push and one interpolating pull of a block through
// the input ring, and one push and read through the tap, each next to a plain
// copy of the same frames as a floor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "input/input.h"
#include "util.h"

namespace {

constexpr int SR = 48000;

void rt_counter(benchmark::State &st, int block) {
    st.counters["rt"] = benchmark::Counter((double)st.iterations() * block / SR, benchmark::Counter::kIsRate);
}

std::vector<float> stereo(int frames) {
    std::vector<float> st(2 * (size_t)frames);
    for (int i = 0; i < frames; i++) st[2 * i] = st[2 * i + 1] = std::sin(0.01f * (float)i);
    return st;
}

// Producer a little fast, so the reader runs with a fractional step as it
// does against a real device clock.
void BM_RingPushPull(benchmark::State &st) {
    const int block = (int)st.range(0);
    EngPtr g = make_eng(SR, block);
    const std::vector<float> src = stereo(4 * block);
    eng_in_push(g.get(), src.data(), 2 * block);
    eng_in_push(g.get(), src.data(), 2 * block);
    double acc = 0;
    for (auto _ : st) {
        acc += 1.003 * block;
        const int n = (int)acc;
        acc -= n;
        eng_in_push(g.get(), src.data(), n);
        pull_input(&g->input, block);
        benchmark::DoNotOptimize(g->input.inL);
        benchmark::ClobberMemory();
    }
    if (g->input.in_under || g->input.in_drop) st.SkipWithError("reader left its steady state");
    rt_counter(st, block);
}
BENCHMARK(BM_RingPushPull)->Arg(128)->Arg(16);

// Floor: copy the block into a ring-sized buffer and split it out again.
void BM_CopyStereoBlock(benchmark::State &st) {
    const int block = (int)st.range(0);
    const std::vector<float> src = stereo(4 * block);
    std::vector<float> ring(65536), L(block), R(block);
    unsigned pos = 0;
    for (auto _ : st) {
        for (int k = 0; k < block; k++) {
            ring[(2 * (pos + k)) & 65535] = src[2 * k];
            ring[(2 * (pos + k) + 1) & 65535] = src[2 * k + 1];
        }
        for (int k = 0; k < block; k++) {
            L[k] = ring[(2 * (pos + k)) & 65535];
            R[k] = ring[(2 * (pos + k) + 1) & 65535];
        }
        pos += block;
        benchmark::DoNotOptimize(L.data());
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    rt_counter(st, block);
}
BENCHMARK(BM_CopyStereoBlock)->Arg(128)->Arg(16);

void BM_TapPushRead(benchmark::State &st) {
    const int block = (int)st.range(0);
    EngPtr g = make_eng(SR, 128);
    eng_tap(g.get(), 1);
    const std::vector<float> src = stereo(block);
    std::vector<float> out(block);
    for (auto _ : st) {
        tap_push(&g->input, src.data(), block);
        benchmark::DoNotOptimize(eng_tap_read(g.get(), out.data(), block));
        benchmark::ClobberMemory();
    }
    rt_counter(st, block);
}
BENCHMARK(BM_TapPushRead)->Arg(128)->Arg(16);

}  // namespace
