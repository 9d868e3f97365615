// Commands that touch a whole track run inside one block. Their cost on a
// one-minute track, against a plain copy of the same memory as reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "looper/loop_int.h"
#include "looper/looper.h"
#include "util.h"

namespace {

// Reference: copying one full track buffer.
void BM_CopyTrack(benchmark::State &s) {
    EngPtr e = make_eng();
    Eng *g = e.get();
    const size_t bytes = sizeof(float) * 2 * (size_t)g->loop.maxf;
    memset(g->loop.t[0].ly, 1, bytes);
    for (auto _ : s) {
        memcpy(g->loop.t[0].d, g->loop.t[0].ly, bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyTrack)->Unit(benchmark::kMillisecond);

// Undo and redo of an overdub over a one-minute loop: two passes.
void BM_UndoRedoOverdub(benchmark::State &s) {
    EngPtr e = make_eng();
    Eng *g = e.get();
    Track &tr = g->loop.t[0];
    std::vector<float> a(2 * (size_t)g->loop.maxf, 0.25f);
    eng_loop_load(g, 0, a.data(), g->loop.maxf, 0);
    memset(tr.ly, 0, sizeof(float) * a.size());
    tr.st = TrackSt::playing;
    tr.undo = UndoSt::can_undo;
    tr.ukind = UndoOf::overdub;
    for (auto _ : s) {
        loop_cmd(&g->loop, LC_UNDO, 0);
        loop_cmd(&g->loop, LC_UNDO, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UndoRedoOverdub)->Unit(benchmark::kMillisecond);

// Opening an overdub clears the undo layer over the loop.
void BM_StartDub(benchmark::State &s) {
    EngPtr e = make_eng();
    Eng *g = e.get();
    std::vector<float> a(2 * (size_t)g->loop.maxf, 0.25f);
    eng_loop_load(g, 0, a.data(), g->loop.maxf, 0);
    for (auto _ : s) {
        g->loop.t[0].dub = 0;
        start_dub(&g->loop, &g->loop.t[0], 0, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StartDub)->Unit(benchmark::kMillisecond);

// Finishing a take of half a minute with the longest overhang (just under
// half a loop) and pre-roll (half a loop).
void BM_FinalizeTake(benchmark::State &s) {
    EngPtr e = make_eng();
    Eng *g = e.get();
    Track &tr = g->loop.t[0];
    const long long len = g->loop.maxf / 3;
    for (auto _ : s) {
        tr.fresh = 1;
        tr.master = 0;
        tr.unit = len;
        tr.len = len;
        tr.rs = 0;
        tr.base = len / 2;
        tr.re = tr.base + len + len / 2 - 1;
        finalize_fresh(&g->loop, &tr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FinalizeTake)->Unit(benchmark::kMillisecond);

}  // namespace
