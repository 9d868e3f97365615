#include "render.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "names.h"
#include "insignal.h"
#include "wav.h"

namespace {

// Never destroyed, not even at exit, since the engines themselves never are.
std::vector<Eng *> *engines = new std::vector<Eng *>;

struct Progress {
    bool on = false;
    bool shown = false;
    int last_pct = -1;
    double total = 0;
};

void progress_clear(void *arg) {
    Progress *p = (Progress *)arg;
    if (p->shown) {
        std::fputs("\r\033[K", stderr);
        p->shown = false;
    }
}

void progress_draw(Progress *p, double t, bool force) {
    if (!p->on) return;
    int pct = p->total > 0 ? (int)(100.0 * t / p->total) : 100;
    if (pct == p->last_pct && p->shown && !force) return;
    p->last_pct = pct;
    char bar[41];
    int fill = pct * 40 / 100;
    for (int i = 0; i < 40; i++) bar[i] = i < fill ? '#' : '.';
    bar[40] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar, pct, t, p->total);
    std::fflush(stderr);
    p->shown = true;
}

// Applies one action; parameter changes go to the host's copies of the
// vectors, which the caller hands to the engine once per block.
void apply(Eng *g, const Action &a, float *lp, float *fxp, bool *lp_dirty, bool *fx_dirty,
           SigGen *in, int sr) {
    switch (a.kind) {
    case A_LOOP: eng_loop(g, a.a, a.b); break;
    case A_SET:
        for (const ParamSet &p : a.sets) {
            if (p.p.vec == PV_LOOP) {
                lp[p.p.idx] = p.v;
                *lp_dirty = true;
            } else {
                fxp[p.p.idx] = p.v;
                *fx_dirty = true;
            }
        }
        break;
    case A_INPUT: siggen_start(in, a.sig, sr); break;
    case A_NOTE_ON: eng_note_on(g, a.a, a.b); break;
    case A_NOTE_OFF: eng_note_off(g, a.a); break;
    case A_CC: eng_cc(g, a.a, a.b); break;
    case A_BEND: eng_bend(g, a.a); break;
    case A_ALLOFF: eng_all_off(g); break;
    case A_SAY:
    case A_END: break;
    }
}

}  // namespace

Eng *host_engine(int sr, int block) {
    Eng *g = eng_create(sr, block);
    if (g) engines->push_back(g);
    return g;
}

bool render_session(const Session &s, const RenderOpts &o, RenderResult *res, std::string *err) {
    const int sr = s.sr, n = s.block;
    Eng *g = host_engine(sr, n);
    if (!g) {
        *err = "the engine cannot run at " + std::to_string(sr) + " Hz with blocks of " +
               std::to_string(n) + " frames";
        return false;
    }
    // Every action takes effect at the start of the first block at or after
    // its time: events and settings reach the engine only between blocks.
    const long long total = std::llround(s.length() * sr);
    const long long nblocks = (total + n - 1) / n;

    Progress prog;
    prog.on = o.progress;
    prog.total = (double)(nblocks * n) / sr;
    Timeline tl;
    tl.out = o.log;
    tl.sr = sr;
    tl.before_line = progress_clear;
    tl.before_arg = &prog;

    WavOut wav;
    if (!o.out.empty() && !wav_open(&wav, o.out, sr, o.as_float, err)) return false;

    float lp[LP2_COUNT], fxp[P_COUNT];
    loop_defaults(lp);
    fx_defaults(fxp);
    SigGen in;
    siggen_start(&in, Signal{}, sr);
    std::vector<float> inbuf(2 * (size_t)n), out(2 * (size_t)n);
    if (o.keep) o.keep->clear();

    Snap snap;
    snap_take(g, &snap);
    tl_changes(&tl, 0, snap);

    // The engine's input reader keeps about ring_target frames in hand (at
    // least one block) and speeds up or slows down to hold that fill. Priming
    // the ring with exactly that much silence lets it read at the nominal
    // rate from the first block, so the input reaches the looper unaltered,
    // a fixed number of frames late; LP2_COMPE tells the looper how late, so
    // takes line up with the session's times. A session may set LP2_COMPE
    // itself.
    const int latency = std::max((int)snap.ls[10], n);
    {
        std::vector<float> prime(2 * (size_t)latency, 0.0f);
        eng_in_push(g, prime.data(), latency);
    }
    lp[LP2_COMPE] = (float)latency;
    eng_loop_params(g, lp);
    char note[160];
    std::snprintf(note, sizeof note,
                  "input latency %d frames (%.3f ms): ring primed with it, LP2_COMPE %d", latency,
                  1000.0 * latency / sr, latency);
    tl_line(&tl, 0, note);
    size_t next = 0;
    long long every = o.every > 0 ? std::max(1LL, std::llround(o.every * sr)) : 0;
    long long next_status = every;
    float peak = 0;
    for (long long b = 0; b < nblocks; b++) {
        const long long t0 = b * n;
        const double t = (double)t0 / sr;
        bool lp_dirty = false, fx_dirty = false;
        while (next < s.acts.size() && s.acts[next].frame <= t0) {
            const Action &a = s.acts[next++];
            if (a.kind != A_END)
                tl_line(&tl, t, (a.kind == A_SAY ? "-- " : "> ") + a.describe());
            apply(g, a, lp, fxp, &lp_dirty, &fx_dirty, &in, sr);
        }
        if (lp_dirty) {
            eng_loop_params(g, lp);
            tl.compi = (long long)lp[LP2_COMPI];
        }
        if (fx_dirty) eng_set_fx(g, fxp);

        // The input goes in one block per rendered block, as a sound card
        // would deliver it; the engine's reader holds it for a short while
        // before the looper sees it.
        siggen_fill(&in, inbuf.data(), n);
        eng_in_push(g, inbuf.data(), n);
        eng_render(g, out.data());

        for (float v : out) peak = std::fmax(peak, std::fabs(v));
        if (wav.f && !wav_put(&wav, out.data(), n, err)) {
            std::string e2;
            wav_close(&wav, &e2);
            return false;
        }
        if (o.keep) o.keep->insert(o.keep->end(), out.begin(), out.end());

        snap_take(g, &snap);
        tl_changes(&tl, t, snap);
        tl_hold(&tl, snap);
        if (every && t0 + n >= next_status) {
            tl_status(&tl, (double)(t0 + n) / sr, snap);
            next_status += every;
        }
        progress_draw(&prog, (double)(t0 + n) / sr, false);
    }
    progress_clear(&prog);
    if (!wav_close(&wav, err)) return false;

    res->frames = nblocks * n;
    res->last = snap;
    res->peak = peak;
    for (int i = 0; i < 5; i++) {
        res->loop[i].clear();
        long long len = (long long)trk(snap, i, TS_LEN);
        if (trk(snap, i, TS_ST) == 0 || len <= 0) continue;
        const float *d = eng_loop_data(g, i);
        res->loop[i].assign(d, d + 2 * len);
        if (!o.loops.empty()) {
            std::string path = o.loops + "-track" + std::to_string(i) + ".wav";
            if (!wav_write(path, d, len, sr, o.as_float, err)) return false;
            if (o.log)
                std::fprintf(o.log, "track %d loop: %lld frames (%.3f s) written to %s\n", i, len,
                             (double)len / sr, path.c_str());
        }
    }
    return true;
}
