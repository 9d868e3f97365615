// Looper internals shared by the command state machine, the per-block mix,
// the metronome and the status export. All run on the render thread under the
// engine lock, except where a caller says otherwise.
#pragma once
#include "../core/eng.h"

// Non-negative remainder; m > 0.
long long lmod(long long a, long long m);
// Internal time: G moved back by the output-to-input latency.
long long t_int(const Eng *g);
// External time: the time line of the input stream.
long long t_ext(const Eng *g);
// Bar length of the snapping grid in frames; 0 = no grid.
long long bar_frames(const Eng *g);

void zero_to(Eng *g, Track *tr, long long hi);
void start_fresh(Eng *g, Track *tr, long long S);
void close_fresh(Eng *g, Track *tr, long long P, int after);
void finalize_fresh(Eng *g, Track *tr);
void cancel_take(Eng *g, Track *tr);
void start_dub(Eng *g, Track *tr, long long S);
void close_dub(Track *tr, long long P, int st);
void close_others(Eng *g, int except, long long now);
void check_reset_len(Eng *g);
int any_sounding(Eng *g);
void restart(Eng *g);

// Clock-driven transitions of one track at a block start (capacity close,
// `after` state, finalization, overdub end, in that order); ti and te are the
// internal and external times of the block start, n the block length.
void loop_tick(Eng *g, Track *tr, long long ti, long long te, int n);

// Records n frames of one stream (frame k at time t0 + k) into a track.
void write_stream(Eng *g, Track *tr, long long t0, int n, const float *sL, const float *sR,
                  float gain);
// Metronome grid: beat length in frames, origin and beats per bar.
void metro_grid(Eng *g, double *beat, long long *origin, int *beats);
