// Hyperbolic tangent four floats at a time, within 2 float ulps of tanhf over
// the whole range (tests/fx/tanh_test.cpp sweeps every float in [-20, 20]).
// The drive calls it once per sample, where libm's tanhf cost more than all
// other stages together. One formula and no math library on every platform,
// so the Linux and the Windows library run the same arithmetic; no FMA, so
// every x86-64 rounds alike.
//
// |x| < 0.625: odd polynomial x + x^3 P(x^2) (no cancellation near 0).
// Otherwise: 1 - 2 / (e^(2|x|) + 1); |x| is held at 9.1, where the formula
// already rounds to 1, so e^(2|x|) never overflows. Both on |x|, then the
// sign of x.
// NaN stays NaN, +-inf gives +-1, -0 stays -0.
#pragma once
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define FX_VTANH_SSE 1
#endif

namespace vt {

constexpr float T_SPLIT = 0.625f;
constexpr float T_HOLD = 9.1f;
// Polynomial in x^2 for the small range, highest power first.
constexpr float TP[5] = {-5.70498872745e-3f, 2.06390887954e-2f, -5.37397155531e-2f,
                         1.33314422036e-1f, -3.33332819422e-1f};
// e^r on [-ln2/2, ln2/2], highest power first; ln 2 split in two parts so
// that x - n ln2 stays exact.
constexpr float EP[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                         4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
constexpr float LOG2E = 1.44269504088896341f;
constexpr float LN2_HI = 0.693359375f;
constexpr float LN2_LO = -2.12194440e-4f;

#if FX_VTANH_SSE
// e^x for x in [0, 18]: the range the tangent hands over.
inline __m128 exp4(__m128 x) {
    const __m128i n = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(LOG2E)), _mm_set1_ps(0.5f)));
    const __m128 fn = _mm_cvtepi32_ps(n);
    x = _mm_sub_ps(x, _mm_mul_ps(fn, _mm_set1_ps(LN2_HI)));
    x = _mm_sub_ps(x, _mm_mul_ps(fn, _mm_set1_ps(LN2_LO)));
    const __m128 z = _mm_mul_ps(x, x);
    __m128 y = _mm_set1_ps(EP[0]);
    for (int k = 1; k < 6; k++) y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(EP[k]));
    y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, z), x), _mm_set1_ps(1.0f));
    const __m128i e = _mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23);
    return _mm_mul_ps(y, _mm_castsi128_ps(e));
}

inline __m128 tanh4(__m128 x) {
    const __m128 sgn = _mm_set1_ps(-0.0f);
    const __m128 s = _mm_and_ps(x, sgn), a = _mm_andnot_ps(sgn, x);
    const __m128 z = _mm_mul_ps(a, a);
    __m128 p = _mm_set1_ps(TP[0]);
    for (int k = 1; k < 5; k++) p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(TP[k]));
    p = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), a), a);
    // min(hold, a) keeps a NaN in a (the second operand wins on NaN).
    const __m128 t = _mm_min_ps(_mm_set1_ps(T_HOLD), a);
    const __m128 e = exp4(_mm_add_ps(t, t));
    const __m128 r = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_div_ps(_mm_set1_ps(2.0f), _mm_add_ps(e, _mm_set1_ps(1.0f))));
    const __m128 m = _mm_cmplt_ps(a, _mm_set1_ps(T_SPLIT));
    return _mm_or_ps(_mm_or_ps(_mm_and_ps(m, p), _mm_andnot_ps(m, r)), s);
}
#endif

// The same arithmetic one float at a time, for targets without SSE2.
inline float tanh1(float x) {
    const float a = std::fabs(x);
    if (a < T_SPLIT) {
        const float z = a * a;
        float p = TP[0];
        for (int k = 1; k < 5; k++) p = p * z + TP[k];
        return std::copysign(p * z * a + a, x);
    }
    if (a != a) return x;
    const float t2 = (a < T_HOLD ? a : T_HOLD) * 2.0f;
    const int n = (int)(t2 * LOG2E + 0.5f);
    float r = t2 - (float)n * LN2_HI;
    r = r - (float)n * LN2_LO;
    float y = EP[0];
    for (int k = 1; k < 6; k++) y = y * r + EP[k];
    y = y * (r * r) + r + 1.0f;
    float scale = 1.0f;
    for (int k = 0; k < n; k++) scale *= 2.0f;  // n <= 26, exact
    return std::copysign(1.0f - 2.0f / (y * scale + 1.0f), x);
}

}  // namespace vt
