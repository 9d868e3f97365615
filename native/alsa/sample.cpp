// The four capture sample formats: names, sizes and decoding to float.
#include <cstdint>

#include "alsa.h"

const char *fmt_name(int f) {
    switch (f) {
    case FMT_S24_LE: return "S24_LE";
    case FMT_S32_LE: return "S32_LE";
    case FMT_S24_3LE: return "S24_3LE";
    default: return "S16_LE";
    }
}

// S24_LE takes a four-byte container; S24_3LE is packed in three bytes.
int fmt_bytes(int f) {
    switch (f) {
    case FMT_S24_LE:
    case FMT_S32_LE: return 4;
    case FMT_S24_3LE: return 3;
    default: return 2;
    }
}

float pcm_sample(const unsigned char *b, long i, int fmt, int bps, int *nz) {
    // i counts samples, not frames. Any unknown format decodes as 16-bit.
    const unsigned char *p = b + i * bps;
    int32_t v;
    float s;
    switch (fmt) {
    case FMT_S24_LE:
    case FMT_S24_3LE:
        // Only the low three bytes are used, so S24_LE ignores its fourth byte. For example, bytes
        // 00 00 80 give 0x800000, which becomes -8388608, or -1.0.
        v = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16);
        if (v & 0x800000) v -= 0x1000000;
        s = (float)v * (1.0f / 8388608.0f);
        break;
    case FMT_S32_LE:
        v = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        s = (float)v * (1.0f / 2147483648.0f);
        break;
    default:
        v = (int16_t)(uint16_t)((unsigned)p[0] | (unsigned)p[1] << 8);
        s = (float)v * (1.0f / 32768.0f);
    }
    // Any non-zero raw sample sets the flag; it is never cleared here.
    if (v) *nz = 1;
    return s;
}
