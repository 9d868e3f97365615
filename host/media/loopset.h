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

// Saves g's tracks into DIR (made with its parents if missing). The set is
// made whole in a hidden folder beside DIR and exchanged with it in one
// step, so DIR holds the old set or the new one at every moment, never a
// mix: the old set's track files the new one lacks are gone with it, files
// that belong to no set stay. A failed save leaves DIR as it was and
// nothing new beside it. lp and fxp are the vectors the host gave the
// engine. Refuses while a take or an overdub is running, and a track whose
// length is not a whole number of master loops (no set could restore it).
// On success *saved is the number of tracks written; 0 means the looper is
// empty and nothing was touched.
bool loopset_save(Eng *g, int sr, const std::string &dir, const float *lp, const float *fxp,
                  int *saved, std::string *err);

// The files a save into DIR may write: track0.wav ... track4.wav, set.txt.
std::vector<std::string> loopset_files(const std::string &dir);
// Whether a set can be saved from the looper as s shows it: not while a
// take or an overdub runs (why says which track).
bool loopset_ready(const Snap &s, std::string *why);
// Checks, making nothing, that a save into DIR can be made: DIR is a folder
// (or can be made with its parents) beside which a new one can be made, and
// the set's files in it are regular files we may replace. A save at the end
// then fails only for want of space.
bool loopset_check_dir(const std::string &dir, std::string *err);
// The line that tells what a save of saved tracks into dir did: "saved 2
// tracks and set.txt in DIR", or "nothing saved: ..." for an empty looper.
std::string loopset_said(int saved, const std::string &dir);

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
