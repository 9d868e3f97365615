// Input side: owns the input ring with its drift-corrected reader and this
// block's input stream, the capture tap, the capture figures the reader
// steers by, and the flags of the engine's own microphone mode.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int RING_FLOATS = 65536;  // input ring (stereo frames x 2) and tap ring (mono samples)

struct Input {
    float *inL, *inR;  // this block's input stream, `block` floats each, read by the looper

    // Input ring: one producer (the capture thread or the host) publishes rh,
    // the render thread publishes rt_; both count frames and wrap freely.
    float *ring;                   // RING_FLOATS floats, stereo interleaved
    std::atomic<uint32_t> rh, rt_; // head (producer) and tail (reader) counters
    int ring_target;               // fill the reader holds, frames
    int in_under;                  // blocks the reader found too little input, saturating
    int in_drop;                   // frames dropped by a reader far behind, saturating
    int in_started;                // 1 while the reader runs, 0 while it waits for the threshold
    double rfrac;                  // fractional read position beyond rt_
    double fill_f;                 // smoothed fill, frames
    double drift_i;                // integral part of the drift controller
    double ratio;                  // read step correction; 0 until the reader first runs

    // Capture tap: the capture thread publishes th_, the host's reader tt_.
    float *tap;                    // RING_FLOATS mono samples
    std::atomic<uint32_t> th_, tt_;
    std::atomic<int> tap_on;

    // Written by the capture thread (Linux), read here and by the looper.
    std::atomic<double> cap_step;  // capture frames per engine frame; 0 = the engine rate
    std::atomic<int> cap_period;   // capture read size in frames; guides ring_target
    std::atomic<int> cap_open;     // 1 while a capture device is open

    // Microphone mode: the host chooses it (mic_src), the looper asks for it
    // while a track records (mic_want), the playback thread opens it (mic_on)
    // and marks a block whose input it wrote itself (mic_direct).
    std::atomic<int> mic_src, mic_want, mic_on, mic_direct;
};

// Allocates the ring, the tap and the input stream for blocks of `block`
// frames; 0 on failure (input_free releases what exists).
int input_init(Input *in, int block);
void input_free(Input *in);

// [render thread] Fills inL/inR with n (at most `block`) frames from the input
// ring at the drift-corrected rate; exact zeros while the reader waits.
void pull_input(Input *in, int n);
// [producer] Appends n interleaved stereo frames to the input ring; what does
// not fit is dropped, n <= 0 does nothing. One producer at a time.
void ring_push(Input *in, const float *st, int n);

// [capture thread] Appends n mono samples to the tap ring; does nothing while
// the tap is off. What does not fit is dropped.
void tap_push(Input *in, const float *x, int n);
// [consumer] Switches the tap; switching on drops unread samples.
void tap_switch(Input *in, int on);
// [consumer] Copies up to max unread samples to out; returns how many.
int tap_read(Input *in, float *out, int max);

// [any] The host chooses (on != 0) or leaves microphone mode.
void mic_choose(Input *in, int on);
// [render thread] Whether the host has chosen microphone mode.
inline bool mic_chosen(const Input *in) { return in->mic_src.load() != 0; }
// [render thread] Asks for the microphone while a recording needs it
// (needed != 0) or lets it go; withdrawn when the host leaves the mode
// meanwhile.
void mic_request(Input *in, int needed);

// The input side's entries of eng_loop_status (LST_*): capture open and
// period, ring fill, underruns, drops, target, microphone state and drift.
void input_status(const Input *in, double *o);
