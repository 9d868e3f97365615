/*
 * Parses the words after "live" into a LiveOpts in two passes over one table of options. The first
 * pass acts on --show-map at once and notes --jack, so the usage text and the per-mode check of
 * the second pass hold wherever --jack stands. The second pass looks each word up in OPTS and
 * rejects options of the other mode. It sets flags directly, and for a valued option it consumes
 * the next word, offering it first to the OSC parser and then to this file's checks. Errors are
 * reported with status 2.
 */
#include "liveopts.h"

#include <cstdio>

#include "../base/report.h"
#include "../base/words.h"
#include "../session/values.h"
#include "../surfaces/midimap.h"

namespace {

// Printed by -h or --help, and with usage errors, when --jack is absent.
const char *CARD_USAGE =
    "usage: tarvo-host live [options]\n"
    "  --out DEVICES      playback devices to try in order, separated by commas (default: default)\n"
    "  --in DEVICES       capture devices to try in order; without it the input is silent\n"
    "  --mode N           capture channels: 0 left, 1 right, 2 stereo (default 2)\n"
    "  --rate HZ          sample rate (default 48000)\n"
    "  --block N          block length in frames (default 256)\n"
    "  --buffer N         device buffer in frames (default 1024)\n"
    "  --seconds S        quit by itself after S seconds\n"
    "  --load DIR         start with the loops saved in DIR (stopped: a plays them)\n"
    "  --save DIR         save the loops into DIR on quitting, and on the key w\n"
    "  --set P_NAME=VALUE set a looper or effect entry at the start; repeatable\n"
    "  --kit DIR          the sound files of DIR, by name, on kit pads 1 to 16\n"
    "  --kit-base NOTE    note of pad 1 (default 36)\n"
    "  --voices N         voice limit, 1 to 8 (default 8)\n"
    "  --bend-range R     semitones of a full bend, 0 to 48 (default 2)\n"
    "  --map FILE         MIDI mapping file for the ALSA sequencer input (default: --show-map)\n"
    "  --show-map         print the default MIDI map and exit\n"
    "  --verbose          also the sound library's own messages (alsa-lib's)\n"
    "  --no-lock          leave the memory unlocked (see the README: locked memory)\n"
    "  --follow midi      while no master loop exists, take tempo and bar line from the MIDI\n"
    "                     clock on the sequencer's clock in port (the clock out port always sends)\n"
    "  --follow-stop      a followed clock that stops also stops the loops\n"
    "  --jack             run as a JACK client instead (see tarvo-host live --jack --help)\n"
    "  --web PORT         serve the control page on PORT (0: any free port), 127.0.0.1 only\n"
    "  --web-host ADDR    listen on ADDR instead (0.0.0.0: every network): the page then needs\n"
    "                     the token printed at the start, also as a QR code\n"
    "  --web-token        ask for the token on the loopback too\n"
    "keys: r or space record/overdub, s stop, u undo/redo, c clear, a stop/start all,\n"
    "      x clear all, 0-4 select track, m metronome, + and - tempo, t tap tempo,\n"
    "      k count-in, w save now (with --save), q quit\n"
    "Without a keyboard (stdin not a terminal, at its end) it plays until SIGINT or SIGTERM.\n";

// The same for --jack; which of the two texts applies is fixed in the first pass.
const char *JACK_USAGE =
    "usage: tarvo-host live --jack [options]\n"
    "  --name NAME          JACK client name (default: tarvo)\n"
    "  --connect            connect to the system's capture and playback ports and its MIDI ports\n"
    "  --map FILE           MIDI mapping file (default: the built-in map, see --show-map)\n"
    "  --set P_NAME=VALUE   set a looper or effect entry at the start; repeatable\n"
    "  --load DIR           start with the loops saved in DIR (stopped: a plays them)\n"
    "  --save DIR           save the loops into DIR on quitting, and on the key w\n"
    "  --kit DIR            the sound files of DIR, by name, on kit pads 1 to 16, played from MIDI\n"
    "  --kit-base NOTE      note of pad 1 (default 36)\n"
    "  --voices N           voice limit, 1 to 8 (default 8)\n"
    "  --bend-range R       semitones of a full bend, 0 to 48 (default 2)\n"
    "  --seconds S          quit by itself after S seconds\n"
    "  --verbose            also libjack's own messages\n"
    "  --timebase           be JACK's timebase master: bar, beat and tempo from the looper's grid,\n"
    "                       the transport rolling while loops play\n"
    "  --follow SRC         while no master loop exists, take tempo and bar line from SRC:\n"
    "                       midi (clock on the clock_in port) or jack (the transport)\n"
    "  --follow-stop        a followed clock or transport that stops also stops the loops\n"
    "  --monitor MODE       who adds the input to the outputs: engine (default; through the effects,\n"
    "                       after the input ring) or direct (the host, in the same cycle, no effects)\n"
    "  --no-lock            leave the memory unlocked (see the README: locked memory)\n"
    "  --web PORT           serve the control page on PORT (0: any free port), 127.0.0.1 only\n"
    "  --web-host ADDR      listen on ADDR instead (0.0.0.0: every network): the page then needs\n"
    "                       the token printed at the start, also as a QR code\n"
    "  --web-token          ask for the token on the loopback too\n"
    "keys: r or space record/overdub, s stop, u undo/redo, c clear, a stop/start all,\n"
    "      x clear all, 0-4 select track, m metronome, + and - tempo, t tap tempo,\n"
    "      k count-in, w save now (with --save), q quit\n"
    "Without a keyboard (stdin not a terminal, at its end) it plays until SIGINT or SIGTERM.\n";

// Bit masks: an option's modes says which runs accept it, BOTH being CARD | JACK.
enum { CARD = 1, JACK = 2, BOTH = 3 };

// One accepted option: modes holds its CARD and JACK bits, and value is true when the following
// word is its argument.
struct Opt {
    const char *name;
    int modes;
    bool value;
};

// Every word must match one entry exactly; --show-map, -h and --help are handled outside the
// lookup and need no entry, and a word such as "--rate=44100" matches nothing.
const Opt OPTS[] = {
    {"--out", CARD, true},     {"--in", CARD, true},       {"--mode", CARD, true},     {"--rate", CARD, true},
    {"--block", CARD, true},   {"--buffer", CARD, true},   {"--name", JACK, true},     {"--connect", JACK, false},
    {"--map", BOTH, true},     {"--set", BOTH, true},      {"--load", BOTH, true},     {"--save", BOTH, true},
    {"--kit", BOTH, true},     {"--kit-base", BOTH, true}, {"--voices", BOTH, true},   {"--bend-range", BOTH, true},
    {"--seconds", BOTH, true}, {"--jack", BOTH, false},    {"--verbose", BOTH, false},
    {"--osc", BOTH, true},     {"--osc-host", BOTH, true}, {"--osc-feedback", BOTH, true},
    {"--timebase", JACK, false}, {"--follow", BOTH, true}, {"--follow-stop", BOTH, false},
    {"--no-lock", BOTH, false},
    {"--monitor", JACK, true},
    {"--web", BOTH, true},      {"--web-host", BOTH, true}, {"--web-token", BOTH, false},
};

const Opt *find_opt(const std::string &a) {
    for (const Opt &o : OPTS)
        if (a == o.name) return &o;
    return nullptr;
}

// Reports msg under "live" and returns 2, the exit status of every usage error here.
int live_bad(const std::string &msg) { return report("live", msg, 2); }

}  // namespace

int liveopts_parse(int argc, char **argv, LiveOpts *o) {
    *o = LiveOpts{};
    // First pass: --show-map anywhere prints the built-in map and returns 0 before any other word
    // is checked, even a bad one.
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--show-map") {
            std::fputs(map_default_text(), stdout);
            return 0;
        }
        // --jack is only noted here; in the second pass it is a flag that sets nothing more.
        if (a == "--jack") o->jack = true;
    }
    // Chosen after the whole first pass, so --help prints the JACK text even when it comes before
    // --jack.
    const char *usage = o->jack ? JACK_USAGE : CARD_USAGE;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        const Opt *opt = find_opt(a);
        // Any word not in OPTS, a stray value or a misspelt option alike, ends parsing with the
        // usage text.
        if (!opt) return report_usage("live", "unknown option '" + a + "'", usage);
        // The option's mode bits are tested against the run's mode: --rate under --jack has only
        // CARD and is refused, and --name without --jack has only JACK.
        if (!(opt->modes & (o->jack ? JACK : CARD))) {
            if (o->jack)
                return live_bad(a + " does not apply with --jack: the JACK server sets the devices, the rate and the block");
            return live_bad(a + " applies only with --jack");
        }
        if (!opt->value) {
            if (a == "--connect") o->connect = true;
            if (a == "--verbose") o->verbose = true;
            if (a == "--timebase") o->timebase = true;
            if (a == "--follow-stop") o->follow_stop = true;
            if (a == "--no-lock") o->lock = false;
            if (a == "--web-token") o->web.token = true;
            continue;
        }
        // A valued option given as the last word has no value to take.
        if (i + 1 >= argc) return report_usage("live", a + " needs a value", usage);
        // i moves past the value, so the value is never read as an option itself, even when it
        // starts with --.
        const std::string v = argv[++i];
        std::string err;
        // osc_opt claims the OSC options; when it claims one, a non-empty err means the value was
        // bad.
        if (osc_opt(a, v.c_str(), &o->osc, &err)) {
            if (!err.empty()) return live_bad(err);
            continue;
        }
        if (a == "--out") {
            o->out = v;
            if (v.empty()) return live_bad("--out needs at least one device name");
        } else if (a == "--in") {
            o->in = v;
        } else if (a == "--mode") {
            if (!integer(v, 0, 2, &o->mode)) return live_bad("bad --mode (0, 1 or 2)");
        } else if (a == "--rate") {
            // Rate, block, kit base, voices and bend range are checked against the VR_* ranges,
            // and those checks word their own errors.
            if (!val_int(a, v, VR_RATE, &o->rate, &err)) return live_bad(err);
        } else if (a == "--block") {
            if (!val_int(a, v, VR_LIVE_BLOCK, &o->block, &err)) return live_bad(err);
        } else if (a == "--buffer") {
            if (!integer(v, 64, 65536, &o->buffer)) return live_bad("bad --buffer (64 to 65536 frames)");
        } else if (a == "--name") {
            o->name = v;
            if (v.empty()) return live_bad("--name needs a name");
        } else if (a == "--follow") {
            // midi is taken in both modes and jack only with --jack, which the first pass has
            // already settled whatever the order.
            if (v == "midi") o->follow = CLKSRC_MIDI;
            else if (v == "jack" && !o->jack)
                return live_bad("--follow jack needs --jack: the sound card has no transport (--follow midi takes a MIDI clock there)");
            else if (v == "jack") o->follow = CLKSRC_JACK;
            else return live_bad("bad --follow '" + v + "' (midi or jack)");
        } else if (a == "--monitor") {
            if (v != "engine" && v != "direct") return live_bad("bad --monitor '" + v + "' (engine or direct)");
            // Only the two words are accepted; direct sets the flag, and engine leaves it false.
            o->direct = v == "direct";
        } else if (a == "--map") {
            // Single-valued options keep their last occurrence: a second --map replaces the first.
            o->map_path = v;
        } else if (a == "--set") {
            // Splits at the first '=', so the value may itself hold '='; a word without '=' is
            // refused before the name is looked up.
            const size_t eq = v.find('=');
            if (eq == std::string::npos) return live_bad("bad --set '" + v + "' (P_NAME=VALUE, any LP2_* or P_* entry)");
            ParamRef p;
            float fv;
            if (!val_param(v.substr(0, eq), v.substr(eq + 1), &p, &fv, &err)) return live_bad("--set: " + err);
            // Entries are appended in command-line order, and repeated entries for the same name
            // all stay.
            o->sets.push_back({p, fv});
        } else if (a == "--load") {
            o->load_dir = v;
        } else if (a == "--save") {
            o->save_dir = v;
            if (v.empty()) return live_bad("--save needs a folder");
        } else if (a == "--kit") {
            o->kit_dir = v;
        } else if (a == "--kit-base") {
            if (!val_int(a, v, VR_KITBASE, &o->kit_base, &err)) return live_bad(err);
        } else if (a == "--voices") {
            if (!val_int(a, v, VR_VOICES, &o->voices, &err)) return live_bad(err);
        } else if (a == "--bend-range") {
            if (!val_number(a, v, VR_BENDRANGE, &o->bend_range, &err)) return live_bad(err);
        } else if (a == "--web" || a == "--web-host") {
            bool used = false;
            // web_opt handles both web options; a negative return means a bad value, with the
            // reason in err.
            if (web_opt(&o->web, a, v.c_str(), &used, &err) < 0) return live_bad(err);
        } else if (a == "--seconds") {
            // The value must parse as a number above 0 and at most 1e9; the default 0 means no
            // time limit.
            if (!number(v, &o->seconds) || o->seconds <= 0 || o->seconds > 1e9) return live_bad("bad --seconds");
        }
    }
    // -1: the options are complete and the run should start.
    return -1;
}
