/*
 * Parses the three web options of live into WebOpts: --web-token is a plain flag, while --web and
 * --web-host take the next value and set *used.
 */
#include <cstdlib>

#include "web.h"

int web_opt(WebOpts *o, const std::string &a, const char *v, bool *used, std::string *err) {
    *used = false;
    if (a == "--web-token") {
        o->token = true;
        return 1;
    }
    if (a != "--web" && a != "--web-host") return 0;
    if (!v) {
        *err = a + " needs a value";
        return -1;
    }
    *used = true;
    if (a == "--web") {
        char *end = nullptr;
        long p = std::strtol(v, &end, 10);
        // strtol must consume the whole non-empty text, so "80x" and "" are refused. A value of 0
        // is kept and means any free port.
        if (!*v || *end || p < 0 || p > 65535) {
            *err = "bad --web (a port, 1 to 65535, or 0 for any free port)";
            return -1;
        }
        o->port = (int)p;
        return 1;
    }
    o->host = v;
    if (o->host.empty() || o->host.find_first_of(" ,:/") != std::string::npos) {
        *err = "bad --web-host (an IPv4 address: 0.0.0.0 for every network, or one of this machine's)";
        return -1;
    }
    return 1;
}
