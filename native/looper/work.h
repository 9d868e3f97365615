// Loop-length work spread over blocks.
//
// Clearing the undo layer, undo and redo of an overdub, clearing the head of
// a take and folding overhang and pre-roll into a finished take each touch
// every frame of a loop: up to a minute of audio, far more than one block may
// spend. Such work is queued on the track instead. Every frame is brought up
// to date (each queued operation applied to it, in queue order, exactly as the
// one-shot version would have done) before anything plays, records or folds
// it, and a background pass in every block works through the rest. All of it
// runs on the render thread under the engine lock.
#pragma once
#include "looper.h"

// Queues one operation on a track; r0/r1, kind, sign and soff are filled in
// by the caller. An undo or redo that follows its own inverse still waiting
// extends that run. In sync mode (a test switch) the queue is worked off at once.
void work_add(Looper *lo, Track *tr, WOp op);

// Queues clearing frames [x0, x1) of d (ly with `layer`), skipping what was
// never written.
void work_clear(Looper *lo, Track *tr, long long x0, long long x1, bool layer);

// Brings the chunks under frames [x0, x1) up to date before they are used.
void work_chunks(Track *tr, long long x0, long long x1);
inline void work_touch(Track *tr, long long x0, long long x1) {
    if (tr->wn > 0 && x1 > x0) work_chunks(tr, x0, x1);
}

// Background pass: at most `budget` units of work over all tracks (a frame
// cleared or folded costs 8, a frame of undo or redo 1; a chunk found up to
// date costs 4).
void work_step(Looper *lo, long long budget);
// Units the background pass gets per block: at least two blocks of clearing.
long long work_budget(int n);

// Finishes everything queued on the track now.
void work_flush(Looper *lo, Track *tr);
// Forgets the queue: the track's audio is about to be replaced as a whole.
void work_drop(Track *tr);
