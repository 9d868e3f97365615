/*
 * Runs the main thread of a live session and the setup around it. live_prepare, live_load and
 * live_kit return -1 to go on, or an exit status they have already reported. live_loop copies the
 * run's options into the shared SurfaceEnv and opens each kind in LIVE_SURFACES. Each turn it
 * checks the stop conditions, serves a pending save and rebuilds the status line, then lets each
 * surface show feedback and poll its own descriptors. At the end it calls the run's stop hook and
 * closes the surfaces.
 */
#include "liveloop.h"

#include <poll.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include "../base/clock.h"
#include "../base/report.h"
#include "../base/shown.h"
#include "../control/origin.h"
#include "../engine/pads.h"
#include "../media/kitdir.h"
#include "../media/loopset.h"
#include "../surfaces/screen.h"
#include "surfaces.h"

namespace {

// Written only by the signal handler and read at the head of each turn; sig_atomic_t keeps that
// store a single write.
volatile sig_atomic_t quit_flag = 0;
void on_signal(int) { quit_flag = 1; }

// One opened surface: its kind's function table, the handle its open returned, and the slice
// [first, first + n) of the shared pollfd array it filled this turn.
struct Open {
    const SurfaceKind *k;
    void *s;
    int first, n;  // its descriptors in the poll array
};

}  // namespace

// On failure *result holds loopset_save's error text; on success it holds the line loopset_said
// builds from the saved count n.
bool live_save(Eng *g, int sr, const std::string &dir, const float *lp, const float *fx, std::string *result) {
    int n = 0;
    std::string err;
    if (!loopset_save(g, sr, dir, lp, fx, &n, &err)) {
        *result = err;
        return false;
    }
    *result = loopset_said(n, dir);
    return true;
}

int live_final_save(const LiveOpts &o, Eng *g, int sr, const float *lp, const float *fx) {
    if (o.save_dir.empty()) return 0;
    int n = 0;
    std::string err;
    if (!loopset_save(g, sr, o.save_dir, lp, fx, &n, &err)) return report("live", err, 1);
    std::printf("%s\n", loopset_said(n, o.save_dir).c_str());
    return 0;
}

int live_loop(LiveRun *r, std::string *why) {
    r->env.ctl = r->ctl;
    r->env.g = r->g;
    r->env.web = &r->opts->web;
    r->env.can_save = !r->opts->save_dir.empty();
    r->env.seconds = r->opts->seconds;
    r->env.osc = &r->opts->osc;
    std::string status;  // the surfaces' own lines, for the screen
    r->env.status = &status;
    r->env.follow = r->opts->follow;
    r->env.follow_stop = r->opts->follow_stop;
    std::vector<Open> open;
    for (int i = 0; i < LIVE_SURFACE_COUNT; i++) {
        std::string w;
        void *s = LIVE_SURFACES[i]->open(r->env, &w);
        if (s) open.push_back({LIVE_SURFACES[i], s, 0, 0});
        else if (!w.empty()) report("live", w, 0);
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    const double start = now_s();
    uint32_t saves = 0;
    int code = 0;
    // 64 pollfd slots shared by all surfaces; each surface's fds hook is passed only the room left
    // after the surfaces before it.
    std::vector<struct pollfd> fds(64);
    while (!quit_flag && !control_quit_asked(r->ctl)) {
        if (r->opts->seconds > 0 && now_s() - start >= r->opts->seconds) break;
        if (r->check && !r->check(r->check_ctx, why, &code)) break;
        Origin who;
        uint32_t tag;
        // saves goes by pointer to control_take_save, which may change it; who and tag name the
        // asker in the news line.
        if (control_take_save(r->ctl, &saves, &who, &tag)) {
            std::string result = "nothing saved: start with --save DIR to save";
            if (!r->opts->save_dir.empty()) {
                FeedState f;
                feed_read(&r->ctl->feed, -1, &f);
                live_save(r->g, r->sr, r->opts->save_dir, f.lp, f.fx, &result);
            }
            news_post(&r->ctl->news, origin_text(who, tag) + ": " + result);
        }
        status.clear();
        for (Open &o : open) {
            const std::string t = o.k->status ? o.k->status(o.s) : std::string();
            // Non-empty texts are joined with two spaces: "A" and "B" give "A  B"; an empty text
            // adds nothing.
            if (!t.empty()) status += (status.empty() ? "" : "  ") + t;
        }
        for (Open &o : open) o.k->feedback(o.s);
        int n = 0;
        for (Open &o : open) {
            o.first = n;
            o.n = o.k->fds ? o.k->fds(o.s, fds.data() + n, (int)fds.size() - n) : 0;
            n += o.n;
        }
        // Lights within 20 ms: the feed is at most 5 ms old on the sound
        // card, and every surface shows it at least every 10 ms.
        if (n == 0) {
            sleep_s(0.01);
            continue;
        }
        // A timeout, or an error such as a signal interrupting poll, skips the dispatch; the loop
        // head then sees quit_flag.
        if (poll(fds.data(), (nfds_t)n, 10) <= 0) continue;
        for (Open &o : open)
            if (o.n > 0) o.k->poll(o.s, fds.data() + o.first, o.n);
    }
    if (r->stop) r->stop(r->check_ctx);
    for (auto it = open.rbegin(); it != open.rend(); ++it) it->k->close(it->s);
    return code;
}

int live_prepare(const LiveOpts &o, Map *map) {
    std::string err;
    // Without --map the built-in text is parsed under the name "default map"; a map failure exits
    // with 2, a bad --save folder with 1.
    if (o.map_path.empty() ? !map_parse(map_default_text(), "default map", map, &err) : !map_load(o.map_path, map, &err))
        return report("live", err, 2);
    if (!o.save_dir.empty() && !loopset_check_dir(o.save_dir, &err)) return report("live", err, 1);
    return -1;
}

int live_load(const LiveOpts &o, Control *c, std::string *news) {
    // Returns -1 both without --load and after a successful load, so the caller goes on either
    // way; only a failed read yields an exit status.
    if (o.load_dir.empty()) return -1;
    LoopSet set;
    std::string err;
    if (!loopset_read(o.load_dir, c->sr, eng_loop_max(c->g), &set, &err)) return report("live", err, 1);
    loopset_apply(c->g, set, c->lp, c->fx);  // keeps this host's latency compensation
    // Both vectors are marked changed so the loaded values are taken up like any other change.
    c->lp_dirty = c->fx_dirty = true;
    char b[200];
    // E.g. 2 tracks with a master of 96000 frames at 48000 Hz read "loaded 2 tracks from DIR
    // (master 2.000 s): a plays them".
    std::snprintf(b, sizeof b, "loaded %zu track%s from %s (master %.3f s): a plays them", set.tracks.size(),
                  set.tracks.size() == 1 ? "" : "s", o.load_dir.c_str(), (double)set.master / c->sr);
    *news = b;
    return -1;
}

Pads *live_kit(const LiveOpts &o, Eng *g, int sr, int max_block, int *code) {
    *code = -1;
    if (o.kit_dir.empty()) return nullptr;
    std::vector<KitPad> kit;
    std::vector<std::string> left_out;
    std::string err;
    const bool kit_ok = kit_dir_read(o.kit_dir, sr, &kit, &left_out, &err);
    // Files the reader skipped are listed even when the read as a whole fails.
    for (const std::string &w : left_out) std::printf("kit: left out %s\n", shown(w).c_str());
    if (!kit_ok) {
        *code = report("live", err, 1);
        return nullptr;
    }
    Pads *p = pads_create(g, sr, max_block);
    if (!p) {
        *code = report("live", "out of memory for the kit", 1);
        return nullptr;
    }
    pads_config(p, 1, o.voices, o.kit_base, (float)o.bend_range);
    std::string names;
    for (size_t i = 0; i < kit.size(); i++) {
        names += (i ? ", " : "") + kit[i].name;
        pads_slot(p, (int)i + 1, std::move(kit[i].mono), nullptr);
    }
    // Nothing renders yet: this thread may hand the kit to the engine.
    pads_flush(p);
    // With --kit-base 36 and three files this prints notes 36 to 38.
    std::printf("kit: %s on notes %d to %d\n", shown(names).c_str(), o.kit_base, o.kit_base + (int)kit.size() - 1);
    return p;
}
