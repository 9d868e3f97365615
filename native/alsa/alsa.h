// The sound-card layer of the Linux library: the sound library bound at run
// time, the playback thread and the capture thread.
#pragma once
#include <atomic>

struct Eng;

// The sound library's own published values; its headers are not needed to build.
constexpr int SND_PLAYBACK = 0;
constexpr int SND_CAPTURE = 1;
constexpr int SND_RW_INTERLEAVED = 3;
constexpr int FMT_S16_LE = 2;
constexpr int FMT_S24_LE = 6;
constexpr int FMT_S32_LE = 10;
constexpr int FMT_S24_3LE = 32;

// The device handle is opaque; formats and access modes are plain ints.
using f_open = int (*)(void **pcm, const char *name, int stream, int mode);
using f_setp = int (*)(void *pcm, int format, int access, unsigned channels, unsigned rate,
                       int soft_resample, unsigned latency);
using f_getp = int (*)(void *pcm, unsigned long *buffer_size, unsigned long *period_size);
using f_writei = long (*)(void *pcm, const void *buf, unsigned long frames);
using f_readi = long (*)(void *pcm, void *buf, unsigned long frames);
using f_recover = int (*)(void *pcm, int err, int silent);
using f_pcm = int (*)(void *pcm);
using f_strerror = const char *(*)(int err);

struct ATable {
    f_open open;
    f_setp setp;
    f_getp getp;
    f_writei writei;
    f_readi readi;
    f_recover recover;
    f_pcm drop;
    f_pcm close;
    f_pcm start;
    f_strerror strerror;
};

// Bound once per process by alsa_load; read-only afterwards.
extern ATable A;

// 1 once the table is bound. The first attempt decides for the whole process.
int alsa_load();
// Load state: 0 not tried, 1 loaded, -1 failed.
int alsa_done();

// [playback thread] Opens the first device of `devs` that takes 16-bit stereo
// at the engine rate; 1 on success, else 0 with the reason in `err`.
int a_open(Eng *g);
// [playback thread] Drops and closes the playback device, if open.
void a_close(Eng *g);
// Device latency in microseconds for a buffer of `frames` at `sr`.
unsigned a_latency(int frames, int sr);

// Thread-local copies of shared text for the host; see text.cpp.
const char *text_snapshot(const std::atomic<char> *src, int cap);
// Copies `src` whole into a shared text field of `cap` cells, truncated to
// cap - 1 characters. The last cell is never written, so it stays 0.
void text_put(std::atomic<char> *dst, int cap, const char *src);
// Reads a shared text field into `out` (cap bytes), always terminated.
void text_get(const std::atomic<char> *src, int cap, char *out);

// Formats into a local buffer and publishes it whole. Device names are only
// ever arguments, never the format.
void text_printf(std::atomic<char> *dst, int cap, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

void *writer(void *arg);
void *capture(void *arg);
double cpu_now();
// [playback thread] One rendered block into interleaved 16-bit stereo; an
// idle block (on == 0) becomes the one-step square wave.
void to_pcm(const float *L, const float *R, short *pcm, int n, int on);

const char *fmt_name(int f);
int fmt_bytes(int f);
float pcm_sample(const unsigned char *b, long i, int fmt, int bps, int *nz);


static_assert(sizeof(std::atomic<char>) == 1, "text fields are sized in cells by sizeof");
