// The chain's frame: creation, clearing, chunking and the shared crossfade.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../base/bigmem.h"
#include "../base/denorm.h"
#include "fx_int.h"

const float FX_DEFAULTS[P_COUNT] = TARVO_FX_DEFAULTS;

namespace {

// Reverb lengths in samples at 44100 Hz; the right channel adds 23 to each.
constexpr int COMB_44[NCOMB] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int AP_44[NAP] = {556, 441, 341, 277};
constexpr int SPREAD = 23;

// Scaled length; at least 1 so that a very low rate still has a buffer to
// wrap around.
int scaled(int entry, float k) {
    int len = sat_i((double)((float)entry * k));
    return len < 1 ? 1 : len;
}

float *zeros(int len) { return (float *)calloc((size_t)len, sizeof(float)); }

// Zeroes n entries of a ring buffer from pos on, wrapping at len (n <= len).
void zero_ring(float *buf, int len, int pos, int n) {
    const int first = n < len - pos ? n : len - pos;
    memset(buf + pos, 0, sizeof(float) * (size_t)first);
    memset(buf, 0, sizeof(float) * (size_t)(n - first));
}

}  // namespace

void fresh_ahead(float *buf, int len, int pos, int &stale, int n) {
    if (stale <= 0) return;
    const int m = n < stale ? n : stale;
    zero_ring(buf, len, pos, m);
    stale -= m;
}

void fx_settle(FX *f) {
    if (f->dfill < DLY_LEN) {
        // Stale: the positions the writer reaches next, up to those it wrote
        // since the clear.
        for (float *line : f->dbuf) zero_ring(line, DLY_LEN, f->dw, DLY_LEN - f->dfill);
        f->dfill = DLY_LEN;
    }
    for (int c = 0; c < 2; c++) {
        for (Comb &k : f->comb[c]) fresh_ahead(k.buf, k.len, k.pos, k.stale, k.len);
        for (Allpass &a : f->ap[c]) fresh_ahead(a.buf, a.len, a.pos, a.stale, a.len);
    }
}

void blend(float *L, float *R, const float *wL, const float *wR, int n, float g0, float g1) {
    for (int i = 0; i < n; i++) {
        float s = scurve(ramp_at(g0, g1, i, n));
        L[i] = L[i] + (wL[i] - L[i]) * s;
        R[i] = R[i] + (wR[i] - R[i]) * s;
    }
}

void fx_chunk(FX *f, float *L, float *R, int n, const float *p) {
    drive_stage(f, L, R, n, p);
    filter_stage(f, L, R, n, p);
    delay_stage(f, L, R, n, p);
    reverb_stage(f, L, R, n, p);
    master_stage(L, R, n, p);
}

void fx_run(FX *f, float *L, float *R, int n, const float *p) {
    float q[P_COUNT];
    for (int i = 0; i < P_COUNT; i++) q[i] = std::isfinite(p[i]) ? p[i] : FX_DEFAULTS[i];
    for (int o = 0; o < n; o += FX_CHUNK) {
        int m = n - o < FX_CHUNK ? n - o : FX_CHUNK;
        fx_chunk(f, L + o, R + o, m, q);
    }
}

extern "C" {

TARVO_API FX *fx_create(int sr) {
    if (sr <= 0) return nullptr;
    FX *f = (FX *)calloc(1, sizeof(FX));
    if (!f) return nullptr;
    f->sr = (float)sr;
    const float k = (float)sr / 44100.0f;
    bool ok = true;
    for (int c = 0; c < 2; c++) {
        // Straight from the system: zero pages that stay untouched until the
        // delay first writes them, whatever the allocator did before.
        f->dbuf[c] = (float *)big_zalloc(sizeof(float) * DLY_LEN);
        ok = ok && f->dbuf[c];
        for (int j = 0; j < NCOMB; j++) {
            Comb &cb = f->comb[c][j];
            cb.len = scaled(COMB_44[j] + c * SPREAD, k);
            cb.buf = zeros(cb.len);
            ok = ok && cb.buf;
        }
        for (int j = 0; j < NAP; j++) {
            Allpass &a = f->ap[c][j];
            a.len = scaled(AP_44[j] + c * SPREAD, k);
            a.buf = zeros(a.len);
            ok = ok && a.buf;
        }
    }
    if (!ok) {
        fx_destroy(f);
        return nullptr;
    }
    f->dcur = -1;
    f->f_type = -1;
    f->dfill = DLY_LEN;  // the lines are zero already
    return f;
}

TARVO_API void fx_destroy(FX *f) {
    if (!f) return;
    for (int c = 0; c < 2; c++) {
        big_free(f->dbuf[c], sizeof(float) * DLY_LEN);
        for (Comb &cb : f->comb[c]) free(cb.buf);
        for (Allpass &a : f->ap[c]) free(a.buf);
    }
    free(f);
}

// Constant work, whatever the buffers hold: the render thread calls this
// when the engine falls idle, and zeroing 2 MiB of delay lines there (many
// of whose pages were never touched) cost milliseconds in one block. The
// memories are marked stale instead and read as silence from here on, which
// gives the same output, bit for bit, as zeroing them.
TARVO_API void fx_clear(FX *f) {
    if (!f) return;
    for (int c = 0; c < 2; c++) f->z1[c] = f->z2[c] = 0;
    delay_stop(f);
    reverb_stop(f);
    f->d_quiet = f->v_quiet = 0;
}

TARVO_API void fx_process(FX *f, float *L, float *R, int n, const float *p) {
    if (!f || n <= 0) return;
    // A host may call this outside the render cycle: keep decaying tails out
    // of subnormal numbers here too, and give the caller its own mode back.
    denorm_guard dz;
    fx_run(f, L, R, n, p);
}

}  // extern "C"
