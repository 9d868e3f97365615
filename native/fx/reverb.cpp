// Reverb send: per channel eight damped feedback combs in parallel and four
// all-passes in series, both fed with the same mono sum; the right channel's
// longer buffers decorrelate the two sides.
#include <cmath>
#include <cstring>

#include "fx_int.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define FX_SSE 1
#endif

// Marks every comb and all-pass stale instead of zeroing 120 kB on the
// render thread; each chunk zeroes ahead what it is about to read.
void reverb_stop(FX *f) {
    f->v_run = 0;
    for (int c = 0; c < 2; c++) {
        for (Comb &k : f->comb[c]) {
            k.store = 0;
            k.stale = k.len;
        }
        for (Allpass &a : f->ap[c]) a.stale = a.len;
    }
}

void rev_chan_scalar(Comb *c, Allpass *a, const float *in, float *out, int n, float fb, float d0,
                     float d1) {
    for (int i = 0; i < n; i++) {
        const float x = in[i];
        float o = 0;
        for (int j = 0; j < NCOMB; j++) {
            Comb &k = c[j];
            const float y = k.buf[k.pos];
            o += y;
            k.store = k.store * d0 + y * d1;
            k.buf[k.pos] = x + k.store * fb;
            if (++k.pos >= k.len) k.pos = 0;
        }
        for (int j = 0; j < NAP; j++) {
            Allpass &ap = a[j];
            const float bo = ap.buf[ap.pos];
            ap.buf[ap.pos] = o + bo * 0.5f;
            o = bo - o;
            if (++ap.pos >= ap.len) ap.pos = 0;
        }
        out[i] = o;
    }
}

#if FX_SSE
namespace {

// The combs run in stretches in which no buffer wraps. Such a stretch is never
// longer than the shortest comb, so every sample it reads was written before
// it began: a stretch can read its rows first and write them back after,
// four frames at a time, with the four combs of a group in the lanes of one
// register. Per comb the arithmetic and its order are the scalar recursion's,
// and the sum over combs is taken in comb order, so the numbers are the same.
void combs_sse(Comb *c, const float *in, float *out, int n, float fb, float d0, float d1) {
    const __m128 vd0 = _mm_set1_ps(d0), vd1 = _mm_set1_ps(d1), vfb = _mm_set1_ps(fb);
    alignas(16) float st[NCOMB];
    for (int j = 0; j < NCOMB; j++) st[j] = c[j].store;
    int i0 = 0;
    while (i0 < n) {
        int m = n - i0;
        float *b[NCOMB];
        for (int j = 0; j < NCOMB; j++) {
            if (c[j].len - c[j].pos < m) m = c[j].len - c[j].pos;
            b[j] = c[j].buf + c[j].pos;
        }
        const float *x = in + i0;
        float *o = out + i0;
        __m128 sa = _mm_load_ps(st), sb = _mm_load_ps(st + 4);
        int t = 0;
        for (; t + 4 <= m; t += 4) {
            const __m128 xv = _mm_loadu_ps(x + t);
            __m128 a0 = _mm_loadu_ps(b[0] + t), a1 = _mm_loadu_ps(b[1] + t);
            __m128 a2 = _mm_loadu_ps(b[2] + t), a3 = _mm_loadu_ps(b[3] + t);
            __m128 c0 = _mm_loadu_ps(b[4] + t), c1 = _mm_loadu_ps(b[5] + t);
            __m128 c2 = _mm_loadu_ps(b[6] + t), c3 = _mm_loadu_ps(b[7] + t);
            __m128 acc = _mm_add_ps(_mm_setzero_ps(), a0);
            acc = _mm_add_ps(acc, a1);
            acc = _mm_add_ps(acc, a2);
            acc = _mm_add_ps(acc, a3);
            acc = _mm_add_ps(acc, c0);
            acc = _mm_add_ps(acc, c1);
            acc = _mm_add_ps(acc, c2);
            acc = _mm_add_ps(acc, c3);
            // Rows (one comb, four frames) to columns (one frame, four combs).
            _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
            _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
            __m128 f0 = _mm_shuffle_ps(xv, xv, 0x00), f1 = _mm_shuffle_ps(xv, xv, 0x55);
            __m128 f2 = _mm_shuffle_ps(xv, xv, 0xaa), f3 = _mm_shuffle_ps(xv, xv, 0xff);
#define FX_STEP(s, y, w, xi)                                                    \
    s = _mm_add_ps(_mm_mul_ps(s, vd0), _mm_mul_ps(y, vd1));                     \
    w = _mm_add_ps(xi, _mm_mul_ps(s, vfb));
            __m128 wa0, wa1, wa2, wa3, wc0, wc1, wc2, wc3;
            FX_STEP(sa, a0, wa0, f0)
            FX_STEP(sb, c0, wc0, f0)
            FX_STEP(sa, a1, wa1, f1)
            FX_STEP(sb, c1, wc1, f1)
            FX_STEP(sa, a2, wa2, f2)
            FX_STEP(sb, c2, wc2, f2)
            FX_STEP(sa, a3, wa3, f3)
            FX_STEP(sb, c3, wc3, f3)
#undef FX_STEP
            _MM_TRANSPOSE4_PS(wa0, wa1, wa2, wa3);
            _MM_TRANSPOSE4_PS(wc0, wc1, wc2, wc3);
            _mm_storeu_ps(b[0] + t, wa0);
            _mm_storeu_ps(b[1] + t, wa1);
            _mm_storeu_ps(b[2] + t, wa2);
            _mm_storeu_ps(b[3] + t, wa3);
            _mm_storeu_ps(b[4] + t, wc0);
            _mm_storeu_ps(b[5] + t, wc1);
            _mm_storeu_ps(b[6] + t, wc2);
            _mm_storeu_ps(b[7] + t, wc3);
            _mm_storeu_ps(o + t, acc);  // after `in` was read: out may be in
        }
        _mm_store_ps(st, sa);
        _mm_store_ps(st + 4, sb);
        for (; t < m; t++) {
            const float xi = x[t];
            float s = 0;
            for (int j = 0; j < NCOMB; j++) {
                const float y = b[j][t];
                s += y;
                st[j] = st[j] * d0 + y * d1;
                b[j][t] = xi + st[j] * fb;
            }
            o[t] = s;
        }
        for (int j = 0; j < NCOMB; j++) {
            c[j].pos += m;
            if (c[j].pos >= c[j].len) c[j].pos = 0;
        }
        i0 += m;
    }
    for (int j = 0; j < NCOMB; j++) c[j].store = st[j];
}

// One all-pass over the whole chunk, in stretches without a wrap; each
// position is read before it is written, as frame by frame.
void allpass_sse(Allpass &a, float *x, int n) {
    const __m128 half = _mm_set1_ps(0.5f);
    int i0 = 0;
    while (i0 < n) {
        int m = n - i0;
        if (a.len - a.pos < m) m = a.len - a.pos;
        float *b = a.buf + a.pos;
        float *o = x + i0;
        int t = 0;
        for (; t + 4 <= m; t += 4) {
            const __m128 bo = _mm_loadu_ps(b + t), v = _mm_loadu_ps(o + t);
            _mm_storeu_ps(b + t, _mm_add_ps(v, _mm_mul_ps(bo, half)));
            _mm_storeu_ps(o + t, _mm_sub_ps(bo, v));
        }
        for (; t < m; t++) {
            const float bo = b[t], v = o[t];
            b[t] = v + bo * 0.5f;
            o[t] = bo - v;
        }
        a.pos += m;
        if (a.pos >= a.len) a.pos = 0;
        i0 += m;
    }
}

}  // namespace
#endif

void rev_chan(Comb *c, Allpass *a, const float *in, float *out, int n, float fb, float d0, float d1) {
#if FX_SSE
    combs_sse(c, in, out, n, fb, d0, d1);
    for (int j = 0; j < NAP; j++) allpass_sse(a[j], out, n);
#else
    rev_chan_scalar(c, a, in, out, n, fb, d0, d1);
#endif
}

namespace {

// The mono send into both networks; the input gain is worked out per frame
// only while it ramps (ramp_at(g, g, ...) is g, so settled is the same sum).
void send(const float *L, const float *R, float *w, int n, float gi0, float gi1) {
    int i = 0;
    if (gi0 != gi1) {
        for (; i < n; i++) w[i] = (L[i] + R[i]) * 0.015f * scurve(ramp_at(gi0, gi1, i, n));
        return;
    }
    const float s = scurve(gi0);
#if FX_SSE
    const __m128 k = _mm_set1_ps(0.015f), vs = _mm_set1_ps(s);
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(w + i, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(L + i), _mm_loadu_ps(R + i)), k), vs));
#endif
    for (; i < n; i++) w[i] = (L[i] + R[i]) * 0.015f * s;
}

// Adds the wet outputs; returns the chunk's output peak (NaN left out) and
// sets `bad` when an output is NaN or infinite.
float wet_add(float *L, float *R, const float *wl, const float *wr, int n, float m0, float m1,
              float tailg, bool &bad) {
    float pk = 0, nf = 0;  // nf stays 0 unless an output is NaN or infinite
    int i = 0;
    auto one = [&](int j, float wet) {
        L[j] += wet * wl[j];
        R[j] += wet * wr[j];
        const float al = std::fabs(wl[j]), ar = std::fabs(wr[j]);
        if (al > pk) pk = al;
        if (ar > pk) pk = ar;
        nf += wl[j] * 0.0f + wr[j] * 0.0f;
    };
    if (m0 != m1) {
        for (; i < n; i++) one(i, ramp_at(m0, m1, i, n) * 3.0f * tailg);
        bad = nf != 0.0f;
        return pk;
    }
    const float wet = m0 * 3.0f * tailg;
#if FX_SSE
    const __m128 vw = _mm_set1_ps(wet), z = _mm_setzero_ps(), sgn = _mm_set1_ps(-0.0f);
    __m128 vpk = z, vnf = z;
    for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_loadu_ps(wl + i), b = _mm_loadu_ps(wr + i);
        _mm_storeu_ps(L + i, _mm_add_ps(_mm_loadu_ps(L + i), _mm_mul_ps(vw, a)));
        _mm_storeu_ps(R + i, _mm_add_ps(_mm_loadu_ps(R + i), _mm_mul_ps(vw, b)));
        // max(x, pk) keeps pk when x is NaN, as the plain compare does.
        vpk = _mm_max_ps(_mm_andnot_ps(sgn, a), vpk);
        vpk = _mm_max_ps(_mm_andnot_ps(sgn, b), vpk);
        vnf = _mm_add_ps(vnf, _mm_add_ps(_mm_mul_ps(a, z), _mm_mul_ps(b, z)));
    }
    alignas(16) float t[4], u[4];
    _mm_store_ps(t, vpk);
    _mm_store_ps(u, vnf);
    for (int j = 0; j < 4; j++) {
        if (t[j] > pk) pk = t[j];
        nf += u[j];
    }
#endif
    for (; i < n; i++) one(i, wet);
    bad = nf != 0.0f;
    return pk;
}

}  // namespace

void reverb_stage(FX *f, float *L, float *R, int n, const float *p) {
    const bool on = p[P_REVON] > 0.5f;
    const float sr = f->sr;
    const float gi0 = f->gin_v;
    const float gi1 = ramp(gi0, on ? 1.0f : 0.0f, n, sr, 80.0f);
    if (on) {
        f->v_run = 1;
        f->v_quiet = 0;
        f->v_off = 0;
    }
    const float m0 = f->vmix_c;
    const float m1 = ramp(m0, p[P_VMIX], n, sr, 30.0f);
    f->vmix_c = m1;
    if (f->v_run) {
        const float fb = p[P_VSIZE] * 0.28f + 0.7f;
        const float d0 = p[P_VDAMP] * 0.4f, d1 = 1.0f - d0;
        float pk = 0, tailg = 1;
        if (!on) {
            f->v_off += (float)n / sr;
            if (f->v_off > 20.0f) tailg = std::fmax(1.0f - (f->v_off - 20.0f), 0.0f);
        }
        for (int c = 0; c < 2; c++) {
            for (Comb &k : f->comb[c]) fresh_ahead(k.buf, k.len, k.pos, k.stale, n);
            for (Allpass &a : f->ap[c]) fresh_ahead(a.buf, a.len, a.pos, a.stale, n);
        }
        // Both networks hear the mono sum taken before either adds its output.
        float *wl = f->wL, *wr = f->wR;
        send(L, R, wl, n, gi0, gi1);
        rev_chan(f->comb[1], f->ap[1], wl, wr, n, fb, d0, d1);
        rev_chan(f->comb[0], f->ap[0], wl, wl, n, fb, d0, d1);
        bool bad = false;
        pk = wet_add(L, R, wl, wr, n, m0, m1, tailg, bad);
        if (!on && !(gi1 > 0)) {
            if (tailg <= 0 || 3.0f * pk < TAIL_FLOOR)
                f->v_quiet += (float)n / sr;
            else
                f->v_quiet = 0;
            if (tailg <= 0 || f->v_quiet > 0.4f) reverb_stop(f);
        }
        if (f->v_run) {
            // A non-finite value would circulate in the feedback for good.
            for (int c = 0; c < 2; c++)
                for (const Comb &k : f->comb[c]) bad = bad || !std::isfinite(k.store);
            if (bad) reverb_stop(f);
        }
    }
    f->gin_v = gi1;
}
