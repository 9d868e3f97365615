/*
 * Runs the effects chain offline over one WAV file. Options fill a parameter vector that starts
 * from the effect defaults, and they apply in the order given, so a --set after a stage option
 * overrides one of its values. The input is read whole, padded with silence for the tail, fed
 * through fx_process in chunks of 1024 frames, and written as a new WAV. Peak and RMS of input and
 * output are gathered in the same pass and printed with the stages that were on.
 */
#include "fxcmd.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tarvo.h>

#include "names.h"
#include "wav.h"

namespace {

// Printed by -h and --help, and appended to the errors about unknown options and file names.
const char *USAGE =
    "usage: tarvo-host fx IN.wav OUT.wav [options]\n"
    "  --drive AMOUNT[,BITS[,DS]]        drive 0..1, bit depth 1..16, downsampling factor\n"
    "  --filter TYPE,CUTOFF[,RESO]       TYPE lp, hp or bp; cutoff in Hz; resonance 0..1\n"
    "  --delay TIME,FEEDBACK,MIX[,TONE[,ping]]  seconds, 0..0.95, wet level, 1 = brightest\n"
    "  --reverb SIZE,DAMP,MIX            size and damping 0..1, wet level\n"
    "  --master GAIN                     linear gain before the soft clip\n"
    "  --set NAME=VALUE                  any effect parameter (P_DRIVE ... P_REVON)\n"
    "  --tail SECONDS                    silence added after the input so tails ring out\n"
    "  --float                           write 32-bit float instead of 16-bit PCM\n";

// Splits at every comma and keeps empty fields: "0.5,,8" gives three fields with an empty middle
// one, and "" gives one empty field, so f[0] always exists for the callers.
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

// Accepts only a whole word that strtod reads to its end as a finite number within [lo, hi].
// "0.5x", "nan" and "" fail, and *v is written only on success.
bool num(const std::string &s, double lo, double hi, float *v) {
    if (s.empty()) return false;
    char *end = nullptr;
    double x = std::strtod(s.c_str(), &end);
    if (!end || *end || !std::isfinite(x) || x < lo || x > hi) return false;
    *v = (float)x;
    return true;
}

// Bad usage exits with 2, a file or the chain failing with 1.
int bad(const std::string &msg, int code = 2) {
    std::fprintf(stderr, "tarvo-host fx: %s\n", msg.c_str());
    return code;
}

}  // namespace

int fx_main(int argc, char **argv) {
    std::string in, out;
    // Every entry comes from fx_defaults before any option writes to it.
    float p[P_COUNT];
    fx_defaults(p);
    bool as_float = false;
    // -1 means no --tail was given; the tail is then worked out from the active stages after
    // parsing.
    double tail = -1;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next word as the option's value and moves i past it; false when the option is
        // the last word.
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
        } else if (a == "--drive") {
            if (!value(&v)) return bad("--drive needs a value");
            auto f = fields(v);
            // One to three fields; a missing BITS or DS keeps its default. "0.3,8" sets drive 0.3
            // and 8 bits and turns the stage on.
            if (f.size() > 3 || !num(f[0], 0, 1, &p[P_DRIVE]) ||
                (f.size() > 1 && !num(f[1], 1, 16, &p[P_BITS])) ||
                (f.size() > 2 && !num(f[2], 1, 64, &p[P_DS])))
                return bad("bad --drive '" + v + "' (AMOUNT 0..1[,BITS 1..16[,DS 1..64]])");
            p[P_DRVON] = 1;
        } else if (a == "--filter") {
            if (!value(&v)) return bad("--filter needs a value");
            auto f = fields(v);
            // 0 stands for an unknown type and makes the check below fail; 1, 2 and 3 are the
            // values stored in P_FTYPE.
            float type = f[0] == "lp" ? 1 : f[0] == "hp" ? 2 : f[0] == "bp" ? 3 : 0;
            if (f.size() < 2 || f.size() > 3 || type == 0 || !num(f[1], 20, 96000, &p[P_CUTOFF]) ||
                (f.size() > 2 && !num(f[2], 0, 1, &p[P_RESO])))
                return bad("bad --filter '" + v + "' (lp|hp|bp,CUTOFF 20..96000[,RESO 0..1])");
            p[P_FTYPE] = type;
            p[P_FLTON] = 1;
        } else if (a == "--delay") {
            if (!value(&v)) return bad("--delay needs a value");
            auto f = fields(v);
            bool ok = f.size() >= 3 && f.size() <= 5 && num(f[0], 0, 5.4, &p[P_DTIME]) &&
                      num(f[1], 0, 0.95, &p[P_DFB]) && num(f[2], 0, 2, &p[P_DMIX]) &&
                      (f.size() < 4 || num(f[3], 0, 1, &p[P_DTONE]));
            // A fifth field must be the word ping; anything else clears ok, so the whole option is
            // refused.
            if (f.size() == 5) {
                if (f[4] != "ping") ok = false;
                p[P_DPING] = 1;
            }
            if (!ok) return bad("bad --delay '" + v + "' (TIME,FEEDBACK,MIX[,TONE[,ping]])");
            p[P_DLYON] = 1;
        } else if (a == "--reverb") {
            if (!value(&v)) return bad("--reverb needs a value");
            auto f = fields(v);
            if (f.size() != 3 || !num(f[0], 0, 1, &p[P_VSIZE]) || !num(f[1], 0, 1, &p[P_VDAMP]) ||
                !num(f[2], 0, 2, &p[P_VMIX]))
                return bad("bad --reverb '" + v + "' (SIZE,DAMP,MIX)");
            p[P_REVON] = 1;
        } else if (a == "--master") {
            if (!value(&v) || !num(v, 0, 16, &p[P_MASTER])) return bad("bad --master (0..16)");
        } else if (a == "--set") {
            if (!value(&v)) return bad("--set needs NAME=VALUE");
            size_t eq = v.find('=');
            // Without '=', substr takes the whole word and the npos check refuses it. Only names
            // of the effect vector pass, not looper names.
            ParamRef r = param_lookup(v.substr(0, eq));
            if (eq == std::string::npos || r.vec != PV_FX)
                return bad("unknown effect parameter in --set '" + v + "'");
            if (!num(v.substr(eq + 1), -1e6, 1e6, &p[r.idx])) return bad("bad value in --set '" + v + "'");
        } else if (a == "--tail") {
            float t;
            if (!value(&v) || !num(v, 0, 600, &t)) return bad("bad --tail (0..600 seconds)");
            tail = t;
        } else if (!a.empty() && a[0] == '-') {
            return bad("unknown option '" + a + "'\n" + USAGE);
        } else if (in.empty()) {
            in = a;
        } else if (out.empty()) {
            out = a;
        } else {
            return bad("too many file names\n" + std::string(USAGE));
        }
    }
    if (in.empty() || out.empty()) return bad(std::string("needs IN.wav and OUT.wav\n") + USAGE);

    Audio au;
    std::string err;
    if (!wav_read(in, &au, &err)) return bad(err, 1);
    if (au.sr < 8000 || au.sr > 192000)
        return bad("'" + in + "' is at " + std::to_string(au.sr) +
                   " Hz; the effects run at 8000 to 192000 Hz", 1);
    if (tail < 0) {
        // The engine's own rule for how long effect tails may ring.
        tail = 0;
        // Worked example: --delay 0.5,0.4,0.3 with reverb on gives 1.5 × 0.5 + 3 = 3.75 s, which
        // at 48000 Hz adds 180000 frames. A stage with its mix at 0.0005 or below adds nothing.
        if (p[P_DLYON] > 0.5f && p[P_DMIX] > 0.0005f) tail += 1.5 * p[P_DTIME];
        if (p[P_REVON] > 0.5f && p[P_VMIX] > 0.0005f) tail += 3.0;
    }
    FX *fx = fx_create(au.sr);
    if (!fx) return bad("the effects chain cannot be created", 1);

    const long long nin = au.frames();
    const long long n = nin + std::llround(tail * au.sr);
    std::vector<float> outst(2 * (size_t)n);
    const int chunk = 1024;
    std::vector<float> L(chunk), R(chunk);
    double e_in = 0, e_out = 0;
    float pk_in = 0, pk_out = 0;
    for (long long o = 0; o < n; o += chunk) {
        // The last chunk may be short: m is whatever remains of n.
        int m = (int)std::min<long long>(chunk, n - o);
        for (int i = 0; i < m; i++) {
            long long f = o + i;
            // Past the input, zeros feed the tail; they still count toward the input's energy sum.
            L[i] = f < nin ? au.st[2 * f] : 0.0f;
            R[i] = f < nin ? au.st[2 * f + 1] : 0.0f;
            e_in += (double)L[i] * L[i] + (double)R[i] * R[i];
            pk_in = std::fmax(pk_in, std::fmax(std::fabs(L[i]), std::fabs(R[i])));
        }
        // Works in place: L and R hold the output after the call. The same fx handle serves every
        // chunk of the file.
        fx_process(fx, L.data(), R.data(), m, p);
        for (int i = 0; i < m; i++) {
            outst[2 * (o + i)] = L[i];
            outst[2 * (o + i) + 1] = R[i];
            e_out += (double)L[i] * L[i] + (double)R[i] * R[i];
            pk_out = std::fmax(pk_out, std::fmax(std::fabs(L[i]), std::fabs(R[i])));
        }
    }
    fx_destroy(fx);
    if (!wav_write(out, outst.data(), n, au.sr, as_float, &err)) return bad(err, 1);

    std::string on;
    if (p[P_DRVON] > 0.5f) on += " drive";
    // The filter is listed only with a nonzero type, which --set can leave at 0.
    if (p[P_FLTON] > 0.5f && p[P_FTYPE] != 0) on += " filter";
    if (p[P_DLYON] > 0.5f) on += " delay";
    if (p[P_REVON] > 0.5f) on += " reverb";
    if (on.empty()) on = " (no stage on: master only)";
    std::printf("%s -> %s: %.3f s in, %.3f s out at %d Hz; stages:%s\n", in.c_str(), out.c_str(),
                (double)nin / au.sr, (double)n / au.sr, au.sr, on.c_str());
    std::printf("peak %.4f -> %.4f, rms %.4f -> %.4f\n", pk_in, pk_out,
                std::sqrt(e_in / (2.0 * std::max(1LL, n))), std::sqrt(e_out / (2.0 * std::max(1LL, n))));
    return 0;
}
