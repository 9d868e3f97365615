// The sound-card layer of the Linux library: owns the playback thread with
// its microphone mode, the capture thread, their devices, settings, figures
// and texts, and the sound library bound at run time. It reaches the rest of
// the engine only through what the engine hands it at creation: the input
// side it feeds, the two locks, the mix buffers and the render cycle.
#pragma once
#include <pthread.h>

#include <atomic>

#include "../base/elock.h"
#include "../input/input.h"

// What the engine hands the layer at creation.
struct CardLink {
    int sr, block;             // the engine's rate and block length
    Input *in;                 // the ring and tap the capture thread feeds; the microphone flags
    elock_t *lock;             // the engine lock, held around every render
    elock_t *qlock;            // the queue lock, which also guards the capture request (cap_dev)
    int (*render)(void *eng);  // the render cycle; the caller holds *lock; 0 = idle block
    void *eng;                 // its argument
    const float *L, *R;        // the mix buffers in which a render leaves its block
    // The engine's playback figures, which eng_status reports on every
    // platform and only this layer writes.
    std::atomic<float> *load;  // smoothed share of the block period spent rendering
    std::atomic<int> *underruns;  // failed writes
    std::atomic<int> *blocks;     // blocks rendered by the playback thread
};

struct SndCard {
    CardLink e;                // the engine as this layer sees it

    // Playback thread: settings from the host, figures for the host.
    short *pcm;                // one block as 16-bit stereo, as written to the device
    pthread_t th;
    std::atomic<int> run;         // the thread was started (it never ends)
    std::atomic<int> paused;      // the host asked for the device to be closed
    std::atomic<int> closed;      // the thread confirmed it
    std::atomic<int> want_frames; // buffer the host asks for, frames
    std::atomic<int> opened_frames, buffer_frames, period_frames;  // of the open device
    std::atomic<int> rt;          // 1 when the thread got real-time priority
    std::atomic<int> open_fails;  // failed opens in a row
    std::atomic<void *> pcmh;     // the open playback device, or null
    // devs is written before the thread starts and cap_dev under qlock; the
    // texts the threads rewrite while the host reads them are arrays of
    // atomic cells (text.cpp).
    char devs[256];               // newline-separated device names to try
    std::atomic<char> dev[64], err[160];  // the open device's name; the last playback error

    // Capture thread.
    pthread_t cth;
    std::atomic<int> cap_run;     // the thread was started
    std::atomic<int> cap_gen;     // advances with every new capture request
    std::atomic<int> cap_mode;    // channels to take: 0 left, 1 right, else both
    char cap_dev[512];            // requested device names, newline-separated
    std::atomic<char> cap_err[160], cap_used[96];  // last capture error; the device in use
    std::atomic<double> cap_reads; // successful reads
    std::atomic<float> cap_pk;    // decaying peak over both channels
    std::atomic<int> cap_ch;      // channels of the open device
    std::atomic<int> cap_req_fmt, cap_req_rate;  // format and rate asked for the next open
    std::atomic<int> cap_fmt, cap_rate;          // those of the open device
    std::atomic<float> cap_lvl[2]; // channel peaks since the host last read them
    std::atomic<int> cap_nz;      // a non-zero sample since then
};

// Links the layer to the engine and sizes its block; 0 when out of memory.
int card_init(SndCard *d, const CardLink &e);
void card_free(SndCard *d);

// The calls behind eng_start, eng_set_buffer, eng_pause, eng_device,
// eng_error and eng_period (writer.cpp), and behind eng_cap_open,
// eng_cap_format, eng_cap_error and eng_cap_level (capture.cpp).
int card_start(SndCard *d, const char *devs, int frames);
void card_set_buffer(SndCard *d, int frames);
int card_pause(SndCard *d, int on);
const char *card_device(SndCard *d);
const char *card_error(SndCard *d);
int card_period(SndCard *d);
int card_cap_open(SndCard *d, const char *dev, int mode);
void card_cap_format(SndCard *d, int format, int rate);
const char *card_cap_error(SndCard *d);
int card_cap_level(SndCard *d, double *o);

// This layer's entries of eng_status (EST_BUFFER, EST_RT, EST_DEVICE) and of
// eng_loop_status (LST_CAP_READS, LST_CAP_PK, LST_CAP_CH).
void card_status(const SndCard *d, float *o);
void card_loop_status(const SndCard *d, double *o);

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
int a_open(SndCard *d);
// [playback thread] Drops and closes the playback device, if open.
void a_close(SndCard *d);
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
