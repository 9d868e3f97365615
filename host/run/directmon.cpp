/*
 * Adds the input, times a gliding gain, to outputs that are already mixed, then soft-clips each
 * sum.
 */
#include "directmon.h"

#include <cmath>

void dm_start(DirectMon *m, int sr, float gain) {
    if (!std::isfinite(gain)) gain = 0;
    m->on = true;
    m->gain = m->target = gain;
    m->step = 0;
    m->left = 0;
    // The glide is sr/100 frames, 10 ms: 480 at 48 kHz. It is never 0, so the step's division is
    // defined.
    m->glide = sr / 100 > 0 ? sr / 100 : 1;
}

float dm_clip(float x) {
    const float a = std::fabs(x);
    // Written as !(a > 0.8f) so NaN also passes through unchanged.
    if (!(a > 0.8f)) return x;
    const float y = 0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f);
    return x < 0 ? -y : y;
}

void dm_run(DirectMon *m, float gain, const float *inL, const float *inR, float *outL, float *outR, int n) {
    if (!std::isfinite(gain)) gain = 0;
    if (gain != m->target) {
        m->target = gain;
        m->left = m->glide;
        // Example: gain 1 to 0 over 480 frames steps by -1/480, and the last frame lands exactly
        // on 0.
        m->step = (gain - m->gain) / (float)m->glide;
    }
    for (int i = 0; i < n; i++) {
        if (m->left > 0) {
            m->left--;
            m->gain = m->left > 0 ? m->gain + m->step : m->target;  // ends exactly on the target
        }
        outL[i] = dm_clip(outL[i] + m->gain * inL[i]);
        outR[i] = dm_clip(outR[i] + m->gain * inR[i]);
    }
}
