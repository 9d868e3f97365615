// The layer's record: its link to the engine and its figures for the status calls.
#include <cstdlib>

#include "../tarvo.h"
#include "alsa.h"

int card_init(SndCard *d, const CardLink &e) {
    d->e = e;
    d->pcm = (short *)calloc((size_t)e.block * 2, sizeof(short));
    return d->pcm != nullptr;
}

void card_free(SndCard *d) { free(d->pcm); }

void card_status(const SndCard *d, float *o) {
    constexpr auto rx = std::memory_order_relaxed;
    o[EST_BUFFER] = (float)d->buffer_frames.load(rx);
    o[EST_RT] = (float)d->rt.load(rx);
    o[EST_DEVICE] = d->pcmh.load(rx) ? 1.0f : 0.0f;
}

void card_loop_status(const SndCard *d, double *o) {
    constexpr auto rx = std::memory_order_relaxed;
    o[LST_CAP_READS] = d->cap_reads.load(rx);
    o[LST_CAP_PK] = d->cap_pk.load(rx);
    o[LST_CAP_CH] = d->cap_ch.load(rx);
}
