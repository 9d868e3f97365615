// What a controller or a key does to the engine in `tarvo-host live`: loop
// commands, track selection, parameter entries, tap tempo and the voices;
// and the lights that show each track's state on the controller.
//
// One thread owns a Ctl and calls everything below except said_text and
// said_source: the JACK process thread with --jack, the main thread with the
// engine's own sound-card thread. Nothing here allocates after ctl_init or
// prints, so the JACK process callback may call it; ctl_flush takes the
// engine lock between two blocks, as eng_render does.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <tarvo.h>

#include "../base/spsc.h"
#include "midimap.h"

// One thing the control layer did, kept as numbers so the owner thread does
// no formatting; the screen turns it into text with said_text.
enum SaidKind { SAID_LOOP = 1, SAID_SELECT, SAID_PARAM, SAID_TAP, SAID_TEMPO };

struct Said {
    int kind = 0;
    int a = 0, b = 0;  // LOOP: command, track; SELECT: track; PARAM: vector, index; TAP: taps in the row
    float v = 0;       // PARAM: the new value; TAP and TEMPO: tempo (0: not known yet)
    int src = 0;       // 0: a key; else the MIDI status byte
    int d1 = 0, d2 = 0;  // the key, or the message's data bytes
};

// "record/overdub on track 0", "tap tempo 120.0", "P_CUTOFF 1200" ...
std::string said_text(const Said &s);
// "key 'r'" or "midi note 60" (channel from 2 on: "midi ch 2 note 60").
std::string said_source(const Said &s);

// Tap tempo: the times of the last taps of one row, in frames.
struct Tap {
    double t[5] = {};
    int n = 0;
};

// Adds a tap at `at` (frames) and returns the tempo of the row in beats per
// minute, or 0 while it has a single tap. A tap more than two seconds after
// the one before starts a new row; one less than 0.2 s after it is a bounce
// of the switch and is ignored (-1). The tempo is the mean of the last four
// intervals at most.
double tap_add(Tap *t, double at, int sr);

// Where voice events go instead of straight to the engine: the host's
// sample pads, which post them to the engine themselves so their voices and
// the engine's records see the same events. kind is EV_ON, EV_OFF, EV_CC or
// EV_BEND with the engine's arguments. Called on the owner's thread (the
// audio thread with JACK), so it must not wait or allocate.
struct VoiceSink {
    void (*fn)(void *ctx, int kind, int a, int b) = nullptr;
    void *ctx = nullptr;
};

// Sends one MIDI message at frame `time` of the current block or cycle (the
// JACK port uses it; the sequencer sends at once). False when there is no
// room: the caller tries again later.
typedef bool (*MidiSend)(void *ctx, int time, const uint8_t *m, int len);

struct Ctl {
    Eng *g = nullptr;
    int sr = 48000;
    const Map *map = nullptr;
    float lp[LP2_COUNT] = {};
    float fx[P_COUNT] = {};
    bool lp_dirty = false, fx_dirty = false;
    int sel = 0;
    Tap tap;
    std::vector<int> lit;  // value last sent per light of the map; -1: none yet
    VoiceSink voice;
    Spsc<Said, 256> said;  // read by the screen's thread
    // Copies for a screen drawn by another thread.
    std::atomic<int> show_sel{0};
    std::atomic<float> show_bpm{0}, show_met{0}, show_countin{0}, show_compi{0}, show_compe{0};
};

// Engine defaults for live play (tempo 120 in 4, click at half volume) and
// every light unsent; the vectors go to the engine at the first ctl_flush.
void ctl_init(Ctl *c, Eng *g, int sr, const Map *m);

// One MIDI message (status byte first). `at` is its time in frames on the
// owner's clock, for tap tempo. Messages the map does not bind do nothing.
void ctl_midi(Ctl *c, const uint8_t *m, int len, double at);

// One key of the keyboard (see the README); false for a key that does nothing.
bool ctl_key(Ctl *c, int k, double at);

// Sets LP2_COMPI and LP2_COMPE (latency compensation, frames).
void ctl_comp(Ctl *c, int compi, int compe);

// Sets one parameter entry, as a map's `set` does.
void ctl_set(Ctl *c, ParamRef p, float v);

// Hands changed parameter vectors to the engine.
void ctl_flush(Ctl *c);

// A voice event: to c->voice when set, else to the engine's voice records.
void ctl_voice(Ctl *c, int kind, int a, int b);

// Lights: for each light of the map whose track's state (ls: the loop status,
// 80 entries) asks for another value than was last sent, sends it at frame
// `time`, in map order, and stops at the first send that fails. Returns the
// number sent. The first call sends every light.
int ctl_lights(Ctl *c, const double *ls, MidiSend send, void *ctx, int time);
// Forgets what was sent, so the next ctl_lights sends every light again (a
// controller connected later learns the state).
void ctl_relight(Ctl *c);
