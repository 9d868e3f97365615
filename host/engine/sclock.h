// MIDI clock out on the sound card, scheduled by the run loop from the state
// feed. There the engine's own thread renders and no host code runs between
// its blocks, so the clock cannot be written at a block's frames as under
// JACK: each turn of the run loop works out which of the clock's messages
// fall in the next moment and hands them to the sequencer with a time from
// now, and the sequencer's queue sends each at its time. No ALSA here (the
// tests drive it with plain numbers).
//
// Engine time against the control clock (the monotonic clock in frames):
// each reading of the feed gives the engine time g at control time `at`,
// and g lags the engine's time at `at` by up to a device block (the block
// was rendered before the status was read). The offset kept is the largest
// reading, the freshest one, let fall by a drift allowance between
// readings so a sound card slower than the monotonic clock is followed; a
// reading far below it (an underrun, a restarted device) is taken at once.
//
// Each turn schedules the span from where the last turn stopped to now plus
// the lookahead. A turn late by less than the lookahead loses nothing; the
// part of the span already past when a later turn comes is dropped, never
// sent late. Nothing is scheduled twice: the spans follow each other.
#pragma once
#include "beatclock.h"

struct SClock {
    int sr = 48000;
    double ahead = 960;      // frames scheduled ahead of now (20 ms at 48 kHz)
    double drift = 0.0005;   // the offset may fall this much a frame of time between readings
    double reset = 2400;     // a reading this far below the offset replaces it (50 ms at 48 kHz)
    ClkLead lead;
    bool have = false;       // an offset is known
    double off = 0;          // engine time less control time
    double off_at = 0;       // control time of the reading the offset was last set from
    long long seen = -1;     // the feed's publication of the last reading
    long long done = 0;      // engine time up to which the clock is scheduled
    bool started = false;    // done is set
    long long late = 0;      // pulses dropped: their time had passed when a turn came
};

// [setup] ahead_s: the lookahead in seconds.
void sclk_init(SClock *s, int sr, double ahead_s);
// [run loop] One turn at control time now. From the feed: ls, its loop
// status (the engine time at ls[LST_G]), `at` the control time it was read
// and seq its publication number; compi: LP2_COMPI as the engine has it.
// Writes at most max messages in time order, each with t in frames from now
// (>= 0); returns how many.
int sclk_turn(SClock *s, const double *ls, double compi, double at, long long seq, double now, ClkEv *out, int max);
