/*
 * Escapes text for a terminal byte by byte: printable ASCII passes, a whole valid UTF-8 sequence
 * outside the C1 range passes unchanged, and every other byte becomes \xNN on its own.
 */
#include "shown.h"

#include <cstdio>

namespace {

void esc(std::string *o, unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02x", c);
    *o += b;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8_len(const std::string &s, size_t i) {
    const unsigned char c = (unsigned char)s[i];
    size_t n;
    unsigned min;
    unsigned cp;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2, min = 0x80, cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3, min = 0x800, cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is not valid, so only its lead byte is escaped
    // and the scan goes on from the next byte.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    // Refuses overlong forms, code points above U+10FFFF and surrogates; e.g. E0 80 80 decodes to
    // 0, which is below min 0x800.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    if (cp >= 0x80 && cp <= 0x9f) return 0;  // C1 controls, UTF-8 encoded
    return n;
}

}  // namespace

std::string shown(const std::string &s) {
    std::string o;
    o.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c < 0x7f) {
            o += (char)c;
            i++;
        } else if (size_t n = c >= 0x80 ? utf8_len(s, i) : 0) {
            o.append(s, i, n);
            i += n;
        } else {
            esc(&o, c);
            i++;
        }
    }
    return o;
}
