// Master stage: gain, then the shared soft clip, so the chain never leaves +-1.
#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "fx_int.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define FX_MASTER_SSE 1
#endif

namespace {

// An absurd feedback, tone or resonance can blow a stage up; the stage clears
// itself once it sees that, but the chunk in which it happens (and, for the
// reverb, the one in which a poisoned comb first plays back) would still
// leave as NaN or infinity. A host running the chain on its own buffers gets
// silence there.
inline float clip_one(float v) { return std::fabs(v) <= FLT_MAX ? soft_clip(v) : 0.0f; }

}  // namespace

void master_stage(float *L, float *R, int n, const float *p) {
    const float g = p[P_MASTER];
    for (float *x : {L, R}) {
        int i = 0;
#if FX_MASTER_SSE
        // Below the knee the clip is the identity: four samples that all stay
        // there (NaN does not) need only the gain.
        const __m128 vg = _mm_set1_ps(g), knee = _mm_set1_ps(0.8f), sgn = _mm_set1_ps(-0.0f);
        for (; i + 4 <= n; i += 4) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(x + i), vg);
            if (_mm_movemask_ps(_mm_cmpnle_ps(_mm_andnot_ps(sgn, v), knee)) == 0) {
                _mm_storeu_ps(x + i, v);
            } else {
                for (int j = i; j < i + 4; j++) x[j] = clip_one(x[j] * g);
            }
        }
#endif
        for (; i < n; i++) x[i] = clip_one(x[i] * g);
    }
}
