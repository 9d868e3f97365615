/*
 * Parses the OSC command-line options into OscOpts, one option and its value per call, and holds
 * the usage text shown for them.
 */
#include <cstdlib>
#include <string>

#include "osc.h"

const char *OSC_USAGE =
    "  --osc PORT           take commands over OSC on UDP port PORT (addresses under /tarvo/)\n"
    "  --osc-host ADDR      listen on ADDR instead of 127.0.0.1 (0.0.0.0: every network; no access control)\n"
    "  --osc-feedback HOST:PORT  send every OSC reply and push there instead of to the sender\n";

namespace {

bool split_hostport(const std::string &s, std::string *h, std::string *p) {
    const size_t c = s.rfind(':');
    // rfind takes the last colon, so "host:9000" splits into "host" and "9000". An empty host or
    // an empty port is refused.
    if (c == std::string::npos || c == 0 || c + 1 >= s.size()) return false;
    *h = s.substr(0, c);
    *p = s.substr(c + 1);
    return true;
}

}  // namespace

bool osc_opt(const std::string &a, const char *v, OscOpts *o, std::string *err) {
    if (a == "--osc") {
        char *end = nullptr;
        const long p = std::strtol(v, &end, 10);
        // strtol must consume the whole value, so "90x" and "" are refused, as is a port outside
        // 1..65535. On error the earlier port stays.
        if (!*v || *end || p < 1 || p > 65535) *err = "bad --osc (a UDP port, 1 to 65535)";
        else o->port = (int)p;
    } else if (a == "--osc-host") {
        o->host = v;
        if (o->host.empty()) *err = "--osc-host needs an address";
    } else if (a == "--osc-feedback") {
        std::string h, p;
        o->feedback = v;
        if (!split_hostport(o->feedback, &h, &p)) *err = "bad --osc-feedback (HOST:PORT)";
    } else {
        // false means this is not an OSC option, so the caller can try others. true means it was
        // handled, with err set if the value was bad.
        return false;
    }
    return true;
}

