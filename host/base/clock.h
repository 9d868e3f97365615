// The monotonic clock, read in user space (no system call on Linux), and a
// sleep.
#pragma once

// Seconds on the monotonic clock.
double now_s();
// Nanoseconds on the monotonic clock.
long long now_ns();
void sleep_s(double s);
