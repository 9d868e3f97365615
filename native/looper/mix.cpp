// The looper's per-block step: recording into takes and overdubs, playback of
// the tracks with their gain ramps, input monitoring and meters.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "../base/num.h"
#include "loop_int.h"
#include "work.h"

namespace {

// Magnitude of a float as its bit pattern: ordered like the magnitude itself,
// and an integer maximum vectorizes where a float one (with its NaN and signed
// zero rules) does not.
inline int32_t mag(float x) { return (int32_t)(std::bit_cast<uint32_t>(x) & 0x7fffffffu); }
inline float from_mag(int32_t m) { return std::bit_cast<float>((uint32_t)m); }

// Ramp step of the playback gain: a full move takes three blocks.
constexpr float GAIN_STEP = 0.34f;
constexpr float PEAK_DECAY = 0.85f;

// Adds one track to L/R with its gain moving linearly from g0 to g1 over the
// block, times its volume (vk per frame while the volume glides); returns the
// block's peak after gain and volume.
float play(const Looper *lo, Track *tr, float *__restrict L, float *__restrict R, int n, float g0, float g1,
           float vol, const float *vk) {
    const long long len = tr->len;
    long long pos = lmod(lo->G - tr->ph, len);
    const float *d = tr->d, *ly = tr->ly;
    const float fn = (float)n;
    int32_t peak = 0;
    int k = 0;
    while (k < n) {
        int run = (int)std::min<long long>(n - k, len - pos);
        work_touch(tr, pos, pos + run);
        const float *__restrict s = d + 2 * pos;
        if (g0 == g1 && !vk && tr->xc == 0) {
            // Steady gain, the usual case: exactly g1 on every frame.
            const float gk = g1 * vol;
            for (int j = 0; j < run; j++) {
                float a = s[2 * j] * gk, b = s[2 * j + 1] * gk;
                L[k + j] += a;
                R[k + j] += b;
                peak = std::max(peak, std::max(mag(a), mag(b)));
            }
            k += run;
            pos += run;
            if (pos == len) pos = 0;
            continue;
        }
        const float *u = ly + 2 * pos;
        const float xs = lo->xfl > 0 ? 1.0f / (float)lo->xfl : 1.0f;
        for (int j = 0; j < run; j++) {
            // Interpolating as w*g1 + (1-w)*g0 lands exactly on g1 at w = 1.
            float w = (float)(k + j + 1) / fn;
            float gk = (w * g1 + (1.0f - w) * g0) * (vk ? vk[k + j] : vol);
            float sl = s[2 * j], sr = s[2 * j + 1];
            if (tr->xc != 0) {
                // After undo or redo: from what sounded before to the new audio.
                tr->xc = tr->xc > 0 ? std::max(0.0f, tr->xc - xs) : std::min(0.0f, tr->xc + xs);
                sl += tr->xc * u[2 * j];
                sr += tr->xc * u[2 * j + 1];
            }
            float a = sl * gk, b = sr * gk;
            L[k + j] += a;
            R[k + j] += b;
            peak = std::max(peak, std::max(mag(a), mag(b)));
        }
        k += run;
        pos += run;
        if (pos == len) pos = 0;
    }
    return from_mag(peak);
}

// Glides the undo crossfade on by n frames for a track that is not played.
void xc_skip(const Looper *lo, Track *tr, int n) {
    if (tr->xc == 0) return;
    const float m = lo->xfl > 0 ? (float)n / (float)lo->xfl : 1.0f;
    tr->xc = tr->xc > 0 ? std::max(0.0f, tr->xc - m) : std::min(0.0f, tr->xc + m);
}

// A track records or is about to in this block.
int mic_needed(const Looper *lo, long long ti, int n) {
    for (int i = 0; i < NTRACK; i++) {
        const Track *tr = &lo->t[i];
        if ((tr->fresh == 1 && ti + n >= tr->rs) || tr->dub == 1) return 1;
    }
    return 0;
}

}  // namespace

const float *loop_outvol(Looper *lo, int n, float *steady) {
    // The output volume glides to each new value over 10 ms.
    ramp_aim(&lo->ov_r, lo->lp[LP2_OUTVOL], lo->rampf);
    *steady = lo->ov_r.tgt;
    if (!ramp_moving(&lo->ov_r)) return nullptr;
    float *ovk = lo->gv + 6 * (size_t)n;
    ramp_fill(&lo->ov_r, ovk, n);
    return ovk;
}

void loop_outvol_skip(Looper *lo, int n) {
    ramp_aim(&lo->ov_r, lo->lp[LP2_OUTVOL], lo->rampf);
    ramp_skip(&lo->ov_r, n);
}

int loop_process(Looper *lo, const LoopIO &io, int n) {
    const long long ti = t_int(lo), te = t_ext(lo, io.mic_on);
    const int src = sat_i(lo->lp[LP2_SRC]);
    // The input gain glides to each new value; gink holds it per frame
    // while it moves, and the steady value is the setting itself.
    ramp_aim(&lo->gin_r, lo->lp[LP2_INGAIN], lo->rampf);
    const float gin = lo->gin_r.tgt;
    float *gink = nullptr;
    if (ramp_moving(&lo->gin_r)) {
        gink = lo->gv + 5 * (size_t)n;
        ramp_fill(&lo->gin_r, gink, n);
    }
    const float gi = src != 0 ? 1.0f : 0.0f;
    int active = 0;

    // Recording comes first: the mix-buffer stream is L/R as the render cycle
    // left them, before any playback or monitoring is added.
    Src mix{ti, io.L, io.R, gi, nullptr, 0, gi != 0};
    Src in{te, io.inL, io.inR, src != 1 ? gin : 0.0f, src != 1 ? gink : nullptr, 1, gi == 0};
    for (int i = 0; i < NTRACK; i++) {
        Track *tr = &lo->t[i];
        loop_tick(lo, tr, ti, te, n);
        if (tr->fresh == 1 || tr->dub == 1) {
            record(lo, tr, mix, n);
            record(lo, tr, in, n);
            active = 1;
        }
    }

    for (int i = 0; i < NTRACK; i++) {
        Track *tr = &lo->t[i];
        // Volumes glide whether or not the track sounds.
        Ramp *vr = &lo->vol[i];
        ramp_aim(vr, lo->lp[LP2_V1 + i], lo->rampf);
        const bool heard = tr->st == TrackSt::playing || tr->st == TrackSt::overdubbing;
        float tgt = heard && tr->len > 0 ? 1.0f : 0.0f;
        if (tr->st == TrackSt::overdubbing && tr->replace == 1) tgt = 0;  // the new layer is heard via monitoring
        if (tr->len <= 0 || (tgt == 0 && tr->g <= 0)) {
            tr->g = 0;
            tr->pk *= PEAK_DECAY;
            ramp_skip(vr, n);
            xc_skip(lo, tr, n);
            continue;
        }
        const float g0 = tr->g;
        float g1 = g0;
        if (tgt > g0) g1 = std::min(g0 + GAIN_STEP, tgt);
        else if (tgt < g0) g1 = std::max(g0 - GAIN_STEP, tgt);
        tr->g = g1;
        float *vk = nullptr;
        if (ramp_moving(vr)) {
            vk = lo->gv + (size_t)i * n;
            ramp_fill(vr, vk, n);
        }
        float peak = play(lo, tr, io.L, io.R, n, g0, g1, vr->tgt, vk);
        // An absurd volume can make the played samples infinite, and an
        // infinite meter never decays: it is held at the largest float.
        tr->pk = std::max(tr->pk * PEAK_DECAY, std::min(peak, FLT_MAX));
        active = 1;
    }

    // Monitoring. Non-finite input is dropped here as well: it would otherwise
    // reach the effects chain and stay in its delay lines.
    const bool mon = lo->lp[LP2_MON] > 0.5f;
    const float *inL = io.inL, *inR = io.inR;
    float *L = io.L, *R = io.R;
    int32_t pl = 0, pr = 0;
    if (gink) {
        for (int k = 0; k < n; k++) {
            if (mon) {
                L[k] += finite_or_0(gink[k] * inL[k]);
                R[k] += finite_or_0(gink[k] * inR[k]);
            }
            pl = std::max(pl, mag(finite_or_0(inL[k] * gink[k])));
            pr = std::max(pr, mag(finite_or_0(inR[k] * gink[k])));
        }
    } else {
        if (mon && gin != 0) {
            for (int k = 0; k < n; k++) {
                L[k] += finite_or_0(gin * inL[k]);
                R[k] += finite_or_0(gin * inR[k]);
            }
        }
        for (int k = 0; k < n; k++) {
            pl = std::max(pl, mag(finite_or_0(inL[k] * gin)));
            pr = std::max(pr, mag(finite_or_0(inR[k] * gin)));
        }
    }
    lo->in_pk[0] = std::max(lo->in_pk[0] * PEAK_DECAY, from_mag(pl));
    lo->in_pk[1] = std::max(lo->in_pk[1] * PEAK_DECAY, from_mag(pr));

    if (io.input_live) active = 1;

    // Queued loop-length work moves on whatever the tracks do meanwhile.
    work_step(lo, work_budget(n));

    if (mic_chosen(io.mic)) mic_request(io.mic, mic_needed(lo, ti, n));
    return active;
}
