// Text from outside (file names, session words, library messages) as it may
// be shown on a terminal: a raw control byte in a message could move the
// cursor, clear the screen or retitle the window.
#pragma once
#include <string>

// s with every control character (C0, DEL, and the C1 range whether raw or
// UTF-8 encoded) and every byte outside valid UTF-8 written as \xNN.
std::string shown(const std::string &s);
