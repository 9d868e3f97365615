// The input a session feeds the engine: a built-in test signal or a sound
// file, generated frame by frame from the moment it is switched on.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "wav.h"

enum SigKind { SIG_SILENCE, SIG_SINE, SIG_NOISE, SIG_PLUCK, SIG_FILE };

struct Signal {
    SigKind kind = SIG_SILENCE;
    std::vector<double> freqs;  // sine: one; pluck: the notes played in turn
    double amp = 0.5;
    double every = 0.5;         // pluck: seconds from one note to the next
    std::string path;           // file: as written in the session
    std::shared_ptr<const Audio> file;
    std::string describe() const;
};

// Parses the words after "input": "silence", "sine HZ [AMP]",
// "noise [AMP]", "pluck HZ[,HZ...] [AMP] [EVERY]", "file PATH [GAIN]".
// Does not load files. On failure returns false with a message in err.
bool signal_parse(const std::vector<std::string> &w, Signal *s, std::string *err);

// Produces a signal from its start (frame 0 = the moment it was switched on).
struct SigGen {
    Signal sig;
    int sr = 48000;
    long long k = 0;        // frames produced so far
    unsigned rng = 0x9e3779b9u;
};

void siggen_start(SigGen *g, const Signal &s, int sr);
// Writes n stereo frames (interleaved) into out.
void siggen_fill(SigGen *g, float *out, int n);
