// A gain the player moves: each new target is reached by a straight line of
// a fixed length, per frame, ending exactly on it. Costs nothing once there.
#pragma once
#include <cmath>

struct Ramp {
    float cur;   // value at the last frame rendered
    float from;  // where the current line started
    float tgt;
    float step;
    int pos;     // frames of the line done
    int len;     // frames of the line; -1 = not set yet (the first target applies at once)
};

inline void ramp_init(Ramp *r) {
    *r = Ramp{};
    r->len = -1;
}

// A new target, read once per block. A first value, a non-finite one (or a
// line starting from one) and a zero length apply at once, as an unramped
// gain would.
inline void ramp_aim(Ramp *r, float target, int frames) {
    if (r->len < 0 || frames <= 0 || !std::isfinite(target) || !std::isfinite(r->cur)) {
        r->cur = r->from = r->tgt = target;
        r->pos = r->len = 0;
        return;
    }
    if (target == r->tgt) return;
    r->from = r->cur;
    r->tgt = target;
    r->step = (target - r->cur) / (float)frames;
    r->pos = 0;
    r->len = frames;
}

inline bool ramp_moving(const Ramp *r) { return r->pos < r->len; }

// This block's values into v[0..n) while the line runs; then it holds tgt.
inline void ramp_fill(Ramp *r, float *v, int n) {
    for (int k = 0; k < n; k++) {
        if (r->pos < r->len) {
            r->pos++;
            v[k] = r->pos == r->len ? r->tgt : r->from + r->step * (float)r->pos;
        } else {
            v[k] = r->tgt;
        }
    }
    if (n > 0) r->cur = v[n - 1];
}

// Advances by n frames without producing values (a track that is skipped).
inline void ramp_skip(Ramp *r, int n) {
    if (r->pos >= r->len) return;
    r->pos = r->len - r->pos > n ? r->pos + n : r->len;
    r->cur = r->pos == r->len ? r->tgt : r->from + r->step * (float)r->pos;
}
