/*
 * Carries out loop commands, track selection, parameter entries, tap tempo and voice events from
 * MIDI messages and keys directly on a Ctl and its engine, and drives the controller's lights from
 * the loop status. ctl_midi and ctl_key decode their input, pick an action, and pass it through
 * small helpers. The helpers change the Ctl, call the engine or ctl_set, and push a numeric Said
 * report into the ring for the screen's thread to format with said_text and said_source. Parameter
 * changes only mark lp or fx dirty: the engine sees them at the next ctl_flush, which also
 * refreshes the show_ copies. ctl_lights compares each light's wanted value with lit and sends
 * only changes.
 */
#include "ctl.h"

#include <cmath>
#include <cstdio>

namespace {

// Copies the source and data bytes of the triggering key or message into the report so said_source
// can name it; the action has already happened before the report is queued.
void say(Ctl *c, Said s, const Said &from) {
    s.src = from.src;
    s.d1 = from.d1;
    s.d2 = from.d2;
    spsc_put(&c->said, s);  // a full ring loses the report, never the action
}

// The engine gets the command first; the report carries the command in a and the track in b.
void loop_cmd(Ctl *c, int cmd, int track, const Said &from) {
    eng_loop(c->g, cmd, track);
    Said s;
    s.kind = SAID_LOOP;
    s.a = cmd;
    s.b = track;
    say(c, s, from);
}

// Changes the track that later sel commands use and copies it into show_sel, the atomic the screen
// thread reads.
void select(Ctl *c, int track, const Said &from) {
    c->sel = track;
    c->show_sel.store(track, std::memory_order_relaxed);
    Said s;
    s.kind = SAID_SELECT;
    s.a = track;
    say(c, s, from);
}

// Goes through ctl_set, so the value reaches the engine only at the next ctl_flush; the report
// holds vector, index and new value.
void set_said(Ctl *c, ParamRef p, float v, const Said &from) {
    ctl_set(c, p, v);
    Said s;
    s.kind = SAID_PARAM;
    s.a = p.vec;
    s.b = p.idx;
    s.v = v;
    say(c, s, from);
}

// Toggles read the current value here to decide which way to flip it.
float param(const Ctl *c, ParamRef p) { return p.vec == PV_LOOP ? c->lp[p.idx] : c->fx[p.idx]; }

// Below 0 is a bounce and leaves no trace; 0 means a single tap, so the tempo stays but the tap is
// still reported.
void tap(Ctl *c, double at, const Said &from) {
    double bpm = tap_add(&c->tap, at, c->sr);
    if (bpm < 0) return;
    if (bpm > 0) ctl_set(c, {PV_LOOP, LP2_BPM}, (float)bpm);
    Said s;
    s.kind = SAID_TAP;
    s.a = c->tap.n;
    s.v = (float)bpm;
    say(c, s, from);
}

// The track a binding acts on for message number num.
int track_of(const Ctl *c, const Binding &b, int num) {
    // A sel binding resolves to whatever track is selected when the message arrives.
    if (b.t_lo == TRACK_SEL) return c->sel;
    // A track range pairs with the message numbers: note 60-64 bound to recdub 0-4 sends note 62
    // to track 0 + (62 - 60) = 2.
    if (b.t_hi != b.t_lo) return b.t_lo + (num - b.lo);
    return b.t_lo;
}

// Voice bindings never get here, since ctl_midi routes them to ctl_voice first; amount is the
// message's value scaled to 0..1.
void act(Ctl *c, const Binding &b, int num, float amount, double at, const Said &from) {
    switch (b.act) {
    case AK_LOOP: {
        // These two act on every track, so they pass track 0 and leave the selection alone.
        if (b.cmd == LC_ALL_TRACKS || b.cmd == LC_CLEARALL) {
            loop_cmd(c, b.cmd, 0, from);
            break;
        }
        int t = track_of(c, b, num);
        // The track last played is the one "sel" commands act on next.
        if (t != c->sel) {
            // Changed without a SAID_SELECT report; only the loop command is reported.
            c->sel = t;
            c->show_sel.store(t, std::memory_order_relaxed);
        }
        loop_cmd(c, b.cmd, t, from);
        break;
    }
    case AK_SELECT: select(c, track_of(c, b, num), from); break;
    // Wraps round the five tracks: next from 4 gives 0, and previous from 0 gives (0 + 4) % 5 = 4.
    case AK_NEXT: select(c, (c->sel + 1) % 5, from); break;
    case AK_PREV: select(c, (c->sel + 4) % 5, from); break;
    case AK_TAP: tap(c, at, from); break;
    case AK_TOGGLE: set_said(c, b.par, param(c, b.par) > 0.5f ? 0.0f : 1.0f, from); break;
    // A fixed set writes v_lo; a range interpolates, e.g. set LP2_OUTVOL 0 1 at controller value
    // 64 gives 64/127, about 0.50.
    case AK_SET: set_said(c, b.par, b.fixed ? b.v_lo : b.v_lo + (b.v_hi - b.v_lo) * amount, from); break;
    }
}

}  // namespace

double tap_add(Tap *t, double at, int sr) {
    if (t->n > 0) {
        double gap = at - t->t[t->n - 1];
        // Returns before storing, so a bounce never becomes the reference for the next gap; at
        // 48000 Hz the limit is 9600 frames, and the row break is 96000.
        if (gap >= 0 && gap < 0.2 * sr) return -1;
        if (gap < 0 || gap > 2.0 * sr) t->n = 0;
    }
    // Drops the oldest of five, so after the new tap the row holds five times and four intervals.
    if (t->n == 5) {
        for (int i = 0; i < 4; i++) t->t[i] = t->t[i + 1];
        t->n = 4;
    }
    t->t[t->n++] = at;
    if (t->n < 2) return 0;
    double span = t->t[t->n - 1] - t->t[0];
    // Taps at 0, 24000 and 48000 at 48000 Hz give 60 * 48000 * 2 / 48000 = 120; span is positive
    // since each kept gap is at least 0.2 s.
    return 60.0 * sr * (t->n - 1) / span;
}

// The live tempo, beats and click are written over the loop defaults before any flush, and the
// show_ copies start from them so the screen has values early.
void ctl_init(Ctl *c, Eng *g, int sr, const Map *m) {
    c->g = g;
    c->sr = sr;
    c->map = m;
    loop_defaults(c->lp);
    fx_defaults(c->fx);
    c->lp[LP2_BPM] = 120;
    c->lp[LP2_BEATS] = 4;
    c->lp[LP2_CLICK] = 0.5f;
    c->lp_dirty = c->fx_dirty = true;
    c->sel = 0;
    c->tap = Tap{};
    c->lit.assign(m ? m->leds.size() : 0, -1);
    c->show_sel.store(0);
    c->show_bpm.store(c->lp[LP2_BPM]);
    c->show_met.store(c->lp[LP2_MET]);
    c->show_countin.store(c->lp[LP2_COUNTIN]);
}

void ctl_set(Ctl *c, ParamRef p, float v) {
    // The unsigned cast turns a negative index into a huge one, so a single test rejects both
    // ends; an out-of-range reference changes nothing.
    if (p.vec == PV_LOOP && (unsigned)p.idx < LP2_COUNT) {
        c->lp[p.idx] = v;
        c->lp_dirty = true;
    } else if (p.vec == PV_FX && (unsigned)p.idx < P_COUNT) {
        c->fx[p.idx] = v;
        c->fx_dirty = true;
    }
}

void ctl_comp(Ctl *c, int compi, int compe) {
    ctl_set(c, {PV_LOOP, LP2_COMPI}, (float)compi);
    ctl_set(c, {PV_LOOP, LP2_COMPE}, (float)compe);
}

// The show_ copies change only here, after the engine has the vector, so the screen shows what the
// engine uses rather than pending edits.
void ctl_flush(Ctl *c) {
    if (c->lp_dirty) {
        eng_loop_params(c->g, c->lp);
        c->lp_dirty = false;
        c->show_bpm.store(c->lp[LP2_BPM], std::memory_order_relaxed);
        c->show_met.store(c->lp[LP2_MET], std::memory_order_relaxed);
        c->show_countin.store(c->lp[LP2_COUNTIN], std::memory_order_relaxed);
        c->show_compi.store(c->lp[LP2_COMPI], std::memory_order_relaxed);
        c->show_compe.store(c->lp[LP2_COMPE], std::memory_order_relaxed);
    }
    if (c->fx_dirty) {
        eng_set_fx(c->g, c->fx);
        c->fx_dirty = false;
    }
}

void ctl_voice(Ctl *c, int kind, int a, int b) {
    // A set sink takes every voice event; otherwise kind picks the engine call, and an unknown
    // kind does nothing.
    if (c->voice.fn) {
        c->voice.fn(c->voice.ctx, kind, a, b);
        return;
    }
    switch (kind) {
    case EV_ON: eng_note_on(c->g, a, b); break;
    case EV_OFF: eng_note_off(c->g, a); break;
    case EV_CC: eng_cc(c->g, a, b); break;
    case EV_BEND: eng_bend(c->g, a); break;
    }
}

void ctl_midi(Ctl *c, const uint8_t *m, int len, double at) {
    // Drops messages starting with a data byte, system messages from 0xF0, and everything when no
    // map is loaded.
    if (len < 2 || m[0] < 0x80 || m[0] >= 0xF0 || !c->map) return;
    const int type = m[0] & 0xF0, ch = m[0] & 0x0F;
    const int d1 = m[1] & 0x7F, d2 = len >= 3 ? (m[2] & 0x7F) : 0;
    Said from;
    from.src = m[0];
    from.d1 = d1;
    from.d2 = d2;
    switch (type) {
    case 0x80:
    case 0x90: {
        if (len < 3) return;
        // A note-on with velocity 0 counts as a note-off.
        const bool on = type == 0x90 && d2 > 0;
        const Binding *b = map_find(*c->map, MK_NOTE, d1, ch);
        if (!b) return;
        if (b->act == AK_VOICE) ctl_voice(c, on ? EV_ON : EV_OFF, d1, d2);
        else if (on) act(c, *b, d1, d2 / 127.0f, at, from);
        break;
    }
    case 0xB0: {
        if (len < 3) return;
        const Binding *b = map_find(*c->map, MK_CC, d1, ch);
        if (!b) return;
        if (b->act == AK_VOICE) ctl_voice(c, EV_CC, d1, d2);
        // A range follows every move of a pedal or knob; everything else
        // fires when a switch is pressed (or, latched, on every message).
        else if ((b->act == AK_SET && !b->fixed) || b->latch || d2 >= 64) act(c, *b, d1, d2 / 127.0f, at, from);
        break;
    }
    case 0xC0: {
        // Program change has a single data byte, so no length check.
        const Binding *b = map_find(*c->map, MK_PC, d1, ch);
        if (!b) return;
        // Position within the bound range: pc 0-4 with program 2 gives 2 / 4 = 0.5; a single
        // program gives 1.
        float amount = b->hi > b->lo ? (float)(d1 - b->lo) / (float)(b->hi - b->lo) : 1.0f;
        act(c, *b, d1, amount, at, from);
        break;
    }
    case 0xE0: {
        if (len < 3) return;
        // 14 bits, low byte first: d1 0 and d2 64 give 8192, the centre, about 0.5 after dividing
        // by 16383.
        const int v = d1 | (d2 << 7);
        const Binding *b = map_find(*c->map, MK_BEND, 0, ch);
        if (!b) return;
        if (b->act == AK_VOICE) ctl_voice(c, EV_BEND, v, 0);
        else act(c, *b, 0, v / 16383.0f, at, from);
        break;
    }
    }
}

bool ctl_key(Ctl *c, int k, double at) {
    Said from;
    // src stays 0, which said_source reads as a key.
    from.d1 = k;
    switch (k) {
    case 'r':
    case ' ': loop_cmd(c, LC_RECDUB, c->sel, from); break;
    case 's': loop_cmd(c, LC_STOP, c->sel, from); break;
    case 'u': loop_cmd(c, LC_UNDO, c->sel, from); break;
    case 'c': loop_cmd(c, LC_CLEAR, c->sel, from); break;
    case 'a': loop_cmd(c, LC_ALL_TRACKS, 0, from); break;
    case 'x': loop_cmd(c, LC_CLEARALL, 0, from); break;
    case 'm': set_said(c, {PV_LOOP, LP2_MET}, c->lp[LP2_MET] > 0.5f ? 0.0f : 1.0f, from); break;
    case 'k': set_said(c, {PV_LOOP, LP2_COUNTIN}, c->lp[LP2_COUNTIN] > 0.5f ? 0.0f : 1.0f, from); break;
    case 't': tap(c, at, from); break;
    case '+':
    case '-': {
        // Steps of 5 held within 40..300: 298 + 5 gives 300, 42 - 5 gives 40.
        float bpm = std::fmin(300.f, std::fmax(40.f, c->lp[LP2_BPM] + (k == '+' ? 5.f : -5.f)));
        ctl_set(c, {PV_LOOP, LP2_BPM}, bpm);
        Said s;
        s.kind = SAID_TEMPO;
        s.v = bpm;
        say(c, s, from);
        break;
    }
    default:
        if (k < '0' || k > '4') return false;
        select(c, k - '0', from);
    }
    return true;
}

int ctl_lights(Ctl *c, const double *ls, MidiSend send, void *ctx, int time) {
    if (!c->map) return 0;
    int sent = 0;
    const std::vector<Led> &leds = c->map->leds;
    for (size_t i = 0; i < leds.size() && i < c->lit.size(); i++) {
        const Led &l = leds[i];
        const double st = ls[LST_TRACK_AT(l.track, TRK_ST)];
        if (!(st >= TST_EMPTY && st <= TST_STOPPED)) continue;
        const int v = l.val[(int)st];
        if (c->lit[i] == v) continue;
        uint8_t m[3] = {(uint8_t)((l.msg == MK_NOTE ? 0x90 : 0xB0) | l.ch), (uint8_t)l.num, (uint8_t)v};
        // lit changes only after a successful send, so a full port leaves this light and the later
        // ones to the next call.
        if (!send(ctx, time, m, 3)) break;
        c->lit[i] = v;
        sent++;
    }
    return sent;
}

void ctl_relight(Ctl *c) {
    // Light values are 0..127, so -1 never equals a wanted value and every light is resent.
    for (int &v : c->lit) v = -1;
}

std::string said_text(const Said &s) {
    char b[96];
    switch (s.kind) {
    case SAID_LOOP:
        switch (s.a) {
        case LC_RECDUB: std::snprintf(b, sizeof b, "record/overdub on track %d", s.b); break;
        case LC_STOP: std::snprintf(b, sizeof b, "stop on track %d", s.b); break;
        case LC_UNDO: std::snprintf(b, sizeof b, "undo/redo on track %d", s.b); break;
        case LC_CLEAR: std::snprintf(b, sizeof b, "clear track %d", s.b); break;
        case LC_ALL_TRACKS: return "stop/start all tracks";
        case LC_CLEARALL: return "clear all tracks";
        default: return "?";
        }
        return b;
    case SAID_SELECT: std::snprintf(b, sizeof b, "track %d selected", s.a); return b;
    case SAID_PARAM:
        if (s.a == PV_LOOP && s.b == LP2_MET) return s.v > 0.5f ? "metronome on" : "metronome off";
        if (s.a == PV_LOOP && s.b == LP2_COUNTIN) return s.v > 0.5f ? "count-in on" : "count-in off";
        std::snprintf(b, sizeof b, "%s %g", param_name((ParamVec)s.a, s.b).c_str(), s.v);
        return b;
    case SAID_TAP:
        if (s.v > 0) std::snprintf(b, sizeof b, "tap tempo %.1f", s.v);
        else std::snprintf(b, sizeof b, "tap");
        return b;
    case SAID_TEMPO: std::snprintf(b, sizeof b, "tempo %.0f", s.v); return b;
    }
    return "?";
}

std::string said_source(const Said &s) {
    char b[64];
    if (s.src == 0) {
        std::snprintf(b, sizeof b, "key '%c'", s.d1 >= 32 && s.d1 < 127 ? s.d1 : '?');
        return b;
    }
    char ch[16] = "";
    // Channels are stored 0-based; channel 0 is left out and channel index 1 prints as ch 2.
    if ((s.src & 0x0F) != 0) std::snprintf(ch, sizeof ch, "ch %d ", (s.src & 0x0F) + 1);
    switch (s.src & 0xF0) {
    case 0x80:
    case 0x90: std::snprintf(b, sizeof b, "midi %snote %d", ch, s.d1); break;
    case 0xB0: std::snprintf(b, sizeof b, "midi %scc %d=%d", ch, s.d1, s.d2); break;
    case 0xC0: std::snprintf(b, sizeof b, "midi %spc %d", ch, s.d1); break;
    case 0xE0: std::snprintf(b, sizeof b, "midi %sbend %d", ch, s.d1 | (s.d2 << 7)); break;
    default: std::snprintf(b, sizeof b, "midi %02x", s.src);
    }
    return b;
}
