// Numeric helpers shared by every subsystem.
#pragma once
#include <cmath>
#include <cstdint>

// Float-to-integer conversion of a value that may be NaN, infinite or out of
// range is undefined behaviour; every "truncate to an integer" goes through
// these. NaN gives 0, out-of-range values saturate, the rest truncate toward 0.
inline long long sat_ll(double v) {
    if (v != v) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return (long long)v;
}
inline int sat_i(double v) {
    if (v != v) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int)v;
}
// Nearest integer, halves away from zero, saturating like sat_ll.
inline long long sat_round(double v) {
    if (v != v) return 0;
    return sat_ll(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Shared soft clip: linear to 0.8, then a tanh knee approaching +-1.
inline float soft_clip(float x) {
    float a = std::fabs(x);
    if (a <= 0.8f) return x;
    float y = 0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f);
    return x < 0 ? -y : y;
}
