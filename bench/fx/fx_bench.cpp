// Effects chain costs at 48 kHz in 128-frame blocks: each stage and the whole
// chain as real-time factors, our reverb against the Freeverb LADSPA plugin
// on the same input, and the cost of a tail decaying towards zero.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/denorm.h"
#include "fx/fx_int.h"
#include "util.h"

#if __has_include(<ladspa.h>)
#include <dlfcn.h>
#include <ladspa.h>
#define HAVE_LADSPA 1
#endif

namespace {

constexpr int SR = 48000;
constexpr int BLK = 128;
constexpr int NBLK = 375;  // one second of input, reused in a loop

struct Input {
    std::vector<float> L, R;
    Input() : L((size_t)BLK * NBLK), R((size_t)BLK * NBLK) {
        uint32_t s = 12345;
        for (size_t i = 0; i < L.size(); i++) {
            s = s * 1664525u + 1013904223u;
            L[i] = 0.3f * ((float)(s >> 8) / 8388608.0f - 1.0f);
            s = s * 1664525u + 1013904223u;
            R[i] = 0.3f * ((float)(s >> 8) / 8388608.0f - 1.0f);
        }
    }
};
const Input &input() {
    static Input in;
    return in;
}

void defaults(float *p) { std::copy(FX_DEFAULTS, FX_DEFAULTS + P_COUNT, p); }

void stage_on(float *p, int which) {
    // 0 drive, 1 filter, 2 delay, 3 reverb, 4 master only, 5 all stages
    bool all = which == 5;
    if (all || which == 0) {
        p[P_DRVON] = 1;
        p[P_DRIVE] = 0.5f;
        p[P_BITS] = 10;
        p[P_DS] = 2;
    }
    if (all || which == 1) {
        p[P_FLTON] = 1;
        p[P_FTYPE] = 1;
        p[P_CUTOFF] = 2000;
        p[P_RESO] = 0.4f;
    }
    if (all || which == 2) {
        p[P_DLYON] = 1;
        p[P_DTIME] = 0.3137f;
        p[P_DFB] = 0.5f;
        p[P_DTONE] = 0.5f;
        p[P_DPING] = 1;
        p[P_DMIX] = 0.3f;
    }
    if (all || which == 3) {
        p[P_REVON] = 1;
        p[P_VSIZE] = 0.5f;
        p[P_VDAMP] = 0.5f;
        p[P_VMIX] = 0.3f;
    }
}

struct Chain {
    FX *f = fx_create(SR);
    ~Chain() { fx_destroy(f); }
};

// Real-time factor: seconds of stereo audio per second of CPU.
void report(benchmark::State &st, long blocks) {
    st.counters["rtf"] = benchmark::Counter((double)blocks * BLK / SR, benchmark::Counter::kIsRate);
    st.counters["blocks"] = (double)blocks;
}

void BM_Stage(benchmark::State &st) {
    Chain c;
    float p[P_COUNT];
    defaults(p);
    stage_on(p, (int)st.range(0));
    const Input &in = input();
    std::vector<float> L(BLK), R(BLK);
    long k = 0, blocks = 0;
    auto step = [&] {
        memcpy(L.data(), &in.L[(size_t)k * BLK], sizeof(float) * BLK);
        memcpy(R.data(), &in.R[(size_t)k * BLK], sizeof(float) * BLK);
        fx_process(c.f, L.data(), R.data(), BLK, p);
        k = (k + 1) % NBLK;
    };
    for (int i = 0; i < NBLK; i++) step();  // ramps settled, tails filled
    for (auto _ : st) {
        step();
        benchmark::DoNotOptimize(L.data());
        blocks++;
    }
    report(st, blocks);
}
BENCHMARK(BM_Stage)->ArgName("stage")->DenseRange(0, 5);

// The reverb stage alone, as a host would run a reverb send.
void BM_ReverbOurs(benchmark::State &st) {
    denorm_guard dz;
    Chain c;
    float p[P_COUNT];
    defaults(p);
    stage_on(p, 3);
    const Input &in = input();
    std::vector<float> L(BLK), R(BLK);
    long k = 0, blocks = 0;
    auto step = [&] {
        memcpy(L.data(), &in.L[(size_t)k * BLK], sizeof(float) * BLK);
        memcpy(R.data(), &in.R[(size_t)k * BLK], sizeof(float) * BLK);
        reverb_stage(c.f, L.data(), R.data(), BLK, p);
        k = (k + 1) % NBLK;
    };
    for (int i = 0; i < NBLK; i++) step();
    for (auto _ : st) {
        step();
        benchmark::DoNotOptimize(L.data());
        blocks++;
    }
    report(st, blocks);
}
BENCHMARK(BM_ReverbOurs);

// Both channels' networks only: the fast path against the plain recursion.
void BM_ReverbNet(benchmark::State &st) {
    denorm_guard dz;
    Chain c;
    const bool fast = st.range(0) == 1;
    const Input &in = input();
    std::vector<float> x(BLK), o(BLK);
    long k = 0, blocks = 0;
    for (auto _ : st) {
        for (int i = 0; i < BLK; i++) x[i] = (in.L[(size_t)k * BLK + i] + in.R[(size_t)k * BLK + i]) * 0.015f;
        for (int ch = 0; ch < 2; ch++) {
            if (fast)
                rev_chan(c.f->comb[ch], c.f->ap[ch], x.data(), o.data(), BLK, 0.84f, 0.2f, 0.8f);
            else
                rev_chan_scalar(c.f->comb[ch], c.f->ap[ch], x.data(), o.data(), BLK, 0.84f, 0.2f, 0.8f);
            benchmark::DoNotOptimize(o.data());
        }
        k = (k + 1) % NBLK;
        blocks++;
    }
    report(st, blocks);
}
BENCHMARK(BM_ReverbNet)->ArgName("fast")->Arg(0)->Arg(1);

#if HAVE_LADSPA
// The Freeverb plugin that Debian ships in cmt, run on the same input with
// matching settings: dry passed through, wet added, full stereo width.
void BM_ReverbFreeverb(benchmark::State &st) {
    void *h = dlopen("/usr/lib/ladspa/cmt.so", RTLD_NOW);
    if (!h) {
        st.SkipWithError("cmt.so not found (package cmt)");
        return;
    }
    auto fn = (LADSPA_Descriptor_Function)dlsym(h, "ladspa_descriptor");
    const LADSPA_Descriptor *d = nullptr;
    for (unsigned long i = 0; fn && (d = fn(i)); i++)
        if (strcmp(d->Label, "freeverb3") == 0) break;
    if (!d) {
        st.SkipWithError("freeverb3 not in cmt.so");
        dlclose(h);
        return;
    }
    denorm_guard dz;
    LADSPA_Handle inst = d->instantiate(d, SR);
    std::vector<float> L(BLK), R(BLK), oL(BLK), oR(BLK);
    LADSPA_Data freeze = 0, room = 0.5f, damp = 0.5f, wet = 0.3f, dry = 1, width = 1;
    LADSPA_Data *ports[10] = {L.data(), R.data(), oL.data(), oR.data(), &freeze, &room, &damp, &wet, &dry, &width};
    for (unsigned long i = 0; i < d->PortCount && i < 10; i++) d->connect_port(inst, i, ports[i]);
    if (d->activate) d->activate(inst);
    const Input &in = input();
    long k = 0, blocks = 0;
    auto step = [&] {
        memcpy(L.data(), &in.L[(size_t)k * BLK], sizeof(float) * BLK);
        memcpy(R.data(), &in.R[(size_t)k * BLK], sizeof(float) * BLK);
        d->run(inst, BLK);
        k = (k + 1) % NBLK;
    };
    for (int i = 0; i < NBLK; i++) step();
    for (auto _ : st) {
        step();
        benchmark::DoNotOptimize(oL.data());
        blocks++;
    }
    report(st, blocks);
    if (d->deactivate) d->deactivate(inst);
    d->cleanup(inst);
    dlclose(h);
}
BENCHMARK(BM_ReverbFreeverb);
#endif

// A tail through filter, delay and reverb, all left on, with the engine kept
// awake by the metronome. Argument: seconds of silence after the impulse
// before measuring. At 0 the impulse is renewed every second, so the tail
// stays loud; at 180 it has sunk to where floats turn subnormal.
void tail_params(float *p) {
    defaults(p);
    stage_on(p, 1);
    stage_on(p, 2);
    stage_on(p, 3);
    p[P_DTIME] = 0.1f;
}

void BM_EngineTail(benchmark::State &st) {
    EngPtr g = make_eng(SR, BLK);
    float p[P_COUNT];
    tail_params(p);
    eng_set_fx(g.get(), p);
    g->loop.lp[LP2_MET] = 1;
    std::vector<float> out(2 * BLK);
    float l = 0.8f, r = 0.8f;
    eng_render(g.get(), out.data());
    fx_process(g->fx, &l, &r, 1, g->fxp);  // the impulse, where loop playback would be
    const long wait = st.range(0) * SR / BLK;
    for (long b = 0; b < wait; b++) eng_render(g.get(), out.data());
    long blocks = 0;
    for (auto _ : st) {
        if (wait == 0 && blocks % NBLK == 0) {
            l = r = 0.8f;
            fx_process(g->fx, &l, &r, 1, g->fxp);
        }
        eng_render(g.get(), out.data());
        benchmark::DoNotOptimize(out.data());
        blocks++;
    }
    st.counters["idle"] = (double)g->idle;
    report(st, blocks);
}
BENCHMARK(BM_EngineTail)->ArgName("s")->Arg(0)->Arg(180)->Unit(benchmark::kMicrosecond);

// The same stages without flush-to-zero, chunk by chunk straight into the
// stages: what the guard saves. At 0 the input is noise throughout (signal),
// at 180 the impulse's tail has decayed for three minutes.
void BM_TailNoFtz(benchmark::State &st) {
    const unsigned mode = _mm_getcsr();
    _mm_setcsr(mode & ~0x8040u);
    Chain c;
    float p[P_COUNT];
    tail_params(p);
    const Input &in = input();
    std::vector<float> L(BLK), R(BLK);
    long k = 0;
    auto block = [&](bool loud, float imp) {
        if (loud) {
            memcpy(L.data(), &in.L[(size_t)k * BLK], sizeof(float) * BLK);
            memcpy(R.data(), &in.R[(size_t)k * BLK], sizeof(float) * BLK);
            k = (k + 1) % NBLK;
        } else {
            std::fill(L.begin(), L.end(), 0.0f);
            std::fill(R.begin(), R.end(), 0.0f);
        }
        L[0] += imp;
        R[0] += imp;
        fx_chunk(c.f, L.data(), R.data(), BLK, p);
    };
    const long wait = st.range(0) * SR / BLK;
    const bool loud = wait == 0;
    for (int i = 0; i < 40; i++) block(loud, 0);
    block(loud, 0.8f);
    for (long b = 0; b < wait; b++) block(false, 0);
    long blocks = 0;
    for (auto _ : st) {
        block(loud, 0);
        benchmark::DoNotOptimize(L.data());
        blocks++;
    }
    _mm_setcsr(mode);
    report(st, blocks);
    // How much of the state sits in subnormal numbers by then.
    long sub = 0;
    auto count = [&sub](const float *x, int n) {
        for (int i = 0; i < n; i++) sub += x[i] != 0 && std::fabs(x[i]) < FLT_MIN;
    };
    for (int ch = 0; ch < 2; ch++) {
        count(c.f->dbuf[ch], DLY_LEN);
        for (const Comb &k : c.f->comb[ch]) count(k.buf, k.len);
        for (const Allpass &a : c.f->ap[ch]) count(a.buf, a.len);
    }
    st.counters["subnormals"] = (double)sub;
}
BENCHMARK(BM_TailNoFtz)->ArgName("s")->Arg(0)->Arg(180)->Unit(benchmark::kMicrosecond);

}  // namespace
