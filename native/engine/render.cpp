// The block render cycle and the output stage.
#include <climits>
#include <cmath>
#include <cstring>

#include "eng.h"
#include "../base/denorm.h"
#include "../base/num.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define OUT_SSE 1
#endif

namespace {

// Keep-alive level: one 16-bit step, so a device never receives digital silence.
constexpr float KEEP_ALIVE = 1.01f / 32767.0f;

// A loop command that must wait for a load in progress: one for the track
// being loaded, or one that acts on every track.
bool held(const Eng *g, const EEv &ev) {
    int track;
    return loop_loading(&g->loop, &track) && ev.kind == EV_LOOP &&
           (ev.b == track || ev.a == LC_ALL_TRACKS || ev.a == LC_CLEARALL);
}

// Handles every queued event, posted meanwhile or before; most blocks find
// nothing queued. While a load copies a track's audio, the queue stops at
// the first command held for it, so everything after it still runs in
// posting order once the load is done.
void drain(Eng *g) {
    if (!q_waiting(&g->queue)) return;
    EEv ev;
    while (q_take(&g->queue, &ev, [g](const EEv &e) { return held(g, e); })) handle(g, ev);
}

// One sample through the output volume and the clip; returns the peak so far.
inline float out_one(float *x, float ov, float pk) {
    float v = *x * ov;
    float y = std::isfinite(v) ? soft_clip(v) : 0.0f;  // never pass on NaN or inf
    *x = y;
    float a = std::fabs(y);
    return a > pk ? a : pk;  // y is finite here; a plain compare stays inline
}

float tail_seconds(const Eng *g) {
    float tail = g->fxp[P_DMIX] > 0.0005f ? g->fxp[P_DTIME] * 1.5f : 0.0f;
    if (g->fxp[P_VMIX] > 0.0005f) tail += 3.0f;
    // fmax also turns a NaN tail into the half-second floor.
    return std::fmax(tail, 0.5f);
}

}  // namespace

LoopIO loop_io(Eng *g) {
    Input &in = g->input;
    const bool live = in.cap_open.load(std::memory_order_relaxed) != 0 || in.in_started != 0;
    return LoopIO{g->L, g->R, in.inL, in.inR, in.mic_on.load(std::memory_order_relaxed) != 0, live, &in};
}

void out_stage(Eng *g, int n) {
    float ov;
    const float *ovk = loop_outvol(&g->loop, n, &ov);
    float *ch[2] = {g->L, g->R};
    for (int c = 0; c < 2; c++) {
        float *x = ch[c];
        float pk = 0;
        int i = 0;
        if (ovk) {
            for (; i < n; i++) pk = out_one(x + i, ovk[i], pk);
        }
#if OUT_SSE
        // Four samples that all stay under the knee (NaN and inf do not) are
        // only scaled; the clip is the identity there.
        const __m128 vo = _mm_set1_ps(ov), knee = _mm_set1_ps(0.8f), sgn = _mm_set1_ps(-0.0f);
        __m128 vpk = _mm_setzero_ps();
        for (; i + 4 <= n; i += 4) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(x + i), vo);
            const __m128 a = _mm_andnot_ps(sgn, v);
            if (_mm_movemask_ps(_mm_cmpnle_ps(a, knee)) == 0) {
                _mm_storeu_ps(x + i, v);
                vpk = _mm_max_ps(vpk, a);
            } else {
                for (int j = i; j < i + 4; j++) pk = out_one(x + j, ov, pk);
            }
        }
        alignas(16) float t[4];
        _mm_store_ps(t, vpk);
        for (float v : t) pk = v > pk ? v : pk;
#endif
        for (; i < n; i++) pk = out_one(x + i, ov, pk);
        g->peak[c] = std::fmax(g->peak[c] * 0.9f, pk);
    }
}

int render(Eng *g) {
    denorm_guard dz;
    const int n = g->block;
    drain(g);
    if (g->input.mic_direct.load(std::memory_order_acquire)) {
        g->input.mic_direct.store(0, std::memory_order_relaxed);
    } else {
        pull_input(&g->input, n);
    }
    memset(g->L, 0, sizeof(float) * (size_t)n);
    memset(g->R, 0, sizeof(float) * (size_t)n);
    int on = loop_process(&g->loop, loop_io(g), n);
    if (g->loop.lp[LP2_MET] > 0.5f) on = 1;
    const FX *f = g->fx;
    if ((f->d_run && f->gin_d < 1.0f) || (f->v_run && f->gin_v < 1.0f)) on = 1;
    g->loop.G += n;
    if (on) {
        g->quiet_blocks = 0;
    } else {
        if (g->quiet_blocks < INT_MAX) g->quiet_blocks++;  // saturate, never wrap
        if ((float)n * (float)g->quiet_blocks / (float)g->sr > tail_seconds(g)) {
            if (!g->idle) {
                fx_clear(g->fx);
                g->idle = 1;
            }
            loop_outvol_skip(&g->loop, n);
            g->peak[0] = g->peak[1] = 0;
            return 0;
        }
    }
    g->idle = 0;
    fx_run(g->fx, g->L, g->R, n, g->fxp);  // flush-to-zero is on already
    click(&g->loop, g->L, g->R, n);
    out_stage(g, n);
    return 1;
}

extern "C" {

TARVO_API void eng_render(Eng *g, float *out) {
    elock_guard k(&g->lock);
    int on = render(g);
    const int n = g->block;
    if (on) {
        for (int i = 0; i < n; i++) {
            out[2 * i] = g->L[i];
            out[2 * i + 1] = g->R[i];
        }
    } else {
        for (int i = 0; i < n; i++) out[2 * i] = out[2 * i + 1] = (i & 1) ? -KEEP_ALIVE : KEEP_ALIVE;
    }
}

}  // extern "C"
