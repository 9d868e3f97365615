// The MIDI surface of `tarvo-host live`: messages from a controller become
// commands through the MIDI map (midimap.h), and the map's lights show each
// track's state from the state feed. The same code serves the JACK MIDI
// ports (inside the JACK cycle, so lights leave in the cycle a state changed)
// and the ALSA sequencer (seqmidi.h, polled by the run loop).
//
// One thread owns a MidiSurf and calls everything below: the JACK process
// thread, or the sound card's run loop. Nothing here allocates after
// midi_init, waits or prints.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../control/control.h"
#include "midimap.h"

// Sends one MIDI message at frame `time` of the current block or cycle (the
// JACK port uses it; the sequencer sends at once). False when there is no
// room: the caller tries again later.
typedef bool (*MidiSend)(void *ctx, int time, const uint8_t *m, int len);

struct MidiSurf {
    Control *ctl = nullptr;
    const Map *map = nullptr;
    Origin origin = 0;
    std::vector<int> lit;  // value last sent per light of the map; -1: none yet
};

// [setup] A surface posting to c through map m (null: nothing is bound),
// every light unsent.
void midi_init(MidiSurf *s, Control *c, const Map *m);

// One MIDI message (status byte first) at time `at` in frames on the
// control clock (inbox.h; below 0: now). Messages the map does not bind do
// nothing; a bound one posts its command, the message's bytes as its tag.
// False when the inbox refused it.
bool midi_in(MidiSurf *s, const uint8_t *m, int len, double at);

// Lights: for each light of the map whose track's state asks for another
// value than was last sent, sends it at frame `time`, in map order, and
// stops at the first send that fails. Returns the number sent. The first
// call sends every light.
int midi_lights(MidiSurf *s, const FeedState &st, MidiSend send, void *ctx, int time);
// Forgets what was sent, so the next midi_lights sends every light again (a
// controller connected later learns the state).
void midi_relight(MidiSurf *s);

// "midi note 60" (channel from 2 on: "midi ch 2 note 60") for a tag.
std::string midi_tag_text(uint32_t tag);
