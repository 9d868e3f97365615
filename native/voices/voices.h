// Note and controller handlers, run by the drain with the engine lock held.
#pragma once
struct Eng;

void v_note_on(Eng *g, int note, int vel);   // [render thread]
void v_note_off(Eng *g, int note);           // [render thread]
void v_cc(Eng *g, int num, int val);         // [render thread]
void v_bend(Eng *g, int val14);              // [render thread]
void v_all_off(Eng *g);                      // [render thread]
// The (slot, position) status pair of voice record k.
void v_status_pair(const Eng *g, int k, float *o);
