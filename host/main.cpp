// tarvo-host: a command-line host for the Tarvo engine, written against the
// public header only.
//
//   tarvo-host render SESSION -o OUT.wav [--loops PREFIX] [--float] [--every S] [-q]
//   tarvo-host fx IN.wav OUT.wav [--drive ...] [--filter ...] [--delay ...] [--reverb ...]
//   tarvo-host live [--out DEVICES] [--in DEVICES] [...]
//
// Exit codes: 0 done, 1 a file, the engine or a device failed, 2 bad usage
// or a bad session file.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tarvo.h>

#include "fxcmd.h"
#include "live.h"
#include "render.h"
#include "session.h"

namespace {

// Printed to stderr when no command is given and to stdout for help.
const char *USAGE =
    "usage: tarvo-host render SESSION -o OUT.wav [--loops PREFIX] [--save DIR] [--float] [--every SECONDS] [-q]\n"
    "       tarvo-host fx IN.wav OUT.wav [--drive ...] [--filter ...] [--delay ...] [--reverb ...]\n"
    "       tarvo-host live [--out DEVICES] [--in DEVICES] [--rate HZ] [--block N] [--buffer N]\n"
    "       tarvo-host help COMMAND\n";

const char *RENDER_USAGE =
    "usage: tarvo-host render SESSION -o OUT.wav [options]\n"
    "  -o, --out OUT.wav    the rendered output (stereo WAV)\n"
    "  --loops PREFIX       also write each track's loop as PREFIX-trackN.wav\n"
    "  --save DIR           at the end, save the loops as a set live --load restores\n"
    "  --float              32-bit float WAV files instead of 16-bit PCM\n"
    "  --every SECONDS      a status line every so many seconds (default 1; 0: none)\n"
    "  -q, --quiet          no timeline\n";

// Parses the render options, loads the session and hands both to render_session; argv here starts
// after the word render. Bad options and a session that fails to load exit 2. A render failure
// exits 2 only when render_session marks it as the session's fault, otherwise 1.
int render_main(int argc, char **argv) {
    std::string session, out;
    RenderOpts o;
    bool quiet = false;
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
            if (a == "--loops") {
                o.loops = v;
            } else if (a == "--save") {
                o.save = v;
            } else if (a == "--every") {
                // The whole word must parse as a finite number of at least 0; per the usage text,
                // 0 turns the status lines off.
                char *end = nullptr;
                o.every = std::strtod(v.c_str(), &end);
                if (v.empty() || *end || !std::isfinite(o.every) || o.every < 0) {
                    std::fprintf(stderr, "tarvo-host render: bad --every '%s'\n", v.c_str());
                    return 2;
                }
            } else {
                // -o and --out both land here; a second one replaces the first.
                out = v;
            }
        } else if (a == "--float") {
            o.as_float = true;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "tarvo-host render: unknown option '%s'\n%s", a.c_str(), RENDER_USAGE);
            return 2;
        } else if (session.empty()) {
            // The first plain word is the session file; any further plain word is refused.
            session = a;
        } else {
            std::fprintf(stderr, "tarvo-host render: one session file only\n%s", RENDER_USAGE);
            return 2;
        }
    }
    if (session.empty() || out.empty()) {
        std::fprintf(stderr, "tarvo-host render: needs a session file and -o OUT.wav\n%s", RENDER_USAGE);
        return 2;
    }
    Session s;
    std::string err;
    if (!session_load(session, &s, &err)) {
        std::fprintf(stderr, "tarvo-host render: %s\n", err.c_str());
        return 2;
    }
    o.out = out;
    // With -q the log is null, so neither the opening line nor the closing summary is printed.
    o.log = quiet ? nullptr : stdout;
    // A progress bar is asked for only when stderr is a terminal.
    o.progress = isatty(STDERR_FILENO) != 0;
    if (o.log)
        std::printf("rendering %s: %d Hz, blocks of %d frames, %.3f s, to %s\n", session.c_str(), s.sr,
                    s.block, s.length(), out.c_str());
    RenderResult r;
    if (!render_session(s, o, &r, &err)) {
        std::fprintf(stderr, "tarvo-host render: %s\n", err.c_str());
        // session_fault separates a bad session (usage error, 2) from a file or engine failure
        // (1).
        return r.session_fault ? 2 : 1;
    }
    if (o.log) {
        std::printf("wrote %s: %.3f s at %d Hz, stereo %s, peak %.3f\n", out.c_str(),
                    (double)r.frames / s.sr, s.sr, o.as_float ? "32-bit float" : "16-bit", r.peak);
        // Flushed so the summary appears before exit even when stdout is a pipe.
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    std::string cmd = argv[1];
    // Each command gets only the words after its name: argc - 2 and argv + 2 drop the program name
    // and the command.
    if (cmd == "render") return render_main(argc - 2, argv + 2);
    if (cmd == "fx") return fx_main(argc - 2, argv + 2);
    if (cmd == "live") return live_main(argc - 2, argv + 2);
    if (cmd == "help" || cmd == "-h" || cmd == "--help") {
        if (argc > 2) {
            // A one-word argument list holding --help, in writable storage as char ** needs, makes
            // the named command print its own usage.
            char h[] = "--help";
            char *hv[] = {h};
            std::string sub = argv[2];
            if (sub == "render") return render_main(1, hv);
            if (sub == "fx") return fx_main(1, hv);
            if (sub == "live") return live_main(1, hv);
        }
        // help with no command or with an unknown one prints the general usage.
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (cmd == "--version") {
        std::printf("tarvo-host, engine interface version %d\n", tarvo_version());
        return 0;
    }
    std::fprintf(stderr, "tarvo-host: unknown command '%s'\n%s", cmd.c_str(), USAGE);
    // Any other first word is bad usage.
    return 2;
}
