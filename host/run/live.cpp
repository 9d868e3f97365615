#include "live.h"

#include <memory>
#include <string>

#include <tarvo.h>

#include "../base/alsalog.h"
#include "../base/shown.h"
#include "../base/clock.h"
#include "../base/report.h"
#include "../control/control.h"
#include "../engine/engine.h"
#include "../engine/pads.h"
#include "../surfaces/screen.h"
#include "cardctl.h"
#include "../control/jclock.h"
#include "liveloop.h"
#include "memlock.h"

namespace {

// "a,b" -> "a\nb": the engine takes device lists one name per line.
std::string device_list(const std::string &s) {
    std::string r = s;
    for (char &c : r)
        if (c == ',') c = '\n';
    return r;
}

struct Card {
    Eng *g = nullptr;
    int sr = 48000, block = 256;
    bool capture = false;
    Control ctl;
    CardCtl thread;  // applies the commands and publishes the feed
};

// The control clock on the sound card: the monotonic clock in frames.
double card_clock(void *ctx) { return now_s() * ((Card *)ctx)->sr; }

void card_stop(void *ctx) { cardctl_stop(&((Card *)ctx)->thread); }

// The sound card's part of the screen.
std::string card_head(void *ctx, const FeedState &f, bool tty) {
    Card *l = (Card *)ctx;
    const float *st = f.est;
    char b[320];
    if (!tty) {
        std::snprintf(b, sizeof b, "load %3.0f%%  underruns %.0f", st[EST_LOAD] * 100, st[EST_UNDERRUNS]);
        return b;
    }
    // Within SCREEN_COLS: the device's name and a reason, of any length,
    // come last and are cut.
    std::string o;
    std::snprintf(b, sizeof b, "%d Hz  block %d  period %d  buffer %.0f%s  ", l->sr, l->block, eng_period(l->g),
                  st[EST_BUFFER], st[EST_RT] != 0 ? "  real-time" : "");
    o += screen_line(std::string("tarvo-host live  ") + b + shown(eng_device(l->g)));
    std::snprintf(b, sizeof b, "load %3.0f%%  underruns %.0f  blocks %.0f  %s  out %s", st[EST_LOAD] * 100,
                  st[EST_UNDERRUNS], st[EST_BLOCKS], f.idle ? "idle  " : "active", meter(f.out_peak, 16).c_str());
    o += screen_line(b);
    if (l->capture) {
        double cap[5] = {0, 0, 0, 0, 0};
        const int open = eng_cap_level(l->g, cap);
        std::snprintf(b, sizeof b, "input  %s  %s  %.0f ch  ring %.0f/%.0f  drift %+.0f ppm  ",
                      open ? "open  " : "closed", meter(f.in_peak, 16).c_str(), f.ls[LST_CAP_CH], f.ls[LST_RING_FILL],
                      f.ls[LST_RING_TARGET], f.ls[LST_DRIFT]);
        o += screen_line(b + (open ? std::string() : shown(eng_cap_error(l->g))));
    } else {
        o += screen_line("input  none (start with --in DEVICES)");
    }
    if (f.host.clock.lead) o += screen_line(jclk_text(f.host.clock));
    std::snprintf(b, sizeof b, "commands refused %llu", (unsigned long long)f.refused);
    return o + screen_line(b);
}

}  // namespace

int live_card(const LiveOpts &o) {
    Map map;
    int code = live_prepare(o, &map);
    if (code >= 0) return code;
    static Card l;  // the control thread and the engine's thread use it until exit
    l.sr = o.rate;
    l.block = o.block;
    l.g = host_engine(l.sr, l.block);
    if (!l.g) return report("live", "the engine cannot run at " + std::to_string(l.sr) + " Hz", 1);
    control_init(&l.ctl, l.g, l.sr, card_clock, &l);
    for (auto &s : o.sets) control_host_set(&l.ctl, s.first, s.second);
    std::string loaded;
    if ((code = live_load(o, &l.ctl, &loaded)) >= 0) return code;
    if (!loaded.empty()) news_post(&l.ctl.news, loaded);
    control_flush(&l.ctl);
    std::unique_ptr<Pads, void (*)(Pads *)> kit(live_kit(o, l.g, l.sr, l.block, &code), pads_free);
    if (code >= 0) return code;
    if (kit) {
        // The sound card's playback thread calls the engine's render itself,
        // and the engine renders no voice audio: the kit sounds only where
        // the host renders the blocks and mixes the pads in.
        std::printf("kit: the sound card thread plays the loops only; the pads sound where the "
                    "host renders the blocks\n");
    }

    // Before the playback thread exists: its stack is locked from the start.
    if (o.lock) memlock_live(l.g, l.sr);

    // The playback thread retries a device that will not open; a host that
    // wants a clear answer waits a moment and looks.
    // alsa-lib explains every device it could not open in lines of its
    // own, dozens on a machine without a sound card; the host says what
    // failed in one line.
    if (!o.verbose) alsa_quiet();
    if (!eng_start(l.g, device_list(o.out).c_str(), o.buffer)) {
        std::string reason = eng_error(l.g);
        return report("live", "playback could not start: " +
                                  (reason.empty() ? "the sound library (libasound.so.2) is missing" : reason), 1);
    }
    float st[EST_HEADER] = {0};
    for (int k = 0; k < 60; k++) {
        eng_status(l.g, st, EST_HEADER);
        if (st[EST_DEVICE] != 0) break;
        sleep_s(0.05);
    }
    if (st[EST_DEVICE] == 0) {
        std::string reason = eng_error(l.g);
        eng_pause(l.g, 1);
        return report("live", "no playback device opened (tried: " + o.out + "): " +
                                  (reason.empty() ? "no reason given" : reason), 1);
    }
    if (!o.in.empty()) {
        l.capture = true;
        if (!eng_cap_open(l.g, device_list(o.in).c_str(), o.mode)) {
            eng_pause(l.g, 1);
            return report("live", std::string("capture could not start: ") + eng_cap_error(l.g), 1);
        }
        double lvl[5];
        int open = 0;
        for (int k = 0; k < 60 && !open; k++) {
            open = eng_cap_level(l.g, lvl);
            if (!open) sleep_s(0.05);
        }
        if (!open) {
            std::string reason = eng_cap_error(l.g);
            eng_cap_open(l.g, "", 0);
            eng_pause(l.g, 1);
            return report("live", "no capture device opened (tried: " + o.in + "): " +
                                      (reason.empty() ? "no reason given" : reason), 1);
        }
    }

    cardctl_start(&l.thread, &l.ctl);
    LiveRun run;
    run.ctl = &l.ctl;
    run.g = l.g;
    run.sr = l.sr;
    run.opts = &o;
    run.env.map = &map;
    run.env.map_name = o.map_path.empty() ? "default" : o.map_path.c_str();
    run.env.head = card_head;
    run.env.ctx = &l;
    run.env.block = l.block;
    run.stop = card_stop;
    run.check_ctx = &l;
    const double start = now_s();
    std::string why;
    live_loop(&run, &why);
    cardctl_stop(&l.thread);  // the caller owns the control layer again
    float fin[EST_HEADER] = {0};
    eng_status(l.g, fin, EST_HEADER);
    if (l.capture) eng_cap_open(l.g, "", 0);
    // There is no stop call: pausing closes the device, and the thread waits.
    eng_pause(l.g, 1);
    std::printf("live: %.1f s on %s, %.0f blocks, %.0f underruns\n", now_s() - start, eng_device(l.g), fin[EST_BLOCKS],
                fin[EST_UNDERRUNS]);
    return live_final_save(o, l.g, l.sr, l.ctl.lp, l.ctl.fx);
}
