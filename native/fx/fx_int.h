// Helpers and stage entry points shared by the chain's own files.
#pragma once
#include "../base/num.h"
#include "fx.h"

// Engine defaults of the effect vector; a non-finite entry reads as these.
extern const float FX_DEFAULTS[P_COUNT];

// Silence threshold of the delay and reverb tails (about -90 dBFS).
constexpr float TAIL_FLOOR = 3.2e-5f;

// One ramp step per chunk: a full move of 1 takes `ms` milliseconds whatever
// the chunk size.
static inline float ramp(float g, float target, int n, float sr, float ms) {
    if (g == target) return target;  // settled: what the step would give, without the division
    float step = (float)n / (sr * ms / 1000.0f);
    return target > g ? (g + step < target ? g + step : target)
                      : (g - step > target ? g - step : target);
}

// Smoothstep: zero slope at both ends, so a switch neither starts nor stops
// with a corner.
static inline float scurve(float g) { return g * g * (3.0f - 2.0f * g); }

// Value of frame i of a chunk of n frames moving from a to b; the last frame
// lands on b exactly, so the next chunk continues without a seam.
static inline float ramp_at(float a, float b, int i, int n) {
    if (i + 1 == n) return b;
    return a + (b - a) * ((float)(i + 1) / (float)n);
}

// Crossfades the processed copies wL/wR into L/R along the s-curve.
void blend(float *L, float *R, const float *wL, const float *wR, int n, float g0, float g1);

// One chunk of at most FX_CHUNK frames through every stage; p is finite.
void fx_chunk(FX *f, float *L, float *R, int n, const float *p);

// n <= FX_CHUNK.
void drive_block(FX *f, float *L, float *R, int n, const float *p);
// tanh in place, as the drive's saturator evaluates it (native/fx/vtanh.h).
void fx_tanh(float *x, int n);
void drive_stage(FX *f, float *L, float *R, int n, const float *p);

void set_filter(FX *f, int type, float fc, float reso);
void filter_stage(FX *f, float *L, float *R, int n, const float *p);

void delay_stage(FX *f, float *L, float *R, int n, const float *p);
void delay_stop(FX *f);

void reverb_stage(FX *f, float *L, float *R, int n, const float *p);
void reverb_stop(FX *f);
// Zeroes the next n entries a comb or all-pass will read, if they are stale.
void fresh_ahead(float *buf, int len, int pos, int &stale, int n);

// Writes zeros wherever the chain reads silence (stale delay positions and
// reverb entries), so the memories hold what a full clear would have left.
// Costs up to the whole 2 MiB; for tests and off the audio path only.
void fx_settle(FX *f);
// One channel's comb bank and all-pass chain over n frames of mono input.
// `out` may be `in`. rev_chan is the fast path; rev_chan_scalar runs the
// plain frame-by-frame recursion and gives the same numbers.
void rev_chan(Comb *c, Allpass *a, const float *in, float *out, int n, float fb, float d0, float d1);
void rev_chan_scalar(Comb *c, Allpass *a, const float *in, float *out, int n, float fb, float d0,
                     float d1);

void master_stage(float *L, float *R, int n, const float *p);
