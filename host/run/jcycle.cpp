#include "jcycle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

void interleave(float *d, const float *L, const float *R, int n) {
    for (int i = 0; i < n; i++) {
        d[2 * i] = L[i];
        d[2 * i + 1] = R[i];
    }
}

void deinterleave(const float *s, float *L, float *R, int n) {
    for (int i = 0; i < n; i++) {
        L[i] = s[2 * i];
        R[i] = s[2 * i + 1];
    }
}

// A NaN sample is passed over (the comparison is false).
float peak_of(const float *s, int n) {
    float pk = 0;
    for (int i = 0; i < n; i++) {
        const float v = std::fabs(s[i]);
        pk = pk < v ? v : pk;
    }
    return pk;
}

// Renders one engine block from n = block interleaved input frames into
// j->out; the state after it goes to the control layer and the cycle's
// surface. `time`: the block's first frame in the cycle.
void block(JCycle *j, const float *in, double t0, int time) {
    control_flush(j->ctl);
    eng_in_push(j->g, in, j->block);
    if (j->hooks.before) j->hooks.before(j->hooks.ctx);
    eng_render(j->g, j->out.data());
    if (j->hooks.after) j->hooks.after(j->hooks.ctx, j->out.data(), j->block);
    j->blocks++;
    if (eng_loop_status(j->g, j->ls, LST_COUNT) != LST_COUNT) return;
    control_block(j->ctl, j->ls, peak_of(j->out.data(), 2 * j->block), t0 + time);
    if (j->surf.out) j->surf.out(j->surf.ctx, j->ctl->st, time);
}

}  // namespace

void jc_init(JCycle *j, Eng *g, Control *c, int blk, int cap) {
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
    j->fixed = JC_ANY;
    j->blocks = 0;
    j->since_status = 1 << 30;  // read at the first cycle
    j->mon = DirectMon{};
}

void jc_monitor_direct(JCycle *j, int sr) {
    control_own(j->ctl, LP2_MON);
    control_host_set(j->ctl, {PV_LOOP, LP2_MON}, 0);
    dm_start(&j->mon, sr, j->ctl->lp[LP2_INGAIN]);
}

int jc_delay(int block, int n) { return n > 0 && n % block == 0 ? 0 : block - 1; }

bool jc_run(JCycle *j, const float *inL, const float *inR, float *outL, float *outR, int n,
            const MidiEv *ev, int nev, double t0) {
    if (n <= 0 || n > j->cap) {
        if (n > 0) {
            std::memset(outL, 0, sizeof(float) * (size_t)n);
            std::memset(outR, 0, sizeof(float) * (size_t)n);
        }
        return false;
    }
    if (j->surf.in)
        for (int e = 0; e < nev; e++) j->surf.in(j->surf.ctx, ev[e].data, (int)ev[e].size, t0 + ev[e].time);
    const int b = j->block;
    if (n % b == 0 && j->fixed != JC_QUEUED) {
        // Blocks in place: each command acts at the start of its block.
        j->mode = 1;
        for (int k = 0; k * b < n; k++) {
            j->ctl->block_at = t0 + k * b;
            control_drain(j->ctl, t0 + (k + 1) * b);
            interleave(j->in.data(), inL + k * b, inR + k * b, b);
            block(j, j->in.data(), t0, k * b);
            deinterleave(j->out.data(), outL + k * b, outR + k * b, b);
        }
    } else {
        // Through the queues. The output queue starts with block - 1 frames
        // of silence; input and output then always hold block - 1 frames
        // between them after a cycle, so every cycle finds n frames to send
        // whatever n is, and the engine still gets whole blocks.
        if (j->mode != 2) {
            j->mode = 2;
            j->nin = 0;
            j->nout = b - 1;
            std::memset(j->qout.data(), 0, sizeof(float) * 2 * (size_t)j->nout);
        }
        // Queued frame x of this cycle is frame base + x of the input
        // queue: a command acts before the block that takes its frame.
        const int base = j->nin;
        interleave(j->qin.data() + 2 * j->nin, inL, inR, n);
        j->nin += n;
        int used = 0;
        while (j->nin - used >= b) {
            j->ctl->block_at = t0 + (used - base);
            control_drain(j->ctl, t0 + (used + b - base));
            block(j, j->qin.data() + 2 * used, t0, 0);
            std::memcpy(j->qout.data() + 2 * j->nout, j->out.data(), sizeof(float) * 2 * (size_t)b);
            j->nout += b;
            used += b;
        }
        j->nin -= used;
        std::memmove(j->qin.data(), j->qin.data() + 2 * used, sizeof(float) * 2 * (size_t)j->nin);
        deinterleave(j->qout.data(), outL, outR, n);
        j->nout -= n;
        std::memmove(j->qout.data(), j->qout.data() + 2 * n, sizeof(float) * 2 * (size_t)j->nout);
    }
    if (j->mon.on) {
        dm_run(&j->mon, j->ctl->lp[LP2_INGAIN], inL, inR, outL, outR, n);
        // What leaves carries the input too: the output meter shows it.
        const float pk = std::max(peak_of(outL, n), peak_of(outR, n));
        j->ctl->st.out_level = pk;
        j->ctl->meters[FM_OUT] = std::max(j->ctl->meters[FM_OUT], pk);
    }
    // The engine's own status (idle, voices) about every 10 ms; the meters
    // come from every block.
    j->since_status += n;
    if (j->since_status >= j->ctl->sr / 100) {
        j->since_status = 0;
        control_engine_status(j->ctl, j->st, eng_status(j->g, j->st, (int)std::size(j->st)));
    }
    control_publish(j->ctl, j->host);
    return true;
}
