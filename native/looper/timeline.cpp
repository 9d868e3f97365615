// Time lines, the bar grid, track memory and the looper's setter calls.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "../base/bigmem.h"
#include "../base/num.h"
#include "loop_int.h"
#include "looper.h"
#include "work.h"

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

long long t_int(const Eng *g) { return g->G - comp(g->lp[LP2_COMPI]); }

long long t_ext(const Eng *g) {
    // The engine's own microphone shares the output path's latency.
    if (g->input.mic_on.load(std::memory_order_relaxed)) return g->G - comp(g->lp[LP2_COMPI]);
    return g->G - comp(g->lp[LP2_COMPE]);
}

long long bar_frames(const Eng *g) {
    // Written as "not at least" so that NaN switches the grid off.
    if (!(g->lp[LP2_MET] >= 0.5f)) return 0;
    float bpm = g->lp[LP2_BPM];
    if (!(bpm >= 20.0f)) return 0;
    int beats = sat_i(g->lp[LP2_BEATS]);
    if (beats <= 0) beats = 4;
    long long bar = sat_round((double)beats * ((double)g->sr * 60.0 / (double)bpm));
    return bar > TMAX ? TMAX : bar;
}

static size_t track_bytes(const Eng *g) { return (size_t)g->sr * 120 * sizeof(float); }
static size_t chunk_bytes(const Eng *g) {
    return (size_t)((g->maxf + WCHUNK - 1) / WCHUNK) * sizeof(uint64_t);
}

int loop_init(Eng *g) {
    g->maxf = (long long)g->sr * 60;
    const size_t bytes = track_bytes(g);
    for (int i = 0; i < NTRACK; i++) {
        // Pages stay untouched until written: a fresh engine stays small
        // although it owns ten minutes of track memory.
        g->t[i].d = (float *)big_zalloc(bytes);
        g->t[i].ly = (float *)big_zalloc(bytes);
        g->t[i].wl = (uint64_t *)big_zalloc(chunk_bytes(g));
        if (!g->t[i].d || !g->t[i].ly || !g->t[i].wl) return 0;
        // The chunk bookkeeping is small (90 kB a track at 48 kHz) and read
        // all over at once: faulted in here rather than on the audio thread.
        memset(g->t[i].wl, 0, chunk_bytes(g));
        Track &t = g->t[i];
        t.dhi = g->maxf;
        t.kb = (float *)calloc(8 * (size_t)g->prn, sizeof(float));
        if (!t.kb) return 0;
    }
    static constexpr float defaults[LP2_COUNT] = TARVO_LOOP_DEFAULTS;
    std::copy(defaults, defaults + LP2_COUNT, g->lp);
    return 1;
}

void loop_free(Eng *g) {
    for (int i = 0; i < NTRACK; i++) {
        big_free(g->t[i].d, track_bytes(g));
        big_free(g->t[i].ly, track_bytes(g));
        big_free(g->t[i].wl, chunk_bytes(g));
        free(g->t[i].kb);
    }
}

extern "C" {

TARVO_API void eng_loop_params(Eng *g, const float *p) {
    elock_guard k(&g->lock);
    if (g->L0 <= 0) {
        // Without a master loop the grid restarts at a tempo or metre change,
        // so the next downbeat comes now rather than somewhere mid-bar.
        static const int grid[] = {LP2_MET, LP2_BPM, LP2_BEATS};
        for (int i : grid) {
            if (!(p[i] == g->lp[i])) {  // NaN counts as a change
                g->mo = g->G;
                break;
            }
        }
    }
    for (int i = 0; i < LP2_COUNT; i++) g->lp[i] = p[i];
}

TARVO_API long long eng_loop_max(Eng *g) { return g->maxf; }

TARVO_API float *eng_loop_data(Eng *g, int track) {
    return (unsigned)track < NTRACK ? g->t[track].d : nullptr;
}

TARVO_API void eng_loop_load(Eng *g, int track, const float *d, long long n, long long L0) {
    if ((unsigned)track >= NTRACK || n < 2) return;
    // Loads queue behind each other; the render thread never takes this lock.
    elock_guard one(&g->load_lock);
    Track *tr = &g->t[track];
    if (n > g->maxf) n = g->maxf;
    {
        // The track takes its new state at once and stays silent: stopped,
        // nothing queued on it, and its commands held in the event ring
        // until the audio is in place (drain in render.cpp).
        elock_guard k(&g->lock);
        if (g->L0 <= 0) {
            g->L0 = L0 > 0 ? L0 : n;
            g->om = g->G;
        }
        tr->len = n;
        tr->ph = g->om;
        tr->st = TrackSt::stopped;
        tr->dub = 0;
        tr->fresh = 0;
        tr->master = 0;
        tr->undo = UndoSt::none;
        tr->g = 0;
        tr->xc = 0;
        work_drop(tr);
        g->load_track = track;
    }
    // The copy runs without the engine lock, so blocks go on rendering while
    // tens of megabytes move (and fault in) on the caller's thread. memmove:
    // a host may hand the track its own buffer.
    const long long half = n / 2;
    memmove(tr->d, d, sizeof(float) * 2 * (size_t)half);
    if (g->load_hook) g->load_hook(g);
    memmove(tr->d + 2 * half, d + 2 * half, sizeof(float) * 2 * (size_t)(n - half));
    elock_guard k(&g->lock);
    if (tr->dlo < n) tr->dlo = n;
    g->load_track = -1;
    tr->ver++;
}

TARVO_API void eng_loop_reset(Eng *g) {
    elock_guard k(&g->lock);
    for (Track &tr : g->t) {
        tr.dub = 0;
        tr.st = TrackSt::empty;
        tr.fresh = 0;
        tr.undo = UndoSt::none;
        tr.ver++;
        tr.len = 0;
        tr.g = 0;
        tr.xc = 0;
        work_drop(&tr);
    }
    g->L0 = 0;
}

}  // extern "C"
