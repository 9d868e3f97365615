// MIDI through the ALSA sequencer for `tarvo-host live` on the sound card:
// a client with a control input port and a feedback output port, which the
// player connects to a controller (aconnect, or any patchbay), and the
// clock's ports: clock out (sent through a queue of the client, each
// message stamped with its real time) and clock in.
#pragma once
#include <poll.h>

#include <cstdint>
#include <string>

#include "../control/surface.h"

struct SeqMidi;

// Opens the sequencer as client `name`. Returns nullptr and the reason when
// there is none (no /dev/snd/seq, or a build without the sequencer).
SeqMidi *seq_open(const char *name, std::string *why);
// The client and port numbers as "CLIENT:IN, CLIENT:OUT" for the screen.
std::string seq_address(SeqMidi *s);
// Poll descriptors for input; returns how many were written (at most max).
int seq_fds(SeqMidi *s, struct pollfd *p, int max);
// Reads every message that has arrived and hands each to fn (status byte
// first; clock: it came in on the clock in port), without waiting.
void seq_read(SeqMidi *s, void (*fn)(void *ctx, const uint8_t *m, int len, bool clock), void *ctx);
// Queues one message on the clock out port to leave `ns` nanoseconds from
// now (the queue's real time); seq_clock_flush hands the queued ones over.
bool seq_clock_send(SeqMidi *s, long long ns, const uint8_t *m, int len);
void seq_clock_flush(SeqMidi *s);
// Sends one message to the feedback port's subscribers at once; `time` is
// ignored. Fits MidiSend (midi.h) with the SeqMidi as ctx.
bool seq_send(void *s, int time, const uint8_t *m, int len);
void seq_close(SeqMidi *s);

// The MIDI map on the sequencer as a surface of `live` on the sound card:
// messages in through the map, the map's lights out from the feed within
// 20 ms of a change; the clock out scheduled each turn (engine/sclock.h), and
// with --follow midi the clock in followed at the run loop's times. Under
// JACK its MIDI ports serve instead and this row opens nothing.
extern const SurfaceKind SEQ_SURFACE;
