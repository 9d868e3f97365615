// Pieces of the live screen and log shared by the sound-card and JACK hosts.
#pragma once
#include <string>

#include "../base/clock.h"
#include "../engine/timeline.h"

// "[#####     ]" for a level 0..1.
std::string meter(double v, int width);
// Where a track is: seconds into its take (negative while it waits for a
// count-in), or its playback position in its loop.
std::string track_where(const Snap &s, int i, int sr);
// The screens fit a terminal of this many columns.
constexpr size_t SCREEN_COLS = 80;
// One screen line: cut to SCREEN_COLS (at a character's start), then "\r\n".
std::string screen_line(const std::string &text);
// "master 12.35 s, 3 bars" or "no master loop", for the screens.
std::string screen_master(const Snap &s, int sr);
// The track table of the full screen, `sel` marked; lines end in "\r\n".
std::string screen_tracks(const Snap &s, int sel, int sr);
// "  T0 playing 0.50 / 2.00 s pk 0.31" for each track that is not empty.
std::string log_tracks(const Snap &s, int sr);

// Single keys without Enter and without echo on a terminal (Ctrl-C still
// interrupts); the terminal is restored at exit or by term_restore.
void term_raw();
void term_restore();
// What reading one key from stdin (after poll said it is ready) came to.
enum KeyRead { KEY_NONE, KEY_GOT, KEY_QUIT };
// KEY_GOT with the key in *c; KEY_QUIT on q, Q or Ctrl-C; else KEY_NONE.
// When stdin is not a terminal and has ended, *input_open turns false: the
// run goes on without keys until SIGINT or SIGTERM (or --seconds).
KeyRead key_read(bool *input_open, char *c);
