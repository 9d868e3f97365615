/*
 * Turns MIDI messages into commands posted to a Control through the MIDI map, and keeps the map's
 * lights in step with each track's state from the feed. midi_in decodes a message and looks up its
 * binding with map_find. It then posts a voice command itself or calls act, which builds the
 * command for the binding's action. post stamps every command with the surface's origin, the
 * packed message bytes as tag, and the time. lit remembers each light's last value so midi_lights
 * sends only changes.
 */
#include "midi.h"

#include <cstdio>

#include "../control/origin.h"

namespace {

bool post(MidiSurf *s, Cmd c, uint32_t tag, double at) {
    c.origin = s->origin;
    c.tag = tag;
    c.at = at;
    return control_post(s->ctl, c);
}

// The track a binding acts on for message number num.
int track_of(const Binding &b, int num) {
    // Passed on unresolved as TRACK_SEL in the command, instead of being looked up here.
    if (b.t_lo == TRACK_SEL) return TRACK_SEL;
    if (b.t_hi != b.t_lo) return b.t_lo + (num - b.lo);
    return b.t_lo;
}

// Returns the post's result so a refused command reaches midi_in's caller; AK_VOICE is posted by
// midi_in and falls through to true.
bool act(MidiSurf *s, const Binding &b, int num, float amount, uint32_t tag, double at) {
    switch (b.act) {
    case AK_LOOP: return post(s, cmd_loop(b.cmd, track_of(b, num)), tag, at);
    case AK_SELECT: return post(s, cmd_select(track_of(b, num)), tag, at);
    case AK_NEXT: return post(s, cmd_next(), tag, at);
    case AK_PREV: return post(s, cmd_prev(), tag, at);
    case AK_TAP: return post(s, cmd_tap(), tag, at);
    case AK_TOGGLE: return post(s, cmd_toggle(b.par), tag, at);
    case AK_SET: return post(s, cmd_set(b.par, b.fixed ? b.v_lo : b.v_lo + (b.v_hi - b.v_lo) * amount), tag, at);
    }
    return true;
}

}  // namespace

void midi_init(MidiSurf *s, Control *c, const Map *m) {
    s->ctl = c;
    s->map = m;
    s->origin = origin_add("midi", midi_tag_text);
    s->lit.assign(m ? m->leds.size() : 0, -1);
}

bool midi_in(MidiSurf *s, const uint8_t *m, int len, double at) {
    // Ignored messages return true: only a command the inbox refuses gives false.
    if (len < 2 || m[0] < 0x80 || m[0] >= 0xF0 || !s->map) return true;
    const int type = m[0] & 0xF0, ch = m[0] & 0x0F;
    const int d1 = m[1] & 0x7F, d2 = len >= 3 ? (m[2] & 0x7F) : 0;
    // Status, d1 and d2 in one word: 0x91, 60, 100 give 0x643C91, which midi_tag_text reads back
    // as "midi ch 2 note 60".
    const uint32_t tag = (uint32_t)m[0] | (uint32_t)d1 << 8 | (uint32_t)d2 << 16;
    switch (type) {
    case 0x80:
    case 0x90: {
        if (len < 3) return true;
        const bool on = type == 0x90 && d2 > 0;
        const Binding *b = map_find(*s->map, MK_NOTE, d1, ch);
        if (!b) return true;
        if (b->act == AK_VOICE) return post(s, on ? cmd_note_on(d1, d2) : cmd_note_off(d1), tag, at);
        if (on) return act(s, *b, d1, d2 / 127.0f, tag, at);
        return true;
    }
    case 0xB0: {
        if (len < 3) return true;
        const Binding *b = map_find(*s->map, MK_CC, d1, ch);
        if (!b) return true;
        if (b->act == AK_VOICE) return post(s, cmd_cc(d1, d2), tag, at);
        // A range follows every move of a pedal or knob; everything else
        // fires when a switch is pressed (or, latched, on every message).
        if ((b->act == AK_SET && !b->fixed) || b->latch || d2 >= 64) return act(s, *b, d1, d2 / 127.0f, tag, at);
        return true;
    }
    case 0xC0: {
        const Binding *b = map_find(*s->map, MK_PC, d1, ch);
        if (!b) return true;
        // pc 0-4 with program 3 gives 3 / 4 = 0.75; a single program gives 1.
        float amount = b->hi > b->lo ? (float)(d1 - b->lo) / (float)(b->hi - b->lo) : 1.0f;
        return act(s, *b, d1, amount, tag, at);
    }
    case 0xE0: {
        if (len < 3) return true;
        const int v = d1 | (d2 << 7);
        const Binding *b = map_find(*s->map, MK_BEND, 0, ch);
        if (!b) return true;
        if (b->act == AK_VOICE) return post(s, cmd_bend(v), tag, at);
        return act(s, *b, 0, v / 16383.0f, tag, at);
    }
    }
    return true;
}

int midi_lights(MidiSurf *s, const FeedState &st, MidiSend send, void *ctx, int time) {
    if (!s->map) return 0;
    int sent = 0;
    const std::vector<Led> &leds = s->map->leds;
    for (size_t i = 0; i < leds.size() && i < s->lit.size(); i++) {
        const Led &l = leds[i];
        // The track's state indexes the light's five values directly.
        const int v = l.val[st.trk[l.track].state];
        if (s->lit[i] == v) continue;
        uint8_t m[3] = {(uint8_t)((l.msg == MK_NOTE ? 0x90 : 0xB0) | l.ch), (uint8_t)l.num, (uint8_t)v};
        // lit changes only after a successful send, so the rest waits for the next call.
        if (!send(ctx, time, m, 3)) break;
        s->lit[i] = v;
        sent++;
    }
    return sent;
}

void midi_relight(MidiSurf *s) {
    for (int &v : s->lit) v = -1;
}

std::string midi_tag_text(uint32_t tag) {
    const int st = tag & 0xFF, d1 = tag >> 8 & 0x7F, d2 = tag >> 16 & 0x7F;
    char b[64];
    char ch[16] = "";
    if ((st & 0x0F) != 0) std::snprintf(ch, sizeof ch, "ch %d ", (st & 0x0F) + 1);
    switch (st & 0xF0) {
    case 0x80:
    case 0x90: std::snprintf(b, sizeof b, "midi %snote %d", ch, d1); break;
    case 0xB0: std::snprintf(b, sizeof b, "midi %scc %d=%d", ch, d1, d2); break;
    case 0xC0: std::snprintf(b, sizeof b, "midi %spc %d", ch, d1); break;
    case 0xE0: std::snprintf(b, sizeof b, "midi %sbend %d", ch, d1 | (d2 << 7)); break;
    default: std::snprintf(b, sizeof b, "midi %02x", st);
    }
    return b;
}
