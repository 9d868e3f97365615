// One minute of JACK cycles of 64 frames at 48 kHz through the live host's
// cycle (MIDI in through the map to the control layer's inbox, commands
// applied, input pushed, engine block rendered, state feed published, lights
// out), as the
// process callback runs them, timed one by one in thread CPU time. Every
// effect is on, the metronome clicks, the input is monitored, five 4-second
// loops play and a pedal moves the volume; the player overdubs, closes,
// undoes and redoes every two seconds. Reported: the worst cycle, the worst
// cycle without a loop command and with one, the 99.9th percentile and the
// mean, in microseconds and as a share of the 1333 us period.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "control/control.h"
#include "engine/engine.h"
#include "run/jcycle.h"
#include "surfaces/midi.h"
#include "surfaces/midimap.h"

namespace {

constexpr int SR = 48000, N = 64;

double cpu_us() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec * 1e-3;
}

bool drop(void *, int, const uint8_t *, int) { return true; }

struct Rig {
    Map map;
    Control ctl;
    MidiSurf midi;
    JCycle jc;
    std::vector<float> il, ir, ol, orr;
    uint32_t seed = 1;
    long long f = 0;

    float noise() {
        seed = seed * 1664525u + 1013904223u;
        return ((int32_t)seed >> 8) * (0.2f / 8388608.0f);
    }
    // One cycle with at most one MIDI message; returns its CPU time.
    double cycle(int b0 = 0, int b1 = 0, int b2 = 0) {
        for (int i = 0; i < N; i++) il[i] = noise(), ir[i] = noise();
        uint8_t m[3] = {(uint8_t)b0, (uint8_t)b1, (uint8_t)b2};
        MidiEv ev = {17, m, 3};
        double t = cpu_us();
        jc_run(&jc, il.data(), ir.data(), ol.data(), orr.data(), N, &ev, b0 ? 1 : 0, (double)f);
        t = cpu_us() - t;
        f += N;
        return t;
    }
    void seconds(double s) {
        for (long long k = 0; k < (long long)(s * SR / N); k++) cycle();
    }
};

void BM_JackCycleMinute(benchmark::State &state) {
    Rig r;
    std::string err;
    map_parse(map_default_text(), "default", &r.map, &err);
    Eng *g = host_engine(SR, N);
    control_init(&r.ctl, g, SR, nullptr, nullptr);
    midi_init(&r.midi, &r.ctl, &r.map);
    double ls[80];
    eng_loop_status(g, ls, 80);
    const int ring = std::max((int)ls[10], N);
    std::vector<float> prime(2 * ring, 0.0f);
    eng_in_push(g, prime.data(), ring);
    jc_init(&r.jc, g, &r.ctl, N, 1024);
    r.jc.surf.ctx = &r.midi;
    r.jc.surf.in = [](void *ctx, const uint8_t *m, int len, double at) { midi_in((MidiSurf *)ctx, m, len, at); };
    r.jc.surf.out = [](void *ctx, const FeedState &s, int time) { midi_lights((MidiSurf *)ctx, s, drop, nullptr, time); };
    r.il.resize(N);
    r.ir.resize(N);
    r.ol.resize(N);
    r.orr.resize(N);
    for (int p : {P_DRVON, P_FLTON, P_DLYON, P_REVON}) control_host_set(&r.ctl, {PV_FX, p}, 1);
    control_host_set(&r.ctl, {PV_FX, P_DRIVE}, 0.3f);
    control_host_set(&r.ctl, {PV_FX, P_DMIX}, 0.3f);
    control_host_set(&r.ctl, {PV_FX, P_DTIME}, 0.375f);
    control_host_set(&r.ctl, {PV_FX, P_DFB}, 0.5f);
    control_host_set(&r.ctl, {PV_FX, P_VMIX}, 0.3f);
    control_host_set(&r.ctl, {PV_FX, P_VSIZE}, 0.8f);
    control_host_set(&r.ctl, {PV_LOOP, LP2_MET}, 1);
    // Five loops of 4 s: one take, then one 4 s take on each other track.
    for (int t = 0; t < 5; t++) {
        r.cycle(0x90, 60 + t, 127);
        r.seconds(4);
        r.cycle(0x90, 60 + t, 127);
        r.seconds(0.1);
    }
    for (auto _ : state) {
        std::vector<double> all, plain, cmd;
        const long long cycles = 60LL * SR / N;
        const long long every = 2LL * SR / N;
        int step = 0;
        for (long long k = 0; k < cycles; k++) {
            double t;
            if (k % every == 0) {
                // Overdub on, overdub off, undo, redo, on the five tracks in turn.
                const int note = (step % 4 < 2) ? 60 + (step / 4) % 5 : 66;
                t = r.cycle(0x90, note, 127);
                cmd.push_back(t);
                step++;
            } else {
                t = k % 8 == 0 ? r.cycle(0xB0, 7, 90 + (int)(k / 8 % 30)) : r.cycle();
                plain.push_back(t);
            }
            all.push_back(t);
        }
        std::sort(all.begin(), all.end());
        const double period = 1e6 * N / SR;
        double mean = 0;
        for (double v : all) mean += v;
        mean /= (double)all.size();
        const double worst = all.back(), quiet = *std::max_element(plain.begin(), plain.end());
        const double p999 = all[(size_t)(0.999 * (double)(all.size() - 1))];
        state.counters["worst_us"] = worst;
        state.counters["worst_pct"] = 100 * worst / period;
        state.counters["worst_no_cmd_us"] = quiet;
        state.counters["worst_no_cmd_pct"] = 100 * quiet / period;
        state.counters["worst_cmd_us"] = *std::max_element(cmd.begin(), cmd.end());
        state.counters["p999_us"] = p999;
        state.counters["mean_us"] = mean;
        state.counters["mean_pct"] = 100 * mean / period;
    }
}
BENCHMARK(BM_JackCycleMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
