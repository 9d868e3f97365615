// The looper's record: track memory, defaults and slew lengths.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../base/bigmem.h"
#include "loop_int.h"
#include "work.h"

namespace {

size_t track_bytes(const Looper *lo) { return (size_t)lo->sr * 120 * sizeof(float); }
size_t chunk_bytes(const Looper *lo) { return (size_t)((lo->maxf + WCHUNK - 1) / WCHUNK) * sizeof(uint64_t); }

}  // namespace

int loop_init(Looper *lo, int sr, int block) {
    lo->sr = sr;
    lo->maxf = (long long)sr * 60;
    lo->load_track = -1;
    elock_init(&lo->load_lock);
    // Slew lengths scale with the rate; at least one frame each.
    lo->pf = std::max(1, (int)std::lround(128.0 * sr / 48000.0));
    lo->xfl = std::max(1, (int)std::lround(0.005 * sr));
    lo->rampf = std::max(1, (int)std::lround(0.010 * sr));
    lo->prn = lo->pf + block;
    for (Ramp &r : lo->vol) ramp_init(&r);
    ramp_init(&lo->gin_r);
    ramp_init(&lo->ov_r);
    lo->gv = (float *)calloc((size_t)block * 7, sizeof(float));
    if (!lo->gv) return 0;
    const size_t bytes = track_bytes(lo);
    for (int i = 0; i < NTRACK; i++) {
        // Pages stay untouched until written: a fresh engine stays small
        // although it owns ten minutes of track memory.
        lo->t[i].d = (float *)big_zalloc(bytes);
        lo->t[i].ly = (float *)big_zalloc(bytes);
        lo->t[i].wl = (uint64_t *)big_zalloc(chunk_bytes(lo));
        if (!lo->t[i].d || !lo->t[i].ly || !lo->t[i].wl) return 0;
        // The chunk bookkeeping is small (90 kB a track at 48 kHz) and read
        // all over at once: faulted in here rather than on the audio thread.
        memset(lo->t[i].wl, 0, chunk_bytes(lo));
        Track &t = lo->t[i];
        t.dhi = lo->maxf;
        t.kb = (float *)calloc(8 * (size_t)lo->prn, sizeof(float));
        if (!t.kb) return 0;
    }
    static constexpr float defaults[LP2_COUNT] = TARVO_LOOP_DEFAULTS;
    std::copy(defaults, defaults + LP2_COUNT, lo->lp);
    return 1;
}

void loop_free(Looper *lo) {
    for (int i = 0; i < NTRACK; i++) {
        big_free(lo->t[i].d, track_bytes(lo));
        big_free(lo->t[i].ly, track_bytes(lo));
        big_free(lo->t[i].wl, chunk_bytes(lo));
        free(lo->t[i].kb);
    }
    free(lo->gv);
    elock_free(&lo->load_lock);
}
