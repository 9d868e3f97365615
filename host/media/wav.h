// WAV files through libsndfile: audio comes in and goes out as interleaved
// stereo 32-bit floats, the engine's own layout.
#pragma once
#include <string>
#include <vector>

#include <sndfile.h>

#include "../base/files.h"

// Input samples are kept within +-WAV_IN_LIMIT (24 dB above full scale, far
// beyond any real recording) and a sample that is not a number or infinite
// reads as 0:
// a float file holding 3.4e38 would otherwise overflow every sum it enters.
const float WAV_IN_LIMIT = 16.0f;

struct Audio {
    int sr = 0;
    std::vector<float> st;      // stereo interleaved
    long long clamped = 0;      // samples beyond +-WAV_IN_LIMIT, clamped
    long long nan = 0;          // samples that were not numbers, read as 0
    long long inf = 0;          // infinite samples, read as 0
    long long frames() const { return (long long)st.size() / 2; }
};

// Reads a mono or stereo sound file (mono is copied to both channels). The
// file must be a regular file. On failure returns false with a message in err.
bool wav_read(const std::string &path, Audio *out, std::string *err);

// Opens any sound file libsndfile reads, through in_open's checks; nullptr
// with the message in err.
SNDFILE *snd_in_open(const std::string &path, SF_INFO *info, std::string *err);

// A sound file read block by block, for files too long to hold.
struct WavIn {
    void *f = nullptr;          // SNDFILE*
    std::string path;
    int sr = 0, channels = 0;
    long long frames = 0;       // as the header says
    std::vector<float> raw;
    WavIn() = default;
    WavIn(const WavIn &) = delete;
    WavIn &operator=(const WavIn &) = delete;
    ~WavIn();
};
bool wav_in_open(WavIn *w, const std::string &path, std::string *err);
// Reads up to n frames as stereo into st; returns the frames read (0 at the
// end) or -1 with a message.
long long wav_in_read(WavIn *w, float *st, long long n, std::string *err);
void wav_in_close(WavIn *w);

// Keeps n input samples within +-WAV_IN_LIMIT and replaces those that are
// not numbers or infinite by 0, counting each kind.
void wav_sane(float *x, long long n, long long *clamped, long long *nan, long long *inf);
// "3 samples beyond +-16 clamped, 1 sample not a number read as 0, 2
// infinite samples read as 0", or "".
std::string wav_fixes(long long clamped, long long nan, long long inf);

// A WAV file's sizes are 32-bit: data beyond WAV_MAX_DATA bytes goes into
// the 64-bit variant, RF64, instead.
const long long WAV_MAX_DATA = 0xffffffffLL - 65536;
bool wav_needs_rf64(long long frames, bool as_float);

// A stereo WAV (or RF64) file written block by block, 16-bit PCM or 32-bit
// float, into a temporary file that takes the target's place when closed.
struct WavOut {
    void *f = nullptr;          // SNDFILE*, while open
    OutTmp file;
    std::string name;           // the target as the caller named it
    bool as_float = false;
    bool rf64 = false;
    bool wav = false;           // a plain WAV file, limited to 4 GiB
    long long frames = 0;       // frames written
    long long clipped = 0;      // 16-bit only: samples beyond full scale, clipped
    WavOut() = default;
    ~WavOut();                  // a file not closed is discarded
};
// The container and sample type for an output named path: by its extension
// (.wav or none, .flac, .ogg, .aiff, .caf, .w64, .mp3, as far as this
// libsndfile writes them); "-" and other extensions are refused with the
// reason in err.
bool wav_format(const std::string &path, int sr, bool as_float, bool rf64, int *format,
                std::string *err);
// ".wav, .flac, ..." for messages.
std::string wav_kinds();

// expect: the frames the caller means to write (0: unknown, then at most a
// WAV file's worth), which chooses between WAV and RF64.
bool wav_open(WavOut *w, const std::string &path, int sr, bool as_float, std::string *err,
              long long expect = 0);
bool wav_put(WavOut *w, const float *st, long long n, std::string *err);
// Completes the file and puts it in place of the target.
bool wav_close(WavOut *w, std::string *err);
// Abandons the file; the target stays as it was.
void wav_discard(WavOut *w);

// The steps above in one call; clipped (if given) receives the count of
// samples clipped to 16 bits.
bool wav_write(const std::string &path, const float *st, long long n, int sr, bool as_float,
               std::string *err, long long *clipped = nullptr);
