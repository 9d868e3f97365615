// Looper internals shared by the command state machine, the per-block mix,
// the metronome and the status export. All run on the render thread under the
// engine lock, except where a caller says otherwise.
#pragma once
#include <cfloat>
#include <cmath>

#include "looper.h"

// A non-finite sample added into a track would stay there for good (every
// later pass adds onto it and undo cannot subtract it), so it records as 0.
// Written as a compare so the loops stay branch-free.
inline float finite_or_0(float x) { return std::fabs(x) <= FLT_MAX ? x : 0.0f; }

// Non-negative remainder; m > 0.
long long lmod(long long a, long long m);
// Internal time: G moved back by the output-to-input latency.
long long t_int(const Looper *lo);
// External time: the time line of the input stream; mic_on: the engine's
// own microphone is open.
long long t_ext(const Looper *lo, bool mic_on);
// Bar length of the snapping grid in frames; 0 = no grid.
long long bar_frames(const Looper *lo);

void zero_to(Looper *lo, Track *tr, long long hi);
void start_fresh(Looper *lo, Track *tr, long long S);
void close_fresh(Looper *lo, Track *tr, long long P, TrackSt after);
void finalize_fresh(Looper *lo, Track *tr);
void cancel_take(Looper *lo, Track *tr);
// Opens an overdub layer at S; a player's punch-in (fade_in) fades the layer in.
void start_dub(Looper *lo, Track *tr, long long S, int fade_in);
// Fixes the layer's end at P and puts its fade-out on what is already written.
void close_dub(Looper *lo, Track *tr, long long P, TrackSt st);
void fade_out_layer(Looper *lo, Track *tr);
void close_others(Looper *lo, int except, long long now);
void check_reset_len(Looper *lo);
int any_sounding(Looper *lo);
void restart(Looper *lo);

// Clock-driven transitions of one track at a block start (capacity close,
// `after` state, finalization, overdub end, in that order); ti and te are the
// internal and external times of the block start, n the block length.
void loop_tick(Looper *lo, Track *tr, long long ti, long long te, int n);

// One source stream of a block as the recorder sees it.
struct Src {
    long long t0;       // time of frame 0
    const float *L, *R;
    float gain;         // scale of every frame, unless gk is set
    const float *gk;    // per-frame scale while the input gain glides
    int ring;           // 0 mix-buffer stream, 1 input stream: where its increments are kept; -1 none
    bool replacer;      // in a replacing layer this stream replaces; any other adds
};
// Records n frames of one stream into a track.
void record(Looper *lo, Track *tr, const Src &s, int n);
// The same for a single stream given plainly (frame k at time t0 + k).
void write_stream(Looper *lo, Track *tr, long long t0, int n, const float *sL, const float *sR,
                  float gain);
// Metronome grid: beat length in frames, origin and beats per bar.
void metro_grid(const Looper *lo, double *beat, long long *origin, int *beats);
