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

#include "../engine/eng.h"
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
int mic_open(Eng *g, Mic &m) {
    a_close(g);
    if (!m.buf) text_put(g->cap_err, sizeof g->cap_err, "out of memory");
    for (const char *name : MIC_NAMES) {
        if (!m.buf) break;
        void *h = nullptr;
        if (A.open(&h, name, SND_CAPTURE, 0) < 0) continue;
        int e = A.setp(h, FMT_S16_LE, SND_RW_INTERLEAVED, 1, (unsigned)g->sr, 1, 20000);
        if (e < 0) {
            text_printf(g->cap_err, sizeof g->cap_err, "mic %s: %s", name, A.strerror(e));
            A.close(h);
            continue;
        }
        m.h = h;
        break;
    }
    if (!m.h) {
        char why[sizeof g->cap_err];
        text_get(g->cap_err, sizeof g->cap_err, why);
        fprintf(stderr, "mic: can't open (%s)\n", why);
        g->input.mic_want.store(0, rlx);
        return 0;
    }
    A.start(m.h);
    fputs("mic: recording, speaker closed\n", stderr);
    g->input.mic_on.store(1, rlx);
    text_put(g->cap_err, sizeof g->cap_err, "");
    return 1;
}

void mic_turn(Eng *g, Mic &m) {
    if (!m.h && !mic_open(g, m)) return;
    const int n = g->block;
    long r = A.readi(m.h, m.buf, (unsigned long)n);
    if (r < 0) {
        if (A.recover(m.h, (int)r, 1) < 0) {
            fprintf(stderr, "mic: read failed: %s\n", A.strerror((int)r));
            A.close(m.h);
            m.h = nullptr;
            g->input.mic_on.store(0, rlx);
            g->input.mic_want.store(0, rlx);
        } else {
            A.start(m.h);
        }
        return;
    }
    {
        elock_guard k(&g->lock);
        for (int i = 0; i < n; i++) {
            float v = i < r ? (float)m.buf[i] * 0.000030517578125f : 0.0f;
            g->input.inL[i] = g->input.inR[i] = v;
        }
        g->input.mic_direct.store(1, std::memory_order_release);
        render(g);  // the output is not played: the speaker is closed
    }
    g->blocks.fetch_add(1, rlx);
}

void speaker_turn(Eng *g, Mic &m, double period) {
    if (m.h) {
        A.drop(m.h);
        A.close(m.h);
        m.h = nullptr;
        g->input.mic_on.store(0, rlx);
        fputs("mic: done, speaker back on\n", stderr);
    }
    g->closed.store(0, rlx);
    if (g->pcmh.load(rlx) && g->want_frames.load(rlx) != g->opened_frames.load(rlx)) a_close(g);
    if (!g->pcmh.load(rlx) && !a_open(g)) {
        g->open_fails.fetch_add(1, rlx);
        usleep(500000);
        return;
    }
    g->open_fails.store(0, rlx);

    const int n = g->block;
    double c0 = cpu_now();
    int on;
    {
        elock_guard k(&g->lock);
        on = render(g);
    }
    // Only this thread renders, so L and R stay put after the lock is gone.
    to_pcm(g->L, g->R, g->pcm, n, on);
    float cost = (float)((cpu_now() - c0) / period);
    g->load.store(cost * 0.1f + g->load.load(rlx) * 0.9f, rlx);
    g->blocks.fetch_add(1, rlx);

    int done = 0;
    void *h;
    while (done < n && (h = g->pcmh.load(rlx))) {
        long w = A.writei(h, g->pcm + 2 * done, (unsigned long)(n - done));
        if (w >= 0) {
            done += (int)w;
            continue;
        }
        g->underruns.fetch_add(1, rlx);
        if (A.recover(h, (int)w, 1) < 0) {
            text_printf(g->err, sizeof g->err, "write failed: %s", A.strerror((int)w));
            a_close(g);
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
    Eng *g = static_cast<Eng *>(arg);
    sched_param sp{};
    sp.sched_priority = 50;
    g->rt.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0 ? 1 : 0, rlx);
    const double period = (double)g->block / g->sr;
    // Sized for this engine's block, once: microphone mode reads one block.
    Mic m{nullptr, static_cast<short *>(calloc((size_t)g->block, sizeof(short)))};
    while (g->run.load(std::memory_order_acquire)) {
        if (g->paused.load(std::memory_order_acquire)) {
            a_close(g);  // an open microphone stays open
            g->closed.store(1, std::memory_order_release);
            usleep(10000);
        } else if (g->input.mic_want.load(std::memory_order_acquire)) {
            mic_turn(g, m);
        } else {
            speaker_turn(g, m, period);
        }
    }
    free(m.buf);
    return nullptr;
}

extern "C" {

TARVO_API int eng_start(Eng *g, const char *devs, int frames) {
    if (!alsa_load()) return 0;
    // The first call wins; any later or concurrent call starts nothing.
    int idle = 0;
    if (!g->run.compare_exchange_strong(idle, 1)) return 1;
    snprintf(g->devs, sizeof g->devs, "%s", devs ? devs : "");
    g->want_frames.store(frames, rlx);
    if (pthread_create(&g->th, nullptr, writer, g) != 0) {
        g->run.store(0);
        return 0;
    }
    return 1;
}

TARVO_API void eng_set_buffer(Eng *g, int frames) { g->want_frames.store(frames, rlx); }

TARVO_API int eng_pause(Eng *g, int on) {
    if (!on) {
        g->paused.store(0, std::memory_order_release);
        return 1;
    }
    g->closed.store(0);
    g->paused.store(1);
    for (int i = 0; i < 100 && !g->closed.load(std::memory_order_acquire); i++) usleep(10000);
    return g->closed.load(std::memory_order_acquire);
}

TARVO_API const char *eng_device(Eng *g) { return text_snapshot(g->dev, sizeof g->dev); }
TARVO_API const char *eng_error(Eng *g) { return text_snapshot(g->err, sizeof g->err); }
TARVO_API int eng_period(Eng *g) { return g->period_frames.load(rlx); }

}  // extern "C"
