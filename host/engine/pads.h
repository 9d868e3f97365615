// Sample pads: the engine's voice records, made audible.
//
// The engine keeps one record per note it accepted (which slot, which part of
// the sample, held or released; it applies the voice limit, kit pads cutting
// their own hits, the sustain pedal and all-off) but renders no voice audio.
// Pads owns the slots' sample data, posts notes and controllers to the
// engine, keeps its own copy of the engine's records with what they need to
// sound (pitch, level, pan, envelope, play position) and renders them with
// voice_render into the host's output after each eng_render. Every block it
// compares its copy with the records eng_status reports: a record the engine
// no longer has stops sounding with a 5 ms fade.
//
// Threads:
//   [control]  one thread that is not the audio thread; may allocate and
//              wait: pads_create, pads_free, pads_slot.
//   [any]      lock-free and never waits, from any thread, the audio thread
//              included (a MIDI handler in a JACK process callback):
//              pads_note_on, pads_note_off, pads_cc, pads_bend, pads_all_off,
//              pads_config, pads_info. They return false when the event ring
//              is full and the event is lost.
//   [audio]    the one thread that renders the engine: pads_flush right
//              before eng_render, pads_render right after it. Neither
//              allocates, prints or makes a system call, and their work is
//              bounded by the block; the only lock is the engine's own,
//              taken by eng_status and by the engine calls pads_flush makes.
//
// One block, in a render loop or a JACK process callback:
//
//     pads_flush(p);              // what was posted reaches the engine, in order
//     eng_render(g, out);
//     pads_render(p, out, n);     // the voices are added to out
//
// Notes, controllers, eng_config and slot data must go through Pads, never
// straight to eng_note_on & co.: pads_flush hands them to the engine itself,
// so its copy and the engine's records see the same events in the same
// block. Events take effect at the start of the block, as in the engine.
#pragma once
#include <vector>

#include <tarvo.h>

struct Pads;

// [control] Pads for engine g running at sr Hz; pads_render takes up to
// max_block frames per call without splitting. Null when an argument is out
// of range or memory runs out.
Pads *pads_create(Eng *g, int sr, int max_block);
// [control] Empties the engine slots Pads filled and frees everything. Call
// only once no pads_flush or pads_render can run any more.
void pads_free(Pads *p);

// [control] Slot idx (0 to 16; 0 is the melodic slot, 1 to 16 the kit pads)
// plays mono at the engine's rate, with SP_COUNT slot parameters (see
// pads_slot_defaults; null: the defaults). An empty vector empties the slot.
// Takes effect at the next pads_flush; records of the slot's old data end
// then, with a short fade. False when idx is out of range, the data is
// longer than a slot can hold, or the ring is full.
bool pads_slot(Pads *p, int idx, std::vector<float> mono, const float *sp);
// The slot parameters Pads suggests: root note 60, no tuning, gain 1, centre,
// the whole sample once, no envelope beyond a 20 ms release, velocity
// scaling the level.
void pads_slot_defaults(float *sp);

// [any] Note mapping, voice limit and bend range, as eng_config takes them.
bool pads_config(Pads *p, int kit, int max_voices, int kit_base, float bend_range);
// [any] The engine's note and controller events.
bool pads_note_on(Pads *p, int note, int vel);
bool pads_note_off(Pads *p, int note);
bool pads_cc(Pads *p, int num, int val);
bool pads_bend(Pads *p, int val14);
bool pads_all_off(Pads *p);

// Events pads_flush posts to the engine per block at most: the engine's own
// ring holds 511, and the rest is left for loop commands.
const int PADS_PER_BLOCK = 256;
// [audio] Posts what was queued to the engine, at most PADS_PER_BLOCK events
// (the rest wait for the next block, in order). Call right before eng_render.
void pads_flush(Pads *p);
// [audio] Adds the sounding voices to out (n interleaved stereo frames, the
// block eng_render just wrote). While voices sound the sum passes the same
// soft clip as the engine's output stage; while none does, out is left as
// it is, bit for bit.
void pads_render(Pads *p, float *out, int n);

struct PadsInfo {
    int records;          // voice records, as the engine reported them last
    int sounding;         // voices heard in the last block, fading ones included
    long long discarded;  // records the engine dropped that were faded out
    long long unknown;    // records the engine had that Pads never posted,
                          // counted in every block they are seen
    long long lost;       // events refused because the ring was full
};
// [any] Counters for a display or a test.
void pads_info(const Pads *p, PadsInfo *out);
