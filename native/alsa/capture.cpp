// The capture thread: owns the capture device, tries formats, channel counts
// and rates until one opens, reads one period per turn, decodes the four
// sample formats, fades every start and stop, picks the channels the host
// asked for and feeds the input ring and the tap.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../input/input.h"
#include "alsa.h"

namespace {

constexpr std::memory_order rlx = std::memory_order_relaxed;
constexpr int MAXF = 4096;  // frames in one read at most
constexpr float PI_F = 3.14159265358979f;

// Private state of the capture thread, kept on its stack. The request fields are copies taken
// under qlock, so a read turn never takes the lock; gen is the request count those copies belong
// to.
struct Cap {
    void *h;  // open device, or null
    int fmt, bps, ch, per;
    // settings last loaded
    char devs[512];
    int gen, mode, want_fmt, want_rate;
    // fpos counts frames into the current fade and stops at the fade length.
    int fdir, fpos;  // fade: +1 in, -1 out, 0 off
    char shown[160];  // the last can't-open reason printed
    // Room for MAXF frames of two channels at up to four bytes each; try_open keeps the period
    // within MAXF, so one read fits.
    unsigned char raw[MAXF * 2 * 4];
    float st[MAXF * 2];
    float mono[MAXF];
};

int known_fmt(int f) {
    return f == FMT_S16_LE || f == FMT_S24_LE || f == FMT_S32_LE || f == FMT_S24_3LE;
}

// Called only while no device is open. It copies the request under qlock and then publishes a
// closed state: step 1.0, cap_open 0, error cleared, no fade.
void load_settings(SndCard *d, Cap &c) {
    {
        elock_guard k(d->e.qlock);
        snprintf(c.devs, sizeof c.devs, "%s", d->cap_dev);
        c.gen = d->cap_gen.load(rlx);
        c.mode = d->cap_mode.load(rlx);
        int f = d->cap_req_fmt.load(rlx);
        int r = d->cap_req_rate.load(rlx);
        // A code outside the four would reach the device and could need more
        // bytes per sample than the raw buffer holds.
        c.want_fmt = f > 0 && known_fmt(f) ? f : FMT_S16_LE;
        // A rate of 0 or below asks for the engine rate.
        c.want_rate = r > 0 ? r : d->e.sr;
    }
    d->e.in->cap_step.store(1.0, rlx);
    d->e.in->cap_open.store(0, rlx);
    text_put(d->cap_err, sizeof d->cap_err, "");
    c.shown[0] = 0;
    c.fdir = 0;
}

// Tries every name of the list with the trials of formats, channel counts and
// rates; 1 when a device opened.
int try_open(SndCard *d, Cap &c) {
    char list[sizeof c.devs];
    memcpy(list, c.devs, sizeof list);
    // Trial 0 is the asked format and rate, trial 1 is 16-bit at the asked rate, and trial 2 is
    // 16-bit at the engine rate.
    const int fmts[3] = {c.want_fmt, FMT_S16_LE, FMT_S16_LE};
    const int rates[3] = {c.want_rate, c.want_rate, d->e.sr};
    char *save = nullptr;
    for (char *name = strtok_r(list, "\n", &save); name; name = strtok_r(nullptr, "\n", &save)) {
        // Every trial is tried at two channels before any is tried at one.
        for (int ch = 2; ch >= 1; ch--) {
            for (int t = 0; t < 3; t++) {
                // Skips a trial equal to the one before it. For example, asking for S16_LE at the
                // engine rate makes trials 1 and 2 repeats, so each channel count opens once.
                if (t > 0 && fmts[t] == fmts[t - 1] && rates[t] == rates[t - 1]) continue;
                void *h = nullptr;
                int e = A.open(&h, name, SND_CAPTURE, 0);
                if (e < 0) {
                    text_printf(d->cap_err, sizeof d->cap_err, "%s: %s", name, A.strerror(e));
                    // If the name itself won't open, other formats can't help, so the list moves
                    // on to the next name.
                    goto next_name;
                }
                // Requests a device latency of 6000 microseconds.
                e = A.setp(h, fmts[t], SND_RW_INTERLEAVED, (unsigned)ch, (unsigned)rates[t], 1, 6000);
                if (e < 0) {
                    text_printf(d->cap_err, sizeof d->cap_err, "%s %dch %s %d Hz: %s", name, ch,
                                fmt_name(fmts[t]), rates[t], A.strerror(e));
                    A.close(h);
                    continue;
                }
                unsigned long buffer = 0, period = 0;
                A.getp(h, &buffer, &period);
                c.h = h;
                c.fmt = fmts[t];
                c.bps = fmt_bytes(c.fmt);
                c.ch = ch;
                // A period outside 1..MAXF falls back to 128 frames, so one read still fits in
                // raw.
                c.per = period >= 1 && period <= (unsigned long)MAXF ? (int)period : 128;
                d->cap_fmt.store(c.fmt, rlx);
                d->cap_rate.store(rates[t], rlx);
                // Device rate over engine rate. For example, 44100 / 48000 = 0.91875.
                d->e.in->cap_step.store((double)rates[t] / d->e.sr, rlx);
                text_put(d->cap_used, sizeof d->cap_used, name);
                A.start(h);
                fprintf(stderr, "capture: opened %s, %s, %d ch, %d Hz%s, period %d, buffer %lu frames\n", name,
                        fmt_name(c.fmt), ch, rates[t],
                        rates[t] != d->e.sr ? " (converted to the engine rate in the code)" : "", c.per, buffer);
                return 1;
            }
        }
    next_name:;
    }
    return 0;
}

// Raises a shared peak to at least v; the host clears it with an exchange, so
// a plain load-and-store could put back a peak the host already fetched.
void raise_peak(std::atomic<float> &a, float v) {
    float cur = a.load(rlx);
    // On failure, compare_exchange_weak reloads cur; the loop ends once the stored peak is at
    // least v.
    while (cur < v && !a.compare_exchange_weak(cur, v, rlx)) {
    }
}

// Decodes r frames from raw, applies the fade of fn frames, and routes the channels by mode into
// st and mono.
void convert_and_push(SndCard *d, Cap &c, int r, int fn) {
    // Only this thread writes cap_reads, so a load and store is enough.
    d->cap_reads.store(d->cap_reads.load(rlx) + 1, rlx);
    float pk = 0, lv0 = 0, lv1 = 0;
    int nz = 0;
    for (int k = 0; k < r; k++) {
        float l, rr;
        if (c.ch == 2) {
            l = pcm_sample(c.raw, 2L * k, c.fmt, c.bps, &nz);
            rr = pcm_sample(c.raw, 2L * k + 1, c.fmt, c.bps, &nz);
        } else {
            l = rr = pcm_sample(c.raw, k, c.fmt, c.bps, &nz);
        }
        lv0 = std::fmax(lv0, std::fabs(l));
        lv1 = std::fmax(lv1, std::fabs(rr));
        pk = std::fmax(pk, std::fmax(std::fabs(l), std::fabs(rr)));
        if (c.fdir) {
            // A raised-cosine weight: 0 at fpos 0, 0.5 at fn/2, 1 from fn on. A fade-out uses 1
            // minus this weight.
            float w = c.fpos < fn ? 0.5f - 0.5f * cosf((float)c.fpos / (float)fn * PI_F) : 1.0f;
            if (c.fdir < 0) w = 1.0f - w;
            l *= w;
            rr *= w;
            if (c.fpos < fn) c.fpos++;
            else if (c.fdir > 0) c.fdir = 0;  // a fade-out stays silent until the close
        }
        // Mode 0 copies left to both channels, mode 1 copies right, and any other mode keeps
        // stereo with a mono mean.
        switch (c.mode) {
        case 0:
            c.st[2 * k] = c.st[2 * k + 1] = c.mono[k] = l;
            break;
        case 1:
            c.st[2 * k] = c.st[2 * k + 1] = c.mono[k] = rr;
            break;
        default:
            c.st[2 * k] = l;
            c.st[2 * k + 1] = rr;
            c.mono[k] = (l + rr) * 0.5f;
        }
    }
    // The peak decays by a factor of 0.97 per read unless a louder block raises it.
    d->cap_pk.store(std::fmax(d->cap_pk.load(rlx) * 0.97f, pk), rlx);
    raise_peak(d->cap_lvl[0], lv0);
    raise_peak(d->cap_lvl[1], lv1);
    if (nz) d->cap_nz.store(1, rlx);
    ring_push(d->e.in, c.st, r);
    // The tap gets only the mono mix, and only while tap_on is set.
    if (d->e.in->tap_on.load(std::memory_order_acquire)) tap_push(d->e.in, c.mono, r);
}

}  // namespace

void *capture(void *arg) {
    SndCard *d = static_cast<SndCard *>(arg);
    sched_param sp{};
    sp.sched_priority = 52;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
    // 20 ms of frames; at 48000 Hz this is 960.
    const int fn = d->e.sr / 50;  // fade length in captured frames
    static_assert(sizeof(Cap) < 128 * 1024, "the thread keeps its buffers on its stack");
    Cap c{};
    // Makes the first turn see a new request and load the settings.
    c.gen = -1;
    while (d->cap_run.load(std::memory_order_acquire)) {
        if (d->cap_gen.load(std::memory_order_acquire) != c.gen) {
            // On a new request with a device open, the fade-out starts once. Reads go on until
            // fpos reaches fn, and only then is the device closed and the new request loaded.
            if (c.h && c.fdir != -1) {
                c.fdir = -1;
                c.fpos = 0;
            }
            if (!c.h || c.fpos >= fn) {
                if (c.h) {
                    A.drop(c.h);
                    A.close(c.h);
                    c.h = nullptr;
                    fputs("capture: closed\n", stderr);
                }
                load_settings(d, c);
            }
        }
        // An empty device list idles, checking for a new request every 50 ms.
        if (!c.devs[0]) {
            usleep(50000);
            continue;
        }
        if (!c.h) {
            if (!try_open(d, c)) {
                char why[sizeof d->cap_err];
                text_get(d->cap_err, sizeof d->cap_err, why);
                // The reason is printed only when it changes, while the retries go on every
                // second.
                if (strcmp(why, c.shown) != 0) {
                    fprintf(stderr, "capture: can't open (%s), retrying every second\n", why);
                    snprintf(c.shown, sizeof c.shown, "%s", why);
                }
                usleep(1000000);
                continue;
            }
            d->e.in->cap_period.store(c.per, rlx);
            d->cap_ch.store(c.ch, rlx);
            d->e.in->cap_open.store(1, rlx);
            text_put(d->cap_err, sizeof d->cap_err, "");
            c.shown[0] = 0;
            d->cap_lvl[0].store(0, rlx);
            d->cap_lvl[1].store(0, rlx);
            d->cap_nz.store(0, rlx);
            // Every open starts with a fade-in from silence.
            c.fdir = 1;
            c.fpos = 0;
        }
        long r = A.readi(c.h, c.raw, (unsigned long)c.per);
        if (r < 0) {
            // A recoverable error restarts the stream and reads again. Otherwise the device is
            // closed, published as closed, and reopened from the same list after 500 ms.
            if (A.recover(c.h, (int)r, 1) >= 0) {
                A.start(c.h);
                continue;
            }
            char why[sizeof d->cap_err];
            snprintf(why, sizeof why, "read failed: %s", A.strerror((int)r));
            text_put(d->cap_err, sizeof d->cap_err, why);
            fprintf(stderr, "capture: %s (unplugged?)\n", why);
            A.close(c.h);
            c.h = nullptr;
            d->e.in->cap_open.store(0, rlx);
            d->e.in->cap_step.store(1.0, rlx);
            usleep(500000);
            c.fdir = 0;
            continue;
        }
        if (r == 0) continue;
        // A read longer than the requested period is cut to it.
        convert_and_push(d, c, r > c.per ? c.per : (int)r, fn);
    }
    return nullptr;
}

// The request is written and its count advanced under qlock, so the thread loads a complete
// request when it sees the new count. Returns 1 when the thread already runs or has just started.
int card_cap_open(SndCard *d, const char *dev, int mode) {
    if (!alsa_load()) return 0;
    {
        elock_guard k(d->e.qlock);
        snprintf(d->cap_dev, sizeof d->cap_dev, "%s", dev ? dev : "");
        d->cap_mode.store(mode, rlx);
        d->cap_gen.fetch_add(1, std::memory_order_release);
    }
    // Exactly one caller starts the thread, even when two first calls race.
    if (d->cap_run.exchange(1)) return 1;
    if (pthread_create(&d->cth, nullptr, capture, d) != 0) {
        d->cap_run.store(0);
        return 0;
    }
    return 1;
}

// Takes effect only when the next request is loaded, since load_settings reads these values only
// then.
void card_cap_format(SndCard *d, int format, int rate) {
    d->cap_req_fmt.store(format, rlx);
    d->cap_req_rate.store(rate, rlx);
}

const char *card_cap_error(SndCard *d) { return text_snapshot(d->cap_err, sizeof d->cap_err); }

int card_cap_level(SndCard *d, double *o) {
    // Each call returns the peaks and the non-zero flag gathered since the previous call and
    // clears them. The format and rate follow, and the return value says whether a device is open.
    o[0] = d->cap_lvl[0].exchange(0, rlx);
    o[1] = d->cap_lvl[1].exchange(0, rlx);
    o[2] = d->cap_nz.exchange(0, rlx);
    o[3] = d->cap_fmt.load(rlx);
    o[4] = d->cap_rate.load(rlx);
    return d->e.in->cap_open.load(rlx);
}
