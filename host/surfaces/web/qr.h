// A QR code for a terminal: two rows of modules a line, in block characters.
#pragma once
#include <string>

// The lines of a QR code of `text` with a quiet zone, light modules drawn
// (so it reads on a dark terminal); empty when it cannot be made.
std::string qr_text(const std::string &text);
