// Helpers for the effects-chain tests.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "fx/fx_int.h"

// Deleter that lets the unique_ptr release the engine through fx_destroy rather than delete.
struct FxDel {
    void operator()(FX *f) const { fx_destroy(f); }
};
using FxPtr = std::unique_ptr<FX, FxDel>;

inline FxPtr make_fx(int sr) { return FxPtr(fx_create(sr)); }

// The engine's default vector: every stage off, master 1.
struct Params {
    float v[P_COUNT];
    Params() { std::copy(FX_DEFAULTS, FX_DEFAULTS + P_COUNT, v); }
    float &operator[](int i) { return v[i]; }
    const float *data() const { return v; }
};

struct Stereo {
    std::vector<float> L, R;
    explicit Stereo(size_t n = 0) : L(n), R(n) {}
    size_t size() const { return L.size(); }
};

// Deterministic noise in [-a, a].
inline Stereo noise(size_t n, float a, uint32_t seed = 1) {
    Stereo s(n);
    for (size_t i = 0; i < n; i++) {
        // Each channel takes its own step of the same generator, so L and R differ; the top 24
        // bits over 2^23 span [0, 2), shifted to [-1, 1).
        seed = seed * 1664525u + 1013904223u;
        s.L[i] = a * ((float)(seed >> 8) / 8388608.0f - 1.0f);
        seed = seed * 1664525u + 1013904223u;
        s.R[i] = a * ((float)(seed >> 8) / 8388608.0f - 1.0f);
    }
    return s;
}

inline Stereo sine(size_t n, float a, double hz, double sr, size_t start = 0) {
    Stereo s(n);
    // The start offset lets a later buffer continue the same phase; both channels carry the same
    // signal.
    for (size_t i = 0; i < n; i++) s.L[i] = s.R[i] = (float)(a * std::sin(6.283185307179586 * hz * (double)(start + i) / sr));
    return s;
}

// Processes the buffers in place, `block` frames per call.
inline void run(FX *f, Stereo &s, const Params &p, int block) {
    for (size_t o = 0; o < s.size(); o += (size_t)block) {
        // The last call may be shorter: 300 frames in blocks of 128 go as 128, 128, 44.
        int m = (int)std::min<size_t>((size_t)block, s.size() - o);
        fx_process(f, s.L.data() + o, s.R.data() + o, m, p.data());
    }
}

// Runs `frames` frames of silence and returns them.
inline Stereo silence(FX *f, size_t frames, const Params &p, int block) {
    Stereo s(frames);
    run(f, s, p, block);
    return s;
}

// Returns 0 when the range is empty or starts past the end; to is clamped to the size.
inline float peak(const std::vector<float> &x, size_t from = 0, size_t to = SIZE_MAX) {
    float pk = 0;
    for (size_t i = from; i < std::min(to, x.size()); i++) pk = std::max(pk, std::fabs(x[i]));
    return pk;
}

inline bool all_zero(const float *x, size_t n) {
    // Negative zero compares equal to 0.0f and counts as zero; NaN does not.
    return std::all_of(x, x + n, [](float v) { return v == 0.0f; });
}
