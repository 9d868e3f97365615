// Input ring and capture tap.
#pragma once
struct Eng;

// [render thread] Fills inL/inR with n frames from the input ring.
void pull_input(Eng *g, int n);
// [producer] Appends n stereo frames to the input ring.
void ring_push(Eng *g, const float *st, int n);
// [capture thread] Appends n mono samples to the tap ring while it is on.
void tap_push(Eng *g, const float *x, int n);
