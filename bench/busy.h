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

// The live input the overdub records, pushed a block at a time. It flips
// its sign every loop length, so the overdub alternately adds and takes away
// a layer and the loop's level stays bounded however long the run.
struct BusyInput {
    Eng *g;
    int n;
    long long pushed = 0;
    std::vector<float> in, wave;
    BusyInput(Eng *eng, int block) : g(eng), n(block), in(2 * (size_t)block), wave(4000) {
        for (int k = 0; k < 4000; k++) wave[k] = 0.1f * std::sin(0.05f * (float)k);
        // Prime the input reader so each block reads real input.
        while (pushed < 1024) push();
    }
    void push() {
        const long long L0 = g->loop.L0;
        for (int k = 0; k < n; k++, pushed++) {
            float s = wave[pushed % 4000];
            if ((pushed / L0) & 1) s = -s;
            in[2 * k] = in[2 * k + 1] = s;
        }
        eng_in_push(g, in.data(), n);
    }
};
