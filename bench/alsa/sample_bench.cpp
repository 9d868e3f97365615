// Cost of the device threads' per-sample work, next to plain loops that do
// the least the same job needs: the playback block's float-to-16-bit
// conversion against a bare cast, and decoding a capture period of each
// format against a bare 16-bit load.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "alsa/alsa.h"

namespace {

void BM_ToPcm(benchmark::State &st) {
    const int n = (int)st.range(0);
    std::vector<float> L(n), R(n);
    for (int i = 0; i < n; i++) L[i] = R[i] = 1.2f * std::sin(0.01f * (float)i);
    std::vector<short> pcm(2 * (size_t)n);
    for (auto _ : st) {
        to_pcm(L.data(), R.data(), pcm.data(), n, 1);
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed((int64_t)st.iterations() * n);
}
BENCHMARK(BM_ToPcm)->Arg(256);

// Floor: the cast alone, no clamp and no NaN guard.
void BM_CastReference(benchmark::State &st) {
    const int n = (int)st.range(0);
    std::vector<float> L(n), R(n);
    for (int i = 0; i < n; i++) L[i] = R[i] = 0.9f * std::sin(0.01f * (float)i);
    std::vector<short> pcm(2 * (size_t)n);
    for (auto _ : st) {
        for (int i = 0; i < n; i++) {
            pcm[2 * i] = (short)(L[i] * 32767.0f);
            pcm[2 * i + 1] = (short)(R[i] * 32767.0f);
        }
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed((int64_t)st.iterations() * n);
}
BENCHMARK(BM_CastReference)->Arg(256);

// One period of 1024 stereo frames, decoded sample by sample.
void BM_Decode(benchmark::State &st) {
    const int fmt = (int)st.range(0), frames = 1024;
    const int bps = fmt_bytes(fmt);
    std::vector<unsigned char> raw(2 * (size_t)frames * bps);
    for (size_t i = 0; i < raw.size(); i++) raw[i] = (unsigned char)(i * 37);
    std::vector<float> out(2 * (size_t)frames);
    int nz = 0;
    for (auto _ : st) {
        for (long i = 0; i < 2L * frames; i++) out[i] = pcm_sample(raw.data(), i, fmt, bps, &nz);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed((int64_t)st.iterations() * frames);
    st.SetLabel(fmt_name(fmt));
}
BENCHMARK(BM_Decode)->Arg(FMT_S16_LE)->Arg(FMT_S24_LE)->Arg(FMT_S32_LE)->Arg(FMT_S24_3LE);

// Floor: 16-bit samples loaded and scaled, nothing else.
void BM_DecodeReference(benchmark::State &st) {
    const int frames = 1024;
    std::vector<short> raw(2 * (size_t)frames);
    for (size_t i = 0; i < raw.size(); i++) raw[i] = (short)(i * 37);
    std::vector<float> out(2 * (size_t)frames);
    for (auto _ : st) {
        for (size_t i = 0; i < raw.size(); i++) out[i] = (float)raw[i] * (1.0f / 32768.0f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed((int64_t)st.iterations() * frames);
}
BENCHMARK(BM_DecodeReference);

}  // namespace
