// Voice records driven by note, controller, bend and all-off events. Records
// are bookkeeping only: nothing here produces audio.
#include <climits>
#include <cmath>
#include <cstring>

#include "../base/num.h"
#include "voices.h"

namespace {

// Frame positions far outside any data behave alike; bounding them keeps the
// range arithmetic (s + 2, e - 2, differences) clear of 64-bit overflow.
constexpr long long FAR_FRAMES = 1LL << 62;

long long bound(long long x, long long lo, long long hi) { return x < lo ? lo : (x > hi ? hi : x); }

// A slot fraction as a frame index, truncated toward zero.
long long frame_of(float f, int n) { return bound(sat_ll((double)f * n + 0.001), -FAR_FRAMES, FAR_FRAMES); }

int to_int(long long x) { return (int)bound(x, INT_MIN, INT_MAX); }

// Fields no engine operation reads: filled with what a renderer such as
// voice_render would need to play the record (loop points counted like pos,
// crossfade, velocity-scaled amplitude, equal-power pan gains).
void play_fields(EVoice &v, const float *p, int n, int vel) {
    long long len = (long long)v.e - v.s;
    if (len < 0) len = 0;
    long long a = bound(frame_of(p[SP_LSTART], n) - v.s, 0, len);
    long long b = bound(frame_of(p[SP_LEND], n) - v.s, 0, len);
    if (b - a < 2) {  // no usable loop region: loop the whole range
        a = 0;
        b = len;
    }
    v.ls = (int)(v.reverse ? len - b : a);
    v.le = (int)(v.reverse ? len - a : b);
    float xf = p[SP_XFADE];
    v.xf = xf > 0 ? (double)clampf(xf, 0, 1) * (v.le - v.ls) : 0.0;  // NaN gives none
    float vs = p[SP_VELSENS] > 0 ? clampf(p[SP_VELSENS], 0, 1) : 0.0f;
    float v01 = clampf((float)vel / 127.0f, 0, 1);
    v.amp = p[SP_GAIN] * (1.0f - vs + vs * v01);
    float pan = std::isfinite(p[SP_PAN]) ? clampf(p[SP_PAN], -1, 1) : 0.0f;
    float ang = (pan + 1.0f) * 0.78539816f;
    v.gl = std::cos(ang);
    v.gr = std::sin(ang);
}

// Puts v into release; fast selects the 4 ms release and also shortens a
// release already under way.
void v_release(Voices *vo, EVoice *v, int fast) {
    if (!fast && v->stage >= 3) return;
    float r = 0.004f;
    if (!fast) {
        float sr = vo->slot[v->slot].p[SP_RELEASE];
        r = sr >= 0.002f ? sr : 0.002f;  // also maps NaN to the floor
    }
    v->stage = 3;
    v->rel_rate = std::fmax(v->level, 0.0001f) / r;
}

// Appends a held record for slot idx, discarding the oldest when all are used.
void v_start(Voices *vo, int idx, int note, int vel, int keytrack) {
    if (vo->nv == NVOICE) {
        std::memmove(&vo->v[0], &vo->v[1], sizeof(EVoice) * (NVOICE - 1));
        vo->nv = NVOICE - 1;
    }
    EVoice &v = vo->v[vo->nv++];
    v = EVoice{};
    const ESlot &sl = vo->slot[idx];
    const float *p = sl.p;
    const int n = sl.n;
    long long s = frame_of(p[SP_START], n);
    long long e = frame_of(p[SP_END], n);
    if (e < s + 2) e = s + 2;
    if (e > n) e = n;
    if (s > e - 2) s = e - 2;
    if (s < 0) s = 0;
    v.slot = idx;
    v.note = note;
    v.keytrack = keytrack;
    v.s = to_int(s);
    v.e = to_int(e);
    v.reverse = p[SP_REVERSE] != 0;
    v.oneshot = p[SP_TRIGGER] != 0;
    v.loop = p[SP_LOOP] != 0 && !v.oneshot;
    v.rel_rate = 1.0f;
    play_fields(v, p, n, vel);
}

}  // namespace

void v_note_on(Voices *vo, int note, int vel) {
    int kt = 0;
    int idx = slot_for_note(vo, note, &kt);
    if (idx < 0) return;
    if (vo->kit) {  // a pad cuts off its own earlier hits
        for (int r = 0; r < vo->nv; r++)
            if (vo->v[r].slot == idx) v_release(vo, &vo->v[r], 1);
    }
    int live = 0, first = -1;
    for (int r = 0; r < vo->nv; r++) {
        if (vo->v[r].stage < 3) {
            if (first < 0) first = r;
            live++;
        }
    }
    if (live >= vo->max_voices && first >= 0) v_release(vo, &vo->v[first], 1);
    v_start(vo, idx, note, vel, kt);
}

void v_note_off(Voices *vo, int note) {
    for (int r = 0; r < vo->nv; r++) {
        EVoice &v = vo->v[r];
        if (v.note != note || v.oneshot || v.stage >= 3) continue;
        if (vo->sustain == 1)
            v.sustained = 1;
        else
            v_release(vo, &v, 0);
    }
}

void v_cc(Voices *vo, int num, int val) {
    switch (num) {
    case 1: vo->mw = (float)val / 127.0f; break;
    case 64:
        vo->sustain = val >= 64;
        if (!vo->sustain) {
            for (int r = 0; r < vo->nv; r++) {
                if (!vo->v[r].sustained) continue;
                vo->v[r].sustained = 0;
                v_release(vo, &vo->v[r], 0);
            }
        }
        break;
    case 120:
        for (int r = 0; r < vo->nv; r++) v_release(vo, &vo->v[r], 1);
        break;
    case 123:
        for (int r = 0; r < vo->nv; r++) v_release(vo, &vo->v[r], 0);
        break;
    default: break;
    }
}

void v_bend(Voices *vo, int val14) {
    vo->bend = (float)((long long)val14 - 8192) * (1.0f / 8192.0f) * vo->bend_range;
}

void v_all_off(Voices *vo) {
    for (int r = 0; r < vo->nv; r++) v_release(vo, &vo->v[r], 1);
    vo->sustain = 0;
}

void v_status_pair(const Voices *vo, int k, float *o) {
    const EVoice &v = vo->v[k];
    double last = (double)v.e - v.s - 1;
    double p = v.loop ? v.pos : std::fmin(v.pos, last);
    double f = v.reverse ? ((double)v.e - 1) - p : v.s + p;
    int n = vo->slot[v.slot].n;
    o[0] = (float)v.slot;
    o[1] = n ? (float)(f / n) : 0.0f;
}

void v_set_lfo(Voices *vo, const float *p) { std::memcpy(vo->lfop, p, sizeof(float) * LP_COUNT); }

void voices_init(Voices *vo) {
    static constexpr float slot_defaults[SP_COUNT] = TARVO_SLOT_DEFAULTS;
    static constexpr float lfo_defaults[LP_COUNT] = TARVO_LFO_DEFAULTS;
    vo->max_voices = 8;
    vo->kit_base = 36;
    vo->bend_range = 2.0f;
    for (ESlot &s : vo->slot) std::memcpy(s.p, slot_defaults, sizeof s.p);
    std::memcpy(vo->lfop, lfo_defaults, sizeof vo->lfop);
    vo->rng = 22222;
}

void v_config(Voices *vo, int kit, int max_voices, int kit_base, float bend_range) {
    vo->kit = kit;
    vo->max_voices = max_voices < 8 ? max_voices : 8;
    vo->kit_base = kit_base;
    vo->bend_range = bend_range;
}
