// WAV files through libsndfile: audio comes in and goes out as interleaved
// stereo 32-bit floats, the engine's own layout.
#pragma once
#include <string>
#include <vector>

struct Audio {
    int sr = 0;
    std::vector<float> st;  // stereo interleaved
    long long frames() const { return (long long)st.size() / 2; }
};

// Reads a mono or stereo sound file (mono is copied to both channels).
// On failure returns false with a message in err.
bool wav_read(const std::string &path, Audio *out, std::string *err);

// A stereo WAV file written block by block: 16-bit PCM, or 32-bit float.
struct WavOut {
    void *f = nullptr;  // SNDFILE*
    std::string path;
};
bool wav_open(WavOut *w, const std::string &path, int sr, bool as_float, std::string *err);
bool wav_put(WavOut *w, const float *st, long long n, std::string *err);
bool wav_close(WavOut *w, std::string *err);

// The three steps above in one call.
bool wav_write(const std::string &path, const float *st, long long n, int sr, bool as_float,
               std::string *err);
