#include "jcycle.h"

#include <cstring>

namespace {

void interleave(float *d, const float *L, const float *R, int n) {
    for (int i = 0; i < n; i++) {
        d[2 * i] = L[i];
        d[2 * i + 1] = R[i];
    }
}

void split(const float *s, float *L, float *R, int n) {
    for (int i = 0; i < n; i++) {
        L[i] = s[2 * i];
        R[i] = s[2 * i + 1];
    }
}

// Renders one engine block from n = block interleaved input frames into
// j->out, and sends the lights that changed.
void block(JCycle *j, const float *in, MidiSend send, void *sctx, int time) {
    ctl_flush(j->ctl);
    eng_in_push(j->g, in, j->block);
    if (j->hooks.before) j->hooks.before(j->hooks.ctx);
    eng_render(j->g, j->out.data());
    if (j->hooks.after) j->hooks.after(j->hooks.ctx, j->out.data(), j->block);
    j->blocks++;
    if (eng_loop_status(j->g, j->ls, LST_COUNT) == LST_COUNT) ctl_lights(j->ctl, j->ls, send, sctx, time);
}

}  // namespace

void jc_init(JCycle *j, Eng *g, Ctl *c, int blk, int cap) {
    j->g = g;
    j->ctl = c;
    j->block = blk;
    j->cap = cap;
    j->in.assign(2 * (size_t)blk, 0.0f);
    j->out.assign(2 * (size_t)blk, 0.0f);
    j->qin.assign(2 * (size_t)(blk + cap), 0.0f);
    j->qout.assign(2 * (size_t)(blk + cap), 0.0f);
    j->nin = j->nout = 0;
    j->mode = 0;
    j->blocks = 0;
}

int jc_delay(int block, int n) { return n > 0 && n % block == 0 ? 0 : block - 1; }

bool jc_run(JCycle *j, const float *inL, const float *inR, float *outL, float *outR, int n,
            const MidiEv *ev, int nev, double t0, MidiSend send, void *sctx) {
    if (n <= 0 || n > j->cap) {
        if (n > 0) {
            std::memset(outL, 0, sizeof(float) * (size_t)n);
            std::memset(outR, 0, sizeof(float) * (size_t)n);
        }
        return false;
    }
    const int b = j->block;
    int e = 0;
    if (n % b == 0) {
        // Blocks in place: each MIDI event acts at the start of its block.
        j->mode = 1;
        for (int k = 0; k * b < n; k++) {
            const int end = (k + 1) * b;
            for (; e < nev && (ev[e].time < (uint32_t)end || end == n); e++)
                ctl_midi(j->ctl, ev[e].data, (int)ev[e].size, t0 + ev[e].time);
            interleave(j->in.data(), inL + k * b, inR + k * b, b);
            block(j, j->in.data(), send, sctx, k * b);
            split(j->out.data(), outL + k * b, outR + k * b, b);
        }
        return true;
    }

    // Through the queues. The output queue starts with block - 1 frames of
    // silence; input and output then always hold block - 1 frames between
    // them after a cycle, so every cycle finds n frames to send whatever n
    // is, and the engine still gets whole blocks.
    if (j->mode != 2) {
        j->mode = 2;
        j->nin = 0;
        j->nout = b - 1;
        std::memset(j->qout.data(), 0, sizeof(float) * 2 * (size_t)j->nout);
    }
    for (; e < nev; e++) ctl_midi(j->ctl, ev[e].data, (int)ev[e].size, t0 + ev[e].time);
    interleave(j->qin.data() + 2 * j->nin, inL, inR, n);
    j->nin += n;
    int used = 0;
    while (j->nin - used >= b) {
        block(j, j->qin.data() + 2 * used, send, sctx, 0);
        std::memcpy(j->qout.data() + 2 * j->nout, j->out.data(), sizeof(float) * 2 * (size_t)b);
        j->nout += b;
        used += b;
    }
    j->nin -= used;
    std::memmove(j->qin.data(), j->qin.data() + 2 * used, sizeof(float) * 2 * (size_t)j->nin);
    split(j->qout.data(), outL, outR, n);
    j->nout -= n;
    std::memmove(j->qout.data(), j->qout.data() + 2 * n, sizeof(float) * 2 * (size_t)j->nout);
    return true;
}
