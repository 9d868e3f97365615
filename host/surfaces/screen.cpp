/*
 * Builds the text of the live screen and the log from a Snap, and switches the terminal to single
 * keys and reads them. The screen pieces read each track's values through trk and end every line
 * in "\r\n". term_raw saves the terminal settings in saved_tio before changing them. term_restore
 * puts them back only when that change took and then clears the flag, so a second call does
 * nothing.
 */
#include "screen.h"

#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../engine/names.h"

std::string meter(double v, int width) {
    // The level is clamped to 0..1 before scaling. For example, 0.5 at width 16 gives 8 '#' and 8
    // spaces; the result is always width + 2 characters.
    int n = (int)std::lround(std::fmin(1.0, std::fmax(0.0, v)) * width);
    std::string m(1, '[');
    m.append((size_t)n, '#');
    m.append((size_t)(width - n), ' ');
    m += ']';
    return m;
}

std::string track_where(const Snap &s, int i, int sr) {
    char b[64];
    double pos = trk(s, i, TRK_POS), len = trk(s, i, TRK_LEN);
    // During a recording with TRK_FRESH set, only the position is shown. A negative position is
    // the wait before the take starts: -22050 at 44100 Hz gives "starts in 0.50 s".
    if (trk(s, i, TRK_ST) == TST_RECORDING && trk(s, i, TRK_FRESH) != 0)
        std::snprintf(b, sizeof b, pos < 0 ? "starts in %.2f s" : "%.2f s", std::fabs(pos) / sr);
    else if (len > 0)
        std::snprintf(b, sizeof b, "%.2f / %.2f s", pos / sr, len / sr);
    else
        b[0] = 0;
    // The result is empty when neither case holds, such as a track with no loop length.
    return b;
}

std::string screen_line(const std::string &text) {
    size_t n = text.size();
    // Cutting at n keeps bytes 0..n-1, so text[n] is the first byte dropped. When that byte
    // continues a UTF-8 character, the cut steps back to the character's lead byte.
    if (n > SCREEN_COLS) {
        n = SCREEN_COLS;
        while (n > 0 && ((unsigned char)text[n] & 0xc0) == 0x80) n--;  // not inside a UTF-8 character
    }
    return text.substr(0, n) + "\r\n";
}

std::string screen_master(const Snap &s, int sr) {
    const double len = s.ls[LST_L0], bar = s.ls[LST_BAR];
    if (len <= 0) return "no master loop";
    char b[64];
    // Bars are shown only when the master length is an exact multiple of a bar: four bars' worth
    // of frames gives "4 bars", and exactly one bar gives "1 bar".
    if (bar > 0 && std::fmod(len, bar) == 0)
        std::snprintf(b, sizeof b, "master %.2f s, %g bar%s", len / sr, len / bar, len == bar ? "" : "s");
    else
        std::snprintf(b, sizeof b, "master %.2f s", len / sr);
    return b;
}

std::string screen_tracks(const Snap &s, int sel, int sr) {
    std::string o = "  track  state        position / length       level                   \r\n";
    char b[256];
    for (int i = 0; i < TARVO_TRACKS; i++) {
        int st = (int)trk(s, i, TRK_ST);
        int u = (int)trk(s, i, TRK_UNDO);
        // Each row marks the selected track with ">", and shows "undo" or "redo" from TRK_UNDO or
        // nothing.
        std::snprintf(b, sizeof b, "%s %d     %-12s %-23s %s %s\r\n", i == sel ? ">" : " ", i,
                      track_state_name(st), track_where(s, i, sr).c_str(), meter(trk(s, i, TRK_PK), 16).c_str(),
                      u == UST_UNDO ? "undo" : u == UST_REDO ? "redo" : "");
        o += b;
    }
    return o;
}

std::string log_tracks(const Snap &s, int sr) {
    std::string o;
    char b[64];
    for (int i = 0; i < TARVO_TRACKS; i++) {
        int st = (int)trk(s, i, TRK_ST);
        // Empty tracks are skipped, so with every track empty the log line is an empty string.
        if (st == TST_EMPTY) continue;
        std::snprintf(b, sizeof b, " pk %.2f", trk(s, i, TRK_PK));
        o += "  T" + std::to_string(i) + " " + track_state_name(st) + " " + track_where(s, i, sr) + b;
    }
    return o;
}

namespace {
struct termios saved_tio;
bool tio_saved = false;
}  // namespace

void term_restore() {
    if (tio_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
    tio_saved = false;
}

void term_raw() {
    // When stdin is not a terminal or its settings can't be read, nothing changes and tio_saved
    // stays false, so term_restore does nothing.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_tio) != 0) return;
    struct termios t = saved_tio;
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // With VMIN and VTIME at 0, read returns at once with 0 bytes when no key waits. tio_saved is
    // set only when the change was applied.
    tio_saved = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    std::atexit(term_restore);
}

KeyRead key_read(bool *input_open, char *c) {
    ssize_t r = read(STDIN_FILENO, c, 1);
    // read returns 0 both for "no key yet" on a terminal in this mode and for end of input. Only
    // off a terminal is 0 taken as the end.
    if (r == 0 && !isatty(STDIN_FILENO)) {
        // No keyboard (stdin at its end, as under a service manager, played
        // from a pedal): the run goes on until a signal.
        *input_open = false;
        return KEY_NONE;
    }
    if (r != 1) return KEY_NONE;
    // Byte 3 is Ctrl-C, which counts as quit when it arrives as a key.
    return *c == 'q' || *c == 'Q' || *c == 3 ? KEY_QUIT : KEY_GOT;
}

