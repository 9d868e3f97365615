// One JACK process cycle of `tarvo-host live --jack`, apart from JACK itself
// (so tests and benchmarks can drive it with plain buffers): MIDI to the
// cycle's surface, commands from the control layer's inbox, input into the
// engine's ring, engine blocks out, the state feed published, lights back.
//
// The engine renders blocks of a fixed length, set when it is created from
// the server's buffer size. A cycle whose length is a multiple of that block
// renders that many blocks in place, and a command (a MIDI event, a key,
// anything posted) acts at the start of the block its time falls in. Any
// other cycle length goes through two small queues that add (block - 1)
// frames of latency, so a buffer-size change never makes the engine render
// a wrong length and never loses the loops; there a command acts at the
// start of the block that takes the input frame of its time.
#pragma once
#include <cstdint>
#include <vector>

#include <tarvo.h>

#include "../control/control.h"
#include "directmon.h"

struct MidiEv {
    uint32_t time;  // frame within the cycle
    const uint8_t *data;
    uint32_t size;
};

// Work around each engine block, on the audio thread: `before` right before
// eng_render, `after` with the rendered block (interleaved stereo, n frames)
// before it leaves. The host's sample pads post their events in `before`
// and mix their voices in `after`.
struct BlockHooks {
    void (*before)(void *ctx) = nullptr;
    void (*after)(void *ctx, float *out, int n) = nullptr;
    void *ctx = nullptr;
};

// A surface inside the cycle (the JACK MIDI ports): `in` gets each MIDI
// event of the cycle with its time on the control clock before any block,
// and posts what it means; `out` sees the state after each block, at that
// block's first frame of the cycle, to send feedback in the same cycle.
struct CycleSurface {
    void (*in)(void *ctx, const uint8_t *m, int len, double at) = nullptr;
    void (*out)(void *ctx, const FeedState &s, int time) = nullptr;
    void *ctx = nullptr;
};

// How cycles are fitted to the engine's block. JC_ANY chooses per cycle;
// an owner that must report one latency for its whole life (the plugin)
// fixes it: JC_QUEUED sends every cycle through the queues, multiples of
// the block too.
enum { JC_ANY = 0, JC_QUEUED = 2 };

struct JCycle {
    Eng *g = nullptr;
    Control *ctl = nullptr;
    int block = 0;           // the engine's block length
    int cap = 0;             // the longest cycle it takes
    std::vector<float> in, out;    // one engine block, interleaved
    std::vector<float> qin, qout;  // the queues for other cycle lengths, interleaved
    int nin = 0, nout = 0;         // frames in each queue
    int mode = 0;                  // 1 blocks in place, 2 through the queues; 0 not yet
    int fixed = JC_ANY;            // the mode an owner chose once, JC_*
    double ls[LST_COUNT] = {};     // loop status after the last block
    float st[SNAP_ST] = {};        // engine status, read about every 10 ms
    int since_status = 0;          // frames since it was read
    BlockHooks hooks;
    CycleSurface surf;
    FeedHost host;                 // the run loop's figures for the next publication
    long long blocks = 0;          // blocks rendered
    DirectMon mon;                 // on: the input is added to the outputs in its own cycle
};

// Sets up a cycle for an engine with blocks of `block` frames and cycles of
// at most `cap` frames, applying c's commands. Allocates everything the
// cycles need.
void jc_init(JCycle *j, Eng *g, Control *c, int block, int cap);

// [setup] Direct monitoring (see directmon.h) from the next cycle on, at the
// input gain the control layer has now; the engine's own monitoring
// (LP2_MON) becomes the host's entry, off, and commands to it are refused.
void jc_monitor_direct(JCycle *j, int sr);

// Frames of latency that cycles of n frames add: 0 for a multiple of the
// block, block - 1 otherwise.
int jc_delay(int block, int n);

// [audio thread] One cycle of n frames: MIDI events in ev (in time order,
// to j->surf.in), the inputs, the outputs to fill. `t0` is the cycle's first
// frame on the control clock. With direct monitoring the cycle's input is
// added to its outputs last. Publishes the feed once at the end. Returns
// false and writes silence when n is 0 or above the cap.
bool jc_run(JCycle *j, const float *inL, const float *inR, float *outL, float *outR, int n,
            const MidiEv *ev, int nev, double t0);
