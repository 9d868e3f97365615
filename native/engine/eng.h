// The engine record. Fields shared between threads without a lock are atomics;
// everything else is guarded by `lock` (the event ring by `qlock`).
#pragma once
#include <atomic>
#include <cstdint>

#include "../tarvo.h"
#include "../fx/fx.h"
#include "../input/input.h"
#include "../looper/track.h"
#include "../voices/voices.h"
#include "../base/elock.h"
#include "../base/ramp.h"
#include "../queue/queue.h"

#if !defined(_WIN32)
#include "../alsa/alsa.h"
#endif

constexpr int NTRACK = TARVO_TRACKS;

struct Eng {
    int sr;
    int block;
    Voices voices;
    float fxp[P_COUNT];
    FX *fx;
    elock_t lock;
    EQueue queue;
    float *L;
    float *R;
    float peak[2];
    std::atomic<float> load;
    int quiet_blocks;
    int idle;
    std::atomic<int> underruns;
    std::atomic<int> blocks;

    // looper
    Track t[NTRACK];
    long long G, L0, om, maxf, mo;
    float lp[LP2_COUNT];
    float in_pk[2];
    // Slewed player actions; the lengths are frames, 0 switches one off.
    int pf;            // overdub punch fades: 128 frames at 48 kHz
    int xfl;           // undo/redo crossfade: 5 ms
    int rampf;         // track volumes, input gain and output volume: 10 ms lines
    int prn;           // recorded frames a punch-out may need per stream: pf + block
    Ramp vol[NTRACK], gin_r, ov_r;
    float *gv;         // this block's per-frame values of gliding gains: 7 rows of block
    int wsync;         // test switch: queued loop work finishes in its command's block
    int load_track;    // track whose audio eng_loop_load is copying, or -1
    elock_t load_lock; // one load at a time; never taken by the render thread
    void (*load_hook)(Eng *);  // test hook, called halfway through a load's copy

    Input input;

#if !defined(_WIN32)
    SndCard card;      // the sound-card layer (Linux library only)
#endif
};

// Releases an engine and everything it allocated. The interface has no destroy
// call; this serves creation's failure path and tests.
void eng_free(Eng *g);

// [render thread] One block into L/R; returns 0 when idle. Caller holds lock.
int render(Eng *g);
// [render thread] Output volume, soft clip and peak meters on L/R.
void out_stage(Eng *g, int n);
// Dispatches one drained event.
void handle(Eng *g, const EEv &ev);
