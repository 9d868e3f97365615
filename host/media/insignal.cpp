/*
 * Parses the words of an input line into a Signal and generates that signal as interleaved stereo
 * frames. signal_parse only checks and stores values (a file signal gets its path, not its
 * samples), while SigGen keeps a frame counter and a noise state. siggen_start resets both, and
 * each siggen_fill continues from where the last call stopped, so blocks of any size join without
 * a break.
 */
#include "insignal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../base/words.h"

namespace {

// The level at word i is optional: when it is absent, the value already in *amp stays (0.5 by
// default, 1 for file).
bool amp_arg(const std::vector<std::string> &w, size_t i, double *amp, std::string *err) {
    if (w.size() <= i) return true;
    if (!number(w[i], amp) || *amp < 0 || *amp > 4) {
        *err = "bad level '" + w[i] + "' (0 to 4)";
        return false;
    }
    return true;
}

bool freq_arg(const std::string &s, double *f, std::string *err) {
    if (!number(s, f) || *f <= 0 || *f > 20000) {
        *err = "bad frequency '" + s + "' (above 0, at most 20000 Hz)";
        return false;
    }
    return true;
}

const double TWO_PI = 6.283185307179586;

}  // namespace

bool signal_parse(const std::vector<std::string> &w, Signal *s, std::string *err) {
    *s = Signal{};
    if (w.empty()) {
        *err = "input needs a signal: silence, sine, noise, pluck or file";
        return false;
    }
    const std::string &k = w[0];
    // The most words the kind allows, its own name included; checked only after the kind's values,
    // so "noise 0.3 1" fails with too many values.
    size_t maxw = 1;
    if (k == "silence" || k == "off") {
        s->kind = SIG_SILENCE;
    } else if (k == "sine") {
        s->kind = SIG_SINE;
        maxw = 3;
        if (w.size() < 2) {
            *err = "sine needs a frequency";
            return false;
        }
        double f;
        if (!freq_arg(w[1], &f, err) || !amp_arg(w, 2, &s->amp, err)) return false;
        s->freqs = {f};
    } else if (k == "noise") {
        s->kind = SIG_NOISE;
        maxw = 2;
        if (!amp_arg(w, 1, &s->amp, err)) return false;
    } else if (k == "pluck") {
        s->kind = SIG_PLUCK;
        maxw = 4;
        if (w.size() < 2) {
            *err = "pluck needs a frequency (or several, separated by commas)";
            return false;
        }
        size_t p = 0;
        const std::string &list = w[1];
        // p <= size lets the last field be read even when it is empty: "220,330" gives two notes,
        // and a trailing comma gives an empty field that freq_arg refuses.
        while (p <= list.size()) {
            size_t q = list.find(',', p);
            if (q == std::string::npos) q = list.size();
            double f;
            if (!freq_arg(list.substr(p, q - p), &f, err)) return false;
            s->freqs.push_back(f);
            p = q + 1;
        }
        if (!amp_arg(w, 2, &s->amp, err)) return false;
        if (w.size() > 3 && (!number(w[3], &s->every) || s->every < 0.01 || s->every > 60)) {
            *err = "bad note spacing '" + w[3] + "' (0.01 to 60 seconds)";
            return false;
        }
    } else if (k == "file") {
        s->kind = SIG_FILE;
        maxw = 3;
        s->amp = 1;
        if (w.size() < 2) {
            *err = "file needs a path";
            return false;
        }
        s->path = w[1];
        if (!amp_arg(w, 2, &s->amp, err)) return false;
    } else {
        *err = "unknown signal '" + k + "' (silence, sine, noise, pluck or file)";
        return false;
    }
    if (w.size() > maxw) {
        *err = "too many values for " + k;
        return false;
    }
    return true;
}

std::string Signal::describe() const {
    // snprintf cuts a description that would pass 512 bytes, such as one with a very long path.
    char b[512];
    switch (kind) {
    case SIG_SILENCE: return "silence";
    case SIG_SINE: std::snprintf(b, sizeof b, "sine %g Hz, level %g", freqs[0], amp); return b;
    case SIG_NOISE: std::snprintf(b, sizeof b, "noise, level %g", amp); return b;
    case SIG_PLUCK: {
        std::string f;
        for (double x : freqs) {
            if (!f.empty()) f += ',';
            // Frequencies are shown rounded to whole hertz.
            f += std::to_string((int)std::lround(x));
        }
        std::snprintf(b, sizeof b, "pluck %s Hz, level %g, every %g s", f.c_str(), amp, every);
        return b;
    }
    case SIG_FILE:
        std::snprintf(b, sizeof b, "file %s, level %g", path.c_str(), amp);
        return b;
    }
    return "?";
}

void siggen_start(SigGen *g, const Signal &s, int sr) {
    g->sig = s;
    g->sr = sr;
    g->k = 0;
    // The same seed at every start, so switching noise on again replays the same sequence.
    g->rng = 0x9e3779b9u;
}

void siggen_fill(SigGen *g, float *out, int n) {
    const Signal &s = g->sig;
    const double sr = g->sr;
    // k counts frames across calls, so every signal is a function of the frames produced since its
    // start.
    for (int i = 0; i < n; i++, g->k++) {
        double l = 0, r = 0;
        switch (s.kind) {
        case SIG_SILENCE: break;
        case SIG_SINE:
            // The phase comes from the absolute frame count, so it does not jump between blocks.
            l = r = s.amp * std::sin(TWO_PI * s.freqs[0] * (double)g->k / sr);
            break;
        case SIG_NOISE: {
            // xorshift32: the same noise on every run, different per channel.
            for (double *ch : {&l, &r}) {
                // Three shift-xor steps per channel; the state divided by 2^31, minus 1, lies in
                // [-1, 1) before scaling by amp.
                g->rng ^= g->rng << 13;
                g->rng ^= g->rng >> 17;
                g->rng ^= g->rng << 5;
                *ch = s.amp * ((double)g->rng / 2147483648.0 - 1.0);
            }
            break;
        }
        case SIG_PLUCK: {
            // A struck string: four harmonics, the higher ones dying faster.
            long long step = std::max(1LL, std::llround(s.every * sr));
            long long note = g->k / step;
            double t = (double)(g->k - note * step) / sr;
            double f = s.freqs[(size_t)(note % (long long)s.freqs.size())];
            double v = 0;
            // Harmonic h has weight 1/h and decays at a rate of 4 + 6h per second: 10 for the
            // fundamental, 28 for the fourth.
            for (int h = 1; h <= 4; h++)
                v += std::sin(TWO_PI * f * h * t) * std::exp(-t * (4.0 + 6.0 * h)) / h;
            // A 2 ms attack keeps the note start from clicking.
            double att = std::min(1.0, t / 0.002);
            // att is 0.5 at 1 ms and 1 from 2 ms on.
            l = r = s.amp * 0.6 * att * v;
            break;
        }
        case SIG_FILE: {
            // With no loaded file the count is 0, and frames past the end give silence, so a file
            // signal plays once and then stays quiet.
            long long nf = s.file ? s.file->frames() : 0;
            if (g->k < nf) {
                l = s.amp * s.file->st[(size_t)(2 * g->k)];
                r = s.amp * s.file->st[(size_t)(2 * g->k + 1)];
            }
            break;
        }
        }
        out[2 * i] = (float)l;
        out[2 * i + 1] = (float)r;
    }
}
