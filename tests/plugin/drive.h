// Drives a plugin instance through the lilv test host in calls of changing
// lengths, with input by frame, MIDI and trigger presses at given frames,
// and keeps everything it put out.
#pragma once
#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "lvhost.h"

struct Drive {
    LvInst *li;
    std::vector<int> sizes;  // call lengths, used in turn
    size_t k = 0;
    long long t = 0;         // frames run so far
    std::vector<float> L, R;
    std::function<float(long long)> in = [](long long) { return 0.0f; };  // left; right is its negative
    struct Ev {
        long long at;
        std::array<uint8_t, 3> m;
    };
    std::vector<Ev> midi;
    std::vector<float> bl, br, ol, orr;

    Drive(LvInst *l, std::vector<int> s) : li(l), sizes(std::move(s)) {}

    void note(long long at, int n) { midi.push_back({at, {0x90, (uint8_t)n, 100}}); }

    // Runs calls until at least `end` frames have run.
    void until(long long end) {
        while (t < end) {
            const int n = sizes[k++ % sizes.size()];
            bl.resize((size_t)n);
            br.resize((size_t)n);
            ol.assign((size_t)n, 0.0f);
            orr.assign((size_t)n, 0.0f);
            for (int i = 0; i < n; i++) {
                bl[(size_t)i] = in(t + i);
                br[(size_t)i] = -bl[(size_t)i];
            }
            for (const Ev &e : midi)
                if (e.at >= t && e.at < t + n) lv_midi(li, (uint32_t)(e.at - t), e.m[0], e.m[1], e.m[2]);
            lv_run(li, bl.data(), br.data(), ol.data(), orr.data(), n);
            L.insert(L.end(), ol.begin(), ol.end());
            R.insert(R.end(), orr.begin(), orr.end());
            t += n;
        }
    }
    void more(long long frames) { until(t + frames); }
    // Presses a trigger port for one call and lets it go in the next.
    void press(const char *sym) {
        lv_ctl(li, sym) = 1;
        more(1);
        lv_ctl(li, sym) = 0;
    }
};
