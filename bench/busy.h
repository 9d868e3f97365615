// The looper at its busiest, shared by the engine benchmarks: five tracks
// playing loops of one to three 2-second bars, track 0 overdubbing the live
// input, the metronome clicking, the input monitored.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/eng.h"

// The machine is shared: the least disturbed repetition is the figure.
inline double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

inline void busy_looper(Eng *g) {
    const int sr = g->sr;
    float lp[LP2_COUNT];
    std::copy(g->loop.lp, g->loop.lp + LP2_COUNT, lp);
    lp[LP2_MET] = 1;
    lp[LP2_BPM] = 120;
    lp[LP2_CLICK] = 0.5f;
    lp[LP2_MON] = 1;
    eng_loop_params(g, lp);
    // Loaded stopped, then all started together; track 0 then overdubs for
    // as long as the run lasts.
    const long long L0 = 2LL * sr;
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
