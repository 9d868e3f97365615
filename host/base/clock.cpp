/*
 * Reads the monotonic clock as seconds or nanoseconds, and sleeps for a fractional number of
 * seconds.
 */
#include "clock.h"

#include <time.h>

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

long long now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void sleep_s(double s) {
    struct timespec ts;
    ts.tv_sec = (time_t)s;
    // The part left after the whole seconds: 1.25 s gives 1 s and 250000000 ns.
    ts.tv_nsec = (long)((s - (double)ts.tv_sec) * 1e9);
    nanosleep(&ts, nullptr);
}
