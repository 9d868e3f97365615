// A saved set of loops: every non-empty track as a 32-bit float stereo WAV
// (trackN.wav) and set.txt with what restoring needs: the rate, the master
// length, tempo and beats, and the looper and effect vectors (track volumes
// among them). Tracks are saved turned to the master's origin, so a restored
// set started from the top plays frame for frame what the saved one played
// after a restart from the top.
//
// Everything here runs off the audio thread: it reads whole track buffers
// and files.
#pragma once
#include <string>
#include <vector>

#include <tarvo.h>

#include "../engine/timeline.h"

struct LoopSet {
    int sr = 0;
    long long master = 0;
    double tempo = 0;
    int beats = 0;
    float lp[LP2_COUNT] = {};
    float fx[P_COUNT] = {};
    struct Track {
        int track = 0;
        long long len = 0;
        std::string file;        // as named in set.txt, inside the set's folder
        std::vector<float> st;   // len stereo frames
    };
    std::vector<Track> tracks;
};

// Saves g's tracks into DIR (made if missing; every file is written whole
// under a temporary name beside it, then renamed into place: files.h). lp and fxp are the vectors the
// host gave the engine. Refuses while a take or an overdub is running. On
// success *saved is the number of tracks written (0 when all are empty).
bool loopset_save(Eng *g, int sr, const std::string &dir, const float *lp, const float *fxp,
                  int *saved, std::string *err);

// The files a save into DIR may write: track0.wav ... track4.wav, set.txt.
std::vector<std::string> loopset_files(const std::string &dir);
// Whether a set can be saved from the looper as s shows it: not while a
// take or an overdub runs (why says which track).
bool loopset_ready(const Snap &s, std::string *why);
// Makes DIR if missing and checks that each of its files can be written, so
// a save at the end cannot fail for want of a folder or a permission.
bool loopset_check_dir(const std::string &dir, std::string *err);

// Reads DIR/set.txt and its WAVs for an engine at sr Hz whose tracks hold
// max_frames: a set saved at another rate, a file whose length differs from
// set.txt, does not fit a track or is not a whole number of master loops is
// refused with the reason in err.
bool loopset_read(const std::string &dir, int sr, long long max_frames, LoopSet *set,
                  std::string *err);

// Empties the looper and loads the set into it (tracks stopped: LC_ALL_TRACKS
// starts them together from the top). lp and fxp get the set's vectors,
// except the two latency compensations, which belong to this host's setup;
// the caller hands them to the engine.
void loopset_apply(Eng *g, const LoopSet &set, float *lp, float *fxp);
