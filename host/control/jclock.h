// MIDI clock and JACK transport in the JACK cycle, apart from JACK itself
// (the tests drive it with plain numbers): the clock the host leads from the
// engine's grid, and the clock or transport it follows while no master loop
// exists. Following never calls the engine: the tempo and the bar line go
// into the control layer's inbox as tempo settings timed at the incoming
// bar line, so they act at the start of the block that line falls in (the
// engine starts its bar grid again whenever the tempo is set while no master
// loop exists). On the sound card the sequencer surface follows with the
// same calls at the run loop's times (jclk_midi_in_feed), and leads with
// engine/sclock.h.
#pragma once
#include <cstdint>
#include <string>

#include "control.h"
#include "../engine/beatclock.h"

struct JClock {
    int sr = 48000;
    int follow = CLKSRC_OWN;   // CLKSRC_*: what the grid follows
    bool follow_stop = false;  // a Stop coming in stops the loops
    Origin origin = 0;         // the commands' origin
    ClkLead lead;
    ClkFollow fol;
    ClkGrid grid;              // the grid after the last cycle
    long long e0 = 0;          // engine time of the last cycle's first frame
    float sent = 0;            // the tempo last handed on
    bool nudge = false;        // which of two neighbouring floats carries it (see jclock.cpp)
    bool in_running = false;   // the followed clock or transport runs
    float in_bpm = 0;          // its tempo, to 0.1
    bool followed = false;     // no master loop: the grid follows it
    bool was_rolling = false;  // the transport, at the last cycle
    double bar_at = -1e300;    // control time of the transport's last bar line handed on
};

// [setup] follow: CLKSRC_*.
void jclk_init(JClock *k, int sr, int follow, bool follow_stop, Origin origin);
// [audio] One message of the clock_in port at control time `at`.
void jclk_midi_in(JClock *k, Control *c, const uint8_t *m, int len, double at);
// [one thread] The same off the control layer's owner (the sound card's run
// loop): the looper as the feed snapshot st shows it; only posts to c.
void jclk_midi_in_feed(JClock *k, Control *c, const FeedState &st, const uint8_t *m, int len, double at);
// The frames from a cycle's first frame to the transport's next bar line,
// from its bar and beat position there (beat from 1, tick within the beat),
// 0 when it stands on one; below 0 when the position makes no sense.
long long jclk_to_bar(int beat, double tick, double ticks_per_beat, double beats_per_bar, double bpm, int sr);
// [audio] The JACK transport as it stands at the cycle's start t0 (n frames):
// rolling, its tempo (0: no bar and beat information) and the frames from t0
// to its next bar line (below 0: unknown). A bar line less than half a beat
// after the last one handed on is that one again (a position in whole ticks
// shows tick 0 for some frames after the line) and is not handed on twice.
void jclk_transport_in(JClock *k, Control *c, bool rolling, double bpm, long long to_bar, double t0, int n);
// [audio] After the cycle: the clock's messages in the n frames from engine
// time e0 (the cycle's first frame), their times relative to e0. ls: the
// loop status after the cycle; compi: LP2_COMPI as the engine has it.
int jclk_out(JClock *k, const double *ls, double compi, long long e0, int n, ClkEv *out, int max);

// The transport position the timebase master reports for the last cycle.
struct JBbt {
    bool ok = false;
    int bar = 1, beat = 1, tick = 0;  // bar and beat from 1, tick 0..1919
    int beats = 4;
    double bpm = 0;
    double bar_start_tick = 0;
};
constexpr int JCLK_TICKS = 1920;  // ticks a beat
JBbt jclk_bbt(const JClock *k);

// [audio] The figures of the state feed.
void jclk_feed(const JClock *k, FeedClock *f);
// [any; allocates] The clock's state for the screen and the log:
// "clock: leads (clock_out running, timebase master); follows midi at 97.3 bpm, running".
std::string jclk_text(const FeedClock &c);
