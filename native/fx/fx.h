// Effects chain: owns its state record FX (filters, delay lines, reverb,
// crossfades). Drive, filter, ping-pong delay, reverb and master run in that
// order on one stereo mix, the engine's or a host's (fx_process).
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
    float *buf;   // len samples
    int len;
    int pos;      // next read and write position
    float store;  // damping low-pass in the feedback path
    int stale;    // entries from pos on still to be zeroed before they are read
};

struct Allpass {
    float *buf;   // len samples
    int len;
    int pos;      // next read and write position
    int stale;    // as in Comb
};

struct FX {
    float sr;            // sample rate in Hz
    int ds_count;        // downsampler phase: frames since it last captured
    float ds_hold[2];    // the captured frame, left and right
    int f_type;          // filter type the coefficients belong to; -1 = none
    float f_cut;         // cutoff in Hz (clamped) of those coefficients
    float f_reso;        // resonance of those coefficients
    float b0, b1, b2, a1, a2;  // biquad coefficients, divided by a0
    float z1[2], z2[2];  // biquad state per channel
    float *dbuf[2];      // the two delay lines, DLY_LEN floats each
    int dw;              // delay write index, shared by both lines
    float dcur;          // smoothed delay time in samples; -1 = not set
    float tone[2];       // tone filter state per line: the echo as heard and fed back
    Comb comb[2][NCOMB]; // reverb combs per channel
    Allpass ap[2][NAP];  // reverb all-passes per channel, in series order
    float g_drv;         // drive stage crossfade, 0 dry .. 1 processed
    float g_flt;         // filter stage crossfade, 0 dry .. 1 filtered
    int flt_cur;         // filter type running now; 0 = none
    // The render cycle reads these four to keep the engine awake while a
    // delay or reverb fades in or rings out.
    float gin_d;         // delay input gain, 0..1
    float gin_v;         // reverb input gain, 0..1
    int d_run;           // the delay runs (on, or ringing out)
    int v_run;           // the reverb runs
    float d_quiet;       // seconds the delay's output has stayed silent since its input faded
    float v_quiet;       // the same for the reverb
    float d_off;         // seconds the delay has run while switched off
    float v_off;         // the same for the reverb
    float dmix_c;        // delay wet level, slewed toward P_DMIX
    float vmix_c;        // reverb wet level, slewed toward P_VMIX
    // Frames written into the delay lines since they were last cleared, up to
    // DLY_LEN. A position the writer has not reached since then reads as
    // silence, so a clear never touches the 2 MiB of lines.
    int dfill;
    float wL[FX_CHUNK];  // work copies a stage processes before its crossfade
    float wR[FX_CHUNK];
};

// [render thread] fx_process for a caller that already runs with
// flush-to-zero (the render cycle): the same work without switching the
// floating-point mode on and off again. n > 0.
void fx_run(FX *f, float *L, float *R, int n, const float *p);
