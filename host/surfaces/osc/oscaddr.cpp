/*
 * Turns one incoming OSC message (path, type tags, arguments) into an OscReq without touching the
 * network. The path is matched after the "/tarvo/" prefix, and each branch checks its argument
 * count, types and ranges before it builds a command or a request. Numeric arguments of any
 * numeric tag are read into doubles through num. Args::numbers returns the reason as text when the
 * arguments don't fit, and bad wraps that reason as an OQ_BAD request. Buttons go through trigger
 * and switches through onoff, and get, ping and subscribe may end with a reply URL that url_tail
 * cuts off.
 */
#include "oscaddr.h"

#include <cstdint>
#include <cmath>
#include <cstring>

#include "../../engine/names.h"

namespace {

// 'T' and 'F' count as numbers even though they carry no bytes: num gives 1 for 'T', and 'F' falls
// through to 0.
bool is_num(char t) { return t == 'i' || t == 'h' || t == 'f' || t == 'd' || t == 'T' || t == 'F'; }

// liblo's arguments point into the packet, aligned to 4 bytes only: read
// them by copying, not through the union.
template <typename T>
T get(const lo_arg *a) {
    T v;
    std::memcpy(&v, (const void *)a, sizeof v);
    return v;
}

double num(char t, const lo_arg *a) {
    switch (t) {
    case 'i': return get<int32_t>(a);
    case 'h': return (double)get<int64_t>(a);
    case 'f': return get<float>(a);
    case 'd': return get<double>(a);
    // Callers test is_num before calling num, so only 'F' reaches the 0 below; a string tag never
    // does.
    case 'T': return 1;
    }
    return 0;
}

// A string argument ('s') starts at the argument pointer itself, as a NUL-terminated string inside
// the packet.
const char *str(const lo_arg *a) { return (const char *)a; }

// The request keeps its default kind, OQ_BAD, and carries the reason.
OscReq bad(const std::string &why) {
    OscReq r;
    r.why = why;
    return r;
}

OscReq cmd(Cmd c) {
    OscReq r;
    r.kind = OQ_CMD;
    r.cmd = c;
    return r;
}

// A whole number within lo..hi, from any numeric argument.
bool whole(double x, int lo, int hi, int *out) {
    // Accepts values within half a unit of the range. For 0..127, 127.4 rounds to 127 and passes,
    // while 127.6 is refused. NaN and infinities are refused before lround sees them.
    if (!std::isfinite(x) || x < lo - 0.5 || x > hi + 0.5) return false;
    *out = (int)std::lround(x);
    return true;
}

// Holds the message's type tags, arguments and count together. url_tail copies it with a smaller
// argc to drop a trailing argument.
struct Args {
    const char *types;
    lo_arg **argv;
    int argc;
    // The arguments as numbers, when they are: "" when all are, else why not.
    std::string numbers(int want_min, int want_max, double *out) const {
        // The count is checked first, so out needs room for want_max values. For example,
        // numbers(1, 1) with two arguments gives "wants 1 number, got 2 arguments".
        if (argc < want_min || argc > want_max) {
            if (want_min == want_max)
                return "wants " + std::to_string(want_min) + " number" + (want_min == 1 ? "" : "s") + ", got " +
                       std::to_string(argc) + " arguments";
            return "wants " + std::to_string(want_min) + " to " + std::to_string(want_max) + " numbers, got " +
                   std::to_string(argc) + " arguments";
        }
        for (int i = 0; i < argc; i++) {
            if (!is_num(types[i])) return std::string("argument ") + std::to_string(i + 1) + " has type '" + types[i] + "', not a number";
            out[i] = num(types[i], argv[i]);
            // A float or double argument can still be NaN or infinite. Refusing it here means
            // every caller's range check sees only finite values.
            if (!std::isfinite(out[i])) return "argument " + std::to_string(i + 1) + " is not a finite number";
        }
        return "";
    }
};

// A trigger (a button): no argument, or a number; 0 is the release.
OscReq trigger(const Args &a, Cmd c) {
    double x[1];
    std::string why = a.numbers(0, 1, x);
    if (!why.empty()) return bad(why);
    // A single argument of 0 or less is a release and gives OQ_NONE with no command. Any positive
    // value, even 0.3, fires the button.
    if (a.argc == 1 && x[0] <= 0) {
        OscReq r;
        r.kind = OQ_NONE;
        return r;
    }
    return cmd(c);
}

// A switch: 1 or 0 sets it, no argument toggles.
OscReq onoff(const Args &a, Cmd (*make)(int)) {
    double x[1];
    std::string why = a.numbers(0, 1, x);
    if (!why.empty()) return bad(why);
    // make gets -1 when there is no argument (toggle), 1 above 0.5 and 0 otherwise. So a tablet's
    // float 0.7 switches on and 0.2 switches off.
    return cmd(make(a.argc == 0 ? -1 : x[0] > 0.5 ? 1 : 0));
}

// Messages that may end with a URL for the reply: the rest of the arguments
// before it.
Args url_tail(Args a, std::string *url) {
    // Only a last string argument starting with "osc." counts as a reply URL; any other string
    // stays an argument. a is a copy, so the caller's Args keeps its full count.
    if (a.argc > 0 && a.types[a.argc - 1] == 's' && std::strncmp(str(a.argv[a.argc - 1]), "osc.", 4) == 0) {
        *url = str(a.argv[a.argc - 1]);
        a.argc--;
    }
    return a;
}

// Returns 0 for an unknown word, and osc_parse refuses the action on 0.
int loop_word(const std::string &w) {
    if (w == "record") return LC_RECDUB;
    if (w == "stop") return LC_STOP;
    if (w == "undo") return LC_UNDO;
    if (w == "clear") return LC_CLEAR;
    return 0;
}

}  // namespace

// A null path or null types is taken as empty, so the prefix check, or the type checks, refuse the
// message with a reason.
OscReq osc_parse(const char *path_c, const char *types, lo_arg **argv, int argc) {
    const std::string path = path_c ? path_c : "";
    Args a{types ? types : "", argv, argc};
    // compare(0, 7, ...) on a shorter path compares only what is there, so "/tarvo" alone is
    // refused as well.
    if (path.compare(0, 7, "/tarvo/") != 0) return bad("unknown path: not under /tarvo/");
    const std::string p = path.substr(7);
    double x[2];
    std::string why;

    if (p.compare(0, 6, "track/") == 0) {
        // The form is track/T/ACTION. For example, "track/2/record" gives T "2" and action
        // "record"; without a second slash there is no action.
        const size_t slash = p.find('/', 6);
        if (slash == std::string::npos) return bad("unknown path: /tarvo/track/T/ACTION");
        const std::string t = p.substr(6, slash - 6), act = p.substr(slash + 1);
        const int lc = loop_word(act);
        if (!lc) return bad("unknown action '" + act + "' (record, stop, undo, clear)");
        int track;
        if (t == "sel") track = TRACK_SEL;
        else if (t == "all") track = TRACK_ALL;
        else if (t.size() == 1 && t[0] >= '0' && t[0] <= '9') track = t[0] - '0';
        else return bad("unknown track '" + t + "' (0 to 4, sel or all)");
        // The parse above accepts any single digit, so digits beyond the track count are refused
        // here.
        if (track >= TARVO_TRACKS) return bad("track " + t + " out of range (0 to 4, sel or all)");
        return trigger(a, cmd_loop(lc, track));
    }
    // These buttons all go through trigger, so an argument of 0 is their release and does nothing.
    if (p == "all/playstop") return trigger(a, cmd_loop(LC_ALL_TRACKS, 0));
    if (p == "all/clear") return trigger(a, cmd_loop(LC_CLEARALL, 0));
    if (p == "next") return trigger(a, cmd_next());
    if (p == "prev") return trigger(a, cmd_prev());
    if (p == "tap") return trigger(a, cmd_tap());
    if (p == "alloff") return trigger(a, cmd_all_off());
    if (p == "metronome") return onoff(a, cmd_metronome);
    if (p == "countin") return onoff(a, cmd_countin);
    if (p == "select") {
        int t;
        if (!(why = a.numbers(1, 1, x)).empty()) return bad(why);
        // whole accepts any number close to a whole one, so a tablet's float 2.0 selects track 2.
        if (!whole(x[0], 0, TARVO_TRACKS - 1, &t)) return bad("track out of range (0 to 4)");
        return cmd(cmd_select(t));
    }
    if (p == "tempo" || p == "tempo/step") {
        if (!(why = a.numbers(1, 1, x)).empty()) return bad(why);
        // A step's size is passed on as it comes (any finite value); only an absolute tempo is
        // held to 40..300.
        if (p == "tempo/step") return cmd(cmd_tempo_step((float)x[0]));
        if (x[0] < 40 || x[0] > 300) return bad("tempo out of range (40 to 300)");
        return cmd(cmd_set({PV_LOOP, LP2_BPM}, (float)x[0]));
    }
    if (p == "note" || p == "cc") {
        int n, v;
        if (!(why = a.numbers(2, 2, x)).empty()) return bad(why);
        if (!whole(x[0], 0, 127, &n) || !whole(x[1], 0, 127, &v)) return bad(p + " number or value out of range (0 to 127)");
        if (p == "cc") return cmd(cmd_cc(n, v));
        // A note-on with velocity 0 is sent as a note-off, as MIDI treats it.
        return cmd(v == 0 ? cmd_note_off(n) : cmd_note_on(n, v));
    }
    if (p == "bend") {
        int v;
        if (!(why = a.numbers(1, 1, x)).empty()) return bad(why);
        if (!whole(x[0], 0, 16383, &v)) return bad("bend out of range (0 to 16383, 8192 the centre)");
        return cmd(cmd_bend(v));
    }
    if (p == "set" || p == "get") {
        std::string url;
        // Only get may carry a reply URL. A set with a trailing URL keeps it as an argument and
        // fails the count.
        const Args b = p == "get" ? url_tail(a, &url) : a;
        const int want = p == "set" ? 2 : 1;
        // The count is tested before types[0] is read, so the tag is read only when at least one
        // argument is there.
        if (b.argc != want || b.types[0] != 's')
            return bad(p == "set" ? "wants a name and a number (,sf)" : "wants a name (,s)");
        const std::string name = str(b.argv[0]);
        const ParamRef r = param_lookup(name);
        if (r.vec == PV_NONE) return bad("unknown entry '" + name + "' (an LP2_* or P_* name)");
        if (p == "get") {
            OscReq q;
            q.kind = OQ_GET;
            // The reply names the entry by param_name of the looked-up entry, so its full name
            // comes back whichever name was asked for.
            q.name = param_name(r.vec, r.idx);
            q.url = url;
            return q;
        }
        if (!is_num(b.types[1])) return bad(std::string("argument 2 has type '") + b.types[1] + "', not a number");
        const double v = num(b.types[1], b.argv[1]);
        // Values beyond 1e30 are refused so that the cast to float below stays finite.
        if (!std::isfinite(v) || std::fabs(v) > 1e30) return bad("value is not a finite number");
        OscReq q = cmd(cmd_set(r, (float)v));
        q.name = param_name(r.vec, r.idx);
        return q;
    }
    if (p == "ping" || p == "subscribe" || p == "unsubscribe") {
        OscReq q;
        // url_tail writes straight into q.url. A refused subscribe returns bad instead, so the URL
        // is dropped.
        const Args b = url_tail(a, &q.url);
        if (p == "subscribe") {
            if (!(why = b.numbers(0, 1, x)).empty()) return bad(why);
            // With no interval, q.ms keeps its default of 50 ms.
            if (b.argc == 1 && !whole(x[0], OSC_SUB_MIN_MS, OSC_SUB_MAX_MS, &q.ms))
                return bad("interval out of range (10 to 60000 ms)");
            q.kind = OQ_SUB;
        } else {
            // ping and unsubscribe take nothing but the optional reply URL.
            if (b.argc != 0) return bad("wants no arguments but a reply URL");
            q.kind = p == "ping" ? OQ_PING : OQ_UNSUB;
        }
        return q;
    }
    return bad("unknown path");
}
