// Effects chain state: drive, filter, ping-pong delay, reverb and master run
// in that order on one stereo mix.
#pragma once
#include "../tarvo.h"

constexpr int FX_CHUNK = 1024;          // frames per chunk; bounds the work buffers
constexpr int DLY_LEN = 262144;         // delay line length, a power of two
constexpr int DLY_MASK = DLY_LEN - 1;
constexpr int NCOMB = 8;
constexpr int NAP = 4;

// A clear leaves the reverb's buffers as they are and marks them stale:
// `stale` entries from `pos` on are zeroed just before the chunk that first
// reads them, so clearing costs nothing and a chunk zeroes at most its own
// length.
struct Comb {
    float *buf;
    int len;
    int pos;
    float store;  // damping low-pass in the feedback path
    int stale;
};

struct Allpass {
    float *buf;
    int len;
    int pos;
    int stale;
};

struct FX {
    float sr;
    int ds_count;        // frames since the downsampler last captured
    float ds_hold[2];
    int f_type;          // type the coefficients belong to; -1 = none
    float f_cut;
    float f_reso;
    float b0, b1, b2, a1, a2;
    float z1[2], z2[2];
    float *dbuf[2];
    int dw;
    float dcur;          // smoothed delay time in samples; -1 = not set
    float tone[2];
    Comb comb[2][NCOMB];
    Allpass ap[2][NAP];
    float g_drv;
    float g_flt;
    int flt_cur;
    // The render cycle reads these four to keep the engine awake while a
    // delay or reverb fades in or rings out.
    float gin_d;
    float gin_v;
    int d_run;
    int v_run;
    float d_quiet;
    float v_quiet;
    float d_off;
    float v_off;
    float dmix_c;
    float vmix_c;
    // Frames written into the delay lines since they were last cleared, up to
    // DLY_LEN. A position the writer has not reached since then reads as
    // silence, so a clear never touches the 2 MiB of lines.
    int dfill;
    float wL[FX_CHUNK];
    float wR[FX_CHUNK];
};

// [render thread] fx_process for a caller that already runs with
// flush-to-zero (the render cycle): the same work without switching the
// floating-point mode on and off again. n > 0.
void fx_run(FX *f, float *L, float *R, int n, const float *p);
