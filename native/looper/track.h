// One looper track and the looper's time constants.
#pragma once
#include <cstdint>

#include "../tarvo.h"

// End time not fixed yet; every test of an open end compares with this value.
constexpr long long OPEN_END = 4611686018427387904LL;  // 2^62

// Track states, valued as eng_loop_status reports them (TST_*).
enum class TrackSt : int {
    empty = TST_EMPTY,
    recording = TST_RECORDING,  // a first take, also while it waits for a count-in or a bar line
    playing = TST_PLAYING,
    overdubbing = TST_OVERDUBBING,
    stopped = TST_STOPPED,
};

// Recording, playing or overdubbing: neither empty nor stopped.
inline bool st_running(TrackSt s) {
    return s == TrackSt::recording || s == TrackSt::playing || s == TrackSt::overdubbing;
}

// What LC_UNDO does on a track next, valued as eng_loop_status reports it (UST_*).
enum class UndoSt : int { none = UST_NONE, can_undo = UST_UNDO, can_redo = UST_REDO };

// What the track's undo acts on.
enum class UndoOf : int { overdub = 0, take = 1 };

// Loop-length work waiting on a track (native/looper/work.cpp).
constexpr int WQ = 16;        // queued operations per track
constexpr int WCHUNK = 256;   // frames per bookkeeping chunk

enum : int {
    W_ZERO = 1,  // clear d ahead of a take: its pre-roll room, or the head of a late start
    W_CLRLY,     // clear the undo layer for a new overdub
    W_FOLD,      // d[i] += d[i + soff]: overhang or pre-roll folded into the loop
    W_TOGGLE,    // d += sign * ly: undo or redo of an overdub; a run alternates
};

struct WOp {
    int kind;
    float sign;          // W_TOGGLE: sign of the run's first pass
    long long r0[2];     // up to two frame ranges [r0[k], r1[k]) of d or ly
    long long r1[2];
    long long soff;      // W_FOLD: source frame = destination frame + soff
    uint64_t s0, s1;     // sequence numbers the operation covers (a run: several)
};

struct Track {
    float *d;        // maxf stereo frames, the track's audio
    float *ly;       // undo layer of the current or last overdub
    long long len;   // loop length; 0 = no loop
    long long ph;    // phase origin: plays frame lmod(G - ph, len) at time G
    TrackSt st;      // state
    int fresh;       // 1 from the start of a first take until finalized/cancelled
    int master;      // this take fixes L0
    long long rs;    // record start of the first take
    long long re;    // record end; OPEN_END while open
    long long base;  // time of loop frame 0: rs quantized to the grid
    long long cap;   // room for the loop body: maxf minus the pre-roll
    long long zhi;   // frames of d from 0 already cleared for this take
    TrackSt after;   // state when the first take ends: playing, overdubbing or stopped
    int dub;         // overdub layer open or still being written up to de
    int replace;     // current overdub replaces instead of adding
    long long unit;  // length quantum: bar, master length or 0 (free)
    long long ds;    // overdub start
    long long de;    // overdub end; OPEN_END while open
    UndoSt undo;     // what LC_UNDO does next
    UndoOf ukind;    // whether undo acts on the first take or on the last overdub
    float g;         // playback gain, ramped per block
    float pk;        // playback peak after gain and volume
    int ver;         // advances whenever the host should re-read the track

    // What was ever written: d below dlo and from dhi on (a pre-roll's room),
    // ly below lyw. Beyond, the memory is as the system gave it, zero and
    // never touched, so clearing it is skipped (no page faulted in for it).
    long long dlo, dhi, lyw;

    // Deferred work. wl[c] is the sequence number up to which chunk c (frames
    // c * WCHUNK on) has had the queued operations applied.
    uint64_t *wl;
    WOp wq[WQ];      // ring of queued operations, oldest at wh
    int wh, wn;      // index of the oldest queued operation; operations queued
    uint64_t wseq;   // sequence number of the next operation
    long long wcur;  // background pass: chunks of the oldest operation done
    long long wsince;  // engine time at which the queue last became non-empty
    int wvis;        // the queue holds work on the loop the host sees (folds, undo, redo)

    // Slewing what the player does (record.cpp, mix.cpp).
    float xc;        // after undo or redo the track sounds as d + xc * ly, xc gliding to 0
    int fin;         // the current layer fades in over its first frames (a punch-in)
    int fout;        // ... and out over its last, before de (a punch-out)
    float *kb;       // per stream (2 x prn stereo frames each): increments of its
                     // latest recorded frames, while the layer is open
    long long kt[2]; // time of each stream's first kept frame
    int kn[2];       // frames kept per stream
};
