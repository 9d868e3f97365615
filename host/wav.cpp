/*
 * Reads audio files into interleaved stereo floats and writes stereo WAV files through libsndfile.
 * wav_read loads a whole file at once. wav_open, wav_put and wav_close write a file in pieces,
 * called in that order, and wav_write does all three for a single buffer.
 */
#include "wav.h"

#include <sndfile.h>

bool wav_read(const std::string &path, Audio *out, std::string *err) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        *err = "cannot read '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.channels > 2) {
        *err = "'" + path + "' has " + std::to_string(info.channels) +
               " channels; only mono and stereo files can be used";
        sf_close(f);
        return false;
    }
    // A bogus header must not make us allocate without bound.
    if (info.frames < 0 || info.frames > (sf_count_t)1 << 30) {
        *err = "'" + path + "' has an unusable length";
        sf_close(f);
        return false;
    }
    // Under the cap above, this buffer holds at most 2^31 floats.
    std::vector<float> raw((size_t)info.frames * (size_t)info.channels);
    sf_count_t got = sf_readf_float(f, raw.data(), info.frames);
    sf_close(f);
    // A read error counts as zero frames, and a short read keeps only the frames actually read, so
    // out->st can be shorter than the header claims.
    if (got < 0) got = 0;
    out->sr = info.samplerate;
    out->st.assign((size_t)got * 2, 0.0f);
    for (sf_count_t i = 0; i < got; i++) {
        if (info.channels == 1) {
            // Mono is copied to both channels, so a sample x becomes the frame (x, x).
            out->st[2 * i] = out->st[2 * i + 1] = raw[i];
        } else {
            out->st[2 * i] = raw[2 * i];
            out->st[2 * i + 1] = raw[2 * i + 1];
        }
    }
    return true;
}

bool wav_open(WavOut *w, const std::string &path, int sr, bool as_float, std::string *err) {
    SF_INFO info{};
    info.samplerate = sr;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (as_float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        *err = "cannot write '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    // Full scale 1.0 maps to the largest sample; anything beyond is clipped,
    // not wrapped around.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    w->f = f;
    w->path = path;
    return true;
}

bool wav_put(WavOut *w, const float *st, long long n, std::string *err) {
    SNDFILE *f = (SNDFILE *)w->f;
    // Any short write counts as a failure. The file is left open for wav_close.
    if (sf_writef_float(f, st, n) != n) {
        *err = "writing '" + w->path + "' failed: " + sf_strerror(f);
        return false;
    }
    return true;
}

bool wav_close(WavOut *w, std::string *err) {
    // A second close finds f null and returns true without calling sf_close.
    if (!w->f) return true;
    int rc = sf_close((SNDFILE *)w->f);
    w->f = nullptr;
    if (rc != 0) {
        *err = "closing '" + w->path + "' failed: " + sf_error_number(rc);
        return false;
    }
    return true;
}

bool wav_write(const std::string &path, const float *st, long long n, int sr, bool as_float,
               std::string *err) {
    WavOut w;
    if (!wav_open(&w, path, sr, as_float, err)) return false;
    // The file is closed even after a failed write, and the write's error is kept in preference to
    // the close's.
    bool ok = wav_put(&w, st, n, err);
    std::string e2;
    bool closed = wav_close(&w, &e2);
    if (ok && !closed) *err = e2;
    return ok && closed;
}
