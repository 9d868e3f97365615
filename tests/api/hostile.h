// Hostile arguments for the exported interface, and the checks that say
// whether an engine survived them: finite output within full scale, finite
// status, and untouched state where a call had to be refused.
#pragma once
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engine/eng.h"
#include "util.h"

namespace hostile {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// Values no parameter is meant to hold: no number, infinities, the float
// limits, magnitudes beyond every integer type the engine converts to, a
// subnormal and a negative zero.
const float FLOATS[] = {NaN, -NaN, INF, -INF, FLT_MAX, -FLT_MAX, 1e30f, -1e30f,
                        3e9f, -3e9f, 1e-45f, -0.0f};

// Indices that lie outside every table of the interface, or just past one
// (5 tracks, 12 voices, 17 slots).
const int BAD_TRACKS[] = {-1, 5, 17, INT_MIN, INT_MAX};
const int BAD_SLOTS[] = {-1, 17, 100, INT_MIN, INT_MAX};

// Integer arguments of the event calls: the ends of int and the edges of the
// nominal MIDI ranges.
const int INTS[] = {INT_MIN, -8193, -1, 0, 1, 63, 64, 127, 128, 16383, 16384, INT_MAX};

inline std::string fstr(float v) { return std::to_string(v); }

// The engine's defaults, as a host that starts from them would hold them.
inline std::vector<float> fx_defaults() {
    const float d[P_COUNT] = TARVO_FX_DEFAULTS;
    return std::vector<float>(d, d + P_COUNT);
}

inline std::vector<float> loop_defaults() {
    const float d[LP2_COUNT] = TARVO_LOOP_DEFAULTS;
    return std::vector<float>(d, d + LP2_COUNT);
}

// Every stage on, audibly: the vector the hostile values are planted into,
// so that each lands in a running stage.
inline std::vector<float> fx_busy() {
    std::vector<float> p = fx_defaults();
    p[P_DRIVE] = 0.5f;
    p[P_BITS] = 8;
    p[P_DS] = 2;
    p[P_FTYPE] = 1;
    p[P_CUTOFF] = 2000;
    p[P_RESO] = 0.5f;
    p[P_DTIME] = 0.05f;
    p[P_DFB] = 0.6f;
    p[P_DTONE] = 0.5f;
    p[P_DPING] = 1;
    p[P_DMIX] = 0.4f;
    p[P_VSIZE] = 0.7f;
    p[P_VDAMP] = 0.3f;
    p[P_VMIX] = 0.3f;
    p[P_DRVON] = p[P_FLTON] = p[P_DLYON] = p[P_REVON] = 1;
    return p;
}

// Index of the first value that is not finite or lies outside [-1, 1];
// -1 when there is none.
inline long bad_audio(const float *x, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!(std::fabs(x[i]) <= 1.0f)) return (long)i;
    return -1;
}

template <class T>
long first_nonfinite(const T *x, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!std::isfinite(x[i])) return (long)i;
    return -1;
}

// Both status arrays, as a host reads them every frame of its display.
inline void expect_finite_status(Eng *g, const std::string &where) {
    std::vector<float> s(12 + 2 * NVOICE);
    int ns = eng_status(g, s.data(), (int)s.size());
    EXPECT_GE(ns, 12) << where;
    long i = first_nonfinite(s.data(), (size_t)ns);
    EXPECT_EQ(i, -1) << where << ": eng_status[" << i << "] = " << s[i < 0 ? 0 : i];
    std::vector<double> l(80);
    int nl = eng_loop_status(g, l.data(), 80);
    i = first_nonfinite(l.data(), (size_t)nl);
    EXPECT_EQ(i, -1) << where << ": eng_loop_status[" << i << "] = " << l[i < 0 ? 0 : i];
}

// Renders `blocks` blocks, failing on the first sample that is not finite
// or beyond full scale. Returns the last block.
inline std::vector<float> render_checked(Eng *g, int blocks, const std::string &where) {
    std::vector<float> out(2 * (size_t)g->block);
    for (int b = 0; b < blocks; b++) {
        eng_render(g, out.data());
        long i = bad_audio(out.data(), out.size());
        if (i >= 0) {
            ADD_FAILURE() << where << ": block " << b << " sample " << i << " = " << out[i];
            break;
        }
    }
    return out;
}

// The record's bytes, without its two locks: a lock may keep bookkeeping of
// its own across a lock and unlock.
inline std::vector<unsigned char> raw(const Eng *g) {
    std::vector<unsigned char> b(sizeof(Eng));
    const unsigned char *p = reinterpret_cast<const unsigned char *>(static_cast<const void *>(g));
    std::memcpy(b.data(), p, sizeof(Eng));
    for (const void *lk : {static_cast<const void *>(&g->lock), static_cast<const void *>(&g->queue.qlock)}) {
        size_t at = (size_t)(static_cast<const unsigned char *>(lk) - p);
        std::memset(b.data() + at, 0, sizeof(elock_t));
    }
    return b;
}

// Offset of the first differing byte, or -1.
inline long diff_at(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i]) return (long)i;
    return a.size() == b.size() ? -1 : (long)std::min(a.size(), b.size());
}

// The part of an engine that events and commands act on, without pointers,
// so that two engines fed the same calls can be compared byte for byte.
struct Snap {
    int kit, max_voices, kit_base, sustain, nv, quiet_blocks, idle, qh, qt;
    float bend, bend_range, mw, peak[2], in_pk[2];
    EVoice v[NVOICE];
    float slot_p[NSLOT][SP_COUNT];
    int slot_n[NSLOT];
    float fxp[P_COUNT], lfop[LP_COUNT], lp[LP2_COUNT];
    Track t[NTRACK];
    long long G, L0, om, maxf, mo;
    uint32_t rh, rt;
    int ring_target, in_under, in_drop, in_started;
    double rfrac, fill_f, drift_i, ratio;
};

// Field by field into zeroed records: padding bytes carry no state.
inline EVoice clean(const EVoice &v) {
    EVoice c;
    std::memset(static_cast<void *>(&c), 0, sizeof c);
    c.slot = v.slot, c.note = v.note, c.keytrack = v.keytrack, c.s = v.s, c.e = v.e;
    c.reverse = v.reverse, c.oneshot = v.oneshot, c.loop = v.loop, c.stage = v.stage;
    c.done = v.done, c.sustained = v.sustained, c.pos = v.pos, c.ls = v.ls, c.le = v.le;
    c.xf = v.xf, c.amp = v.amp, c.gl = v.gl, c.gr = v.gr, c.level = v.level;
    c.rel_rate = v.rel_rate;
    return c;
}

inline Track clean(const Track &t) {
    Track c;
    std::memset(static_cast<void *>(&c), 0, sizeof c);
    c.len = t.len, c.ph = t.ph, c.st = t.st, c.fresh = t.fresh, c.master = t.master;
    c.rs = t.rs, c.re = t.re, c.base = t.base, c.cap = t.cap, c.zhi = t.zhi;
    c.after = t.after, c.dub = t.dub, c.replace = t.replace, c.unit = t.unit, c.ds = t.ds;
    c.de = t.de, c.undo = t.undo, c.ukind = t.ukind, c.g = t.g, c.pk = t.pk, c.ver = t.ver;
    return c;  // without d and ly: each engine owns its own
}

inline Snap snap(const Eng *g) {
    Snap s;
    std::memset(static_cast<void *>(&s), 0, sizeof s);
    s.kit = g->voices.kit;
    s.max_voices = g->voices.max_voices;
    s.kit_base = g->voices.kit_base;
    s.sustain = g->voices.sustain;
    s.nv = g->voices.nv;
    s.quiet_blocks = g->quiet_blocks;
    s.idle = g->idle;
    s.qh = g->queue.qh;
    s.qt = g->queue.qt;
    s.bend = g->voices.bend;
    s.bend_range = g->voices.bend_range;
    s.mw = g->voices.mw;
    std::memcpy(s.peak, g->peak, sizeof s.peak);
    std::memcpy(s.in_pk, g->loop.in_pk, sizeof s.in_pk);
    for (int i = 0; i < NVOICE; i++) s.v[i] = clean(g->voices.v[i]);
    for (int i = 0; i < NSLOT; i++) {
        std::memcpy(s.slot_p[i], g->voices.slot[i].p, sizeof s.slot_p[i]);
        s.slot_n[i] = g->voices.slot[i].n;
    }
    std::memcpy(s.fxp, g->fxp, sizeof s.fxp);
    std::memcpy(s.lfop, g->voices.lfop, sizeof s.lfop);
    std::memcpy(s.lp, g->loop.lp, sizeof s.lp);
    for (int i = 0; i < NTRACK; i++) s.t[i] = clean(g->loop.t[i]);
    s.G = g->loop.G;
    s.L0 = g->loop.L0;
    s.om = g->loop.om;
    s.maxf = g->loop.maxf;
    s.mo = g->loop.mo;
    s.rh = g->input.rh.load();
    s.rt = g->input.rt_.load();
    s.ring_target = g->input.ring_target;
    s.in_under = g->input.in_under;
    s.in_drop = g->input.in_drop;
    s.in_started = g->input.in_started;
    s.rfrac = g->input.rfrac;
    s.fill_f = g->input.fill_f;
    s.drift_i = g->input.drift_i;
    s.ratio = g->input.ratio;
    return s;
}

inline bool same(const Snap &a, const Snap &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Names the first field group in which two snapshots differ.
inline std::string snap_diff(const Snap &a, const Snap &b) {
    const unsigned char *pa = reinterpret_cast<const unsigned char *>(&a);
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(&b);
    for (size_t i = 0; i < sizeof a; i++) {
        if (pa[i] == pb[i]) continue;
        auto in = [&](const void *f, size_t sz) {
            size_t at = (size_t)(static_cast<const unsigned char *>(f) - pa);
            return i >= at && i < at + sz;
        };
        for (int k = 0; k < NTRACK; k++)
            if (in(&a.t[k], sizeof(Track))) return "track " + std::to_string(k);
        if (in(a.v, sizeof a.v)) return "voices";
        return "byte " + std::to_string(i);
    }
    return "";
}

// Track audio of two engines over every frame a loop or take of either can
// have touched: the loop body and take clearing from frame 0, the pre-roll
// at the end of the buffer, the undo layer over the loop.
inline bool same_audio(const Eng *a, const Eng *b) {
    const long long maxf = a->loop.maxf;
    auto cmp = [](const float *x, const float *y, long long from, long long to) {
        return to <= from || std::memcmp(x + 2 * from, y + 2 * from, sizeof(float) * 2 * (size_t)(to - from)) == 0;
    };
    for (int k = 0; k < NTRACK; k++) {
        const Track &p = a->loop.t[k], &q = b->loop.t[k];
        long long head = std::max(std::max(p.len, p.zhi), std::max(q.len, q.zhi));
        long long pre = std::max(p.base - p.rs, q.base - q.rs);
        head = std::min(std::max(head, 0LL), maxf);
        pre = std::min(std::max(pre, 0LL), maxf);
        long long lay = std::min(std::max(std::max(p.len, q.len), 0LL), maxf);
        if (!cmp(p.d, q.d, 0, head) || !cmp(p.d, q.d, maxf - pre, maxf) || !cmp(p.ly, q.ly, 0, lay))
            return false;
    }
    return true;
}

// Stereo input of one block: a slow sine with a little of the block index
// in it, so that takes and overdubs record something that changes.
inline std::vector<float> tone(int frames, long long start, float amp = 0.6f) {
    std::vector<float> x(2 * (size_t)frames);
    for (int i = 0; i < frames; i++) {
        double t = (double)(start + i);
        x[2 * i] = amp * (float)std::sin(t * 0.031);
        x[2 * i + 1] = amp * (float)std::sin(t * 0.017 + 1.0);
    }
    return x;
}

// Small deterministic generator: the same traffic on every platform.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int below(int n) { return (int)(next() % (uint32_t)n); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T, size_t N>
    T pick(const T (&a)[N]) {
        return a[below((int)N)];
    }
};

}  // namespace hostile
