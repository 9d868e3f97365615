// One JACK process cycle of `tarvo-host live --jack`, apart from JACK itself
// (so tests and benchmarks can drive it with plain buffers): MIDI to the
// control layer, input into the engine's ring, engine blocks out, lights
// back as MIDI.
//
// The engine renders blocks of a fixed length, set when it is created from
// the server's buffer size. A cycle whose length is a multiple of that block
// renders that many blocks in place, and a MIDI event acts at the start of
// the block it falls in. Any other cycle length goes through two small
// queues that add (block - 1) frames of latency, so a buffer-size change
// never makes the engine render a wrong length and never loses the loops.
#pragma once
#include <cstdint>
#include <vector>

#include <tarvo.h>

#include "../surfaces/ctl.h"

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

struct JCycle {
    Eng *g = nullptr;
    Ctl *ctl = nullptr;
    int block = 0;           // the engine's block length
    int cap = 0;             // the longest cycle it takes
    std::vector<float> in, out;    // one engine block, interleaved
    std::vector<float> qin, qout;  // the queues for other cycle lengths, interleaved
    int nin = 0, nout = 0;         // frames in each queue
    int mode = 0;                  // 1 blocks in place, 2 through the queues; 0 not yet
    double ls[LST_COUNT] = {};            // loop status after the last block
    BlockHooks hooks;
    long long blocks = 0;          // blocks rendered
};

// Sets up a cycle for an engine with blocks of `block` frames and cycles of
// at most `cap` frames. Allocates everything the cycles need.
void jc_init(JCycle *j, Eng *g, Ctl *c, int block, int cap);

// Frames of latency that cycles of n frames add: 0 for a multiple of the
// block, block - 1 otherwise.
int jc_delay(int block, int n);

// [audio thread] One cycle of n frames: MIDI events in ev (in time order),
// the inputs, the outputs to fill; lights are sent through send. `t0` is the
// cycle's first frame on the owner's clock (for tap tempo). Returns false and
// writes silence when n is 0 or above the cap.
bool jc_run(JCycle *j, const float *inL, const float *inR, float *outL, float *outR, int n,
            const MidiEv *ev, int nev, double t0, MidiSend send, void *sctx);
