// The MIDI mapping file of `tarvo-host live`: which note, controller, program
// change or bend does what, and which messages show each track's state on a
// controller's lights. Format and default map: see the README.
#pragma once
#include <string>
#include <vector>

#include "../control/cmd.h"
#include "../engine/names.h"

enum MsgKind { MK_NOTE = 1, MK_CC = 2, MK_PC = 3, MK_BEND = 4 };

enum BindAct {
    AK_LOOP = 1,  // a loop command (eng_loop) on a track
    AK_SELECT,    // select a track
    AK_NEXT,      // select the next track (4 wraps to 0)
    AK_PREV,      // select the previous track
    AK_TAP,       // tap tempo
    AK_SET,       // set a parameter entry from the message's value, or to a fixed value
    AK_TOGGLE,    // flip a parameter entry between 0 and 1
    AK_VOICE,     // pass the message to the engine's voice events
};

struct Binding {
    int msg = 0;            // MK_*
    int lo = 0, hi = 0;     // note, controller or program numbers (bend: 0)
    int ch = -1;            // 0..15, or -1 for any channel
    bool latch = false;     // controllers: every message triggers, not only values from 64 up
    int act = 0;            // AK_*
    int cmd = 0;            // LC_* for AK_LOOP; 0 for select
    int t_lo = 0, t_hi = 0; // track or track range (paired with lo..hi); TRACK_SEL (cmd.h)
    ParamRef par{PV_NONE, -1};
    float v_lo = 0, v_hi = 0;  // AK_SET: the value range, or the value when fixed
    bool fixed = false;
    int line = 0;
};

// Track states as the loop status reports them, in this order.
enum { LED_EMPTY = 0, LED_REC = 1, LED_PLAY = 2, LED_DUB = 3, LED_STOP = 4 };

struct Led {
    int track = 0;
    int msg = MK_NOTE;      // MK_NOTE (velocity) or MK_CC (value)
    int num = 0;
    int ch = 0;             // 0..15
    int val[5] = {0, 127, 64, 100, 16};  // per LED_* state
    int line = 0;
};

struct Map {
    std::vector<Binding> b;  // first match wins
    std::vector<Led> leds;   // sent in this order
};

// Parses a mapping; name is used in error texts: "NAME:LINE: what". As in a
// session file, a UTF-8 byte order mark at the start is skipped and a
// control byte in a line (other than tab, and a carriage return ending it)
// is an error. Values for "set" are checked as everywhere (values.h).
bool map_parse(const std::string &text, const std::string &name, Map *m, std::string *err);
bool map_load(const std::string &path, Map *m, std::string *err);
// The map used without --map, as text (it parses without error).
const char *map_default_text();

// [audio thread] The first binding that takes a message of kind msg with
// number num (0 for bend) on channel ch, or nullptr.
const Binding *map_find(const Map &m, int msg, int num, int ch);
