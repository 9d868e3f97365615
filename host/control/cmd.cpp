/*
 * Builds command records and turns applied results into one line of text. Each maker starts from
 * make, which gives a default Cmd with only its kind set, then fills the fields that kind uses.
 * Set and toggle share param, which puts the ParamRef's vector in vec and its index in a.
 * applied_text reads the posted command together with its Applied result to say what happened, or
 * why it was refused.
 */
#include "cmd.h"

#include <cstdio>

namespace {

Cmd make(int kind) {
    Cmd c;
    c.kind = (uint8_t)kind;
    return c;
}

Cmd param(int kind, ParamRef p, float v) {
    Cmd c = make(kind);
    c.vec = (uint8_t)p.vec;
    c.a = p.idx;
    c.v = v;
    return c;
}

Cmd switch_cmd(int idx, int how) {
    // how below 0 toggles the entry; any other nonzero how sets it to 1 and 0 sets it to 0, so
    // cmd_metronome(2) sends a set to 1.
    return how < 0 ? param(CMD_TOGGLE, {PV_LOOP, idx}, 0) : param(CMD_SET, {PV_LOOP, idx}, how ? 1.0f : 0.0f);
}

}  // namespace

Cmd cmd_loop(int lc, int track) {
    Cmd c = make(CMD_LOOP);
    c.a = lc;
    // Any track outside -2..99 becomes 99 before the int8_t cast, which could otherwise wrap it,
    // e.g. -254 to 2; the applying side sees 99, not a wrapped number.
    c.track = (int8_t)(track < -2 || track > 99 ? 99 : track);
    return c;
}
Cmd cmd_select(int track) {
    Cmd c = make(CMD_SELECT);
    c.track = (int8_t)(track < -2 || track > 99 ? 99 : track);
    return c;
}
Cmd cmd_next() { return make(CMD_NEXT); }
Cmd cmd_prev() { return make(CMD_PREV); }
Cmd cmd_tap() { return make(CMD_TAP); }
Cmd cmd_tempo_step(float bpm) {
    Cmd c = make(CMD_TEMPO_STEP);
    c.v = bpm;
    return c;
}
Cmd cmd_set(ParamRef p, float v) { return param(CMD_SET, p, v); }
Cmd cmd_toggle(ParamRef p) { return param(CMD_TOGGLE, p, 0); }
Cmd cmd_metronome(int how) { return switch_cmd(LP2_MET, how); }
Cmd cmd_countin(int how) { return switch_cmd(LP2_COUNTIN, how); }
Cmd cmd_note_on(int note, int vel) {
    Cmd c = make(CMD_NOTE_ON);
    c.a = note;
    c.b = vel;
    return c;
}
Cmd cmd_note_off(int note) {
    Cmd c = make(CMD_NOTE_OFF);
    c.a = note;
    return c;
}
Cmd cmd_cc(int num, int val) {
    Cmd c = make(CMD_CC);
    c.a = num;
    c.b = val;
    return c;
}
Cmd cmd_bend(int val14) {
    Cmd c = make(CMD_BEND);
    c.a = val14;
    return c;
}
Cmd cmd_all_off() { return make(CMD_ALL_OFF); }
Cmd cmd_save() { return make(CMD_SAVE); }
Cmd cmd_quit() { return make(CMD_QUIT); }

const char *refusal_text(int r) {
    switch (r) {
    case REF_NONE: return "";
    case REF_FULL: return "too many commands at once: the control inbox was full";
    case REF_OWNED: return "set by the host itself";
    case REF_RANGE: return "out of range";
    case REF_VOICES: return "too many voice events at once";
    }
    return "?";
}

const char *owned_text(int vec, int idx) {
    if (vec == PV_LOOP && idx == LP2_MON)
        return "off while the host monitors the input itself (--monitor direct)";
    return "set by the host itself, from the JACK ports' latencies";
}

std::string applied_text(const Applied &a) {
    char b[128];
    const Cmd &c = a.cmd;
    if (a.refused) {
        // The entry's name comes first only for set and toggle, the kinds whose vec and a name an
        // entry.
        std::string what = c.kind == CMD_SET || c.kind == CMD_TOGGLE ? param_name((ParamVec)c.vec, c.a) + ": " : "";
        // An owned entry gets owned_text, which tells the monitoring entry apart from the latency
        // entries.
        return "refused: " + what + (a.refused == REF_OWNED ? owned_text(c.vec, c.a) : refusal_text(a.refused));
    }
    switch (c.kind) {
    case CMD_LOOP:
        switch (c.a) {
        case LC_ALL_TRACKS: return "stop/start all tracks";
        case LC_CLEARALL: return "clear all tracks";
        }
        // A track below 0 means the command reached every track, so the text names the loop
        // command instead of a track.
        if (a.track < 0) {
            std::snprintf(b, sizeof b, "%s on all tracks", loop_cmd_name(c.a));
            return b;
        }
        switch (c.a) {
        case LC_RECDUB: std::snprintf(b, sizeof b, "record/overdub on track %d", a.track); break;
        case LC_STOP: std::snprintf(b, sizeof b, "stop on track %d", a.track); break;
        case LC_UNDO: std::snprintf(b, sizeof b, "undo/redo on track %d", a.track); break;
        case LC_CLEAR: std::snprintf(b, sizeof b, "clear track %d", a.track); break;
        default: return "?";
        }
        return b;
    case CMD_SELECT:
    case CMD_NEXT:
    // All three selection kinds report the track selected after applying, as select stored it in
    // a.track.
    case CMD_PREV: std::snprintf(b, sizeof b, "track %d selected", a.track); return b;
    case CMD_SET:
    case CMD_TOGGLE:
        // Metronome and count-in are switches, so the value in force reads as on above 0.5, the
        // same threshold a toggle uses.
        if (c.vec == PV_LOOP && c.a == LP2_MET) return a.value > 0.5f ? "metronome on" : "metronome off";
        if (c.vec == PV_LOOP && c.a == LP2_COUNTIN) return a.value > 0.5f ? "count-in on" : "count-in off";
        std::snprintf(b, sizeof b, "%s %g", param_name((ParamVec)c.vec, c.a).c_str(), a.value);
        return b;
    case CMD_TAP:
        // value is 0 while the tap row has only one tap, so the first tap reads just "tap".
        if (a.value > 0) std::snprintf(b, sizeof b, "tap tempo %.1f", a.value);
        else std::snprintf(b, sizeof b, "tap");
        return b;
    case CMD_TEMPO_STEP: std::snprintf(b, sizeof b, "tempo %.0f", a.value); return b;
    case CMD_NOTE_ON: std::snprintf(b, sizeof b, "note %d velocity %d", c.a, c.b); return b;
    case CMD_NOTE_OFF: std::snprintf(b, sizeof b, "note off %d", c.a); return b;
    case CMD_CC: std::snprintf(b, sizeof b, "controller %d = %d", c.a, c.b); return b;
    case CMD_BEND: std::snprintf(b, sizeof b, "bend %d", c.a); return b;
    case CMD_ALL_OFF: return "all notes off";
    case CMD_SAVE: return "save";
    case CMD_QUIT: return "quit";
    }
    return "?";
}
