// MIDI clock from the engine's bar grid, and tempo and bar lines from a
// clock that comes in. Pure arithmetic on engine time and the loop status
// (no JACK, no threads): the JACK cycle calls it once a cycle, the tests
// call it with made-up grids.
//
// Leading. Pulse k of the grid (24 a beat, k = 0 on the grid's downbeat) is
// computed from the grid itself, never by adding periods: with a master loop
// exactly, as origin + k * loop / (24 * bars * beats) in integers; without
// one from the metronome's fractional beat, origin + k * beat / 24, each to
// its nearest frame. Over any span the pulses are therefore on the grid to
// half a frame, however long the run.
//
// Following. The incoming tempo is the slope of a straight line fitted to the
// pulse times (least squares) of the last beat at first, of the last four
// beats once there are, so jitter of a millisecond on each pulse moves it by
// hundredths of a beat per minute; three pulses in
// a row off the fitted period by more than 8% start the fit again, so a
// tempo jump is followed within a beat.
#pragma once
#include <cstdint>

// MIDI real-time and common messages the clock uses.
enum : uint8_t { MIDI_CLOCK = 0xF8, MIDI_START = 0xFA, MIDI_CONTINUE = 0xFB, MIDI_STOP = 0xFC, MIDI_SPP = 0xF2 };

// The grid the pulses follow, from eng_loop_status.
struct ClkGrid {
    bool ok = false;        // a grid exists (a tempo, or a master loop)
    long long origin = 0;   // engine time of a downbeat
    double beat = 0;        // frames a beat (fractional)
    int beats = 4;          // beats a bar
    long long loop = 0;     // master loop length; 0: the metronome's grid
    long long pulses = 0;   // with a loop: pulses in it (24 * bars * beats)
};

// The grid of a loop status array (LST_COUNT entries).
ClkGrid clk_grid(const double *ls);
// Engine time of pulse k (may be negative: before the origin).
long long clk_pulse_at(const ClkGrid &g, long long k);
// The first pulse at or after engine time t.
long long clk_pulse_from(const ClkGrid &g, long long t);
// Tempo of the grid in beats a minute at rate sr; 0 without a grid.
double clk_bpm(const ClkGrid &g, int sr);

// What the leader needs of the looper, from the same status array.
struct ClkLooper {
    bool playing = false;    // a track records, plays or overdubs (a take waiting for its bar line does not count)
    bool empty = true;       // no track holds or records anything
    bool take = false;       // a first take on an empty looper is under way or waiting
    long long take_at = 0;   // its first frame on the grid (after the count-in)
};
// compi: LP2_COMPI as the engine has it (a take's position counts from
// engine time moved back by it).
ClkLooper clk_looper(const double *ls, double compi);

struct ClkEv {
    long long t = 0;  // engine time
    uint8_t m[3] = {};
    uint8_t len = 0;
};

struct ClkLead {
    bool running = false;   // Start or Continue sent, no Stop since
    bool song = false;      // a song position exists (a Start since the looper was last empty)
    long long song0 = 0;    // engine time of song position 0 (the first take's bar line)
    long long next = -(1LL << 62);  // pulses before this time were sent
    long long pulses = 0;   // pulses sent
};

// [any] The messages of the span [t0, t0 + n) of engine time, the grid and
// the looper as they stand after it, in time order, at most max (the rest of
// the span's pulses are dropped, never sent late). Start goes out on the first
// take's bar line with a song position of 0 before it; a take that started
// before the span gets a song position and Continue on the next sixteenth;
// Stop when nothing plays; Continue, after its song position, when the loops
// play again. Work is bounded by the pulses in the span.
int clk_lead(ClkLead *c, const ClkGrid &g, const ClkLooper &lp, long long t0, int n, ClkEv *out, int max);
// The song position pointer message for sixteenth s (14 bits, wrapped).
ClkEv clk_spp(long long t, long long s);

// Following an incoming MIDI clock.
constexpr int CLK_FIT = 96;  // pulses fitted at most: four beats
struct ClkFollow {
    int sr = 48000;
    double t[CLK_FIT] = {};  // pulse times, a ring
    int n = 0, head = 0;     // pulses in the ring, the next place
    int off = 0;             // pulses in a row off the fitted period
    double bpm = 0;          // fitted tempo; 0 until a beat of pulses came in
    double shown = 0;        // bpm to 0.1, moved only when the fit is 0.1 away
    bool running = false;    // Start or Continue seen, no Stop since
    long long count = 0;     // pulses since Start (Continue: from the song position)
    double last = -1;        // time of the last pulse
};

// What one incoming message meant.
enum ClkIn { CIN_NONE = 0, CIN_PULSE, CIN_BAR, CIN_START, CIN_CONTINUE, CIN_STOP };

void clk_follow_init(ClkFollow *f, int sr);
// One message at time t (frames). beats: the bar's beats, for CIN_BAR (a
// pulse that begins an incoming bar while running, Start's first included).
int clk_follow_in(ClkFollow *f, const uint8_t *m, int len, double t, int beats);
// The shown tempo: the fit rounded to 0.1, kept until the fit is nearer
// another tenth by a margin, so jitter does not make it flicker.
double clk_follow_bpm(const ClkFollow *f);
