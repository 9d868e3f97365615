// Flush-to-zero and denormals-are-zero for the duration of a render: decaying
// tails otherwise sink through subnormals, which are many times slower on x86.
#pragma once
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
struct denorm_guard {
    unsigned old;
    denorm_guard() : old(_mm_getcsr()) { _mm_setcsr(old | 0x8040u); }
    ~denorm_guard() { _mm_setcsr(old); }
    denorm_guard(const denorm_guard &) = delete;
    denorm_guard &operator=(const denorm_guard &) = delete;
};
#else
struct denorm_guard {};
#endif
