// The commands every surface sends: one vocabulary for keys, MIDI, OSC, a
// browser page or a plugin's ports. A command is a small plain record; a
// surface fills one with a cmd_* maker below and posts it to the control
// layer's inbox (control.h). Relative commands (next, previous, tempo up,
// toggle, "the selected track") say what to do, not the value to reach: they
// are resolved when the command is applied, against the state of that
// moment, so two surfaces never race on a value one of them read earlier.
#pragma once
#include <cstdint>
#include <string>

#include "../engine/names.h"

enum CmdKind : uint8_t {
    CMD_NONE = 0,
    CMD_LOOP,        // loop command a (LC_*) on track (0..4, TRACK_SEL or TRACK_ALL)
    CMD_SELECT,      // select track (0..4; TRACK_SEL keeps the selection)
    CMD_NEXT,        // select the next track (4 wraps to 0)
    CMD_PREV,        // select the previous track
    CMD_TAP,         // tap tempo at the command's time
    CMD_TEMPO_STEP,  // add v beats per minute to the tempo, kept within 40..300
    CMD_SET,         // set entry a of vector vec (PV_LOOP: LP2_*, PV_FX: P_*) to v
    CMD_TOGGLE,      // entry a of vec: above 0.5 becomes 0, else 1
    CMD_NOTE_ON,     // note a (0..127), velocity b (1..127); the pads or the engine's voices
    CMD_NOTE_OFF,    // note a
    CMD_CC,          // controller a, value b (0..127)
    CMD_BEND,        // a: 14-bit bend, 8192 centre
    CMD_ALL_OFF,     // every voice off
    CMD_SAVE,        // save the loop set (the host's --save folder), on a non-audio thread
    CMD_QUIT,        // end the run, on a non-audio thread
    CMD_KINDS
};

// Tracks a loop command may name besides 0..4.
constexpr int TRACK_SEL = -1;  // the track selected when the command is applied
constexpr int TRACK_ALL = -2;  // each of the five tracks (LC_ALL_TRACKS and LC_CLEARALL act on all anyway)

// Who posted a command; origin.h gives each surface its number. 0 is the
// host itself.
typedef uint8_t Origin;

struct Cmd {
    uint8_t kind = CMD_NONE;  // CMD_*
    int8_t track = 0;         // CMD_LOOP, CMD_SELECT
    uint8_t vec = PV_NONE;    // CMD_SET, CMD_TOGGLE: ParamVec
    Origin origin = 0;        // the posting surface (origin.h)
    int32_t a = 0, b = 0;     // see CmdKind
    float v = 0;              // CMD_SET: value; CMD_TEMPO_STEP: step
    uint32_t tag = 0;         // the origin's own word, handed back with the result
                              // (the MIDI surface keeps the message's bytes there)
    uint8_t more = 0;         // 1: another command of this origin follows that must act in
                              // the same block (an OSC bundle); the group waits until its
                              // last command, with 0, is in (control_drain)
    double at = -1;           // time in frames on the control clock; below 0: "now",
                              // stamped by the inbox when posted
};

// Makers. A maker checks nothing: the control layer refuses what is out of
// range when it applies the command, and says why.
Cmd cmd_loop(int lc, int track);
Cmd cmd_select(int track);
Cmd cmd_next();
Cmd cmd_prev();
Cmd cmd_tap();
Cmd cmd_tempo_step(float bpm);
Cmd cmd_set(ParamRef p, float v);
Cmd cmd_toggle(ParamRef p);
// how: 1 on, 0 off, -1 toggle.
Cmd cmd_metronome(int how);
Cmd cmd_countin(int how);
Cmd cmd_note_on(int note, int vel);
Cmd cmd_note_off(int note);
Cmd cmd_cc(int num, int val);
Cmd cmd_bend(int val14);
Cmd cmd_all_off();
Cmd cmd_save();
Cmd cmd_quit();

// Why a command was refused. REF_FULL is counted by the inbox itself (the
// command never got in); the others are reported with the command's result.
enum Refusal : uint8_t {
    REF_NONE = 0,
    REF_FULL,      // the inbox was full
    REF_OWNED,     // the entry is set by the host itself (latency compensation under
                   // JACK, monitoring under --monitor direct)
    REF_RANGE,     // a track, entry, note or value out of range, or an unknown command
    REF_VOICES,    // the voices' event ring was full
};
// "too many commands at once ...", ... for a surface to show.
const char *refusal_text(int r);
// Why the host owns looper entry idx: "set by the host itself, from the JACK
// ports' latencies", "off while the host monitors the input itself ...".
const char *owned_text(int vec, int idx);

// What applying a command came to: one entry of the feed's change log
// (feed.h), in the order commands were applied.
struct Applied {
    uint64_t seq = 0;     // 1, 2, ...: the log's own count
    Cmd cmd;              // as posted, its time stamped
    uint8_t refused = 0;  // REF_*; 0 when the command acted
    uint8_t changed = 0;  // 1 when it changed a value or the selection
    int8_t track = -1;    // LOOP, SELECT, NEXT, PREV: the track it acted on (-1: all)
    int16_t taps = 0;     // TAP: taps in the row so far
    float value = 0;      // SET, TOGGLE, TEMPO_STEP, TAP: the value now in force
                          // (TAP: the tempo, 0 while the row has one tap)
    long long block = 0;  // blocks rendered before it took effect (the JACK cycle's
                          // count; on the sound card, the engine's status count)
    double at_block = 0;  // control clock at the start of the block it acted in (JACK);
                          // on the sound card, when it was applied
};

// "record/overdub on track 2", "track 4 selected", "tap tempo 120.0",
// "P_CUTOFF 1200", "refused: the host sets LP2_COMPE ...".
std::string applied_text(const Applied &a);
