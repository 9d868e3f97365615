// How every part of tarvo-host reports a failure to the user: one line
// "tarvo-host WHO: what" on standard error, the text as shown (shown.h); a
// usage error adds the usage, line by line.
#pragma once
#include <string>

// Prints "tarvo-host WHO: MSG" (WHO empty: "tarvo-host: MSG") and returns
// code, so a caller can `return report(...)`.
int report(const char *who, const std::string &msg, int code);
// A usage error: the message as report prints it, then the usage text
// (our own, printed as it is, one line per line); returns 2.
int report_usage(const char *who, const std::string &msg, const char *usage);
