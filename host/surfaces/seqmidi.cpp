#include "seqmidi.h"

#ifdef TARVO_HOST_SEQ
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

struct SeqMidi {
    snd_seq_t *h = nullptr;
    int in = -1, out = -1, cin = -1, cout = -1;
    int queue = -1;
    snd_midi_event_t *dec = nullptr, *enc = nullptr;
};

namespace {
// alsa-lib reports a failed open on standard error by itself; the caller
// says it once, in its own words.
void alsa_quiet(const char *, int, const char *, int, const char *, ...) {}

// One whole message as an event from `port` to its subscribers; false when
// the bytes are not one message.
bool encode(SeqMidi *s, const uint8_t *m, int len, int port, snd_seq_event_t *ev) {
    snd_seq_ev_clear(ev);
    snd_midi_event_reset_encode(s->enc);
    if (snd_midi_event_encode(s->enc, m, len, ev) != len || ev->type == SND_SEQ_EVENT_NONE) return false;
    snd_seq_ev_set_source(ev, port);
    snd_seq_ev_set_subs(ev);
    return true;
}
}  // namespace

SeqMidi *seq_open(const char *name, std::string *why) {
    SeqMidi *s = new SeqMidi;
    snd_lib_error_set_handler(alsa_quiet);
    int r = snd_seq_open(&s->h, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    snd_lib_error_set_handler(nullptr);
    if (r < 0) {
        *why = std::string("no ALSA sequencer (") + snd_strerror(r) + ")";
        delete s;
        return nullptr;
    }
    snd_seq_set_client_name(s->h, name);
    s->in = snd_seq_create_simple_port(s->h, "control in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    s->out = snd_seq_create_simple_port(s->h, "feedback out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    s->cout = snd_seq_create_simple_port(s->h, "clock out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    s->cin = snd_seq_create_simple_port(s->h, "clock in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (s->in < 0 || s->out < 0 || s->cout < 0 || s->cin < 0 || snd_midi_event_new(64, &s->dec) < 0 ||
        snd_midi_event_new(64, &s->enc) < 0) {
        const int r2 = s->in < 0 ? s->in : s->out < 0 ? s->out : s->cout < 0 ? s->cout : s->cin;
        *why = std::string("the ALSA sequencer refused a port (") + snd_strerror(r2) + ")";
        seq_close(s);
        return nullptr;
    }
    // The clock leaves through a queue: each message at its own real time,
    // however the run loop's turns fall.
    s->queue = snd_seq_alloc_named_queue(s->h, "tarvo clock");
    const int qr = s->queue < 0 ? s->queue : snd_seq_start_queue(s->h, s->queue, nullptr);
    if (qr < 0) {
        *why = std::string("the ALSA sequencer refused a queue (") + snd_strerror(qr) + ")";
        seq_close(s);
        return nullptr;
    }
    snd_seq_drain_output(s->h);
    // Every message carries its own status byte, so each stands alone.
    snd_midi_event_no_status(s->dec, 1);
    return s;
}

std::string seq_address(SeqMidi *s) {
    int c = snd_seq_client_id(s->h);
    char b[64];
    std::snprintf(b, sizeof b, "%d:%d in, %d:%d out, clock %d:%d out, %d:%d in", c, s->in, c, s->out, c, s->cout, c,
                  s->cin);
    return b;
}

int seq_fds(SeqMidi *s, struct pollfd *p, int max) {
    int n = snd_seq_poll_descriptors_count(s->h, POLLIN);
    if (n > max) n = max;
    return n > 0 ? snd_seq_poll_descriptors(s->h, p, (unsigned)n, POLLIN) : 0;
}

void seq_read(SeqMidi *s, void (*fn)(void *ctx, const uint8_t *m, int len, bool clock), void *ctx) {
    for (;;) {
        snd_seq_event_t *ev = nullptr;
        int r = snd_seq_event_input(s->h, &ev);
        if (r == -ENOSPC) continue;  // the input queue overran: go on with what is there
        if (r < 0 || !ev) return;
        unsigned char m[16];
        long n = snd_midi_event_decode(s->dec, m, sizeof m, ev);
        if (n > 0) fn(ctx, m, (int)n, ev->dest.port == s->cin);
    }
}

bool seq_send(void *sv, int, const uint8_t *m, int len) {
    SeqMidi *s = (SeqMidi *)sv;
    snd_seq_event_t ev;
    if (!encode(s, m, len, s->out, &ev)) return true;
    snd_seq_ev_set_direct(&ev);
    // A full output pool is tried again at the next look; any other failure
    // would fail the same way again, so the light counts as sent.
    return snd_seq_event_output_direct(s->h, &ev) != -EAGAIN;
}

bool seq_clock_send(SeqMidi *s, long long ns, const uint8_t *m, int len) {
    snd_seq_event_t ev;
    if (!encode(s, m, len, s->cout, &ev)) return false;
    if (ns < 0) ns = 0;
    snd_seq_real_time_t rt;
    rt.tv_sec = (unsigned)(ns / 1000000000);
    rt.tv_nsec = (unsigned)(ns % 1000000000);
    snd_seq_ev_schedule_real(&ev, s->queue, 1, &rt);  // relative to the queue's time now
    return snd_seq_event_output(s->h, &ev) >= 0;
}

void seq_clock_flush(SeqMidi *s) { snd_seq_drain_output(s->h); }

void seq_close(SeqMidi *s) {
    if (!s) return;
    if (s->h && s->queue >= 0) snd_seq_free_queue(s->h, s->queue);
    if (s->dec) snd_midi_event_free(s->dec);
    if (s->enc) snd_midi_event_free(s->enc);
    if (s->h) snd_seq_close(s->h);
    delete s;
}

#else

SeqMidi *seq_open(const char *, std::string *why) {
    *why = "built without the ALSA sequencer (libasound2-dev)";
    return nullptr;
}
std::string seq_address(SeqMidi *) { return ""; }
int seq_fds(SeqMidi *, struct pollfd *, int) { return 0; }
void seq_read(SeqMidi *, void (*)(void *, const uint8_t *, int, bool), void *) {}
bool seq_send(void *, int, const uint8_t *, int) { return false; }
bool seq_clock_send(SeqMidi *, long long, const uint8_t *, int) { return false; }
void seq_clock_flush(SeqMidi *) {}
void seq_close(SeqMidi *) {}

#endif

// The surface, built with or without the sequencer: without it, open says
// why and the keys play alone.
#include <cstdio>

#include "../control/origin.h"
#include "../control/jclock.h"
#include "../engine/sclock.h"
#include "midi.h"

namespace {

struct SeqSurf {
    SeqMidi *seq = nullptr;
    MidiSurf midi;
    Control *ctl = nullptr;
    SClock out;         // the clock out's schedule
    JClock fol;         // following (--follow midi); its leading part is unused here
    FeedState f;        // the feed as last read
    bool have = false;  // f holds a publication
    std::string shown;  // the clock's state as last told
};

// How far ahead the clock is handed to the queue: two of the run loop's
// longest turns, so a turn that comes late by one loses nothing.
constexpr double CLOCK_AHEAD_S = 0.02;

void on_msg(void *ctx, const uint8_t *m, int len, bool clock) {
    SeqSurf *s = (SeqSurf *)ctx;
    if (!clock) {
        midi_in(&s->midi, m, len, -1);
        return;
    }
    // The run loop's time of reading it: the sequencer delivers at once and
    // the loop waits on its descriptors.
    if (s->have) jclk_midi_in_feed(&s->fol, s->ctl, s->f, m, len, control_now(s->ctl));
}

void *seq_surf_open(const SurfaceEnv &env, std::string *why) {
    if (env.jack) return nullptr;  // the JACK client's own MIDI ports
    std::string w;
    SeqMidi *q = seq_open("tarvo-host", &w);
    if (!q) {
        *why = "MIDI: " + w + "; keys only";
        return nullptr;
    }
    SeqSurf *s = new SeqSurf;
    s->seq = q;
    s->ctl = env.ctl;
    midi_init(&s->midi, env.ctl, env.map);
    sclk_init(&s->out, env.ctl->sr, CLOCK_AHEAD_S);
    jclk_init(&s->fol, env.ctl->sr, env.follow == CLKSRC_MIDI ? CLKSRC_MIDI : CLKSRC_OWN, env.follow_stop,
              origin_add("clock in", nullptr));
    std::printf("MIDI: ALSA sequencer ports %s; map: %s\n", seq_address(q).c_str(), env.map_name);
    return s;
}

int seq_surf_fds(void *s, struct pollfd *p, int max) { return seq_fds(((SeqSurf *)s)->seq, p, max); }

void seq_surf_poll(void *sv, const struct pollfd *p, int n) {
    SeqSurf *s = (SeqSurf *)sv;
    for (int i = 0; i < n; i++)
        if (p[i].revents) {
            seq_read(s->seq, on_msg, s);
            return;
        }
}

void seq_surf_feedback(void *sv) {
    SeqSurf *s = (SeqSurf *)sv;
    if (!feed_read(&s->ctl->feed, -1, &s->f)) return;
    s->have = true;
    const FeedState &f = s->f;
    midi_lights(&s->midi, f, seq_send, s->seq, 0);
    // The clock of the next moment. The engine time in the feed is the
    // next block's, which the device plays a buffer later: the clock leaves
    // with the sound.
    const double now = control_now(s->ctl);
    const double delay = f.est[EST_BUFFER] > 0 && f.est[EST_BUFFER] < 1e6 ? f.est[EST_BUFFER] : 0;
    ClkEv ev[64];
    const int n = sclk_turn(&s->out, f.ls, f.lp[LP2_COMPI], f.at, (long long)f.seq, now, ev, 64);
    for (int i = 0; i < n; i++)
        seq_clock_send(s->seq, (long long)((ev[i].t + delay) * 1e9 / s->ctl->sr), ev[i].m, ev[i].len);
    if (n > 0) seq_clock_flush(s->seq);
    // The clock's state in the log when it changes, as under JACK.
    FeedClock c;
    jclk_feed(&s->fol, &c);
    c.running = s->out.lead.running;
    c.pulses = s->out.lead.pulses;
    c.followed = c.source != CLKSRC_OWN && f.master <= 0;
    seqbox_write(&s->ctl->card_clock, c);
    std::string t = jclk_text(c);
    if (t != s->shown) {
        s->shown = t;
        news_post(&s->ctl->news, t);
    }
}

void seq_surf_close(void *sv) {
    SeqSurf *s = (SeqSurf *)sv;
    seq_close(s->seq);
    delete s;
}

}  // namespace

const SurfaceKind SEQ_SURFACE = {"sequencer", seq_surf_open, seq_surf_fds, seq_surf_poll, seq_surf_feedback,
                                 seq_surf_close, nullptr};
