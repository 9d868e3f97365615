/*
 * Loads a sound file for a sample slot. It opens the file through snd_in_open and refuses a header
 * whose channel count, rate or length could not be held. It then reads the frames as float,
 * repairs them with wav_sane and averages the channels into mono. Only when the file's rate
 * differs from the engine's does it resample that mono buffer, in one libsamplerate call. Every
 * failure returns false with one line in err and leaves mono empty.
 */
#include "sample.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <samplerate.h>
#include <sndfile.h>

#include "../base/files.h"
#include "wav.h"

namespace {

// A bogus header must not make us allocate without bound; a slot holds an
// int's worth of frames at most.
constexpr sf_count_t MAX_FRAMES = (sf_count_t)1 << 28;

}  // namespace

bool sample_load(const std::string &path, int sr, std::vector<float> *mono, std::string *err,
                 std::string *fixed) {
    mono->clear();
    if (fixed) fixed->clear();
    SF_INFO info{};
    SNDFILE *f = snd_in_open(path, &info, err);
    if (!f) return false;
    if (info.channels < 1 || info.channels > 64 || info.samplerate <= 0 || info.frames < 0 ||
        info.frames > MAX_FRAMES) {
        *err = "'" + path + "' has an unusable header (channels, rate or length)";
        sf_close(f);
        return false;
    }
    const int ch = info.channels;
    std::vector<float> raw;
    try {
        // The header allows up to 2^28 frames of 64 channels, which is 2^34 floats, so the
        // allocation can fail and is caught here.
        raw.resize((size_t)info.frames * (size_t)ch);
    } catch (const std::bad_alloc &) {
        sf_close(f);
        *err = "'" + path + "' does not fit in memory";
        return false;
    }
    sf_count_t got = sf_readf_float(f, raw.data(), info.frames);
    sf_close(f);
    // got can be less than the header's frame count when the file is cut short; only got frames
    // are used from here on.
    if (got < 2) {
        *err = "'" + path + "' holds no sound (a slot needs at least two frames)";
        return false;
    }
    // As for every input: a broken sample is silence and a wild one is held
    // within reason, not NaN or an overflow in the mix.
    long long clamped = 0, nan = 0, inf = 0;
    wav_sane(raw.data(), (long long)got * ch, &clamped, &nan, &inf);
    if (fixed) *fixed = wav_fixes(clamped, nan, inf);
    std::vector<float> m((size_t)got);
    for (sf_count_t i = 0; i < got; i++) {
        double sum = 0;
        for (int c = 0; c < ch; c++) sum += raw[(size_t)i * ch + c];
        // The sum is kept in double. For example, a stereo frame of 0.5 and -0.1 becomes 0.2.
        m[(size_t)i] = (float)(sum / ch);
    }
    // Frees the interleaved buffer before the output buffer is allocated.
    raw = std::vector<float>();
    if (info.samplerate == sr) {
        *mono = std::move(m);
        return true;
    }
    const double ratio = (double)sr / info.samplerate;
    // For example, 1000 frames at 44100 Hz read for 48000 Hz give a ratio of about 1.0884 and an
    // out_len of 1089.
    const double out_len = std::ceil((double)got * ratio);
    if (out_len > (double)MAX_FRAMES) {
        *err = "'" + path + "' is too long for a slot at " + std::to_string(sr) + " Hz";
        return false;
    }
    // The 16 spare frames give the converter room beyond the rounded-up estimate; the buffer is
    // cut to the frames actually made below.
    std::vector<float> out((size_t)out_len + 16);
    SRC_DATA d{};
    d.data_in = m.data();
    d.input_frames = (long)got;
    d.data_out = out.data();
    d.output_frames = (long)out.size();
    d.src_ratio = ratio;
    int rc = src_simple(&d, SRC_SINC_BEST_QUALITY, 1);
    if (rc != 0) {
        *err = "converting '" + path + "' to " + std::to_string(sr) + " Hz failed: " + src_strerror(rc);
        return false;
    }
    // Downsampling can shrink a very short file below the two frames a slot needs.
    if (d.output_frames_gen < 2) {
        *err = "'" + path + "' holds no sound at " + std::to_string(sr) + " Hz";
        return false;
    }
    out.resize((size_t)d.output_frames_gen);
    *mono = std::move(out);
    return true;
}
