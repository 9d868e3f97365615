#include "render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "../base/files.h"
#include "../base/shown.h"
#include "../engine/engine.h"
#include "../engine/ignored.h"
#include "../engine/names.h"
#include "../engine/pads.h"
#include "../media/insignal.h"
#include "../media/loopset.h"
#include "../media/wav.h"
#include "../session/padlines.h"

namespace {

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

// Actions that go through the engine's event queue.
bool is_event(ActKind k) {
    switch (k) {
    case A_LOOP:
    case A_NOTE_ON:
    case A_NOTE_OFF:
    case A_CC:
    case A_BEND:
    case A_ALLOFF: return true;
    default: return false;
    }
}

// A first take started now would start on an empty looper.
bool empty_for_take(const Snap &s, int t) {
    return s.ls[LST_L0] <= 0 && t >= 0 && t < TARVO_TRACKS && trk(s, t, TRK_ST) == TST_EMPTY &&
           trk(s, t, TRK_FRESH) == 0;
}

}  // namespace

long long render_frames(const Session &s) {
    const long long total = std::llround(s.length() * s.sr);
    return (total + s.block - 1) / s.block * s.block;
}

// On long loops the engine finishes an undo, a redo or the end of a take over
// several blocks, and steps the track's version once more when it is done.
// Before the loops are read, blocks run on unheard, with silent input, until
// no version has moved for longer than the slowest of such passes could take
// (the engine clears at least 1024 frames a block); a take or overdub still
// recording is left as it is, since running on would record more.
void settle(Eng *g, int n, Snap *snap) {
    double frames = 0;
    for (int i = 0; i < TARVO_TRACKS; i++) {
        const double st = trk(*snap, i, TRK_ST);
        if ((trk(*snap, i, TRK_FRESH) != 0 && trk(*snap, i, TRK_CLOSING) == 0) || st == TST_OVERDUBBING) return;
        frames += trk(*snap, i, TRK_LEN);
    }
    if (frames <= 0) return;
    const long long quiet = 2 * (long long)std::ceil(frames / 1024.0) + 8;
    std::vector<float> in(2 * (size_t)n, 0.0f), out(2 * (size_t)n);
    long long still = 0;
    for (long long b = 0; still < quiet && b < 64 * quiet; b++) {
        Snap before = *snap;
        eng_in_push(g, in.data(), n);
        eng_render(g, out.data());
        snap_take(g, snap);
        bool moving = false;
        for (int i = 0; i < TARVO_TRACKS; i++)
            moving = moving || trk(before, i, TRK_VER) != trk(*snap, i, TRK_VER) || trk(*snap, i, TRK_FRESH) != 0 ||
                     trk(*snap, i, TRK_DUB) != 0;
        still = moving ? 0 : still + 1;
    }
}

std::string loop_file(const std::string &prefix, int track) {
    // "takes/" names a folder for the files, not a prefix ending in a slash.
    const std::string sep = !prefix.empty() && prefix.back() == '/' ? "" : "-";
    return prefix + sep + "track" + std::to_string(track) + ".wav";
}

// Why a load of len frames cannot be done as the looper stands
// (s, and master as it will be after the loads before it in this block);
// nullptr when it can. What the engine would take but no saved set could
// restore is refused here, so the loops and a saved set always agree.
std::string load_refused(const Snap &s, long long master, long long len, long long maxf) {
    char b[200];
    if (len < 2) return "the file has fewer than 2 frames";
    if (len > maxf) {
        std::snprintf(b, sizeof b, "%lld frames, longer than a track holds (%lld frames)", len, maxf);
        return b;
    }
    if (master <= 0)
        for (int i = 0; i < TARVO_TRACKS; i++)
            if (trk(s, i, TRK_FRESH) != 0) {
                std::snprintf(b, sizeof b,
                              "track %d is recording the first take, which sets the master loop's "
                              "length; the take goes on",
                              i);
                return b;
            }
    if (master > 0 && len % master != 0) {
        std::snprintf(b, sizeof b, "%lld frames, not a whole number of master loops (%lld frames)",
                      len, master);
        return b;
    }
    return "";
}

std::vector<std::string> render_outputs(const RenderOpts &o) {
    std::vector<std::string> r;
    if (!o.out.empty()) r.push_back(o.out);
    if (!o.loops.empty())
        for (int i = 0; i < TARVO_TRACKS; i++) r.push_back(loop_file(o.loops, i));
    if (!o.save.empty())
        for (const std::string &f : loopset_files(o.save)) r.push_back(f);
    return r;
}

bool render_session(const Session &s, const RenderOpts &o, RenderResult *res, std::string *err) {
    const int sr = s.sr, n = s.block;
    Eng *g = host_engine(sr, n);
    if (!g) {
        // The session's rate and block are ones the engine takes, so only
        // its memory can have failed.
        *err = "the engine could not be created at " + std::to_string(sr) + " Hz with blocks of " +
               std::to_string(n) + " frames: out of memory";
        return false;
    }
    // Every action takes effect at the start of the first block at or after
    // its time: events and settings reach the engine only between blocks.
    const long long total = std::llround(s.length() * sr);
    const long long nblocks = render_frames(s) / n;

    Progress prog;
    prog.on = o.progress;
    prog.total = (double)(nblocks * n) / sr;
    Timeline tl;
    tl.out = o.log;
    tl.sr = sr;
    tl.bpm = s.bpm;
    tl.beats = s.beats;
    tl.before_line = progress_clear;
    tl.before_arg = &prog;
    tl.cap = eng_loop_max(g);

    // Every place a file will go is tried before the first block, so a
    // mistyped folder costs nothing but this message.
    WavOut wav;
    if (!o.out.empty()) {
        if (!wav_open(&wav, o.out, sr, o.as_float, err, nblocks * n)) return false;
        // The size of uncompressed data; a compressed format needs less.
        const double need = (double)(nblocks * n) * (o.as_float ? 8 : 4);
        const double room = out_room(o.out);
        if (room >= 0 && need > room && (wav.wav || wav.rf64)) {
            *err = "cannot write '" + o.out + "': it needs " + size_text(need) + " and its folder has " +
                   size_text(room) + " free";
            return false;
        }
    }
    // The loop files' folder is made only when they are written.
    const std::string loops_dir = o.loops.empty() ? "" : path_folder(loop_file(o.loops, 0));
    if (!o.loops.empty()) {
        struct stat sb;
        if (stat(loops_dir.c_str(), &sb) != 0) {
            if (!dir_check(loops_dir, err)) return false;
        } else if (!S_ISDIR(sb.st_mode)) {
            *err = "cannot write '" + loop_file(o.loops, 0) + "': '" + loops_dir + "' is not a folder";
            return false;
        } else {
            for (int i = 0; i < TARVO_TRACKS; i++)
                if (!out_check(loop_file(o.loops, i), err)) return false;
        }
    }
    if (!o.save.empty() && !loopset_check_dir(o.save, err)) return false;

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
    const int latency = std::max((int)snap.ls[LST_RING_TARGET], n);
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
        return false;
    }
    pads_config(pads.get(), s.kit, s.voices, s.kit_base, s.bend_range);
    size_t next = 0;
    long long every = o.every > 0 ? std::max(1LL, std::llround(o.every * sr)) : 0;
    long long next_status = every;
    float peak = 0;
    bool told_queue = false, told_countin = false, told_tempo = false;
    long long b = 0;
    // No action is dropped: those at the session's end, and those a full
    // queue held back until then, are applied in blocks run on past the end,
    // unheard (silent input, the output not written), before the loops are
    // read.
    auto pending = [&] { return next < s.acts.size() && s.acts[next].frame <= total; };
    const long long last_block = nblocks + (long long)s.acts.size() + 1;
    const long long maxf = eng_loop_max(g);
    for (; b < nblocks || (pending() && b < last_block); b++) {
        if (o.stop && o.stop->load() != 0) {
            res->stopped = o.stop->load();
            break;
        }
        const long long t0 = b * n;
        const double t = (double)t0 / sr;
        const bool after_end = b >= nblocks;
        bool lp_dirty = false, fx_dirty = false;
        int events = 0;            // posted to the engine's queue for this block: loop commands
        int voice = 0;             // and, through the pads, notes and controllers
        bool queued = false;       // a loop command is waiting for the block's start
        long long master = (long long)snap.ls[LST_L0];
        int redo_track = -1;       // an undo whose refusal shows only after the block
        std::string redo_what;
        bool loop_told = false;    // the state seen holds only for the block's first loop command
        bool take_on_empty = false;
        const float bpm_before = lp[LP2_BPM];
        const Snap before = snap;
        while (next < s.acts.size() && s.acts[next].frame <= t0) {
            const Action &a = s.acts[next];
            // What cannot take effect at this block waits, and everything
            // after it in the file with it, so the file's order holds.
            const bool is_voice = is_event(a.kind) && a.kind != A_LOOP;
            bool wait = false;
            if (is_event(a.kind) && events == ENGINE_QUEUE) wait = true;
            if (is_voice && voice == PADS_PER_BLOCK) wait = true;
            if (wait) {
                if (!told_queue)
                    tl_line(&tl, t, "more events at this block than the engine's queue takes (" +
                                        std::to_string(ENGINE_QUEUE) + " a block, at most " +
                                        std::to_string(PADS_PER_BLOCK) +
                                        " of them notes and controllers): the rest follow in the "
                                        "next blocks, in order");
                told_queue = true;
                break;
            }
            // The pads hand a new slot to the engine at once, but only before
            // the block's first note or controller; a load acts at once, loop
            // commands at the block's start. Either after those waits a block.
            if (a.kind == A_SLOT && voice > 0) break;
            std::string lost;  // what a load does to a take on its track
            if (a.kind == A_LOAD) {
                if (queued) break;
                const long long len = (long long)a.data->size() / 2;
                const std::string why = load_refused(snap, master, len, maxf);
                if (!why.empty()) {
                    tl_line(&tl, t, "> " + a.describe() + " refused: " + why);
                    next++;
                    continue;
                }
                if (master <= 0) master = len;
                if (trk(snap, a.a, TRK_FRESH) != 0)
                    lost = "the take track " + std::to_string(a.a) + " was recording is discarded: the file takes its place";
                else if (trk(snap, a.a, TRK_DUB) != 0)
                    lost = "the overdub on track " + std::to_string(a.a) + " is discarded with the loop under it: the file takes its place";
                tl.loaded |= 1u << a.a;
            }
            if (!apply(g, pads.get(), a, lp, fxp, &lp_dirty, &fx_dirty, &in, sr)) break;
            // A load is done by now: loop commands after it in this block are
            // judged on the looper with the loaded track.
            if (a.kind == A_LOAD) snap_take(g, &snap);
            next++;
            if (a.kind != A_END)
                tl_line(&tl, t, (a.kind == A_SAY ? "-- " : "> ") + a.describe() + (lost.empty() ? "" : ": " + lost));
            if (a.kind == A_LOOP && !loop_told) {
                if (const char *why = loop_ignored(snap, a.a, a.b))
                    tl_line(&tl, t, a.describe() + " ignored: " + why);
                else if (a.a == LC_UNDO)
                    redo_track = a.b, redo_what = a.describe();
                take_on_empty = a.a == LC_RECDUB && empty_for_take(snap, a.b);
                loop_told = true;
            }
            if (a.kind == A_LOOP || a.kind == A_LOAD) tl.commanded = true;
            if (a.kind == A_LOOP && a.a == LC_CLEAR) tl.cleared |= 1u << a.b;
            if (a.kind == A_LOOP && a.a == LC_CLEARALL) tl.cleared = ~0u;
            if (a.kind == A_LOOP) queued = true;
            if (is_event(a.kind)) events++;
            if (is_voice) voice++;
        }
        // Settings that cannot take effect, said once each.
        if (take_on_empty && lp[LP2_COUNTIN] > 0.5f && !told_countin) {
            if (lp[LP2_MET] < 0.5f)
                tl_line(&tl, t, "count-in needs the metronome on");
            else if (lp[LP2_BPM] < 20)
                tl_line(&tl, t, "count-in needs a tempo of 20 bpm or more");
            told_countin = lp[LP2_MET] < 0.5f || lp[LP2_BPM] < 20;
        }
        const bool tempo_moved = lp[LP2_BPM] != bpm_before && snap.ls[LST_L0] > 0;
        if (lp_dirty) {
            eng_loop_params(g, lp);
            tl.compi = (long long)lp[LP2_COMPI];
        }
        if (fx_dirty) eng_set_fx(g, fxp);

        // The input goes in one block per rendered block, as a sound card
        // would deliver it; the engine's reader holds it for a short while
        // before the looper sees it.
        if (after_end)
            std::fill(inbuf.begin(), inbuf.end(), 0.0f);
        else
            siggen_fill(&in, inbuf.data(), n);
        eng_in_push(g, inbuf.data(), n);
        pads_flush(pads.get());
        eng_render(g, out.data());
        pads_render(pads.get(), out.data(), n);

        if (!after_end) {
            for (float v : out) peak = std::fmax(peak, std::fabs(v));
            if (wav.f && !wav_put(&wav, out.data(), n, err)) return false;
            if (o.keep) o.keep->insert(o.keep->end(), out.begin(), out.end());
        }

        snap_take(g, &snap);
        if (redo_track >= 0 && redo_refused(before, snap, redo_track))
            tl_line(&tl, t, redo_what + " ignored: the take no longer fits the master loop recorded since");
        // A tempo the master loop already has is no change worth a word.
        const double master_bpm = snap.ls[LST_BEAT] > 0 ? 60.0 * sr / snap.ls[LST_BEAT] : 0;
        if (tempo_moved && !told_tempo && master_bpm > 0 && std::fabs(lp[LP2_BPM] - master_bpm) >= 0.0005) {
            char note[200];
            std::snprintf(note, sizeof note,
                          "tempo %g bpm has no effect while a loop exists: the metronome follows "
                          "the master loop at %.3f bpm",
                          lp[LP2_BPM], master_bpm);
            tl_line(&tl, t, note);
            told_tempo = true;
        }
        tl_changes(&tl, t, snap);
        tl_hold(&tl, snap);
        if (after_end) continue;
        if (every && t0 + n >= next_status) {
            tl_status(&tl, (double)(t0 + n) / sr, snap);
            next_status += every;
        }
        progress_draw(&prog, (double)(t0 + n) / sr, false);
    }
    progress_clear(&prog);
    b = std::min(b, nblocks);
    res->frames = b * n;
    res->last = snap;
    res->peak = peak;
    if (b == 0) {
        // Stopped before the first block: nothing was rendered, and what
        // was there before stays.
        wav_discard(&wav);
        return true;
    }
    if (wav.f) {
        if (!wav_close(&wav, err)) return false;
        res->wrote = true;
    }
    if (o.keep_loops || !o.loops.empty() || !o.save.empty()) settle(g, n, &snap);

    std::vector<std::string> made;  // the loop files' folders, taken away again if writing fails
    for (int i = 0; i < TARVO_TRACKS; i++) {
        res->loop[i].clear();
        long long len = (long long)trk(snap, i, TRK_LEN);
        if (trk(snap, i, TRK_ST) == TST_EMPTY || len <= 0) continue;
        const float *d = eng_loop_data(g, i);
        if (o.keep_loops) res->loop[i].assign(d, d + 2 * len);
        if (!o.loops.empty()) {
            std::string path = loop_file(o.loops, i);
            if (!dir_make(loops_dir, &made, err) ||
                !wav_write(path, d, len, sr, !o.loops_pcm16, err, &res->clipped[i])) {
                // A folder made for them holds only this run's files.
                if (!made.empty())
                    for (int k = 0; k < i; k++) unlink(loop_file(o.loops, k).c_str());
                dir_unmake(made);
                return false;
            }
            if (o.log) {
                std::string how;
                if (o.loops_pcm16)
                    how = " (16-bit, " + std::to_string(res->clipped[i]) + " samples clipped)";
                std::fprintf(o.log, "track %d loop: %lld frames (%.3f s) written to %s%s\n", i, len,
                             (double)len / sr, shown(path).c_str(), how.c_str());
            }
        }
    }
    if (!o.save.empty()) {
        // An interrupt may land in the middle of a take: that leaves nothing
        // whole to save, which is worth a word but no failure of its own.
        std::string why;
        if (res->stopped && !loopset_ready(snap, &why)) {
            res->unsaved = why;
            return true;
        }
        int saved = 0;
        if (!loopset_save(g, sr, o.save, lp, fxp, &saved, err)) return false;
        if (saved == 0) {
            // Asked for a set and got none: the status says so (an
            // interrupt keeps its own).
            if (res->stopped) {
                res->unsaved = loopset_said(0, o.save);
                return true;
            }
            *err = loopset_said(0, o.save);
            return false;
        }
        if (o.log) std::fprintf(o.log, "%s\n", shown(loopset_said(saved, o.save)).c_str());
    }
    return true;
}
