// The time lines and the bar grid.
#include "../base/num.h"
#include "loop_int.h"

namespace {

// Bound for compensations and bar lengths, about 186 years at 48 kHz. Any
// larger value is nonsense from the host; holding it here keeps every sum
// and difference of looper times far from overflow and far below OPEN_END.
constexpr long long TMAX = 1LL << 48;

long long clamp_t(long long v) { return v < -TMAX ? -TMAX : (v > TMAX ? TMAX : v); }

// A compensation in frames, truncated toward zero.
long long comp(float v) { return clamp_t(sat_ll(v)); }

}  // namespace

long long lmod(long long a, long long m) {
    long long r = a % m;
    return r < 0 ? r + m : r;
}

long long t_int(const Looper *lo) { return lo->G - comp(lo->lp[LP2_COMPI]); }

long long t_ext(const Looper *lo, bool mic_on) {
    // The engine's own microphone shares the output path's latency.
    if (mic_on) return lo->G - comp(lo->lp[LP2_COMPI]);
    return lo->G - comp(lo->lp[LP2_COMPE]);
}

long long bar_frames(const Looper *lo) {
    // Written as "not at least" so that NaN switches the grid off.
    if (!(lo->lp[LP2_MET] >= 0.5f)) return 0;
    float bpm = lo->lp[LP2_BPM];
    if (!(bpm >= 20.0f)) return 0;
    int beats = sat_i(lo->lp[LP2_BEATS]);
    if (beats <= 0) beats = 4;
    long long bar = sat_round((double)beats * ((double)lo->sr * 60.0 / (double)bpm));
    return bar > TMAX ? TMAX : bar;
}
