/*
 * Parses an effect parameter vector from the command line, starting from fx_defaults, then streams
 * an input WAV through the effects chain in 1024-frame chunks into an output WAV. The steps run in
 * order: parse the options, check the file names, open the input, choose the tail, open the output
 * with the expected length, create the chain, prime it on silence, stream the input and then tail
 * silence, close the output and report. The stream loop ends when the input and tail are done, on
 * a read or write error, or when stop_flag is set.
 */
#include "fxcmd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tarvo.h>

#include "../base/files.h"
#include "../base/report.h"
#include "../base/shown.h"
#include "../base/stopsig.h"
#include "../engine/names.h"
#include "../media/wav.h"
#include "../session/values.h"

namespace {

const char *USAGE =
    "usage: tarvo-host fx IN.wav OUT.wav [options]\n"
    "  --drive AMOUNT[,BITS[,DS]]        drive 0..1, bit depth 1..16, downsampling factor\n"
    "  --filter TYPE,CUTOFF[,RESO]       TYPE lp, hp or bp; cutoff in Hz; resonance 0..1\n"
    "  --delay TIME,FEEDBACK,MIX[,TONE[,ping]]  seconds, 0..0.95, wet level, 1 = brightest\n"
    "  --reverb SIZE,DAMP,MIX            size and damping 0..1, wet level\n"
    "  --master GAIN                     linear gain before the soft clip\n"
    "  --set NAME=VALUE                  any effect parameter (P_DRIVE ... P_REVON)\n"
    "  --tail SECONDS                    silence added after the input so tails ring out\n"
    "  --float                           write 32-bit float instead of 16-bit PCM\n"
    "  -q, --quiet                       no summary (warnings and errors still show)\n";

// Splits on commas and keeps empty fields, so the result always holds at least one element: "a,,b"
// gives {"a", "", "b"} and "" gives {""}. Because of this, callers may read f[0] without a size
// check.
std::vector<std::string> fields(const std::string &s) {
    std::vector<std::string> f;
    size_t p = 0;
    for (;;) {
        size_t q = s.find(',', p);
        f.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) return f;
        p = q + 1;
    }
}

// Accepts only a string that strtod consumes to its end, with a finite value inside [lo, hi]
// inclusive. *v is written only on success, so "0.5x" or "inf" leave it unchanged.
bool num(const std::string &s, double lo, double hi, float *v) {
    if (s.empty()) return false;
    char *end = nullptr;
    double x = std::strtod(s.c_str(), &end);
    if (!end || *end || !std::isfinite(x) || x < lo || x > hi) return false;
    *v = (float)x;
    return true;
}

// Bad usage exits with 2, a file or the chain failing with 1.
int fx_fail(const std::string &msg, int code = 2) { return report("fx", msg, code); }
int fx_usage(const std::string &msg) { return report_usage("fx", msg, USAGE); }

// How long the chain runs on silence before the file, so that every stage
// switched on is fully on at the first frame: the slowest switch ramp is
// 80 ms, and a wet level moves 30 ms per unit. An absurd wet level from
// --set would ask for hours; ten seconds is far more than any usable one.
double prime_seconds(const float *p) {
    // Worked example: DMIX 0.5 and VMIX 0 give wet 1 and 0.1 + 0.03 = 0.13 s. The floor of 1 makes
    // 0.13 s the minimum, and the cap of 10 s is reached from a wet level of 330.
    double wet = std::fmax(1.0, std::fmax(std::fabs(p[P_DMIX]), std::fabs(p[P_VMIX])));
    return std::fmin(10.0, 0.1 + 0.03 * wet);
}

}  // namespace

int fx_main(int argc, char **argv) {
    std::string in, out;
    float p[P_COUNT];
    fx_defaults(p);
    bool as_float = false, quiet = false;
    double tail = -1;
    // Every entry from index 0 is parsed, so argv must hold only the arguments that follow the
    // subcommand; a leading "fx" would be taken as the input name.
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        // Consumes the next argument by advancing i, so the loop does not parse it again. Returns
        // false when the option is the last argument.
        auto value = [&](std::string *v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "--float") {
            as_float = true;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (a == "--drive") {
            if (!value(&v)) return fx_fail("--drive needs a value");
            auto f = fields(v);
            // More than three fields are rejected. BITS and DS are optional: "0.5,8" sets drive
            // 0.5 and 8 bits, and DS keeps its default.
            if (f.size() > 3 || !num(f[0], 0, 1, &p[P_DRIVE]) ||
                (f.size() > 1 && !num(f[1], 1, 16, &p[P_BITS])) ||
                (f.size() > 2 && !num(f[2], 1, 64, &p[P_DS])))
                return fx_fail("bad --drive '" + v + "' (AMOUNT 0..1[,BITS 1..16[,DS 1..64]])");
            p[P_DRVON] = 1;
        } else if (a == "--filter") {
            if (!value(&v)) return fx_fail("--filter needs a value");
            auto f = fields(v);
            // An unknown type name gives 0, which the check below rejects; a cutoff is required.
            float type = f[0] == "lp" ? 1 : f[0] == "hp" ? 2 : f[0] == "bp" ? 3 : 0;
            if (f.size() < 2 || f.size() > 3 || type == 0 || !num(f[1], 20, 96000, &p[P_CUTOFF]) ||
                (f.size() > 2 && !num(f[2], 0, 1, &p[P_RESO])))
                return fx_fail("bad --filter '" + v + "' (lp|hp|bp,CUTOFF 20..96000[,RESO 0..1])");
            p[P_FTYPE] = type;
            p[P_FLTON] = 1;
        } else if (a == "--delay") {
            if (!value(&v)) return fx_fail("--delay needs a value");
            auto f = fields(v);
            // Because && short-circuits, fields after the first bad one are not parsed.
            bool ok = f.size() >= 3 && f.size() <= 5 && num(f[0], 0, 5.4, &p[P_DTIME]) &&
                      num(f[1], 0, 0.95, &p[P_DFB]) && num(f[2], 0, 2, &p[P_DMIX]) &&
                      (f.size() < 4 || num(f[3], 0, 1, &p[P_DTONE]));
            // A fifth field must be exactly "ping". P_DPING is set before the check, but a bad
            // value returns before the parameters are used.
            if (f.size() == 5) {
                if (f[4] != "ping") ok = false;
                p[P_DPING] = 1;
            }
            if (!ok) return fx_fail("bad --delay '" + v + "' (TIME,FEEDBACK,MIX[,TONE[,ping]])");
            p[P_DLYON] = 1;
        } else if (a == "--reverb") {
            if (!value(&v)) return fx_fail("--reverb needs a value");
            auto f = fields(v);
            if (f.size() != 3 || !num(f[0], 0, 1, &p[P_VSIZE]) || !num(f[1], 0, 1, &p[P_VDAMP]) ||
                !num(f[2], 0, 2, &p[P_VMIX]))
                return fx_fail("bad --reverb '" + v + "' (SIZE,DAMP,MIX)");
            p[P_REVON] = 1;
        } else if (a == "--master") {
            if (!value(&v) || !num(v, 0, 16, &p[P_MASTER])) return fx_fail("bad --master (0..16)");
        } else if (a == "--set") {
            if (!value(&v)) return fx_fail("--set needs NAME=VALUE");
            size_t eq = v.find('=');
            // Without '=', substr(0, npos) looks up the whole argument, and the eq check rejects
            // it. Only names in the effect vector are accepted. val_param_value then writes
            // p[r.idx] or fills e with the reason.
            ParamRef r = param_lookup(v.substr(0, eq));
            if (eq == std::string::npos || r.vec != PV_FX)
                return fx_fail("unknown effect parameter in --set '" + v + "'");
            std::string e;
            if (!val_param_value(r, v.substr(eq + 1), &p[r.idx], &e)) return fx_fail("--set: " + e);
        } else if (a == "--tail") {
            float t;
            // tail stays at -1 unless this option is given, and -1 selects the automatic tail
            // below.
            if (!value(&v) || !num(v, 0, 600, &t)) return fx_fail("bad --tail (0..600 seconds)");
            tail = t;
        } else if (!a.empty() && a[0] == '-') {
            return fx_usage("unknown option '" + a + "'");
        } else if (in.empty()) {
            in = a;
        } else if (out.empty()) {
            out = a;
        } else {
            return fx_usage("too many file names");
        }
    }
    // The first plain argument is the input and the second is the output.
    if (in.empty() || out.empty()) return fx_usage("needs IN.wav and OUT.wav");
    // The output replaces its target only once complete, but the input
    // would be gone the moment it was.
    if (same_file(in, out)) return fx_fail("output '" + out + "' is the input file");

    // The file is streamed through the chain: memory stays the same
    // whatever its length.
    WavIn src;
    std::string err;
    // File problems exit with 1, unlike usage errors, which exit with 2.
    if (!wav_in_open(&src, in, &err)) return fx_fail(err, 1);
    const int sr = src.sr;
    if (sr < 8000 || sr > 192000)
        return fx_fail("'" + in + "' is at " + std::to_string(sr) +
                   " Hz; the effects run at 8000 to 192000 Hz", 1);
    if (tail < 0) {
        // The engine's own rule for how long effect tails may ring.
        tail = 0;
        // Delay or reverb mix at or below 0.0005 counts as off. Example: a delay of 0.4 s at mix
        // 0.5 plus reverb gives 0.6 + 3.0 = 3.6 s.
        if (p[P_DLYON] > 0.5f && p[P_DMIX] > 0.0005f) tail += 1.5 * p[P_DTIME];
        if (p[P_REVON] > 0.5f && p[P_VMIX] > 0.0005f) tail += 3.0;
    }
    // 3.6 s at 44100 Hz gives 158760 tail frames.
    const long long tail_n = std::llround(tail * sr);
    const long long n_expect = src.frames + tail_n;

    stop_catch();
    WavOut dst;
    // n_expect is passed as the expected length, and the interruption message reports it as the
    // total.
    if (!wav_open(&dst, out, sr, as_float, &err, n_expect)) return fx_fail(err, 1);
    FX *fx = fx_create(sr);
    if (!fx) return fx_fail("the effects chain could not be created: out of memory", 1);

    const int chunk = 1024;
    // m never exceeds chunk, so these buffers never need to grow: L and R hold one chunk per
    // channel, and st holds one interleaved chunk.
    std::vector<float> L(chunk), R(chunk), st(2 * chunk);
    // Every stage starts from off and ramps in; run the chain on silence
    // until the ramps are done, so the file's first frames are processed
    // like the rest, as if the chain had been running before it.
    for (long long left = std::llround(prime_seconds(p) * sr); left > 0; left -= chunk) {
        // The last priming chunk is shorter. For example, 0.13 s at 48000 Hz is 6240 frames: six
        // chunks of 1024 and one of 96.
        int m = (int)std::min<long long>(chunk, left);
        // Cleared on every pass because fx_process works in place and leaves its output in L and
        // R.
        std::fill(L.begin(), L.end(), 0.0f);
        std::fill(R.begin(), R.end(), 0.0f);
        fx_process(fx, L.data(), R.data(), m, p);
    }
    double e_in = 0, e_out = 0;
    float pk_in = 0, pk_out = 0;
    long long nin = 0, n = 0, clamped = 0, nan = 0, inf = 0, tail_left = tail_n;
    bool ok = true;
    while (!stop_flag().load()) {
        long long m = 0;
        // src.f stays set until a read returns 0 frames and the input is closed. Later passes skip
        // reading and go straight to tail silence.
        if (src.f) {
            m = wav_in_read(&src, st.data(), chunk, &err);
            if (m < 0) {
                ok = false;
                break;
            }
            // Tallies problem samples into clamped, nan and inf, which wav_fixes turns into the
            // warning after the output is closed.
            wav_sane(st.data(), 2 * m, &clamped, &nan, &inf);
            nin += m;
            if (m == 0) wav_in_close(&src);
        }
        if (m == 0) {
            // The input is over; silence lets the tails ring out.
            m = std::min<long long>(chunk, tail_left);
            // When tail_left reaches 0, the loop ends. With a tail of 0 this happens right after
            // the input.
            if (m == 0) break;
            std::fill(st.begin(), st.end(), 0.0f);
            tail_left -= m;
        }
        // Deinterleaves into L and R. Tail silence adds nothing to the input energy, but both RMS
        // figures are divided by n, the output frames, which include the tail.
        for (long long i = 0; i < m; i++) {
            L[i] = st[2 * i];
            R[i] = st[2 * i + 1];
            e_in += (double)L[i] * L[i] + (double)R[i] * R[i];
            pk_in = std::fmax(pk_in, std::fmax(std::fabs(L[i]), std::fabs(R[i])));
        }
        fx_process(fx, L.data(), R.data(), (int)m, p);
        for (long long i = 0; i < m; i++) {
            st[2 * i] = L[i];
            st[2 * i + 1] = R[i];
            e_out += (double)L[i] * L[i] + (double)R[i] * R[i];
            pk_out = std::fmax(pk_out, std::fmax(std::fabs(L[i]), std::fabs(R[i])));
        }
        if (!wav_put(&dst, st.data(), m, &err)) {
            ok = false;
            break;
        }
        n += m;
    }
    // The chain is destroyed before any of the returns below, including on failure.
    fx_destroy(fx);
    const int stopped = stop_flag().load();
    if (!ok) return fx_fail(err, 1);
    // If interrupted before a single frame was written, the output is discarded rather than
    // closed, and the exit code comes from stop_status.
    if (stopped && n == 0) {
        wav_discard(&dst);
        return fx_fail(std::string("interrupted (") + stop_name(stopped) + ") before the first frame; nothing written",
                   stop_status(stopped));
    }
    // Otherwise the output is closed even after an interruption, so the processed part is kept.
    if (!wav_close(&dst, &err)) return fx_fail(err, 1);
    std::string fixed = wav_fixes(clamped, nan, inf);
    // Code 0 only reports the warning; its return value is ignored and processing counts as
    // successful.
    if (!fixed.empty()) fx_fail("warning: '" + in + "': " + fixed, 0);

    std::string on;
    if (p[P_DRVON] > 0.5f) on += " drive";
    // The filter is listed only with a nonzero type, which --set can change.
    if (p[P_FLTON] > 0.5f && p[P_FTYPE] != 0) on += " filter";
    if (p[P_DLYON] > 0.5f) on += " delay";
    if (p[P_REVON] > 0.5f) on += " reverb";
    if (on.empty()) on = " (no stage on: master only)";
    if (!quiet) {
        std::printf("%s -> %s: %.3f s in, %.3f s out at %d Hz; stages:%s\n", shown(in).c_str(),
                    shown(out).c_str(), (double)nin / sr, (double)n / sr, sr, on.c_str());
        std::printf("peak %.4f -> %.4f, rms %.4f -> %.4f\n", pk_in, pk_out,
                    std::sqrt(e_in / (2.0 * std::max(1LL, n))), std::sqrt(e_out / (2.0 * std::max(1LL, n))));
    }
    if (stopped) {
        char b[160];
        // snprintf truncates to the 160-byte buffer. The output name is appended afterwards as a
        // std::string, so it is never cut.
        std::snprintf(b, sizeof b, "interrupted (%s) at %.3f s of %.3f s (%lld frames); ",
                      stop_name(stopped), (double)n / sr, (double)n_expect / sr, n);
        return fx_fail(b + ("'" + out + "' holds what was processed"), stop_status(stopped));
    }
    return 0;
}
