// Input ring and capture tap.
#pragma once
struct Eng;

// [render thread] Fills inL/inR with n (at most `block`) frames from the input
// ring at the drift-corrected rate; exact zeros while the reader waits.
void pull_input(Eng *g, int n);
// [producer] Appends n interleaved stereo frames to the input ring; what does
// not fit is dropped, n <= 0 does nothing. One producer at a time.
void ring_push(Eng *g, const float *st, int n);
// [capture thread] Appends n mono samples to the tap ring; does nothing while
// the tap is off. What does not fit is dropped.
void tap_push(Eng *g, const float *x, int n);
