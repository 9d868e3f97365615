// tarvo-host: a command-line host for the Tarvo engine, written against the
// public header only.
//
//   tarvo-host render SESSION -o OUT.wav [...]
//   tarvo-host fx IN.wav OUT.wav [...]
//   tarvo-host live [...]
//   tarvo-host live --jack [...]
// (USAGE below lists every option.)
//
// Exit codes: 0 done, 1 a file, the engine or a device failed (or memory ran
// out), 2 bad usage or a bad session file, 128 + the signal's number when a
// render was stopped by SIGINT, SIGTERM or SIGHUP.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <tarvo.h>

#include "../base/files.h"
#include "../base/report.h"
#include "../base/shown.h"
#include "../base/stopsig.h"
#include "../run/render.h"
#include "../session/session.h"
#include "fxcmd.h"
#include "livecmd.h"

namespace {

const char *USAGE =
    "usage: tarvo-host render SESSION -o OUT.wav [--loops PREFIX] [--save DIR]\n"
    "                  [--float] [--pcm16] [--every SECONDS] [-q|--quiet]\n"
    "       tarvo-host fx IN.wav OUT.wav [--drive AMOUNT[,BITS[,DS]]]\n"
    "                  [--filter TYPE,CUTOFF[,RESO]] [--reverb SIZE,DAMP,MIX]\n"
    "                  [--delay TIME,FEEDBACK,MIX[,TONE[,ping]]] [--master GAIN]\n"
    "                  [--set P_NAME=VALUE] [--tail SECONDS] [--float] [-q|--quiet]\n"
    "       tarvo-host live [--out DEVICES] [--in DEVICES] [--mode N] [--rate HZ]\n"
    "                  [--block N] [--buffer N] [--map FILE] [--show-map]\n"
    "                  [--kit DIR] [--kit-base NOTE] [--voices N] [--bend-range R]\n"
    "                  [--load DIR] [--save DIR] [--seconds S] [--verbose] [--no-lock]\n"
    "       tarvo-host live --jack [--name NAME] [--connect] [--map FILE]\n"
    "                  [--set P_NAME=VALUE] [--kit DIR] [--kit-base NOTE]\n"
    "                  [--voices N] [--bend-range R] [--seconds S] [--verbose]\n"
    "                  [--monitor engine|direct] [--no-lock]\n"
    "                  [--timebase] [--follow midi|jack] [--follow-stop]\n"
    "       tarvo-host live [--jack] ... [--osc PORT [--osc-host ADDR] [--osc-feedback HOST:PORT]]\n"
    "                  [--web PORT [--web-host ADDR] [--web-token]]\n"
    "       tarvo-host help [render | fx | live | live --jack]\n"
    "       tarvo-host --version\n";

const char *RENDER_USAGE =
    "usage: tarvo-host render SESSION -o OUT.wav [options]\n"
    "  -o, --out OUT.wav    the rendered output (stereo; .wav, or .flac .ogg .aiff .caf .w64 .mp3)\n"
    "  --loops PREFIX       also write each track's loop as PREFIX-trackN.wav (32-bit float; DIR/: DIR/trackN.wav)\n"
    "  --save DIR           at the end, save the loops as a set live --load restores\n"
    "  --float              the output as 32-bit float instead of 16-bit PCM\n"
    "  --pcm16              the loop files as 16-bit PCM (says how many samples clipped)\n"
    "  --every SECONDS      a status line every so many seconds (default 1; 0: none)\n"
    "  -q, --quiet          no timeline\n";

int render_fail(const std::string &msg, int code) { return report("render", msg, code); }

void warn(const std::string &msg) { report("render", "warning: " + msg, 0); }

// No output may be a file the session reads, nor another output: the
// session or a take would be gone before it was read, or one output would
// overwrite the other.
// The loop set is the exception: the session has read its files whole
// before the first block and the set is replaced as a whole at the end, so
// a session may save back into the set it loads.
bool outputs_apart(const Session &s, const RenderOpts &o, std::string *err) {
    std::vector<std::string> outs = render_outputs(o);
    // render_outputs lists the output, then the loop files, then the set's.
    const size_t n_out = o.out.empty() ? 0 : 1, n_loops = o.loops.empty() ? 0 : 5;
    auto what = [&](size_t i) {
        return i < n_out ? "output" : i < n_out + n_loops ? "loop file" : "loop set file";
    };
    for (size_t i = 0; i < outs.size(); i++) {
        for (const SessFile &f : s.files)
            if (i < n_out + n_loops && same_file(outs[i], f.path)) {
                *err = std::string(what(i)) + " '" + outs[i] + "' is " +
                       (f.line == 0 ? "the session file"
                                    : "an input of the session (line " + std::to_string(f.line) + ")");
                return false;
            }
        for (size_t j = 0; j < i; j++)
            if (same_file(outs[i], outs[j])) {
                *err = std::string(what(i)) + " '" + outs[i] + "' is also the " +
                       (j < n_out ? std::string("output (-o)") : std::string(what(j)) + " '" + outs[j] + "'");
                return false;
            }
    }
    return true;
}

int render_main(int argc, char **argv) {
    std::string session, out;
    RenderOpts o;
    bool quiet = false, every_given = false;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(RENDER_USAGE, stdout);
            return 0;
        } else if (a == "-o" || a == "--out" || a == "--loops" || a == "--every" || a == "--save") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarvo-host render: %s needs a value\n", a.c_str());
                return 2;
            }
            std::string v = argv[++i];
            if (v.empty()) return render_fail(a + " needs a value", 2);
            if (a == "--loops") {
                o.loops = v;
            } else if (a == "--save") {
                o.save = v;
            } else if (a == "--every") {
                every_given = true;
                char *end = nullptr;
                o.every = std::strtod(v.c_str(), &end);
                if (v.empty() || *end || !std::isfinite(o.every) || o.every < 0)
                    return render_fail("bad --every '" + v + "'", 2);
            } else {
                out = v;
            }
        } else if (a == "--float") {
            o.as_float = true;
        } else if (a == "--pcm16") {
            o.loops_pcm16 = true;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            return report_usage("render", "unknown option '" + a + "'", RENDER_USAGE);
        } else if (session.empty()) {
            session = a;
        } else {
            return report_usage("render", "one session file only", RENDER_USAGE);
        }
    }
    if (session.empty() || out.empty()) {
        return report_usage("render", "needs a session file and -o OUT.wav", RENDER_USAGE);
    }
    Session s;
    std::string err;
    if (!session_load(session, &s, &err)) return render_fail(err, 2);
    for (const std::string &n : s.notes) warn(n);
    o.out = out;
    if (!outputs_apart(s, o, &err)) return render_fail(err, 2);
    const double len = s.length();
    if (o.every > len) {
        // The default second is no choice of the user's, and -q prints no
        // status line at all: only an interval asked for is worth a word.
        char b[160];
        std::snprintf(b, sizeof b, "--every %g s is beyond the render's length (%.3f s): "
                      "one status line, at the end", o.every, len);
        if (every_given && !quiet) warn(b);
        o.every = len;
    }
    o.log = quiet ? nullptr : stdout;
    o.progress = isatty(STDERR_FILENO) != 0;
    const long long frames = render_frames(s);
    if (o.log)
        std::printf("rendering %s: %d Hz, blocks of %d frames, %.3f s, to %s%s\n",
                    shown(session).c_str(), s.sr, s.block, len, shown(out).c_str(),
                    wav_needs_rf64(frames, o.as_float) ? " (RF64: the data passes the 4 GiB of a WAV file)"
                                                       : "");
    // From here on an interrupt finishes the files instead of leaving them
    // half-written.
    stop_catch();
    o.stop = &stop_flag();
    RenderResult r;
    if (!render_session(s, o, &r, &err)) return render_fail(err, r.session_fault ? 2 : 1);
    if (o.log && r.wrote) {
        std::printf("wrote %s: %.3f s at %d Hz, stereo %s, peak %.3f\n", shown(out).c_str(),
                    (double)r.frames / s.sr, s.sr, o.as_float ? "32-bit float" : "16-bit", r.peak);
        std::fflush(stdout);
    }
    if (!r.unsaved.empty()) warn(r.unsaved);
    if (r.stopped) {
        char b[200];
        if (r.frames == 0)
            std::snprintf(b, sizeof b, "interrupted (%s) before the first block; nothing written",
                          stop_name(r.stopped));
        else
            std::snprintf(b, sizeof b, "interrupted (%s) at %.3f s of %.3f s (%lld frames); ",
                          stop_name(r.stopped), (double)r.frames / s.sr, (double)frames / s.sr,
                          r.frames);
        return render_fail(b + (r.frames ? "'" + out + "' holds what was rendered" : std::string()),
                    stop_status(r.stopped));
    }
    return 0;
}

}  // namespace

static int host_main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "render") return render_main(argc - 2, argv + 2);
    if (cmd == "fx") return fx_main(argc - 2, argv + 2);
    if (cmd == "live") return live_main(argc - 2, argv + 2);
    if (cmd == "help" || cmd == "-h" || cmd == "--help") {
        if (argc > 2) {
            char h[] = "--help";
            char *hv[] = {h};
            std::string sub = argv[2];
            if (sub == "render") return render_main(1, hv);
            if (sub == "fx") return fx_main(1, hv);
            if (sub == "live") {
                // "help live --jack": the JACK client's own options.
                char j[] = "--jack";
                char *jv[] = {j, h};
                const bool jack = argc > 3 && std::string(argv[3]) == "--jack";
                return jack ? live_main(2, jv) : live_main(1, hv);
            }
        }
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (cmd == "--version") {
        std::printf("tarvo-host, engine interface version %d\n", tarvo_version());
        return 0;
    }
    return report_usage("", "unknown command '" + cmd + "'", USAGE);
}

int main(int argc, char **argv) {
    // Whatever runs out of memory, the user gets one line, and every
    // unfinished output has been removed by the time it is printed.
    out_no_xfsz();
    try {
        return host_main(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("tarvo-host: out of memory\n", stderr);
    } catch (const std::length_error &) {
        std::fputs("tarvo-host: out of memory\n", stderr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tarvo-host: %s\n", shown(e.what()).c_str());
    }
    return 1;
}
