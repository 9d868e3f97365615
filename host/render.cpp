#include "render.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "names.h"
#include "insignal.h"
#include "loopset.h"
#include "padlines.h"
#include "pads.h"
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
// False when the pads' event ring is full: the action waits for the next
// block.
bool apply(Eng *g, Pads *pads, const Action &a, float *lp, float *fxp, bool *lp_dirty,
           bool *fx_dirty, SigGen *in, int sr) {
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
    // Voice events go through the pads, which post them to the engine
    // themselves right before the block.
    case A_NOTE_ON: return pads_note_on(pads, a.a, a.b);
    case A_NOTE_OFF: return pads_note_off(pads, a.a);
    case A_CC: return pads_cc(pads, a.a, a.b);
    case A_BEND: return pads_bend(pads, a.a);
    case A_ALLOFF: return pads_all_off(pads);
    case A_SLOT: {
        float sp[SP_COUNT];
        padline_params(a, sp);
        return pads_slot(pads, a.a, *a.data, sp);
    }
    case A_LOAD:
        eng_loop_load(g, a.a, a.data->data(), (long long)a.data->size() / 2, 0);
        break;
    case A_SAY:
    case A_END: break;
    }
    return true;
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

    if (!o.save.empty() && !loopset_check_dir(o.save, err)) return false;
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
    // The pads own the slots' sound and render the engine's voice records
    // after each block.
    std::unique_ptr<Pads, void (*)(Pads *)> pads(pads_create(g, sr, n), pads_free);
    if (!pads) {
        *err = "out of memory for the sample pads";
        std::string e2;
        wav_close(&wav, &e2);
        return false;
    }
    pads_config(pads.get(), s.kit, s.voices, s.kit_base, s.bend_range);
    size_t next = 0;
    bool pads_full_said = false;
    long long every = o.every > 0 ? std::max(1LL, std::llround(o.every * sr)) : 0;
    long long next_status = every;
    float peak = 0;
    for (long long b = 0; b < nblocks; b++) {
        const long long t0 = b * n;
        const double t = (double)t0 / sr;
        bool lp_dirty = false, fx_dirty = false, queued = false;
        long long master = (long long)snap.ls[0];
        while (next < s.acts.size() && s.acts[next].frame <= t0) {
            const Action &a = s.acts[next];
            if (a.kind == A_LOAD) {
                // A load acts at once, loop commands at the block's start: a
                // load after one of them waits a block to keep the file's order.
                if (queued) break;
                long long len = (long long)a.data->size() / 2;
                if (master > 0 && len % master != 0) {
                    char b[200];
                    std::snprintf(b, sizeof b,
                                  "%s:%d: '%s' is %lld frames, not a whole number of master "
                                  "loops (%lld frames)",
                                  s.path.c_str(), a.line, a.path.c_str(), len, master);
                    *err = b;
                    res->session_fault = true;
                    std::string e2;
                    wav_close(&wav, &e2);
                    return false;
                }
                if (master <= 0) master = len;
            }
            if (!apply(g, pads.get(), a, lp, fxp, &lp_dirty, &fx_dirty, &in, sr)) {
                if (!pads_full_said)
                    tl_line(&tl, t, "more note events at once than the pads take: the rest follow in the next blocks, in order");
                pads_full_said = true;
                break;
            }
            next++;
            if (a.kind == A_LOOP) queued = true;
            if (a.kind != A_END)
                tl_line(&tl, t, (a.kind == A_SAY ? "-- " : "> ") + a.describe());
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
        pads_flush(pads.get());
        eng_render(g, out.data());
        pads_render(pads.get(), out.data(), n);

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

    if (!o.save.empty()) {
        int saved = 0;
        if (!loopset_save(g, sr, o.save, lp, fxp, &saved, err)) return false;
        if (o.log)
            std::fprintf(o.log, "saved %d track%s and set.txt in %s\n", saved, saved == 1 ? "" : "s",
                         o.save.c_str());
    }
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
