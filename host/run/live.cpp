#include "live.h"

#include <poll.h>
#include <csignal>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <tarvo.h>

#include "../base/shown.h"
#include "../engine/engine.h"
#include "../engine/names.h"
#include "../engine/pads.h"
#include "../engine/timeline.h"
#include "../media/kitdir.h"
#include "../media/loopset.h"
#include "../control/control.h"
#include "../control/origin.h"
#include "../surfaces/keys.h"
#include "../surfaces/midi.h"
#include "../surfaces/midimap.h"
#include "../surfaces/screen.h"
#include "../surfaces/seqmidi.h"
#include "cardctl.h"
#include "jacklive.h"

namespace {

const char *USAGE =
    "usage: tarvo-host live [options]\n"
    "  --out DEVICES      playback devices to try in order, separated by commas (default: default)\n"
    "  --in DEVICES       capture devices to try in order; without it the input is silent\n"
    "  --mode N           capture channels: 0 left, 1 right, 2 stereo (default 2)\n"
    "  --rate HZ          sample rate (default 48000)\n"
    "  --block N          block length in frames (default 256)\n"
    "  --buffer N         device buffer in frames (default 1024)\n"
    "  --seconds S        quit by itself after S seconds\n"
    "  --load DIR         start with the loops saved in DIR (stopped: a plays them)\n"
    "  --save DIR         save the loops into DIR on quitting, and on the key w\n"
    "  --kit DIR          the sound files of DIR, by name, on kit pads 1 to 16\n"
    "  --kit-base NOTE    note of pad 1 (default 36)\n"
    "  --voices N         voice limit, 1 to 8 (default 8)\n"
    "  --bend-range R     semitones of a full bend, 0 to 48 (default 2)\n"
    "  --map FILE         MIDI mapping file for the ALSA sequencer input (default: --show-map)\n"
    "  --show-map         print the default MIDI map and exit\n"
    "  --jack             run as a JACK client instead (see tarvo-host live --jack --help)\n"
    "keys: r or space record/overdub, s stop, u undo/redo, c clear, a stop/start all,\n"
    "      x clear all, 0-4 select track, m metronome, + and - tempo, t tap tempo,\n"
    "      k count-in, w save now (with --save), q quit\n";

volatile sig_atomic_t quit_flag = 0;
void on_signal(int) { quit_flag = 1; }

// "a,b" -> "a\nb": the engine takes device lists one name per line.
std::string device_list(const std::string &s) {
    std::string r = s;
    for (char &c : r)
        if (c == ',') c = '\n';
    return r;
}

struct Live {
    Eng *g = nullptr;
    int sr = 48000, block = 256;
    Control ctl;     // the one way to the engine, and the state feed
    CardCtl thread;  // applies the commands and publishes the feed
    MidiSurf midi;   // the MIDI map on the sequencer
    SeqMidi *seq = nullptr;
    std::string save_dir;
    // The kit's voices. Whoever renders the blocks (a host-side block loop)
    // calls pads_flush before eng_render and pads_render after it.
    Pads *pads = nullptr;
    bool capture = false;
    bool tty = false;
    std::string last = "ready";
    double start = 0;
};

// The control clock on the sound card: the monotonic clock in frames.
double card_clock(void *ctx) { return now_s() * ((Live *)ctx)->sr; }

// One line of news: the screen's last line, or a line of the log.
void note(Live *l, const std::string &text) {
    l->last = text;
    if (!l->tty) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
}

// What the control layer applied since the last look.
void said(Live *l, uint64_t *cursor) {
    Applied a;
    while (feed_changes(&l->ctl.feed, cursor, &a, 1))
        if (a.cmd.kind != CMD_SAVE && a.cmd.kind != CMD_QUIT) note(l, applied_line(a));  // save says its own result
}

void on_midi(void *ctx, const uint8_t *m, int len) { midi_in(&((Live *)ctx)->midi, m, len, -1); }

// A save asked by a surface, here on the main thread: never on the thread
// that applies commands.
void save(Live *l, Origin who, uint32_t tag) {
    std::string r;
    if (l->save_dir.empty()) {
        r = "nothing saved: start with --save DIR to save";
    } else {
        FeedState f;
        feed_read(&l->ctl.feed, -1, &f);
        int n = 0;
        std::string err;
        if (loopset_save(l->g, l->sr, l->save_dir, f.lp, f.fx, &n, &err))
            r = "saved " + std::to_string(n) + " track" + (n == 1 ? "" : "s") + " in " + l->save_dir;
        else
            r = err;
    }
    note(l, origin_text(who, tag) + ": " + r);
}

// One screen, redrawn in place on a terminal.
void draw(Live *l, const FeedState &f) {
    const bool tty = l->tty;
    const Snap s = feed_snap(f);
    double cap[5] = {0, 0, 0, 0, 0};
    int cap_open = l->capture ? eng_cap_level(l->g, cap) : 0;
    char b[256];
    std::string o;
    if (!tty) {
        // A log, not a screen: one compact line.
        std::snprintf(b, sizeof b, "%7.2f s  load %3.0f%%  underruns %.0f  out %.2f  in %.2f  %s",
                      now_s() - l->start, s.st[EST_LOAD] * 100, s.st[EST_UNDERRUNS], f.out_peak, f.in_peak, l->last.c_str());
        o = b + log_tracks(s, l->sr);
        std::printf("%s\n", o.c_str());
        std::fflush(stdout);
        return;
    }
    o += "\033[H\033[J";
    std::snprintf(b, sizeof b, "tarvo-host live   %s   period %d, buffer %.0f frames   %d Hz, block %d%s\r\n",
                  eng_device(l->g), eng_period(l->g), s.st[EST_BUFFER], l->sr, l->block,
                  s.st[EST_RT] != 0 ? "   real-time" : "");
    o += b;
    std::snprintf(b, sizeof b, "load %3.0f%%   underruns %.0f   blocks %.0f   %s   out %s\r\n", s.st[EST_LOAD] * 100,
                  s.st[EST_UNDERRUNS], s.st[EST_BLOCKS], s.st[EST_IDLE] != 0 ? "idle  " : "active",
                  meter(f.out_peak, 20).c_str());
    o += b;
    if (l->capture) {
        std::snprintf(b, sizeof b, "input  %s  %s  %.0f ch  ring %.0f/%.0f  drift %+.0f ppm  %s\r\n",
                      cap_open ? "open  " : "closed", meter(f.in_peak, 20).c_str(),
                      s.ls[LST_CAP_CH], s.ls[LST_RING_FILL], s.ls[LST_RING_TARGET], s.ls[LST_DRIFT],
                      cap_open ? "" : eng_cap_error(l->g));
    } else {
        std::snprintf(b, sizeof b, "input  none (start with --in DEVICES)\r\n");
    }
    o += b;
    std::string master = s.ls[LST_L0] > 0 ? "master " + tl_len(s, l->sr, s.ls[LST_L0]) : "no master loop";
    std::snprintf(b, sizeof b, "metronome %s  %.0f bpm, %.0f beats  count-in %s   %s\r\n\r\n",
                  f.met ? "on " : "off", f.bpm, s.ls[LST_BEATS], f.countin ? "on " : "off", master.c_str());
    o += b;
    o += screen_tracks(s, f.sel, l->sr);
    o += "\r\nkeys: r/space record-overdub  s stop  u undo/redo  c clear  a all  x clear all\r\n";
    o += std::string("      0-4 select track  m metronome  +/- tempo  t tap  k count-in") +
         (l->save_dir.empty() ? "" : "  w save") + "  q quit\r\n";
    o += "last: " + l->last + "\r\n";
    std::fputs(o.c_str(), stdout);
    std::fflush(stdout);
}

int bad(const std::string &msg, int code = 2) {
    std::fprintf(stderr, "tarvo-host live: %s\n", shown(msg).c_str());
    return code;
}

bool int_arg(const char *v, int lo, int hi, int *out) {
    char *end = nullptr;
    long x = std::strtol(v, &end, 10);
    if (!*v || *end || x < lo || x > hi) return false;
    *out = (int)x;
    return true;
}

}  // namespace

int live_main(int argc, char **argv) {
    for (int i = 0; i < argc; i++) {
        if (std::string(argv[i]) == "--show-map") {
            std::fputs(map_default_text(), stdout);
            return 0;
        }
        if (std::string(argv[i]) == "--jack") return jack_live_main(argc, argv);
    }
    Live l;
    std::string out = "default", in, load_dir, kit_dir, map_path;
    int mode = 2, buffer = 1024, kit_base = 36, voices = 8;
    double bend_range = 2;
    double seconds = 0;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (i + 1 >= argc) return bad("unknown option or missing value: '" + a + "'\n" + USAGE);
        const char *v = argv[++i];
        if (a == "--out") {
            out = v;
        } else if (a == "--in") {
            in = v;
        } else if (a == "--map") {
            map_path = v;
        } else if (a == "--mode") {
            if (!int_arg(v, 0, 2, &mode)) return bad("bad --mode (0, 1 or 2)");
        } else if (a == "--rate") {
            if (!int_arg(v, 8000, 192000, &l.sr)) return bad("bad --rate (8000 to 192000 Hz)");
        } else if (a == "--block") {
            if (!int_arg(v, 16, 4096, &l.block)) return bad("bad --block (16 to 4096 frames)");
        } else if (a == "--buffer") {
            if (!int_arg(v, 64, 65536, &buffer)) return bad("bad --buffer (64 to 65536 frames)");
        } else if (a == "--load") {
            load_dir = v;
        } else if (a == "--save") {
            l.save_dir = v;
            if (l.save_dir.empty()) return bad("--save needs a folder");
        } else if (a == "--kit") {
            kit_dir = v;
        } else if (a == "--kit-base") {
            if (!int_arg(v, 0, 112, &kit_base)) return bad("bad --kit-base (0 to 112)");
        } else if (a == "--voices") {
            if (!int_arg(v, 1, 8, &voices)) return bad("bad --voices (1 to 8)");
        } else if (a == "--bend-range") {
            char *end = nullptr;
            bend_range = std::strtod(v, &end);
            if (!*v || *end || !(bend_range >= 0 && bend_range <= 48))
                return bad("bad --bend-range (0 to 48 semitones)");
        } else if (a == "--seconds") {
            char *end = nullptr;
            seconds = std::strtod(v, &end);
            if (!*v || *end || !std::isfinite(seconds) || seconds <= 0) return bad("bad --seconds");
        } else {
            return bad("unknown option '" + a + "'\n" + USAGE);
        }
    }
    if (out.empty()) return bad("--out needs at least one device name");
    Map map;
    {
        std::string err;
        if (map_path.empty() ? !map_parse(map_default_text(), "default map", &map, &err)
                             : !map_load(map_path, &map, &err))
            return bad(err);
    }
    if (!l.save_dir.empty()) {
        std::string err;
        if (!loopset_check_dir(l.save_dir, &err)) return bad(err, 1);
    }

    l.g = host_engine(l.sr, l.block);
    if (!l.g) return bad("the engine cannot run at " + std::to_string(l.sr) + " Hz", 1);
    control_init(&l.ctl, l.g, l.sr, card_clock, &l);
    midi_init(&l.midi, &l.ctl, &map);
    if (!load_dir.empty()) {
        LoopSet set;
        std::string err;
        if (!loopset_read(load_dir, l.sr, eng_loop_max(l.g), &set, &err)) return bad(err, 1);
        loopset_apply(l.g, set, l.ctl.lp, l.ctl.fx);
        char b[200];
        std::snprintf(b, sizeof b, "loaded %zu track%s from %s (master %.3f s): a plays them",
                      set.tracks.size(), set.tracks.size() == 1 ? "" : "s", load_dir.c_str(),
                      (double)set.master / l.sr);
        l.last = b;
    }
    control_flush(&l.ctl);
    std::unique_ptr<Pads, void (*)(Pads *)> kit_owner(nullptr, pads_free);
    if (!kit_dir.empty()) {
        std::vector<KitPad> kit;
        int more = 0;
        std::string err;
        if (!kit_dir_read(kit_dir, l.sr, &kit, &more, &err)) return bad(err, 1);
        kit_owner.reset(pads_create(l.g, l.sr, l.block));
        l.pads = kit_owner.get();
        if (!l.pads) return bad("out of memory for the kit", 1);
        pads_config(l.pads, 1, voices, kit_base, (float)bend_range);
        std::string names;
        for (size_t i = 0; i < kit.size(); i++) {
            names += (i ? ", " : "") + kit[i].name;
            pads_slot(l.pads, (int)i + 1, std::move(kit[i].mono), nullptr);
        }
        // Nothing renders yet: this thread may hand the kit to the engine.
        pads_flush(l.pads);
        std::printf("kit: %s on notes %d to %d%s\n", names.c_str(), kit_base,
                    kit_base + (int)kit.size() - 1,
                    more ? (" (" + std::to_string(more) + " more sounds left out)").c_str() : "");
        // The sound card's playback thread calls the engine's render itself,
        // and the engine renders no voice audio: the kit sounds only where
        // the host renders the blocks and mixes the pads in.
        std::printf("kit: the sound card thread plays the loops only; the pads sound where the "
                    "host renders the blocks\n");
    }

    // The playback thread retries a device that will not open; a host that
    // wants a clear answer waits a moment and looks.
    if (!eng_start(l.g, device_list(out).c_str(), buffer)) {
        std::string reason = eng_error(l.g);
        return bad("playback could not start: " +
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
        return bad("no playback device opened (tried: " + out + "): " +
                   (reason.empty() ? "no reason given" : reason), 1);
    }
    if (!in.empty()) {
        l.capture = true;
        if (!eng_cap_open(l.g, device_list(in).c_str(), mode)) {
            eng_pause(l.g, 1);
            return bad(std::string("capture could not start: ") + eng_cap_error(l.g), 1);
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
            return bad("no capture device opened (tried: " + in + "): " +
                       (reason.empty() ? "no reason given" : reason), 1);
        }
    }

    // MIDI is optional: without a sequencer the keys still play.
    std::string why;
    l.seq = seq_open("tarvo-host", &why);
    if (!l.seq)
        std::fprintf(stderr, "tarvo-host live: MIDI: %s; keys only\n", shown(why).c_str());
    else
        std::printf("MIDI: ALSA sequencer ports %s; map: %s\n", seq_address(l.seq).c_str(),
                    map_path.empty() ? "default" : map_path.c_str());

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    term_raw();
    l.tty = isatty(STDOUT_FILENO) != 0;
    const bool tty = l.tty;
    l.start = now_s();
    double next_draw = 0;
    bool input_open = true;
    cardctl_start(&l.thread, &l.ctl);
    const int reader = feed_reader(&l.ctl.feed);
    uint64_t cursor = 0;
    uint32_t saves = 0;
    while (!quit_flag && !control_quit_asked(&l.ctl)) {
        double t = now_s();
        if (seconds > 0 && t - l.start >= seconds) break;
        said(&l, &cursor);
        Origin who;
        uint32_t tag;
        if (control_take_save(&l.ctl, &saves, &who, &tag)) save(&l, who, tag);
        if (t >= next_draw) {
            FeedState f;
            feed_read(&l.ctl.feed, reader, &f);  // the peaks held since the last screen
            draw(&l, f);
            // Ten screens a second on a terminal, one line a second in a log.
            next_draw = t + (tty ? 0.1 : 1.0);
        }
        if (l.seq) {
            // The lights follow within 20 ms of a change: the feed is at most
            // 5 ms old, and this loop looks at least every 10 ms.
            FeedState f;
            if (feed_read(&l.ctl.feed, -1, &f)) midi_lights(&l.midi, f, seq_send, l.seq, 0);
        }
        struct pollfd p[9] = {{STDIN_FILENO, POLLIN, 0}};
        const int np = 1 + (l.seq ? seq_fds(l.seq, p + 1, 8) : 0);
        int wait_ms = std::min(10, (int)std::fmax(1.0, (next_draw - now_s()) * 1000));
        if (!input_open) p[0].fd = -1;  // poll skips it
        if (poll(p, (nfds_t)np, wait_ms) <= 0) continue;
        if (np > 1) seq_read(l.seq, on_midi, &l);
        if (!input_open || !(p[0].revents & (POLLIN | POLLHUP))) continue;
        char c;
        const KeyRead kr = key_read(&input_open, seconds, &c);
        if (kr == KEY_QUIT) break;
        Cmd cmd;
        if (kr == KEY_NONE || !key_cmd((unsigned char)c, &cmd)) continue;
        if (!control_post(&l.ctl, cmd)) note(&l, key_tag_text(cmd.tag) + ": " + refusal_text(REF_FULL));
    }
    cardctl_stop(&l.thread);
    said(&l, &cursor);
    term_restore();
    seq_close(l.seq);
    float fin[EST_HEADER] = {0};
    eng_status(l.g, fin, EST_HEADER);
    if (l.capture) eng_cap_open(l.g, "", 0);
    // There is no stop call: pausing closes the device, and the thread waits.
    eng_pause(l.g, 1);
    if (tty) std::printf("\n");
    std::printf("live: %.1f s on %s, %.0f blocks, %.0f underruns\n", now_s() - l.start,
                eng_device(l.g), fin[EST_BLOCKS], fin[EST_UNDERRUNS]);
    int rc = 0;
    if (!l.save_dir.empty()) {
        int n = 0;
        std::string err;
        if (loopset_save(l.g, l.sr, l.save_dir, l.ctl.lp, l.ctl.fx, &n, &err)) {
            std::printf("saved %d track%s and set.txt in %s\n", n, n == 1 ? "" : "s", l.save_dir.c_str());
        } else {
            std::fprintf(stderr, "tarvo-host live: %s\n", shown(err).c_str());
            rc = 1;
        }
    }
    return rc;
}
