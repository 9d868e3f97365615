/*
 * Translates one keyboard key into a Cmd stamped with the keys' origin and the key code as tag,
 * and formats such a tag back into text. An unbound key leaves *c untouched and returns false.
 */
#include "keys.h"

#include <cstdio>

#include "../control/origin.h"

bool key_cmd(int k, Cmd *c) {
    switch (k) {
    case 'r':
    case ' ': *c = cmd_loop(LC_RECDUB, TRACK_SEL); break;
    case 's': *c = cmd_loop(LC_STOP, TRACK_SEL); break;
    case 'u': *c = cmd_loop(LC_UNDO, TRACK_SEL); break;
    case 'c': *c = cmd_loop(LC_CLEAR, TRACK_SEL); break;
    case 'a': *c = cmd_loop(LC_ALL_TRACKS, 0); break;
    case 'x': *c = cmd_loop(LC_CLEARALL, 0); break;
    case 'm': *c = cmd_metronome(-1); break;
    case 'k': *c = cmd_countin(-1); break;
    case 't': *c = cmd_tap(); break;
    case '+': *c = cmd_tempo_step(5); break;
    case '-': *c = cmd_tempo_step(-5); break;
    case 'w': *c = cmd_save(); break;
    case 'q':
    case 'Q':
    // 3 is the byte a raw terminal sends for Ctrl-C.
    case 3: *c = cmd_quit(); break;
    default:
        if (k < '0' || k > '4') return false;
        *c = cmd_select(k - '0');
    }
    c->origin = key_origin();
    // Keeps only the key's low byte, the value key_tag_text prints.
    c->tag = (uint32_t)(unsigned char)k;
    return true;
}

std::string key_tag_text(uint32_t tag) {
    char b[32];
    std::snprintf(b, sizeof b, "key '%c'", tag >= 32 && tag < 127 ? (int)tag : '?');
    return b;
}

Origin key_origin() {
    static const Origin o = origin_add("key", key_tag_text);
    return o;
}
