// Direct monitoring for `live --jack --monitor direct`: the host adds the
// input, times the input gain, to its outputs in the cycle it came in,
// instead of the engine adding it after the input ring (512 frames, 10.7 ms
// at 48 kHz). The engine's own monitoring (LP2_MON) stays off meanwhile, so
// the player hears themselves once; what they give up is the effects chain
// on their own sound, which the engine's monitoring passes through.
#pragma once

struct DirectMon {
    bool on = false;
    float gain = 1;    // applied now
    float target = 1;  // where it glides to
    float step = 0;    // per frame while gliding
    int left = 0;      // frames left of the glide
    int glide = 480;   // frames of a glide: 10 ms, as the engine glides its input gain
};

// Switches direct monitoring on at rate sr, starting at `gain` (no glide).
void dm_start(DirectMon *m, int sr, float gain);

// The engine's output stage: x unchanged up to 0.8 in magnitude, above it
// 0.8 + 0.2 tanh((|x| - 0.8) / 0.2), leaving the knee with slope 1 and
// approaching 1.0.
float dm_clip(float x);

// [audio thread] out = clip(out + gain * in) for n frames, the gain gliding
// to `gain` over 10 ms when it changed. The outputs have been through the
// engine's soft clip already; up to the knee, where they nearly always are,
// clipping their sum with the input once more is the same as clipping the
// engine's mix with the input added. A gain that is not a finite number
// counts as 0. `in` and `out` may not overlap.
void dm_run(DirectMon *m, float gain, const float *inL, const float *inR, float *outL, float *outR, int n);
