// A session file: settings, then one timed action per line.
//
//   # comments run from '#' to the end of the line
//   rate 48000            sample rate (8000 to 192000), default 48000
//   block 240             block length in frames (16 to 8192), default 240
//   tempo 120 4           beats per minute and beats per bar: enables bar
//                         times and sets LP2_BPM / LP2_BEATS from the start
//   input sine 220 0.3    input from the start (same as "0 input ...")
//   set LP2_MET 1         parameter from the start (same as "0 set ...")
//
//   TIME ACTION ARGS
//
// TIME is seconds ("2", "2.5s", "250ms"), bar:beat counted from 1 ("3:1",
// needs tempo), or "+SECONDS" after the previous action. Actions: the loop
// commands recdub/rec, stop, undo/redo, clear TRACK (0 to 4), all, clearall
// (or their LC_* names); set NAME VALUE [NAME VALUE ...]; input SIGNAL;
// note NOTE [VEL]; noteoff NOTE; cc NUM VAL; bend VALUE; alloff; say TEXT;
// end; slot and load (padlines.h, which also has the kit, voices and
// bendrange settings). Times never go backwards.
#pragma once
#include <string>

#include "types.h"

// Parses session text. Messages name the line: "PATH:LINE: what". A UTF-8
// byte order mark at the start is skipped; a control byte anywhere in a line
// (other than tab, and a carriage return ending it) is an error.
// Does not read input files.
bool session_parse(const std::string &text, const std::string &path, Session *s,
                   std::string *err);
// Reads and parses a session file, then loads its input files.
bool session_load(const std::string &path, Session *s, std::string *err);
// Loads the input files a parsed session names, relative to its directory.
bool session_load_files(Session *s, std::string *err);
