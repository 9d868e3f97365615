// Effects chain state.
#pragma once
#include "../tarvo.h"

struct FX {
    int sr;
    // The render cycle reads these to keep the engine awake while a delay or
    // reverb fades in or rings out.
    int d_run;
    float gin_d;
    int v_run;
    float gin_v;
};
