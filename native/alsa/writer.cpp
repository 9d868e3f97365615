// The playback thread: renders a block, converts it to 16-bit stereo and
// writes it to the device, whose blocking write is the engine's clock. It
// also owns the direct microphone mode, in which microphone reads pace the
// blocks and nothing is played.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "../base/num.h"  // clampf
#include "alsa.h"

namespace {

constexpr std::memory_order rlx = std::memory_order_relaxed;

// The microphone of the first sound card, as the thread tries it.
const char *const MIC_NAMES[] = {"hw:0,0", "plughw:0,0"};

struct Mic {
    void *h;      // open microphone, or null
    short *buf;   // one block of mono samples, sized at thread start
};

// Opens the microphone in place of the speaker. 0 when neither name works;
// then the reason is in cap_err and printed, and mic_want is cleared so the
// next turn plays again.
int mic_open(SndCard *d, Mic &m) {
    a_close(d);
    if (!m.buf) text_put(d->cap_err, sizeof d->cap_err, "out of memory");
    for (const char *name : MIC_NAMES) {
        if (!m.buf) break;
        void *h = nullptr;
        if (A.open(&h, name, SND_CAPTURE, 0) < 0) continue;
        int e = A.setp(h, FMT_S16_LE, SND_RW_INTERLEAVED, 1, (unsigned)d->e.sr, 1, 20000);
        if (e < 0) {
            text_printf(d->cap_err, sizeof d->cap_err, "mic %s: %s", name, A.strerror(e));
            A.close(h);
            continue;
        }
        m.h = h;
        break;
    }
    if (!m.h) {
        char why[sizeof d->cap_err];
        text_get(d->cap_err, sizeof d->cap_err, why);
        fprintf(stderr, "mic: can't open (%s)\n", why);
        d->e.in->mic_want.store(0, rlx);
        return 0;
    }
    A.start(m.h);
    fputs("mic: recording, speaker closed\n", stderr);
    d->e.in->mic_on.store(1, rlx);
    text_put(d->cap_err, sizeof d->cap_err, "");
    return 1;
}

void mic_turn(SndCard *d, Mic &m) {
    if (!m.h && !mic_open(d, m)) return;
    const int n = d->e.block;
    long r = A.readi(m.h, m.buf, (unsigned long)n);
    if (r < 0) {
        if (A.recover(m.h, (int)r, 1) < 0) {
            fprintf(stderr, "mic: read failed: %s\n", A.strerror((int)r));
            A.close(m.h);
            m.h = nullptr;
            d->e.in->mic_on.store(0, rlx);
            d->e.in->mic_want.store(0, rlx);
        } else {
            A.start(m.h);
        }
        return;
    }
    {
        elock_guard k(d->e.lock);
        for (int i = 0; i < n; i++) {
            float v = i < r ? (float)m.buf[i] * 0.000030517578125f : 0.0f;
            d->e.in->inL[i] = d->e.in->inR[i] = v;
        }
        d->e.in->mic_direct.store(1, std::memory_order_release);
        d->e.render(d->e.eng);  // the output is not played: the speaker is closed
    }
    d->e.blocks->fetch_add(1, rlx);
}

void speaker_turn(SndCard *d, Mic &m, double period) {
    if (m.h) {
        A.drop(m.h);
        A.close(m.h);
        m.h = nullptr;
        d->e.in->mic_on.store(0, rlx);
        fputs("mic: done, speaker back on\n", stderr);
    }
    d->closed.store(0, rlx);
    if (d->pcmh.load(rlx) && d->want_frames.load(rlx) != d->opened_frames.load(rlx)) a_close(d);
    if (!d->pcmh.load(rlx) && !a_open(d)) {
        d->open_fails.fetch_add(1, rlx);
        usleep(500000);
        return;
    }
    d->open_fails.store(0, rlx);

    const int n = d->e.block;
    double c0 = cpu_now();
    int on;
    {
        elock_guard k(d->e.lock);
        on = d->e.render(d->e.eng);
    }
    // Only this thread renders, so L and R stay put after the lock is gone.
    to_pcm(d->e.L, d->e.R, d->pcm, n, on);
    float cost = (float)((cpu_now() - c0) / period);
    d->e.load->store(cost * 0.1f + d->e.load->load(rlx) * 0.9f, rlx);
    d->e.blocks->fetch_add(1, rlx);

    int done = 0;
    void *h;
    while (done < n && (h = d->pcmh.load(rlx))) {
        long w = A.writei(h, d->pcm + 2 * done, (unsigned long)(n - done));
        if (w >= 0) {
            done += (int)w;
            continue;
        }
        d->e.underruns->fetch_add(1, rlx);
        if (A.recover(h, (int)w, 1) < 0) {
            text_printf(d->err, sizeof d->err, "write failed: %s", A.strerror((int)w));
            a_close(d);
        }
    }
}

}  // namespace

double cpu_now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

void to_pcm(const float *L, const float *R, short *pcm, int n, int on) {
    if (!on) {
        // One 16-bit step at half the sample rate: an idle engine never
        // sends the device digital silence.
        for (int i = 0; i < n; i++) pcm[2 * i] = pcm[2 * i + 1] = (i & 1) ? -1 : 1;
        return;
    }
    // NaN becomes 0 and the clamp bounds the rest, so the cast is defined.
    for (int i = 0; i < n; i++) {
        float l = L[i] == L[i] ? clampf(L[i], -1.0f, 1.0f) : 0.0f;
        float r = R[i] == R[i] ? clampf(R[i], -1.0f, 1.0f) : 0.0f;
        pcm[2 * i] = (short)(l * 32767.0f);
        pcm[2 * i + 1] = (short)(r * 32767.0f);
    }
}

void *writer(void *arg) {
    SndCard *d = static_cast<SndCard *>(arg);
    sched_param sp{};
    sp.sched_priority = 50;
    d->rt.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0 ? 1 : 0, rlx);
    const double period = (double)d->e.block / d->e.sr;
    // Sized for this engine's block, once: microphone mode reads one block.
    Mic m{nullptr, static_cast<short *>(calloc((size_t)d->e.block, sizeof(short)))};
    while (d->run.load(std::memory_order_acquire)) {
        if (d->paused.load(std::memory_order_acquire)) {
            a_close(d);  // an open microphone stays open
            d->closed.store(1, std::memory_order_release);
            usleep(10000);
        } else if (d->e.in->mic_want.load(std::memory_order_acquire)) {
            mic_turn(d, m);
        } else {
            speaker_turn(d, m, period);
        }
    }
    free(m.buf);
    return nullptr;
}

int card_start(SndCard *d, const char *devs, int frames) {
    if (!alsa_load()) return 0;
    // The first call wins; any later or concurrent call starts nothing.
    int idle = 0;
    if (!d->run.compare_exchange_strong(idle, 1)) return 1;
    snprintf(d->devs, sizeof d->devs, "%s", devs ? devs : "");
    d->want_frames.store(frames, rlx);
    if (pthread_create(&d->th, nullptr, writer, d) != 0) {
        d->run.store(0);
        return 0;
    }
    return 1;
}

void card_set_buffer(SndCard *d, int frames) { d->want_frames.store(frames, rlx); }

int card_pause(SndCard *d, int on) {
    if (!on) {
        d->paused.store(0, std::memory_order_release);
        return 1;
    }
    d->closed.store(0);
    d->paused.store(1);
    for (int i = 0; i < 100 && !d->closed.load(std::memory_order_acquire); i++) usleep(10000);
    return d->closed.load(std::memory_order_acquire);
}

const char *card_device(SndCard *d) { return text_snapshot(d->dev, sizeof d->dev); }
const char *card_error(SndCard *d) { return text_snapshot(d->err, sizeof d->err); }
int card_period(SndCard *d) { return d->period_frames.load(rlx); }
