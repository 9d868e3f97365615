// The engine: owns one record of every module (voices, event queue, looper,
// input side, on Linux the sound-card layer) and what they share: the rate
// and block length, the mix buffers, the effect vector and chain, the engine
// lock, the idle state, the output meters and the playback figures. It runs
// the block cycle and carries every exported call that takes an engine.
// Fields shared between threads without a lock are atomics; everything else
// is guarded by `lock`.
#pragma once
#include <atomic>

#include "../tarvo.h"
#include "../base/elock.h"
#include "../fx/fx.h"
#include "../input/input.h"
#include "../looper/looper.h"
#include "../queue/queue.h"
#include "../voices/voices.h"

#if !defined(_WIN32)
#include "../alsa/alsa.h"
#endif

struct Eng {
    int sr;                        // sample rate in Hz
    int block;                     // frames per block; every render makes exactly this many
    Voices voices;
    float fxp[P_COUNT];            // effect vector, P_*, handed to the chain every block
    FX *fx;                        // the effects chain, owned
    elock_t lock;                  // the engine lock
    EQueue queue;
    float *L;                      // mix buffers of `block` floats each
    float *R;
    float peak[2];                 // output peak meter, linear, decaying x0.9 per block
    std::atomic<float> load;       // the playback figures: written by the sound-card layer
    int quiet_blocks;              // consecutive blocks without activity
    int idle;                      // 1 while the engine is idle
    std::atomic<int> underruns;
    std::atomic<int> blocks;
    Looper loop;
    Input input;
#if !defined(_WIN32)
    SndCard card;                  // the sound-card layer (Linux library only)
#endif
    void (*load_hook)(Eng *);      // test hook, called halfway through a load's copy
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
// What the looper's step of the coming block works on besides its record.
LoopIO loop_io(Eng *g);
