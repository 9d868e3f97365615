/*
 * Converts between the page's JSON text and the host's own data. web_state_json flattens one
 * FeedState snapshot and the web counts into a single "state" object, passing each floating value
 * through fin so the text stays valid JSON. web_parse checks a page's message field by field and
 * reports the first fault in *why. web_wave reduces a track buffer to per-bin peaks, and
 * web_wave_json wraps them with the track, length and version.
 */
#include "webmsg.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "../../engine/names.h"

using nlohmann::json;

namespace {

// JSON has no NaN or infinity; the page gets 0 for a value that is neither.
double fin(double v) { return std::isfinite(v) ? v : 0.0; }

// The sliders the page shows, by the names it sends back.
const char *const SLIDERS[] = {"LP2_OUTVOL", "LP2_INGAIN", "LP2_V1", "LP2_V2", "LP2_V3", "LP2_V4", "LP2_V5",
                               "P_DRIVE",    "P_CUTOFF",   "P_DMIX", "P_VMIX"};

}  // namespace

std::string web_state_json(const FeedState &f, const WebCounts &n) {
    json j;
    j["t"] = "state";
    j["seq"] = f.seq;
    j["sr"] = f.sr;
    j["blocks"] = f.blocks;
    json trk = json::array();
    // All TARVO_TRACKS slots go out in order, empty ones too, so a track's index in trk is its
    // number.
    for (int k = 0; k < TARVO_TRACKS; k++) {
        const FeedTrack &t = f.trk[k];
        trk.push_back({{"st", t.state},
                       {"wait", t.waiting},
                       {"undo", t.undo},
                       {"pos", fin(t.pos)},
                       {"len", fin(t.len)},
                       {"ver", fin(t.version)},
                       {"lvl", fin(t.level)},
                       {"pk", fin(t.peak)}});
    }
    j["trk"] = trk;
    j["sel"] = f.sel;
    j["master"] = fin(f.master);
    j["bpm"] = fin(f.bpm);
    j["beats"] = f.beats;
    j["bar"] = f.bar;
    j["beat"] = fin(f.beat);
    j["met"] = f.met;
    j["ci"] = f.countin;
    j["in"] = fin(f.in_level);
    j["inpk"] = fin(f.in_peak);
    j["out"] = fin(f.out_level);
    j["outpk"] = fin(f.out_peak);
    j["load"] = fin(f.host.load);
    j["xruns"] = f.host.xruns;
    j["period"] = f.host.period;
    // The four switches are sent as booleans: a stored value above 0.5 counts as on, so 1.0 gives
    // true and 0.5 gives false.
    j["fx"] = {{"P_DRVON", f.fx[P_DRVON] > 0.5f},
               {"P_FLTON", f.fx[P_FLTON] > 0.5f},
               {"P_DLYON", f.fx[P_DLYON] > 0.5f},
               {"P_REVON", f.fx[P_REVON] > 0.5f}};
    json sl;
    for (const char *name : SLIDERS) {
        const ParamRef p = param_lookup(name);
        // The lookup tells which vector holds each slider: loop parameters are read from f.lp, all
        // others from f.fx, at the index it returns.
        sl[name] = fin(p.vec == PV_LOOP ? f.lp[p.idx] : f.fx[p.idx]);
    }
    j["sl"] = sl;
    j["posted"] = f.posted;
    j["refused"] = f.refused;
    j["bad"] = n.bad;
    j["pages"] = n.pages;
    return j.dump();
}

bool web_parse(const char *data, size_t len, Cmd *cmd, bool *ping, uint32_t *id, std::string *why) {
    *ping = false;
    *id = 0;
    // With exceptions turned off, malformed text gives a discarded value instead of throwing.
    const json j = json::parse(data, data + len, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *why = "not a JSON object";
        return false;
    }
    if (j.contains("id")) {
        // Only a non-negative integer that fits in 32 bits passes: -1, 1.5 and 4294967296 are all
        // refused.
        if (!j["id"].is_number_unsigned() || j["id"].get<uint64_t>() > 0xffffffffu) {
            *why = "id: a whole number from 0";
            return false;
        }
        *id = j["id"].get<uint32_t>();
    }
    if (!j.contains("c") || !j["c"].is_string()) {
        *why = "no command (\"c\")";
        return false;
    }
    const std::string c = j["c"].get<std::string>();
    // This is shared by the per-track commands. k must be an integer JSON value from 0 to
    // TARVO_TRACKS-1, so 2.0 and "2" are refused.
    auto track = [&](int *t) {
        if (!j.contains("k") || !j["k"].is_number_integer() || j["k"].get<int64_t>() < 0 ||
            j["k"].get<int64_t>() >= TARVO_TRACKS) {
            *why = c + ": a track (\"k\") from 0 to 4";
            return false;
        }
        *t = (int)j["k"].get<int64_t>();
        return true;
    };
    int t = 0;
    // A ping returns here, with *cmd untouched and no tag set; only *ping and *id are filled.
    if (c == "ping") {
        *ping = true;
        return true;
    }
    if (c == "rec" || c == "stop" || c == "undo" || c == "clear") {
        if (!track(&t)) return false;
        const int lc = c == "rec" ? LC_RECDUB : c == "stop" ? LC_STOP : c == "undo" ? LC_UNDO : LC_CLEAR;
        *cmd = cmd_loop(lc, t);
    } else if (c == "sel") {
        if (!track(&t)) return false;
        *cmd = cmd_select(t);
    } else if (c == "all") {
        *cmd = cmd_loop(LC_ALL_TRACKS, 0);
    } else if (c == "clearall") {
        *cmd = cmd_loop(LC_CLEARALL, 0);
    } else if (c == "tap") {
        *cmd = cmd_tap();
    } else if (c == "met") {
        *cmd = cmd_metronome(-1);
    } else if (c == "countin") {
        *cmd = cmd_countin(-1);
    } else if (c == "fx" || c == "set") {
        if (!j.contains("p") || !j["p"].is_string()) {
            *why = c + ": an entry (\"p\")";
            return false;
        }
        const ParamRef p = param_lookup(j["p"].get<std::string>());
        if (p.vec == PV_NONE) {
            *why = c + ": unknown entry";
            return false;
        }
        if (c == "fx") {
            *cmd = cmd_toggle(p);
        } else {
            // The value must be a finite number. It is then clamped to ±1e9 before the cast to
            // float, so 1e20 arrives as 1e9.
            if (!j.contains("v") || !j["v"].is_number() || !std::isfinite(j["v"].get<double>())) {
                *why = "set: a number (\"v\")";
                return false;
            }
            *cmd = cmd_set(p, (float)std::clamp(j["v"].get<double>(), -1e9, 1e9));
        }
    } else {
        *why = "unknown command '" + c.substr(0, 40) + "'";
        return false;
    }
    // Each command carries the page's id, or 0 when the page gave none. For example,
    // {"c":"rec","k":2,"id":7} becomes cmd_loop(LC_RECDUB, 2) with tag 7.
    cmd->tag = *id;
    return true;
}

std::vector<uint8_t> web_wave(const float *d, long long len, int bins) {
    // The result always has max(bins, 0) entries, and all of them are zero when there is no data.
    std::vector<uint8_t> w((size_t)std::max(bins, 0), 0);
    if (!d || len <= 0 || bins <= 0) return w;
    for (int b = 0; b < bins; b++) {
        // Bin b covers the frames from len*b/bins up to len*(b+1)/bins, widened to at least one
        // frame. With len 10 and bins 4 the bins are frames 0-1, 2-4, 5-6 and 7-9. With len 2 and
        // bins 4 they are frames 0, 0, 1 and 1.
        const long long a = len * b / bins, e = std::max(a + 1, len * (b + 1) / bins);
        float pk = 0;
        // Both interleaved channels of a frame count toward the bin's peak. A peak of 0.5 is
        // stored as 127, because the product is truncated.
        for (long long i = a; i < e && i < len; i++) pk = std::max({pk, std::fabs(d[2 * i]), std::fabs(d[2 * i + 1])});
        // NaN fails the comparison and counts as silence.
        w[(size_t)b] = pk >= 1.0f ? 255 : pk > 0 ? (uint8_t)(pk * 255.0f) : 0;
    }
    return w;
}

std::string web_wave_json(int track, long long frames, double version, const std::vector<uint8_t> &w) {
    json j = {{"t", "wave"}, {"k", track}, {"n", frames}, {"v", fin(version)}, {"w", w}};
    return j.dump();
}
