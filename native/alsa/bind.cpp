// Run-time binding of the sound library and the playback device's open and
// close. The library is never linked: a machine without it still loads the
// engine and renders through eng_render; only the device calls fail.
#include <dlfcn.h>
#include <pthread.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "../base/num.h"
#include "alsa.h"

ATable A;

namespace {

pthread_once_t once = PTHREAD_ONCE_INIT;
std::atomic<int> done{0};

template <typename F>
void bind(void *lib, const char *sym, F &fn, int &ok) {
    void *p = dlsym(lib, sym);
    fn = reinterpret_cast<F>(p);
    if (!p) ok = 0;
}

// Runs once per process; the handle stays open for good.
void load() {
    void *lib = dlopen("libasound.so.2", RTLD_NOW);
    if (!lib) {
        done.store(-1, std::memory_order_release);
        return;
    }
    int ok = 1;
    bind(lib, "snd_pcm_open", A.open, ok);
    bind(lib, "snd_pcm_set_params", A.setp, ok);
    bind(lib, "snd_pcm_get_params", A.getp, ok);
    bind(lib, "snd_pcm_writei", A.writei, ok);
    bind(lib, "snd_pcm_readi", A.readi, ok);
    bind(lib, "snd_pcm_start", A.start, ok);
    bind(lib, "snd_pcm_recover", A.recover, ok);
    bind(lib, "snd_pcm_drop", A.drop, ok);
    bind(lib, "snd_pcm_close", A.close, ok);
    bind(lib, "snd_strerror", A.strerror, ok);
    done.store(ok ? 1 : -1, std::memory_order_release);
}

}  // namespace

int alsa_load() {
    int d = done.load(std::memory_order_acquire);
    if (!d) {
        // Two host threads may get here first together; one of them binds
        // while the other waits for the outcome.
        pthread_once(&once, load);
        d = done.load(std::memory_order_acquire);
    }
    return d > 0;
}

int alsa_done() { return done.load(std::memory_order_acquire); }

unsigned a_latency(int frames, int sr) {
    long long us = sat_ll((double)frames * 1000000.0 / sr);
    return us < 0 ? 0u : us > UINT_MAX ? UINT_MAX : (unsigned)us;
}

int a_open(SndCard *d) {
    char list[256];
    snprintf(list, sizeof list, "%s", d->devs);
    // One read: the device is configured with this value, and opened_frames
    // must say which value that was.
    const int want = d->want_frames.load(std::memory_order_relaxed);
    const unsigned lat = a_latency(want, d->e.sr);
    char *save = nullptr;
    for (char *name = strtok_r(list, "\n", &save); name; name = strtok_r(nullptr, "\n", &save)) {
        void *h = nullptr;
        int e = A.open(&h, name, SND_PLAYBACK, 0);
        if (e < 0) {
            text_printf(d->err, sizeof d->err, "%s: %s", name, A.strerror(e));
            continue;
        }
        e = A.setp(h, FMT_S16_LE, SND_RW_INTERLEAVED, 2, (unsigned)d->e.sr, 1, lat);
        if (e < 0) {
            text_printf(d->err, sizeof d->err, "%s set_params: %s", name, A.strerror(e));
            A.close(h);
            continue;
        }
        unsigned long buffer = 0, period = 0;
        A.getp(h, &buffer, &period);
        d->buffer_frames.store((int)buffer, std::memory_order_relaxed);
        d->period_frames.store((int)period, std::memory_order_relaxed);
        d->opened_frames.store(want, std::memory_order_relaxed);
        text_put(d->dev, sizeof d->dev, name);
        text_put(d->err, sizeof d->err, "");
        d->pcmh.store(h, std::memory_order_release);
        return 1;
    }
    return 0;
}

void a_close(SndCard *d) {
    void *h = d->pcmh.load(std::memory_order_relaxed);
    if (!h) return;
    A.drop(h);
    A.close(h);
    d->pcmh.store(nullptr, std::memory_order_release);
}
