// Locking the process's memory for live play. The engine maps its track
// memory lazily, so the first write to each page of a fresh track would
// fault on the audio thread (13 us typically, now and then most of a small
// period). Locked, every page the process has is in RAM before the first
// block, and so is every page it maps later.
#pragma once
#include <cstddef>
#include <string>

#include <tarvo.h>

struct MemLock {
    double tracks_mb = 0;  // the tracks and their undo layers
    double mapped_mb = 0;  // everything the process has mapped: what the limit must allow
    double limit_mb = -1;  // RLIMIT_MEMLOCK; -1 unlimited
    bool locked = false;
    double seconds = 0;    // how long locking took (it faults every page in)
    std::string why;       // when not locked: one line saying why and what to do
    bool sanitizer = false;  // not locked because this is a sanitizer build (a note, not a warning)
};

// Track memory of an engine: TARVO_TRACKS tracks and their undo layers, each
// eng_loop_max frames of stereo floats.
double memlock_tracks_mb(Eng *g);

// Locks all current and future memory of the process. `announce` is called
// with the line saying what it locks before the (slow) lock starts.
MemLock memlock_all(Eng *g, int sr, void (*announce)(const std::string &line));

// For `live`: says what it locks on stdout, locks, and says how long it took
// on stdout or why it could not on stderr (then live plays on unlocked); a
// sanitizer build says on stdout that it does not lock.
void memlock_live(Eng *g, int sr);
