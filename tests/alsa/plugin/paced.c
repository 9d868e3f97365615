/* A virtual sound card for the device tests: an external PCM of the sound
 * library that keeps real time with the monotonic clock, in both directions.
 *
 * Configuration keys (all optional):
 *   rate N        accept only this rate (default 8000..192000)
 *   channels N    accept only this channel count (default 1..2)
 *   format "F"    accept only this sample format (default the four the
 *                 engine reads: S16_LE, S24_LE, S32_LE, S24_3LE)
 *   infile "P"    capture returns the bytes of P, over and over (default zeros)
 *   outfile "P"   playback appends what it receives to P (first 8 MiB)
 *   log "P"       appends one line per event to P: open, hw, start, xrun,
 *                 prepare, close
 *   xrun_at N     once per open, report an xrun when N frames have passed
 *   fail_prepare  after that xrun, refuse to prepare again (recovery fails)
 *   chunk N       a transfer asked for more than N frames moves N and ends
 *                 the caller's read or write there, short
 *   reopen_delay N  every open after the first in this process takes N ms
 *   gone "P"      while the file P exists, the card is unplugged: opening,
 *                 preparing and every transfer fail with -ENODEV
 *
 * A caller that falls behind (playback buffer ran dry, capture buffer
 * overflowed) gets -EPIPE, as from a real card. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    snd_pcm_ioplug_t io;
    int tfd;
    int running;
    struct timespec t0;
    unsigned char *in;
    size_t in_len;
    FILE *out;
    size_t out_len;
    FILE *log;
    char gone[512];
    long xrun_at;
    int fail_prepare;
    int xrun_done;
    long chunk;
    int cut; /* the last transfer was cut by chunk: the next ends the call */
    unsigned long long total;
} paced_t;

static void say(paced_t *p, const char *fmt, ...) {
    if (!p->log) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(p->log, fmt, ap);
    va_end(ap);
    fputc('\n', p->log);
    fflush(p->log);
}

static int unplugged(const paced_t *p) {
    struct stat st;
    return p->gone[0] && stat(p->gone, &st) == 0;
}

static long long frames_since_start(const paced_t *p) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (now.tv_sec - p->t0.tv_sec) * 1000000000LL + (now.tv_nsec - p->t0.tv_nsec);
    return ns * (long long)p->io.rate / 1000000000LL;
}

static int p_start(snd_pcm_ioplug_t *io) {
    paced_t *p = io->private_data;
    clock_gettime(CLOCK_MONOTONIC, &p->t0);
    p->running = 1;
    /* A tick every millisecond wakes waiting callers; they re-check the
     * pointer, so the tick need not match the period. */
    struct itimerspec its = {{0, 1000000}, {0, 1000000}};
    timerfd_settime(p->tfd, 0, &its, NULL);
    say(p, "start");
    return 0;
}

static int p_stop(snd_pcm_ioplug_t *io) {
    paced_t *p = io->private_data;
    struct itimerspec its = {{0, 0}, {0, 0}};
    timerfd_settime(p->tfd, 0, &its, NULL);
    p->running = 0;
    return 0;
}

static snd_pcm_sframes_t p_pointer(snd_pcm_ioplug_t *io) {
    paced_t *p = io->private_data;
    if (!p->running) return 0;
    long long t = frames_since_start(p);
    long long appl = (long long)io->appl_ptr;
    if (p->xrun_at > 0 && !p->xrun_done && t >= p->xrun_at) {
        p->xrun_done = 1;
        say(p, "xrun");
        return -EPIPE;
    }
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        if (t >= appl) {
            say(p, "xrun");
            return -EPIPE; /* the buffer ran dry */
        }
    } else if (t - appl > (long long)io->buffer_size) {
        say(p, "xrun");
        return -EPIPE; /* the buffer overflowed */
    }
    /* Like a card's DMA position, the pointer moves a period at a time. */
    t -= t % (long long)io->period_size;
    return (snd_pcm_sframes_t)(t % (long long)io->buffer_size);
}

static snd_pcm_sframes_t p_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                    snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    paced_t *p = io->private_data;
    if (unplugged(p)) return -ENODEV;
    if (p->cut) {
        p->cut = 0;
        return -EAGAIN; /* ends the caller's read or write short */
    }
    if (p->chunk > 0 && size > (snd_pcm_uframes_t)p->chunk) {
        size = (snd_pcm_uframes_t)p->chunk;
        p->cut = 1;
    }
    size_t fb = (size_t)snd_pcm_format_physical_width(io->format) / 8 * io->channels;
    unsigned char *buf = (unsigned char *)areas[0].addr + areas[0].first / 8 + offset * areas[0].step / 8;
    size_t bytes = size * fb;
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        if (!p->in_len) {
            memset(buf, 0, bytes);
        } else {
            size_t pos = (size_t)(p->total * fb % p->in_len);
            for (size_t i = 0; i < bytes; i++) {
                buf[i] = p->in[pos];
                if (++pos == p->in_len) pos = 0;
            }
        }
    } else if (p->out && p->out_len < (8u << 20)) {
        fwrite(buf, 1, bytes, p->out);
        fflush(p->out);
        p->out_len += bytes;
    }
    p->total += size;
    return (snd_pcm_sframes_t)size;
}

static int p_prepare(snd_pcm_ioplug_t *io) {
    paced_t *p = io->private_data;
    say(p, "prepare");
    if (unplugged(p)) return -ENODEV;
    if (p->fail_prepare && p->xrun_done) return -EIO;
    p->running = 0;
    p->cut = 0;
    return 0;
}

static int p_hw_params(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *params) {
    (void)params;
    paced_t *p = io->private_data;
    say(p, "hw %s %u ch %u Hz buffer %lu period %lu", snd_pcm_format_name(io->format), io->channels,
        io->rate, (unsigned long)io->buffer_size, (unsigned long)io->period_size);
    return 0;
}

static int p_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
                          unsigned short *revents) {
    (void)nfds;
    paced_t *p = io->private_data;
    unsigned long long ticks;
    if (pfd[0].revents & POLLIN) {
        ssize_t r = read(p->tfd, &ticks, sizeof ticks);
        (void)r;
    }
    *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
    return 0;
}

static int p_close(snd_pcm_ioplug_t *io) {
    paced_t *p = io->private_data;
    say(p, "close %llu", p->total);
    close(p->tfd);
    if (p->out) fclose(p->out);
    if (p->log) fclose(p->log);
    free(p->in);
    free(p);
    return 0;
}

static const snd_pcm_ioplug_callback_t paced_cb = {
    .start = p_start,
    .stop = p_stop,
    .pointer = p_pointer,
    .transfer = p_transfer,
    .close = p_close,
    .hw_params = p_hw_params,
    .prepare = p_prepare,
    .poll_revents = p_poll_revents,
};

static int read_all(const char *path, unsigned char **data, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (!f) return -errno;
    size_t cap = 4096, n = 0;
    unsigned char *d = malloc(cap);
    size_t r;
    while (d && (r = fread(d + n, 1, cap - n, f)) > 0) {
        n += r;
        if (n == cap) {
            unsigned char *nd = realloc(d, cap *= 2);
            if (!nd) free(d);
            d = nd;
        }
    }
    fclose(f);
    if (!d) return -ENOMEM;
    *data = d;
    *len = n;
    return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(paced) {
    (void)root;
    snd_config_iterator_t i, next;
    long rate = 0, channels = 0;
    const char *format = NULL, *infile = NULL, *outfile = NULL, *logfile = NULL, *gone = NULL;
    long xrun_at = 0, fail_prepare = 0, chunk = 0, reopen_delay = 0;
    static int opens; /* this process's opens of any paced card */
    snd_config_for_each(i, next, conf) {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        int err = 0;
        if (!strcmp(id, "rate")) err = snd_config_get_integer(n, &rate);
        else if (!strcmp(id, "channels")) err = snd_config_get_integer(n, &channels);
        else if (!strcmp(id, "xrun_at")) err = snd_config_get_integer(n, &xrun_at);
        else if (!strcmp(id, "fail_prepare")) err = snd_config_get_integer(n, &fail_prepare);
        else if (!strcmp(id, "chunk")) err = snd_config_get_integer(n, &chunk);
        else if (!strcmp(id, "reopen_delay")) err = snd_config_get_integer(n, &reopen_delay);
        else if (!strcmp(id, "format")) err = snd_config_get_string(n, &format);
        else if (!strcmp(id, "infile")) err = snd_config_get_string(n, &infile);
        else if (!strcmp(id, "outfile")) err = snd_config_get_string(n, &outfile);
        else if (!strcmp(id, "log")) err = snd_config_get_string(n, &logfile);
        else if (!strcmp(id, "gone")) err = snd_config_get_string(n, &gone);
        else {
            SNDERR("paced: unknown field %s", id);
            return -EINVAL;
        }
        if (err < 0) {
            SNDERR("paced: bad value for %s", id);
            return -EINVAL;
        }
    }

    if (__atomic_fetch_add(&opens, 1, __ATOMIC_RELAXED) > 0 && reopen_delay > 0)
        usleep((useconds_t)reopen_delay * 1000);
    paced_t *p = calloc(1, sizeof *p);
    if (!p) return -ENOMEM;
    p->xrun_at = xrun_at;
    p->fail_prepare = (int)fail_prepare;
    p->chunk = chunk;
    if (gone) snprintf(p->gone, sizeof p->gone, "%s", gone);
    if (logfile) p->log = fopen(logfile, "a");
    say(p, "open %s", stream == SND_PCM_STREAM_PLAYBACK ? "playback" : "capture");
    int err = 0;
    if (unplugged(p)) err = -ENODEV;
    if (!err && infile) err = read_all(infile, &p->in, &p->in_len);
    if (!err && outfile && !(p->out = fopen(outfile, "ab"))) err = -errno;
    if (!err && (p->tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) < 0) err = -errno;
    if (err) {
        say(p, "refused %d", err);
        if (p->out) fclose(p->out);
        if (p->log) fclose(p->log);
        free(p->in);
        free(p);
        return err;
    }

    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "paced test card";
    p->io.callback = &paced_cb;
    p->io.private_data = p;
    p->io.poll_fd = p->tfd;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        close(p->tfd);
        if (p->out) fclose(p->out);
        if (p->log) fclose(p->log);
        free(p->in);
        free(p);
        return err;
    }

    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    unsigned int formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S32_LE,
                              SND_PCM_FORMAT_S24_3LE};
    unsigned int nformats = 4;
    if (format) {
        snd_pcm_format_t f = snd_pcm_format_value(format);
        if (f == SND_PCM_FORMAT_UNKNOWN) {
            snd_pcm_ioplug_delete(&p->io);
            return -EINVAL;
        }
        formats[0] = (unsigned int)f;
        nformats = 1;
    }
    snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_FORMAT, nformats, formats);
    snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_CHANNELS, channels ? channels : 1,
                                    channels ? channels : 2);
    snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_RATE, rate ? rate : 8000, rate ? rate : 192000);
    snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
    snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    *pcmp = p->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(paced);
