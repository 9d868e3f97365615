/*
 * Parses a word with strtod or strtoll and accepts it only when the whole string was consumed,
 * errno stayed 0, and the value is finite or within the bounds.
 */
#include "words.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

bool number(const std::string &s, double *v) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    *v = std::strtod(s.c_str(), &end);
    return end && *end == 0 && errno == 0 && std::isfinite(*v);
}

bool whole(const std::string &s, long long lo, long long hi, long long *v) {
    if (s.empty()) return false;
    char *end = nullptr;
    // errno is cleared first because the parse only sets it on failure.
    errno = 0;
    long long x = std::strtoll(s.c_str(), &end, 10);
    if (!end || *end != 0 || errno != 0 || x < lo || x > hi) return false;
    *v = x;
    return true;
}

bool integer(const std::string &s, long lo, long hi, int *v) {
    long long x = 0;
    if (!whole(s, lo, hi, &x)) return false;
    *v = (int)x;
    return true;
}
