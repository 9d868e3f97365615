/*
 * Draws a QR code as terminal text, packing two module rows into each line with half-block
 * characters.
 */
#include "qr.h"

#include <qrencode.h>

std::string qr_text(const std::string &text) {
    QRcode *q = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!q) return "";
    const int w = q->width, quiet = 2, n = w + 2 * quiet;
    // Dark: inside the code and the module's low bit set.
    auto dark = [&](int x, int y) {
        x -= quiet;
        y -= quiet;
        return x >= 0 && y >= 0 && x < w && y < w && (q->data[y * w + x] & 1);
    };
    std::string out;
    for (int y = 0; y < n; y += 2) {
        for (int x = 0; x < n; x++) {
            // top and bottom are true for light modules, including the quiet zone, since light is
            // what gets drawn. Both light gives a full block, and one alone gives an upper or
            // lower half. An odd last row has no bottom.
            const bool top = !dark(x, y), bottom = y + 1 < n && !dark(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\n";
    }
    QRcode_free(q);
    return out;
}
