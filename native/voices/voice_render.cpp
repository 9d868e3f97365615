// The stateless single-voice renderer hosts use to play slot data.
#include <cmath>

#include "../tarvo.h"

namespace {

// fmod(x, len) moved into [0, len). Positions usually sit within one length
// of the range, where the remainder is an exact subtraction, so the library
// call is left for the rare far jump; results are bit-identical either way.
inline double wrap(double x, double len) {
    double r;
    if (x >= 0 && x < len)
        r = x;
    else if (x >= len && x < 2 * len)
        r = x - len;
    else if (x < 0 && x > -len)
        r = x;
    else
        r = std::fmod(x, len);
    if (r < 0) {
        r += len;
        // A tiny negative remainder rounds up to len itself, one past the range.
        if (r >= len) r = 0;
    }
    return r;
}

}  // namespace

extern "C" TARVO_API int voice_render(const float *d, int s, int e, double *pos, double inc,
                                      int loop, int reverse, float e0, float e1, float amp,
                                      float gl, float gr, float *L, float *R, int n) {
    const long long len = (long long)e - s;  // 64 bits: extreme s and e must not wrap
    if (len < 2) return 1;
    const double ps = *pos;
    // A position that is no number cannot be played or advanced.
    if (!std::isfinite(ps) || !std::isfinite(inc)) return 1;
    const double dlen = (double)len;
    const double last = (double)(len - 1);
    const float de = n > 0 ? (e1 - e0) / (float)n : 0.0f;
    // The positions of the block lie between ps and its end; when the end is
    // finite every one of them is, otherwise each is checked on its own.
    const bool finite = std::isfinite(ps + (double)n * inc);
    int ended = 0;
    for (int k = 0; k < n; k++) {
        double x = ps + (double)k * inc;
        if (!finite && !std::isfinite(x)) {
            ended = 1;
            break;
        }
        long long i0, i1;
        if (loop) {
            x = wrap(x, dlen);
            i0 = (long long)x;
            i1 = i0 + 1 < len ? i0 + 1 : 0;  // across the wrap towards the range's first frame
        } else {
            if (x >= last) {  // no frame left to interpolate towards
                ended = 1;
                break;
            }
            if (x < 0) continue;  // before the range: silent until it is reached
            i0 = (long long)x;
            i1 = i0 + 1;
        }
        // x >= 0 here, so its truncation is its floor.
        const float fr = (float)(x - (double)i0);
        long long a, b;
        if (reverse) {
            a = (long long)e - 1 - i0;
            b = (long long)e - 1 - i1;
        } else {
            a = s + i0;
            b = s + i1;
        }
        const float y = d[a] + (d[b] - d[a]) * fr;
        const float gain = e0 + de * (float)(k + 1);
        const float v = gain * y * amp;
        L[k] = L[k] + gl * v;
        R[k] = R[k] + v * gr;
    }
    double np = ps + (double)n * inc;
    if (loop) np = std::fmod(np, dlen);
    *pos = np;
    return ended;
}
