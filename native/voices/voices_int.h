// Internals shared by the slot calls and the voice handlers.
#pragma once
#include "voice.h"

struct Eng;

// The slot a note-on plays and whether it keytracks; -1 when the note is
// ignored (kit pad out of range, slot empty or shorter than two frames).
int slot_for_note(const Eng *g, int note, int *keytrack);
// Appends a held record for slot idx, discarding the oldest when all 12 are used.
void v_start(Eng *g, int idx, int note, int vel, int keytrack);
// Puts v into release; fast selects the 4 ms release and also shortens a
// release already under way.
void v_release(Eng *g, EVoice *v, int fast);
