// Sample voices: owns the 17 sample slots, the 12 voice records, the note
// mapping and voice limit, the controller state (sustain, bend, mod wheel)
// and the stored LFO vector. Records are bookkeeping only: the engine's
// block renders no voice audio; voice_render (voice_render.cpp) is the
// stateless renderer hosts use.
#pragma once
#include <cstdint>

#include "../tarvo.h"

constexpr int NSLOT = 17;   // slot 0 melodic, 1..16 the kit pads
constexpr int NVOICE = 12;  // voice records, whatever max_voices says

struct ESlot {
    const float *d;    // host-owned mono samples; null when empty
    int n;             // frames in d; 0 when d is null
    float p[SP_COUNT]; // slot parameters, SP_*
};

struct EVoice {
    int slot;       // slot index, 0..NSLOT-1
    int note;       // note number of the note-on
    int keytrack;   // 1 started in melodic mode, 0 in kit mode
    int s;          // first frame of the playback range
    int e;          // one past its last frame
    int reverse;    // the range plays from e - 1 down to s
    int oneshot;    // ignores note-off
    int loop;
    int stage;      // < 3 held, 3 released
    int done;
    int sustained;  // note-off came with the pedal down; the release waits for pedal-up
    double pos;     // play position in frames from the range's start, in playback direction
    int ls;         // loop start and end in frames, counted like pos
    int le;
    double xf;      // loop crossfade in frames; 0 none
    float amp;      // amplitude
    float gl;       // pan gains, left and right
    float gr;
    float level;    // envelope level
    float rel_rate; // release slope, set by v_release
};

struct Voices {
    int kit;              // note mapping: 0 melodic (every note plays slot 0), else kit pads
    int max_voices;       // held records at which a note-on first releases the oldest; at most 8
    int kit_base;         // note of kit pad 0 (slot 1)
    int sustain;          // sustain pedal: 1 down, 0 up
    float bend;           // pitch bend in units of bend_range; stored, not read
    float bend_range;     // bend of a full-scale bend message
    ESlot slot[NSLOT];
    EVoice v[NVOICE];     // voice records, oldest first
    int nv;               // records in use, 0..NVOICE
    float lfop[LP_COUNT]; // LFO vector, LP_*; stored, not run
    double lfo_phase, lfo_t;  // state of that LFO, which this engine does not run
    float lfo_sh;
    float lfo_val;        // LFO output as eng_status reports it: always 0
    float lfo_scale;      // LFO depth as eng_status reports it: always 0
    float mw;             // modulation wheel, 0..1, from controller 1; stored, not read
    uint32_t rng;         // random state for that LFO; unused
};

// Defaults of a new engine: 8 voices, kit base 36, bend range 2, the slot
// and LFO vectors' defaults.
void voices_init(Voices *vo);
// Note mapping, voice limit (at most 8 is kept) and bend range.
void v_config(Voices *vo, int kit, int max_voices, int kit_base, float bend_range);

// Note and controller handlers, run by the drain with the engine lock held.
void v_note_on(Voices *vo, int note, int vel);  // [render thread]
void v_note_off(Voices *vo, int note);          // [render thread]
void v_cc(Voices *vo, int num, int val);        // [render thread]
void v_bend(Voices *vo, int val14);             // [render thread]
void v_all_off(Voices *vo);                     // [render thread]

// The (slot, position) status pair of voice record k.
void v_status_pair(const Voices *vo, int k, float *o);

// The slot a note-on plays and whether it keytracks; -1 when the note is
// ignored (kit pad out of range, slot empty or shorter than two frames).
int slot_for_note(const Voices *vo, int note, int *keytrack);
// Slot idx (0..NSLOT-1) plays the host's n frames at d, dropping the records
// of its old data; d null empties it.
void v_set_slot_data(Voices *vo, int idx, const float *d, int n);
// Slot idx's parameters (SP_COUNT floats).
void v_set_slot_params(Voices *vo, int idx, const float *p);
// The LFO vector (LP_COUNT floats).
void v_set_lfo(Voices *vo, const float *p);
