// Looper: owns the five tracks and their memory, the three clocks (engine
// time, master length and origin, metronome origin), the looper vector, the
// input meter, and everything that slews what the player does: the gain
// lines of the track volumes, input gain and output volume, the punch and
// undo fades, and the loop-length work each track has queued. All of it is
// read and written on the render thread or under the engine lock.
#pragma once
#include "../base/elock.h"
#include "../base/ramp.h"
#include "../input/input.h"  // the step asks the input side for the engine's own microphone
#include "track.h"

constexpr int NTRACK = TARVO_TRACKS;

struct Looper {
    int sr;              // sample rate: bar grid, shortest take, seam fades, slew lengths
    Track t[NTRACK];
    long long G;         // engine time: frames rendered since creation; the render cycle advances it
    long long L0;        // master loop length in frames; 0 = no master loop
    long long om;        // master origin: engine time at which the master loop's frame 0 plays
    long long maxf;      // capacity of every track in frames: one minute
    long long mo;        // metronome origin: a downbeat of the bar grid while there is no master loop
    float lp[LP2_COUNT]; // looper vector, LP2_*
    float in_pk[2];      // input peak after the input gain, left and right

    // Slewed player actions; the lengths are frames, 0 switches one off.
    int pf;              // overdub punch fades: 128 frames at 48 kHz
    int xfl;             // undo/redo crossfade: 5 ms
    int rampf;           // track volumes, input gain and output volume: 10 ms lines
    int prn;             // recorded frames a punch-out may need per stream: pf + block
    Ramp vol[NTRACK];    // the track volumes' lines
    Ramp gin_r;          // the input gain's line
    Ramp ov_r;           // the output volume's line
    float *gv;           // this block's per-frame values of gliding gains: 7 rows of block

    int wsync;           // test switch: queued loop work finishes in its command's block
    int load_track;      // track whose audio eng_loop_load is copying, or -1
    elock_t load_lock;   // one load at a time; never taken by the render thread
};

// What one looper step works on besides its own record, read once per block.
struct LoopIO {
    float *L, *R;             // the mix buffers: recorded as the mix stream, then played into
    const float *inL, *inR;   // this block's input stream
    bool mic_on;              // the engine's own microphone is open: the input runs on internal time
    bool input_live;          // a capture device is open or the input reader runs: counts as activity
    Input *mic;               // where a recording asks for that microphone while the host has chosen it
};

// Allocates the track memory for rate sr and blocks of `block` frames and
// sets the looper defaults; 0 on failure (loop_free releases what exists).
int loop_init(Looper *lo, int sr, int block);
void loop_free(Looper *lo);

// [render thread] One LC_* command on track `track`.
void loop_cmd(Looper *lo, int cmd, int track);
// [render thread] One block of recording, playback and monitoring into the
// mix buffers; returns the activity (anything recording, sounding or live).
// Asks for the engine's own microphone while a track records.
int loop_process(Looper *lo, const LoopIO &io, int n);
// [render thread] Adds the metronome click of the block that ends at G to L/R.
void click(Looper *lo, float *L, float *R, int n);
// [render thread] The output volume of this block: the steady value, and
// while it glides its per-frame values (else null).
const float *loop_outvol(Looper *lo, int n, float *steady);
// [render thread] The same for a block that is not output (idle).
void loop_outvol_skip(Looper *lo, int n);

// The looper vector: copied whole; while there is no master loop a change
// of the metronome's switch, tempo or metre restarts the bar grid now.
void loop_params(Looper *lo, const float *p);
// A load into track `track` of n frames (already cut to maxf) begins: the
// track stops, silent, with its new length, and its commands wait (loop_loading).
Track *loop_load_begin(Looper *lo, int track, long long n, long long L0);
// ... and ends once its audio is in place.
void loop_load_end(Looper *lo, Track *tr, long long n);
// Whether a load is copying audio into a track now; which one in *track.
inline bool loop_loading(const Looper *lo, int *track) {
    *track = lo->load_track;
    return lo->load_track >= 0;
}
// Every track empty, the master length forgotten.
void loop_reset(Looper *lo);
// The looper's entries of eng_loop_status: master loop, engine time, input
// meter, grid (LST_*) and every track's block (TRK_*).
void loop_status(const Looper *lo, double *o);
