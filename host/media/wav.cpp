/*
 * Reads and writes the host's sound files through libsndfile. Input opens a path with in_open and
 * hands the descriptor to libsndfile, which closes it. WavIn then delivers mono or stereo files as
 * interleaved stereo, and wav_read loads a whole file and repairs it with wav_sane. Output picks a
 * container and subtype from the name's extension, writes into a file started with out_begin, and
 * passes it to out_finish only after sf_close succeeds. Any other way out drops the file through
 * wav_discard or the destructor. wav_write runs open, put and close for one buffer.
 */
#include "wav.h"

#include <sndfile.h>
#include <unistd.h>

#include <cmath>

namespace {

// The number of frames per read for mono input, so the scratch buffer w->raw never grows beyond
// 65536 floats. Stereo input reads straight into the caller's buffer.
const long long READ_CHUNK = 65536;

// The containers an output's name may ask for, by its extension (any case);
// a name without one is WAV. Integer-only codecs have no float form.
struct OutKind {
    // The extension in lower case without its dot, compared against the lowered extension of the
    // name.
    const char *ext;
    int major;
    int pcm16;      // the subtype for 16-bit output
    int flt;        // for --float; 0: none
};
const OutKind OUT_KINDS[] = {
    {"wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT},
    {"flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 0},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, 0},
    {"aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT},
    {"aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT},
    {"caf", SF_FORMAT_CAF, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT},
    {"w64", SF_FORMAT_W64, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 0},
};

// Only ASCII letters change, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string wav_kinds() {
    std::string r;
    for (const OutKind &k : OUT_KINDS) {
        // The aif entry repeats aiff, so the list reads ".wav, .flac, .ogg, .aiff, .caf, .w64,
        // .mp3".
        if (std::string(k.ext) == "aif") continue;
        r += (r.empty() ? "." : ", .") + std::string(k.ext);
    }
    return r;
}

bool wav_format(const std::string &path, int sr, bool as_float, bool rf64, int *format,
                std::string *err) {
    if (path == "-") {
        // A WAV header gives the data's size, known only at the end: it is
        // written last, and a pipe cannot be rewound to it.
        *err = "cannot write '-': a sound file cannot go to standard output; give a file name";
        return false;
    }
    const std::string base = path_base(path);
    const size_t dot = base.rfind('.');
    // A name with no dot, or whose only dot comes first, counts as WAV. For example, "Take.FLAC"
    // gives "flac", while both "mix" and ".mix" give "wav".
    const std::string ext = dot == std::string::npos || dot == 0 ? "wav" : lower(base.substr(dot + 1));
    for (const OutKind &k : OUT_KINDS) {
        if (ext != k.ext) continue;
        if (as_float && !k.flt) {
            *err = "cannot write '" + path + "': ." + ext + " files hold no 32-bit float samples; "
                   "leave out --float or name a .wav, .aiff, .caf or .w64 file";
            return false;
        }
        // RF64 replaces only the WAV container; for other containers the rf64 request is ignored
        // here.
        int major = k.major == SF_FORMAT_WAV && rf64 ? SF_FORMAT_RF64 : k.major;
        *format = major | (as_float ? k.flt : k.pcm16);
        SF_INFO info{};
        info.samplerate = sr;
        info.channels = 2;
        info.format = *format;
        // Checks the whole combination at this rate with two channels, so a codec missing from the
        // linked libsndfile is reported before any file is made.
        if (!sf_format_check(&info)) {
            *err = "cannot write '" + path + "': this build of libsndfile does not write ." + ext +
                   " files";
            return false;
        }
        return true;
    }
    *err = "cannot write '" + path + "': '." + ext + "' is not a sound file type tarvo-host writes (" +
           wav_kinds() + ")";
    return false;
}

// Adds to the counters without resetting them, so the caller must zero them first. NaN and
// infinity become 0, and a finite value beyond the limit is held at the limit with its sign.
void wav_sane(float *x, long long n, long long *clamped, long long *nan, long long *inf) {
    for (long long i = 0; i < n; i++) {
        float v = x[i];
        if (std::isnan(v)) {
            x[i] = 0;
            ++*nan;
        } else if (std::isinf(v)) {
            x[i] = 0;
            ++*inf;
        } else if (std::fabs(v) > WAV_IN_LIMIT) {
            x[i] = v > 0 ? WAV_IN_LIMIT : -WAV_IN_LIMIT;
            ++*clamped;
        }
    }
}

// For example, clamped 3 and nan 1 give "3 samples beyond +-LIMIT clamped, 1 sample not a number
// read as 0". All zeros give "".
std::string wav_fixes(long long clamped, long long nan, long long inf) {
    std::string r;
    char b[128];
    if (clamped) {
        std::snprintf(b, sizeof b, "%lld sample%s beyond +-%g clamped", clamped,
                      clamped == 1 ? "" : "s", (double)WAV_IN_LIMIT);
        r = b;
    }
    if (nan) {
        std::snprintf(b, sizeof b, "%s%lld sample%s not a number read as 0", r.empty() ? "" : ", ",
                      nan, nan == 1 ? "" : "s");
        r += b;
    }
    if (inf) {
        std::snprintf(b, sizeof b, "%s%lld infinite sample%s read as 0", r.empty() ? "" : ", ",
                      inf, inf == 1 ? "" : "s");
        r += b;
    }
    return r;
}

SNDFILE *snd_in_open(const std::string &path, SF_INFO *info, std::string *err) {
    int fd = in_open(path, err);
    if (fd < 0) return nullptr;
    // With SF_TRUE, sf_close also closes fd.
    SNDFILE *f = sf_open_fd(fd, SFM_READ, info, SF_TRUE);
    if (!f) *err = "cannot read '" + path + "': " + sf_strerror(nullptr);
    return f;
}

bool wav_in_open(WavIn *w, const std::string &path, std::string *err) {
    // Closes any file w already holds, so one WavIn can be opened again.
    wav_in_close(w);
    SF_INFO info{};
    SNDFILE *f = snd_in_open(path, &info, err);
    if (!f) return false;
    if (info.channels < 1 || info.channels > 2) {
        *err = "'" + path + "' has " + std::to_string(info.channels) +
               " channels; only mono and stereo files can be used";
        sf_close(f);
        return false;
    }
    if (info.frames < 0) {
        *err = "'" + path + "' has an unusable length";
        sf_close(f);
        return false;
    }
    w->f = f;
    w->path = path;
    w->sr = info.samplerate;
    w->channels = info.channels;
    w->frames = info.frames;
    return true;
}

long long wav_in_read(WavIn *w, float *st, long long n, std::string *err) {
    SNDFILE *f = (SNDFILE *)w->f;
    long long done = 0;
    // sf_readf_float may return fewer frames than asked for, so reading repeats. A return of 0 at
    // end of file ends the loop early, and the result can then be less than n.
    while (done < n) {
        long long want = n - done;
        float *dst = st + 2 * done;
        sf_count_t got;
        if (w->channels == 2) {
            got = sf_readf_float(f, dst, want);
        } else {
            // Mono comes in chunks of at most READ_CHUNK frames, and each sample is copied to both
            // channels.
            if (want > READ_CHUNK) want = READ_CHUNK;
            if (w->raw.size() < (size_t)want) w->raw.resize((size_t)want);
            got = sf_readf_float(f, w->raw.data(), want);
            for (sf_count_t i = 0; i < got; i++) dst[2 * i] = dst[2 * i + 1] = w->raw[(size_t)i];
        }
        if (got < 0 || sf_error(f) != SF_ERR_NO_ERROR) {
            *err = "reading '" + w->path + "' failed: " + sf_strerror(f);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

void wav_in_close(WavIn *w) {
    if (w->f) sf_close((SNDFILE *)w->f);
    w->f = nullptr;
}

WavIn::~WavIn() { wav_in_close(this); }

bool wav_read(const std::string &path, Audio *out, std::string *err) {
    WavIn in;
    if (!wav_in_open(&in, path, err)) return false;
    // A bogus header must not make us allocate without bound.
    if (in.frames > (long long)1 << 30) {
        *err = "'" + path + "' has an unusable length";
        return false;
    }
    out->sr = in.sr;
    out->clamped = out->nan = out->inf = 0;
    out->st.assign((size_t)in.frames * 2, 0.0f);
    long long got = wav_in_read(&in, out->st.data(), in.frames, err);
    if (got < 0) return false;
    // Trims the buffer to the frames actually read when the file is shorter than its header says.
    out->st.resize((size_t)got * 2);
    wav_sane(out->st.data(), (long long)out->st.size(), &out->clamped, &out->nan, &out->inf);
    return true;
}

bool wav_needs_rf64(long long frames, bool as_float) {
    // Divides by the bytes in one stereo frame: 8 for float and 4 for 16-bit.
    return frames > WAV_MAX_DATA / (as_float ? 8 : 4);
}

bool wav_open(WavOut *w, const std::string &path, int sr, bool as_float, std::string *err,
              long long expect) {
    wav_discard(w);
    w->name = path;
    w->as_float = as_float;
    // Decided from the expected frame count, because the choice of container is fixed once the
    // header is written.
    w->rf64 = wav_needs_rf64(expect, as_float);
    w->frames = w->clipped = 0;
    int format = 0;
    if (!wav_format(path, sr, as_float, w->rf64, &format, err)) return false;
    // Only WAV grows into RF64; the other containers keep their own limits.
    w->rf64 = w->rf64 && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64;
    // Only plain WAV is held to the size limit in wav_put; RF64 and the other containers are not
    // checked there.
    w->wav = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    if (!out_begin(&w->file, path, err)) return false;
    SF_INFO info{};
    info.samplerate = sr;
    info.channels = 2;
    info.format = format;
    // The descriptor stays ours: it is synced and closed before the rename.
    SNDFILE *f = sf_open_fd(w->file.fd, SFM_WRITE, &info, SF_FALSE);
    if (!f) {
        *err = "cannot write '" + path + "': " + sf_strerror(nullptr);
        out_drop(&w->file);
        return false;
    }
    // Full scale 1.0 maps to the largest sample; anything beyond is clipped,
    // not wrapped around.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    w->f = f;
    return true;
}

bool wav_put(WavOut *w, const float *st, long long n, std::string *err) {
    SNDFILE *f = (SNDFILE *)w->f;
    if (!f) {
        *err = "writing '" + w->name + "' failed: the file is not open";
        return false;
    }
    // Refuses before writing, so the file never holds more than a WAV header can describe.
    if (w->wav && wav_needs_rf64(w->frames + n, w->as_float)) {
        *err = "writing '" + w->name + "' failed: a WAV file holds at most 4 GiB";
        return false;
    }
    // Counts samples beyond full scale only for 16-bit output, where clipping will cut them; float
    // output keeps them as they are.
    if (!w->as_float)
        for (long long i = 0; i < 2 * n; i++)
            if (std::fabs(st[i]) > 1.0f) w->clipped++;
    sf_count_t put = sf_writef_float(f, st, n);
    // A short write counts as a failure.
    if (put != n) {
        *err = "writing '" + w->name + "' failed: " + sf_strerror(f);
        return false;
    }
    w->frames += n;
    return true;
}

bool wav_close(WavOut *w, std::string *err) {
    if (!w->f) {
        *err = "writing '" + w->name + "' failed: the file is not open";
        return false;
    }
    int rc = sf_close((SNDFILE *)w->f);
    // Cleared even when closing fails, so wav_discard and the destructor never close the handle a
    // second time.
    w->f = nullptr;
    if (rc != 0) {
        *err = "writing '" + w->name + "' failed: " + sf_error_number(rc);
        out_drop(&w->file);
        return false;
    }
    return out_finish(&w->file, err);
}

void wav_discard(WavOut *w) {
    // Drops the unfinished output, so a failed write leaves no partial file under the name.
    if (w->f) sf_close((SNDFILE *)w->f);
    w->f = nullptr;
    out_drop(&w->file);
}

WavOut::~WavOut() { wav_discard(this); }

bool wav_write(const std::string &path, const float *st, long long n, int sr, bool as_float,
               std::string *err, long long *clipped) {
    WavOut w;
    // Passing n as the expected length lets wav_open choose RF64 in advance when n frames do not
    // fit a plain WAV.
    if (!wav_open(&w, path, sr, as_float, err, n)) return false;
    if (!wav_put(&w, st, n, err)) return false;
    // Set before closing, so the count is given even if the close then fails.
    if (clipped) *clipped = w.clipped;
    return wav_close(&w, err);
}
