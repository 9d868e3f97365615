// The control layer of `tarvo-host live`: the one way from any surface to
// the engine, and the one way back.
//
//   surface --cmd_*()--> control_post --> [inbox] --> control_drain/apply --> engine
//   surface <--feed_read / feed_changes-- [feed] <-- control_block/publish <-- engine
//
// A surface (keys, MIDI map, OSC, a browser page, a plugin's ports) only
// posts commands (cmd.h) and reads the feed (feed.h); it never calls the
// engine. One thread, the owner, applies the commands and publishes the
// feed: under JACK the process thread, at the start of the engine block each
// command falls in; on the sound card a control thread of the host
// (run/cardloop.h), since the engine's own thread renders there.
//
// Threads:
//   [any]    control_post, control_now, and everything of feed.h for readers.
//   [owner]  everything else after control_init. Nothing here allocates,
//            prints or waits, so the JACK process callback may call it; the
//            engine calls it makes take only the engine's own lock.
//   [setup]  control_init and control_own, before the owner starts.
#pragma once
#include <atomic>
#include <cstdint>

#include <tarvo.h>

#include "../engine/names.h"
#include "cmd.h"
#include "feed.h"
#include "inbox.h"
#include "news.h"
#include "tap.h"

// Where voice commands go instead of straight to the engine: the host's
// sample pads, which post them to the engine themselves so their voices and
// the engine's records see the same events. kind is EV_ON, EV_OFF, EV_CC,
// EV_BEND or EV_ALLOFF with the engine's arguments; false when the event
// was lost.
struct VoiceSink {
    bool (*fn)(void *ctx, int kind, int a, int b) = nullptr;
    void *ctx = nullptr;
};

struct Control {
    Eng *g = nullptr;
    int sr = 48000;
    Inbox inbox;
    Feed feed;
    // [owner] The vectors the engine has (or gets at the next control_flush),
    // the selection, the tap row, where voices go.
    float lp[LP2_COUNT] = {};
    float fx[P_COUNT] = {};
    bool lp_dirty = false, fx_dirty = false;
    bool owned[LP2_COUNT] = {};  // entries only the host sets (control_host_set)
    int sel = 0;
    Tap tap;
    VoiceSink voice;
    Cmd pending[INBOX_CAP];      // taken from the inbox, not due yet, in arrival order
    int npending = 0;
    long long blocks = 0;        // engine blocks seen (control_block)
    double block_at = -1;        // control clock at the start of the block the next drain
                                 // is for, set by the JACK cycle; below 0: none (sound card)
    bool out_from_status = false;  // no block peaks: the output meter from eng_status
    FeedState st;                // the next publication, being built
    float meters[FM_COUNT] = {}; // loudest readings since the last publication
    uint64_t refused = 0;        // commands refused when applied
    // Asked of a non-audio thread (the run loop): saving and quitting. The
    // origin and tag of the last save asked are kept for its report.
    std::atomic<uint32_t> save_asked{0}, quit_asked{0};
    std::atomic<uint32_t> save_tag{0};
    std::atomic<int> save_origin{0};
    News news;  // lines for the screen from the host's own threads
    // On the sound card the clock lives in the run loop's sequencer surface;
    // it leaves its figures here and the control thread publishes them
    // (nothing to read until it has written once).
    SeqBox<FeedClock> card_clock;
};

// [setup] Engine defaults for live play (tempo 120 in 4, click at half
// volume), nothing selected but track 0, an empty inbox whose "now" is
// clock(ctx) in frames, nothing published. The vectors reach the engine at
// the first control_flush.
void control_init(Control *c, Eng *g, int sr, InboxClock clock, void *clock_ctx);
// [setup] Makes looper entry idx the host's own: commands to it are refused
// (REF_OWNED); the host sets it with control_host_set.
void control_own(Control *c, int idx);

// [any] Posts a command (inbox_post); false when the inbox was full. A
// quit is seen by control_quit_asked at once.
bool control_post(Control *c, const Cmd &cmd);
// [any] The control clock now, in frames.
double control_now(const Control *c);

// [owner] Applies one command now, logs the result in the feed's change log
// (voice commands only when refused; a tap bounce not at all) and returns it.
Applied control_apply(Control *c, const Cmd &cmd);
// [owner] Applies every waiting command whose time is before `until`
// (frames), in the order they arrived; later ones wait for a later call
// without holding up those behind them. A command more than a second ahead
// is taken as due: a surface with a wrong clock must not keep its command
// waiting for ever. A group (Cmd::more) acts whole in one call: its commands
// wait until the last is in, or until they are a second overdue (a poster
// whose last command found the inbox full). Returns how many it applied.
int control_drain(Control *c, double until);
// [owner] The host's own setting of an entry, owned or not (latency
// compensation from the JACK ports).
void control_host_set(Control *c, ParamRef p, float v);
// [owner] Hands changed vectors to the engine. Call before each block (JACK)
// or after each drain (sound card).
void control_flush(Control *c);

// [owner] After each engine block: its loop status (LST_COUNT entries), the
// block's output peak (< 0: take the engine's EST_PEAK readings instead) and
// the clock at the block's start.
void control_block(Control *c, const double *ls, float out_peak, double at);
// [owner] The engine's status array when it was read (eng_status; every
// 10 ms is enough): idle, voices, and its output meters.
void control_engine_status(Control *c, const float *st, int nst);
// [owner] Publishes the feed: the state as of the last block, the host's
// figures, the meters since the last publication.
void control_publish(Control *c, const FeedHost &h);

// [run loop] A save or quit asked since the last look: true once per ask
// (*seen keeps what was handled), with the asker's origin and tag for a save.
bool control_take_save(Control *c, uint32_t *seen, Origin *origin, uint32_t *tag);
bool control_quit_asked(const Control *c);
