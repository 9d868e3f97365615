/*
 * Prints each failure as one line on standard error, passing the message through shown, and
 * returns the status code the caller gives.
 */
#include "report.h"

#include <cstdio>

#include "shown.h"

int report(const char *who, const std::string &msg, int code) {
    if (who && *who) std::fprintf(stderr, "tarvo-host %s: %s\n", who, shown(msg).c_str());
    else std::fprintf(stderr, "tarvo-host: %s\n", shown(msg).c_str());
    return code;
}

int report_usage(const char *who, const std::string &msg, const char *usage) {
    report(who, msg, 2);
    std::fputs(usage, stderr);
    return 2;
}
