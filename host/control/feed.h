// The state feed: what a player sees, published by the thread that applies
// commands (the JACK process thread after every cycle; the control thread on
// the sound card at least every 10 ms) and read by any number of surfaces
// without a lock. A reader never holds up the writer: a read that overlaps a
// publication is simply tried again (base/seqbox.h).
//
// Peaks are held for each reader until it reads them: every block's meters
// go into each reader's hold, which starts again once that reader has seen
// it, so a click of a few milliseconds shows at its level however seldom a
// surface looks. Under JACK the meters come from every block; on the sound
// card from the engine's status as polled (the engine's meters decay by a
// factor per block, so a peak shorter than the poll interval shows lower).
//
// Beside the snapshot the feed keeps a change log: one entry (Applied,
// cmd.h) per command applied, in order, with its origin, its tag, whether
// it changed anything and the value now in force. A surface that must not
// echo a change back to its sender reads the log.
#pragma once
#include <atomic>
#include <cstdint>

#include <tarvo.h>

#include "../base/seqbox.h"
#include "../engine/timeline.h"
#include "cmd.h"

constexpr int FEED_READERS = 8;  // readers with their own peak hold
// Change-log entries kept: more than the inbox holds, so a reader that
// looks once a cycle misses none.
constexpr int FEED_LOG = 512;

// The meters, in a reader's hold.
enum FeedMeter { FM_TRACK0 = 0, FM_IN = TARVO_TRACKS, FM_OUT, FM_COUNT };

struct FeedTrack {
    int state = 0;         // TST_*
    int undo = 0;          // UST_*
    bool waiting = false;  // a first take waiting for its count-in or bar line
    double pos = 0;        // frames: into a first take (negative while waiting), else into the loop
    double len = 0;        // loop length, frames; 0: none
    double version = 0;    // advances whenever the track should be read again
    float level = 0;       // playback level after gain and volume at the last block, linear
    float peak = 0;        // the loudest level since this reader last read
};

// Where the beat comes from and goes to (MIDI clock, JACK transport).
enum ClockSource { CLKSRC_OWN = 0, CLKSRC_MIDI, CLKSRC_JACK };
struct FeedClock {
    int source = CLKSRC_OWN;  // CLKSRC_*: what the grid follows while no master loop exists
    bool lead = false;        // clock_out sends, or the host is timebase master
    bool timebase = false;    // the host is JACK's timebase master
    bool running = false;     // led: Start or Continue sent, no Stop since
    float in_bpm = 0;         // followed: the incoming tempo (0.1 steps), 0 while none
    bool in_running = false;  // followed: the incoming clock or transport runs
    bool followed = false;    // followed: the grid follows it now (no master loop)
    long long pulses = 0;     // clock pulses sent
};

// Figures only the run loop knows; it fills them before each publication.
struct FeedHost {
    int xruns = 0;        // JACK xruns, or the sound card's underruns
    float load = 0;       // share of the period spent in the cycle (0..1, smoothed)
    int period = 0;       // frames a cycle (JACK) or the device's period
    int lat_in = 0, lat_out = 0, lat_midi = 0;  // JACK port latencies, frames
    int ring = 0;         // frames the engine's input ring holds
    int queue = 0;        // frames the JACK cycle's queues add
    FeedClock clock;
};

struct FeedState {
    uint64_t seq = 0;      // publications so far; 0: nothing published yet
    double at = 0;         // control clock at the last block, frames
    long long blocks = 0;  // engine blocks seen
    int sr = 0;
    FeedTrack trk[TARVO_TRACKS];
    int sel = 0;           // the selected track
    double master = 0;     // master loop length, frames; 0: none
    float bpm = 0;         // LP2_BPM
    int beats = 0;         // beats in a bar of the engine's grid (LP2_BEATS until there is a grid)
    int bar = 0;           // bar of the grid from 1, and the beat in it from 1.0;
    double beat = 0;       //   0 while there is no grid
    bool met = false, countin = false;
    bool idle = false;     // the engine is idle
    int voices = 0;        // voice records the engine holds
    float lp[LP2_COUNT] = {};  // both vectors as last handed to the engine (effect
    float fx[P_COUNT] = {};    //   switches: fx[P_DRVON] ...; latency: lp[LP2_COMPE], lp[LP2_COMPI])
    float in_level = 0, in_peak = 0;    // input after its gain (both channels)
    float out_level = 0, out_peak = 0;  // output, the sample pads included under JACK
    FeedHost host;
    uint64_t posted = 0;        // commands the inbox took
    uint64_t refused = 0;       // commands refused: inbox full, or refused when applied
    uint64_t log_seq = 0;       // the newest change-log entry
    double ls[LST_COUNT] = {};  // the engine's loop status after the last block, and the
    float est[EST_HEADER] = {}; //   header of its status as last read, for displays that show more
    float hold[FEED_READERS][FM_COUNT] = {};  // each reader's held peaks (feed_read hands them out)
};

struct Feed {
    SeqBox<FeedState> box;
    std::atomic<uint32_t> taken{0};  // reader slots in use, one bit each
    std::atomic<uint64_t> seen[FEED_READERS] = {};  // publication each reader read last
    std::atomic<bool> restart[FEED_READERS] = {};   // a new reader: its hold starts afresh
    SeqBox<Applied> log[FEED_LOG];
    std::atomic<uint64_t> log_seq{0};
    // The writer's own.
    uint64_t seq = 0;
    float hold[FEED_READERS][FM_COUNT] = {};
};

// [writer] Publishes s (its seq and holds are filled in here). meters:
// the loudest reading of each FM_* since the previous publication.
void feed_publish(Feed *f, FeedState *s, const float *meters);
// [writer] Appends one entry to the change log; returns its seq.
uint64_t feed_log(Feed *f, Applied a);

// [any thread] A reader slot with its own peak hold, or -1 when all are
// taken (such a reader sees each meter's last level as its peak).
int feed_reader(Feed *f);
void feed_reader_close(Feed *f, int reader);
// [any thread] The latest snapshot, with this reader's held peaks; false
// while nothing was published yet.
bool feed_read(Feed *f, int reader, FeedState *out);
// [any thread] Change-log entries after *cursor (start at 0), oldest first,
// at most max; *cursor moves past them. *lost (when given) counts entries
// that were overwritten before this reader got to them.
int feed_changes(Feed *f, uint64_t *cursor, Applied *out, int max, uint64_t *lost = nullptr);

// The engine's arrays of a snapshot as the timeline's record, for the
// display pieces that take one (engine/timeline.h, surfaces/screen.h).
Snap feed_snap(const FeedState &s);
