#include "seqmidi.h"

#ifdef TARVO_HOST_SEQ
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

struct SeqMidi {
    snd_seq_t *h = nullptr;
    int in = -1, out = -1;
    snd_midi_event_t *dec = nullptr, *enc = nullptr;
};

namespace {
// alsa-lib reports a failed open on standard error by itself; the caller
// says it once, in its own words.
void alsa_quiet(const char *, int, const char *, int, const char *, ...) {}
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
    if (s->in < 0 || s->out < 0 || snd_midi_event_new(64, &s->dec) < 0 || snd_midi_event_new(64, &s->enc) < 0) {
        *why = std::string("the ALSA sequencer refused a port (") + snd_strerror(s->in < 0 ? s->in : s->out) + ")";
        seq_close(s);
        return nullptr;
    }
    // Every message carries its own status byte, so each stands alone.
    snd_midi_event_no_status(s->dec, 1);
    return s;
}

std::string seq_address(SeqMidi *s) {
    int c = snd_seq_client_id(s->h);
    char b[64];
    std::snprintf(b, sizeof b, "%d:%d in, %d:%d out", c, s->in, c, s->out);
    return b;
}

int seq_fds(SeqMidi *s, struct pollfd *p, int max) {
    int n = snd_seq_poll_descriptors_count(s->h, POLLIN);
    if (n > max) n = max;
    return n > 0 ? snd_seq_poll_descriptors(s->h, p, (unsigned)n, POLLIN) : 0;
}

void seq_read(SeqMidi *s, void (*fn)(void *ctx, const uint8_t *m, int len), void *ctx) {
    for (;;) {
        snd_seq_event_t *ev = nullptr;
        int r = snd_seq_event_input(s->h, &ev);
        if (r == -ENOSPC) continue;  // the input queue overran: go on with what is there
        if (r < 0 || !ev) return;
        unsigned char m[16];
        long n = snd_midi_event_decode(s->dec, m, sizeof m, ev);
        if (n > 0) fn(ctx, m, (int)n);
    }
}

bool seq_send(void *sv, int, const uint8_t *m, int len) {
    SeqMidi *s = (SeqMidi *)sv;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_midi_event_reset_encode(s->enc);
    if (snd_midi_event_encode(s->enc, m, len, &ev) != len || ev.type == SND_SEQ_EVENT_NONE) return true;
    snd_seq_ev_set_source(&ev, s->out);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    // A full output pool is tried again at the next look; any other failure
    // would fail the same way again, so the light counts as sent.
    return snd_seq_event_output_direct(s->h, &ev) != -EAGAIN;
}

void seq_close(SeqMidi *s) {
    if (!s) return;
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
void seq_read(SeqMidi *, void (*)(void *, const uint8_t *, int), void *) {}
bool seq_send(void *, int, const uint8_t *, int) { return false; }
void seq_close(SeqMidi *) {}

#endif

// The surface, built with or without the sequencer: without it, open says
// why and the keys play alone.
#include <cstdio>

#include "midi.h"

namespace {

struct SeqSurf {
    SeqMidi *seq = nullptr;
    MidiSurf midi;
    Control *ctl = nullptr;
};

void on_msg(void *ctx, const uint8_t *m, int len) { midi_in(&((SeqSurf *)ctx)->midi, m, len, -1); }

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
    FeedState f;
    if (feed_read(&s->ctl->feed, -1, &f)) midi_lights(&s->midi, f, seq_send, s->seq, 0);
}

void seq_surf_close(void *sv) {
    SeqSurf *s = (SeqSurf *)sv;
    seq_close(s->seq);
    delete s;
}

}  // namespace

const SurfaceKind SEQ_SURFACE = {"sequencer", seq_surf_open, seq_surf_fds, seq_surf_poll, seq_surf_feedback,
                                 seq_surf_close, nullptr};
