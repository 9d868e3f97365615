// Sample slots and voice records.
#pragma once
#include "../tarvo.h"

struct ESlot {
    const float *d;    // host-owned mono samples; null when empty
    int n;             // frames in d; 0 when d is null
    float p[SP_COUNT]; // slot parameters
};

struct EVoice {
    int slot;
    int note;
    int keytrack;
    int s;          // first frame of the playback range
    int e;          // one past its last frame
    int reverse;
    int oneshot;
    int loop;
    int stage;      // < 3 held, 3 released
    int done;
    int sustained;  // note-off came with the pedal down
    double pos;
    int ls;
    int le;
    double xf;
    float amp;
    float gl;
    float gr;
    float level;
    float rel_rate;
};
