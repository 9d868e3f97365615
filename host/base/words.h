// Numbers in the words of session lines, set files and signal arguments. The
// whole word must parse, with nothing left over; an overflow or underflow
// (strtod/strtol's ERANGE) and a non-finite value are refused, so a number
// that passes is one the user wrote.
#pragma once
#include <string>

bool number(const std::string &s, double *v);
// A whole number in [lo, hi].
bool whole(const std::string &s, long long lo, long long hi, long long *v);
// The same for an int: lo and hi must lie within int's range.
bool integer(const std::string &s, long lo, long hi, int *v);
