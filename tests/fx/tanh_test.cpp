// The drive's vectorised tanh against the C library's tanhf.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fx/vtanh.h"
#include "fxt.h"

namespace {

// Floats mapped to integers in the order of their values, so that the
// difference of two is their distance in ulps.
int64_t ordered(float f) {
    int32_t i;
    memcpy(&i, &f, 4);
    return i < 0 ? -(int64_t)(i & 0x7fffffff) : (int64_t)i;
}

float from_bits(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

// Every float in [-20, 20] takes about 20 s in the release build. Sanitizer
// builds (about 4 times slower) and the Windows build under wine check every
// 61st one instead, plus every float in the stretch where the formula
// changes, which is where the error would be largest if it went wrong.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
constexpr uint32_t STRIDE = 61;
#else
constexpr uint32_t STRIDE = 1;
#endif

struct Sweep {
    int64_t worst = 0;
    float at = 0;
    uint64_t count = 0;
    float x[1024], y[1024];
    int k = 0;
    void flush() {
        memcpy(y, x, sizeof(float) * (size_t)k);
        fx_tanh(y, k);
        for (int i = 0; i < k; i++) {
            const int64_t d = std::llabs(ordered(y[i]) - ordered(tanhf(x[i])));
            if (d > worst) worst = d, at = x[i];
        }
        count += (uint64_t)k;
        k = 0;
    }
    void add(float v) {
        x[k++] = v;
        if (k == 1024) flush();
    }
    void range(uint32_t lo, uint32_t hi, uint32_t stride) {
        for (uint64_t b = lo; b <= hi; b += stride) {
            add(from_bits((uint32_t)b));
            add(-from_bits((uint32_t)b));
        }
        flush();
    }
};

TEST(Tanh, WithinTwoUlpsOfTanhfOverMinusTwentyToTwenty) {
    uint32_t top, lo, hi;
    const float twenty = 20.0f, a = 0.6f, b = 0.65f;
    memcpy(&top, &twenty, 4);
    memcpy(&lo, &a, 4);
    memcpy(&hi, &b, 4);
    Sweep s;
    s.range(0, top, STRIDE);
    if (STRIDE > 1) s.range(lo, hi, 1);
    printf("tanh: %llu floats checked; largest difference from tanhf %lld ulp at %.9g\n",
           (unsigned long long)s.count, (long long)s.worst, (double)s.at);
    RecordProperty("max_ulp", (int)s.worst);
    EXPECT_LE(s.worst, 2) << "at " << s.at;
}

TEST(Tanh, SpecialValuesAndBeyondTwenty) {
    float x[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 20.5f, -1e30f, FLT_MAX, 9.0f, -9.0001f, FLT_MIN};
    const int n = (int)(sizeof x / sizeof x[0]);
    float y[sizeof x / sizeof x[0]];
    memcpy(y, x, sizeof x);
    fx_tanh(y, n);
    EXPECT_TRUE(y[0] == 0.0f && !std::signbit(y[0]));
    EXPECT_TRUE(y[1] == 0.0f && std::signbit(y[1]));
    EXPECT_EQ(y[2], 1.0f);
    EXPECT_EQ(y[3], -1.0f);
    EXPECT_TRUE(std::isnan(y[4]));
    for (int i = 5; i < n; i++) EXPECT_EQ(y[i], tanhf(x[i])) << x[i];
    // Every length, so the partly filled last group of four is right too.
    for (int len = 1; len <= 9; len++) {
        float v[9], w[9];
        for (int i = 0; i < len; i++) v[i] = w[i] = 0.3f * (float)(i - 4);
        fx_tanh(v, len);
        for (int i = 0; i < len; i++) EXPECT_LE(std::llabs(ordered(v[i]) - ordered(tanhf(w[i]))), 2) << len;
    }
}

// Targets without SSE2 run the same formula one float at a time; it has to
// give the same bits, or the two libraries would sound different.
TEST(Tanh, ScalarFormulaGivesTheSameBits) {
    uint32_t top;
    const float hundred = 100.0f;
    memcpy(&top, &hundred, 4);
    float x[1024], y[1024];
    int k = 0;
    auto flush = [&] {
        memcpy(y, x, sizeof(float) * (size_t)k);
        fx_tanh(y, k);
        for (int i = 0; i < k; i++) ASSERT_EQ(ordered(y[i]), ordered(vt::tanh1(x[i]))) << x[i];
        k = 0;
    };
    for (uint64_t b = 0; b <= top; b += 997) {
        x[k++] = from_bits((uint32_t)b);
        x[k++] = -from_bits((uint32_t)b);
        if (k == 1024) flush();
    }
    flush();
    EXPECT_TRUE(std::isnan(vt::tanh1(NAN)));
    EXPECT_EQ(vt::tanh1(-INFINITY), -1.0f);
}

}  // namespace
