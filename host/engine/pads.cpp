#include "pads.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr int NSLOT = 17;
constexpr int NREC = 12;      // the engine's voice records
constexpr int NFADE = 24;     // voices fading out after the engine dropped them
constexpr int RING = 1024;    // posted events; a power of two
constexpr double FADE_S = 0.005;
constexpr double FAST_S = 0.004;  // the engine's fast release
constexpr double MIN_REL_S = 0.002;

// Sample data and the slot parameters it was given with. Immutable once
// posted; the audio thread counts its users, the control thread frees it
// once the audio thread has marked it dead.
struct PadSample {
    std::vector<float> d;
    float p[SP_COUNT];
    int refs = 0;                    // [audio] slot table and voices using it
    std::atomic<bool> dead{false};   // [audio] writes, [control] reads
    int n() const { return (int)d.size(); }
};

enum EvKind { E_ON, E_OFF, E_CC, E_BEND, E_ALLOFF, E_CONFIG, E_SLOT };

struct Ev {
    int kind = 0;
    int a = 0, b = 0, c = 0;
    float f = 0;
    PadSample *smp = nullptr;
};

// Bounded multi-producer queue: producers claim a cell by moving the head
// with a compare-exchange, then publish it through the cell's sequence
// number; the one consumer reads cells in order.
struct Cell {
    std::atomic<uint64_t> seq;
    Ev ev;
};

enum Env { ENV_ATTACK, ENV_DECAY, ENV_SUSTAIN, ENV_RELEASE, ENV_DONE };

struct Voice {
    PadSample *smp = nullptr;
    int slot = 0, note = 0, keytrack = 0;
    int s = 0, e = 0, reverse = 0, oneshot = 0, loop = 0;
    int held = 1;        // the engine's stage < 3
    int sustained = 0;
    int env = ENV_ATTACK;
    double level = 0;
    double rate = 0;     // level change per frame in attack, decay and release
    double sus = 1;
    double dec = 0;      // decay length in frames
    double pos = 0;
    float amp = 0, gl = 0, gr = 0;
};

}  // namespace

struct Pads {
    Eng *g = nullptr;
    int sr = 0, max_block = 0;

    Cell ring[RING];
    std::atomic<uint64_t> head{0};
    uint64_t tail = 0;   // [audio]
    Ev held_ev;          // [audio] a setter waiting for a fresh flush
    bool have_held = false;

    // [audio] what the engine was told
    PadSample *slot[NSLOT] = {};
    int kit = 0, max_voices = 8, kit_base = 36;
    float bend_range = 2, bend = 0;
    int sustain = 0;
    Voice rec[NREC];
    int nrec = 0;
    Voice fade[NFADE];
    int nfade = 0;
    float *L = nullptr, *R = nullptr;

    // [control]
    std::vector<PadSample *> owned;

    std::atomic<int> i_records{0}, i_sounding{0};
    std::atomic<long long> i_discarded{0}, i_unknown{0}, i_lost{0};
};

namespace {

bool post(Pads *p, const Ev &ev) {
    uint64_t pos = p->head.load(std::memory_order_relaxed);
    for (;;) {
        Cell &c = p->ring[pos & (RING - 1)];
        uint64_t seq = c.seq.load(std::memory_order_acquire);
        int64_t dif = (int64_t)(seq - pos);
        if (dif == 0) {
            if (p->head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                c.ev = ev;
                c.seq.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (dif < 0) {
            p->i_lost.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = p->head.load(std::memory_order_relaxed);
        }
    }
}

bool peek(Pads *p, Ev *ev) {
    Cell &c = p->ring[p->tail & (RING - 1)];
    if (c.seq.load(std::memory_order_acquire) != p->tail + 1) return false;
    *ev = c.ev;
    return true;
}

void pop(Pads *p) {
    Cell &c = p->ring[p->tail & (RING - 1)];
    c.seq.store(p->tail + RING, std::memory_order_release);
    p->tail++;
}

void ref(PadSample *s) {
    if (s) s->refs++;
}

void unref(PadSample *s) {
    if (s && --s->refs == 0) s->dead.store(true, std::memory_order_release);
}

// The engine's conversions: a fraction of the slot as a frame, truncated,
// NaN as 0, far values held where range arithmetic cannot overflow.
long long frame_of(float f, int n) {
    double x = (double)f * n + 0.001;
    const double far = 4611686018427387904.0;  // 2^62
    if (!(x == x)) return 0;
    if (x > far) return (long long)far;
    if (x < -far) return -(long long)far;
    return (long long)x;
}

double seconds(float v, double lo, double hi, double nan_as) {
    if (!std::isfinite(v)) return v > 0 ? hi : (v < 0 ? lo : nan_as);
    return v < lo ? lo : (v > hi ? hi : v);
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Position pair the engine reports for a record that has not moved.
float status_pos(const Voice &v, int n) {
    double f = v.reverse ? (double)v.e - 1 : (double)v.s;
    return n ? (float)(f / n) : 0.0f;
}

void release(Pads *p, Voice *v, bool fast) {
    if (!fast && !v->held) return;
    double r = FAST_S;
    if (!fast) {
        const PadSample *cur = p->slot[v->slot];
        float rel = cur ? cur->p[SP_RELEASE] : 0.0f;  // the slot's, read now, as the engine does
        r = rel >= (float)MIN_REL_S ? rel : MIN_REL_S;  // NaN too
        r = r > 600 ? 600 : r;
    }
    v->held = 0;
    if (v->env == ENV_DONE) return;
    v->env = ENV_RELEASE;
    v->rate = v->level / (r * p->sr);
    if (v->level <= 0) v->env = ENV_DONE;
}

// A voice the engine no longer has: out within FADE_S, never slower than a
// release it is already in.
void to_fade(Pads *p, Voice &v) {
    if (v.env != ENV_DONE && v.level > 0) {
        if (p->nfade == NFADE) {  // the oldest fade is nearly over anyway
            unref(p->fade[0].smp);
            std::memmove((void *)&p->fade[0], (void *)&p->fade[1], sizeof(Voice) * (NFADE - 1));
            p->nfade--;
        }
        double r = v.level / (FADE_S * p->sr);
        if (v.env != ENV_RELEASE || v.rate < r) v.rate = r;
        v.env = ENV_RELEASE;
        v.held = 0;
        p->fade[p->nfade++] = v;
    } else {
        unref(v.smp);
    }
    p->i_discarded.fetch_add(1, std::memory_order_relaxed);
}

void start(Pads *p, int idx, int note, int vel, int keytrack) {
    if (p->nrec == NREC) {  // the engine drops its oldest record
        to_fade(p, p->rec[0]);
        std::memmove((void *)&p->rec[0], (void *)&p->rec[1], sizeof(Voice) * (NREC - 1));
        p->nrec--;
    }
    PadSample *smp = p->slot[idx];
    const float *sp = smp->p;
    const int n = smp->n();
    Voice &v = p->rec[p->nrec++];
    v = Voice{};
    long long s = frame_of(sp[SP_START], n), e = frame_of(sp[SP_END], n);
    if (e < s + 2) e = s + 2;
    if (e > n) e = n;
    if (s > e - 2) s = e - 2;
    if (s < 0) s = 0;
    v.smp = smp;
    ref(smp);
    v.slot = idx;
    v.note = note;
    v.keytrack = keytrack;
    v.s = (int)s;
    v.e = (int)e;
    v.reverse = sp[SP_REVERSE] != 0;
    v.oneshot = sp[SP_TRIGGER] != 0;
    v.loop = sp[SP_LOOP] != 0 && !v.oneshot;

    float vs = sp[SP_VELSENS] > 0 ? clampf(sp[SP_VELSENS], 0, 1) : 0.0f;
    float v01 = clampf((float)vel / 127.0f, 0, 1);
    float gain = std::isfinite(sp[SP_GAIN]) ? clampf(sp[SP_GAIN], 0, 16) : 0.0f;
    v.amp = gain * (1.0f - vs + vs * v01);
    float pan = std::isfinite(sp[SP_PAN]) ? clampf(sp[SP_PAN], -1, 1) : 0.0f;
    float ang = (pan + 1.0f) * 0.78539816f;  // equal power: -3 dB each side at the centre
    v.gl = std::cos(ang);
    v.gr = std::sin(ang);

    const double att = seconds(sp[SP_ATTACK], 0, 600, 0) * p->sr;
    const double dec = seconds(sp[SP_DECAY], 0, 600, 0) * p->sr;
    v.sus = seconds(sp[SP_SUSTAIN], 0, 1, 1);
    v.dec = dec;
    if (att >= 1) {
        v.env = ENV_ATTACK;
        v.level = 0;
        v.rate = 1.0 / att;
    } else if (dec >= 1 && v.sus < 1) {
        v.env = ENV_DECAY;
        v.level = 1;
        v.rate = (1.0 - v.sus) / dec;
    } else {
        v.env = ENV_SUSTAIN;
        v.level = v.sus;
    }
    if (v.env == ENV_SUSTAIN && v.level <= 0) v.env = ENV_DONE;
}

// The engine's note-on, step for step.
void note_on(Pads *p, int note, int vel) {
    int idx = 0, kt = 1;
    if (p->kit) {
        long long pad = (long long)note - p->kit_base;
        if (pad < 0 || pad > 15) return;
        idx = (int)pad + 1;
        kt = 0;
    }
    if (!p->slot[idx] || p->slot[idx]->n() < 2) return;
    if (p->kit)
        for (int r = 0; r < p->nrec; r++)
            if (p->rec[r].slot == idx) release(p, &p->rec[r], true);
    int live = 0, first = -1;
    for (int r = 0; r < p->nrec; r++) {
        if (p->rec[r].held) {
            if (first < 0) first = r;
            live++;
        }
    }
    if (live >= p->max_voices && first >= 0) release(p, &p->rec[first], true);
    start(p, idx, note, vel, kt);
}

void note_off(Pads *p, int note) {
    for (int r = 0; r < p->nrec; r++) {
        Voice &v = p->rec[r];
        if (v.note != note || v.oneshot || !v.held) continue;
        if (p->sustain)
            v.sustained = 1;
        else
            release(p, &v, false);
    }
}

void cc(Pads *p, int num, int val) {
    switch (num) {
    case 64:
        p->sustain = val >= 64;
        if (!p->sustain) {
            for (int r = 0; r < p->nrec; r++) {
                if (!p->rec[r].sustained) continue;
                p->rec[r].sustained = 0;
                release(p, &p->rec[r], false);
            }
        }
        break;
    case 120:
        for (int r = 0; r < p->nrec; r++) release(p, &p->rec[r], true);
        break;
    case 123:
        for (int r = 0; r < p->nrec; r++) release(p, &p->rec[r], false);
        break;
    default: break;
    }
}

void all_off(Pads *p) {
    for (int r = 0; r < p->nrec; r++) release(p, &p->rec[r], true);
    p->sustain = 0;
}

void set_slot(Pads *p, int idx, PadSample *smp) {
    eng_set_slot_data(p->g, idx, smp && smp->n() ? smp->d.data() : nullptr, smp ? smp->n() : 0);
    if (smp) eng_set_slot_params(p->g, idx, smp->p);
    // The engine drops the slot's records at once; here they fade out.
    int w = 0;
    for (int r = 0; r < p->nrec; r++) {
        if (p->rec[r].slot == idx)
            to_fade(p, p->rec[r]);
        else
            p->rec[w++] = p->rec[r];
    }
    p->nrec = w;
    ref(smp);
    unref(p->slot[idx]);
    p->slot[idx] = smp;
}

// Keeps the records the engine reports and fades out the others. Both lists
// are in creation order and only lose members or grow at the end, so one
// pass in step matches them.
void follow_status(Pads *p) {
    float st[EST_VOICE_AT(NREC, 0)];
    int cnt = eng_status(p->g, st, EST_VOICE_AT(NREC, 0));
    int pairs = cnt > EST_HEADER ? (cnt - EST_HEADER) / EST_PAIR : 0;
    Voice keep[NREC];
    int nk = 0, i = 0;
    for (int j = 0; j < pairs; j++) {
        float fs = st[EST_VOICE_AT(j, EST_PAIR_SLOT)], fr = st[EST_VOICE_AT(j, EST_PAIR_POS)];
        int slot = fs >= 0 && fs < NSLOT ? (int)fs : -1;
        while (i < p->nrec) {
            const Voice &v = p->rec[i];
            const PadSample *cur = p->slot[v.slot];
            if (v.slot == slot && status_pos(v, cur ? cur->n() : 0) == fr) break;
            to_fade(p, p->rec[i++]);
        }
        if (i < p->nrec)
            keep[nk++] = p->rec[i++];
        else
            p->i_unknown.fetch_add(1, std::memory_order_relaxed);
    }
    while (i < p->nrec) to_fade(p, p->rec[i++]);
    for (int k = 0; k < nk; k++) p->rec[k] = keep[k];
    p->nrec = nk;
    p->i_records.store(pairs, std::memory_order_relaxed);
}

// Pitch of a voice for this block: the note against the slot's root for the
// melodic slot, then tuning, fine tuning in cents and the bend.
double increment(const Pads *p, const Voice &v) {
    const float *sp = v.smp->p;
    double semis = (double)sp[SP_TUNE] + (double)sp[SP_FINE] / 100.0 + p->bend;
    if (v.keytrack) semis += (double)v.note - sp[SP_ROOT];
    if (!std::isfinite(semis)) semis = 0;
    semis = semis < -120 ? -120 : (semis > 120 ? 120 : semis);
    return std::exp2(semis / 12.0);
}

// Renders one voice for n frames, the envelope in straight segments: each
// segment is one voice_render call with the gain ramp it needs. Returns
// whether the voice was heard.
bool play(Pads *p, Voice &v, int n) {
    if (v.env == ENV_DONE) return false;
    const double inc = increment(p, v);
    const float *d = v.smp->d.data();
    int off = 0;
    while (off < n && v.env != ENV_DONE) {
        const int left = n - off;
        double slope = 0, target = v.level;
        int seg = left;
        bool ends = false;
        if (v.env != ENV_SUSTAIN) {
            if (v.env == ENV_ATTACK) {
                slope = v.rate;
                target = 1;
            } else if (v.env == ENV_DECAY) {
                slope = -v.rate;
                target = v.sus;
            } else {
                slope = -v.rate;
                target = 0;
            }
            double to_end = slope != 0 ? std::ceil((target - v.level) / slope) : 1;
            if (!(to_end >= 1)) to_end = 1;
            if (to_end <= left) {
                seg = (int)to_end;
                ends = true;
            }
        }
        double e1 = ends ? target : v.level + slope * seg;
        int over = voice_render(d, v.s, v.e, &v.pos, inc, v.loop, v.reverse, (float)v.level,
                                (float)e1, v.amp, v.gl, v.gr, p->L + off, p->R + off, seg);
        v.level = e1;
        off += seg;
        if (over) {
            v.env = ENV_DONE;
        } else if (ends) {
            if (v.env == ENV_ATTACK) {
                if (v.sus < 1 && v.dec >= 1) {
                    v.env = ENV_DECAY;
                    v.rate = (1.0 - v.sus) / v.dec;
                } else {
                    v.env = ENV_SUSTAIN;
                    v.level = v.sus;
                }
            } else if (v.env == ENV_DECAY) {
                v.env = ENV_SUSTAIN;
            } else {
                v.env = ENV_DONE;
            }
            if (v.env == ENV_SUSTAIN && v.level <= 0) v.env = ENV_DONE;
        }
    }
    return true;
}

inline float soft_clip(float x) {
    float a = std::fabs(x);
    if (a <= 0.8f) return x;
    float y = 0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f);
    return x < 0 ? -y : y;
}

}  // namespace

Pads *pads_create(Eng *g, int sr, int max_block) {
    if (!g || sr <= 0 || max_block <= 0 || max_block > (1 << 20)) return nullptr;
    Pads *p = new (std::nothrow) Pads;
    if (!p) return nullptr;
    p->g = g;
    p->sr = sr;
    p->max_block = max_block;
    for (int i = 0; i < RING; i++) p->ring[i].seq.store((uint64_t)i, std::memory_order_relaxed);
    p->L = new (std::nothrow) float[max_block]();
    p->R = new (std::nothrow) float[max_block]();
    if (!p->L || !p->R) {
        pads_free(p);
        return nullptr;
    }
    return p;
}

void pads_free(Pads *p) {
    if (!p) return;
    for (int i = 0; i < NSLOT; i++)
        if (p->slot[i]) eng_set_slot_data(p->g, i, nullptr, 0);
    for (PadSample *s : p->owned) delete s;
    delete[] p->L;
    delete[] p->R;
    delete p;
}

void pads_slot_defaults(float *sp) {
    for (int i = 0; i < SP_COUNT; i++) sp[i] = 0;
    sp[SP_ROOT] = 60;
    sp[SP_GAIN] = 1;
    sp[SP_END] = 1;
    sp[SP_SUSTAIN] = 1;
    sp[SP_RELEASE] = 0.02f;
    sp[SP_VELSENS] = 1;
    sp[SP_LEND] = 1;
}

bool pads_slot(Pads *p, int idx, std::vector<float> mono, const float *sp) {
    if (!p || (unsigned)idx >= (unsigned)NSLOT || mono.size() > (size_t)INT_MAX) return false;
    // What the audio thread has let go of can go now.
    size_t w = 0;
    for (PadSample *s : p->owned) {
        if (s->dead.load(std::memory_order_acquire))
            delete s;
        else
            p->owned[w++] = s;
    }
    p->owned.resize(w);
    PadSample *s = new (std::nothrow) PadSample;
    if (!s) return false;
    s->d = std::move(mono);
    // A broken sample is silence, never NaN in the host's output.
    for (float &v : s->d)
        if (!std::isfinite(v)) v = 0;
    if (sp)
        std::memcpy(s->p, sp, sizeof s->p);
    else
        pads_slot_defaults(s->p);
    Ev ev;
    ev.kind = E_SLOT;
    ev.a = idx;
    ev.smp = s;
    p->owned.push_back(s);
    if (!post(p, ev)) {
        p->owned.pop_back();
        delete s;
        return false;
    }
    return true;
}

bool pads_config(Pads *p, int kit, int max_voices, int kit_base, float bend_range) {
    Ev ev;
    ev.kind = E_CONFIG;
    ev.a = kit;
    ev.b = max_voices;
    ev.c = kit_base;
    ev.f = bend_range;
    return p && post(p, ev);
}

bool pads_note_on(Pads *p, int note, int vel) {
    Ev ev;
    ev.kind = E_ON;
    ev.a = note;
    ev.b = vel;
    return p && post(p, ev);
}

bool pads_note_off(Pads *p, int note) {
    Ev ev;
    ev.kind = E_OFF;
    ev.a = note;
    return p && post(p, ev);
}

bool pads_cc(Pads *p, int num, int val) {
    Ev ev;
    ev.kind = E_CC;
    ev.a = num;
    ev.b = val;
    return p && post(p, ev);
}

bool pads_bend(Pads *p, int val14) {
    Ev ev;
    ev.kind = E_BEND;
    ev.a = val14;
    return p && post(p, ev);
}

bool pads_all_off(Pads *p) {
    Ev ev;
    ev.kind = E_ALLOFF;
    return p && post(p, ev);
}

void pads_flush(Pads *p) {
    Ev ev;
    int sent = 0;
    while (sent < PADS_PER_BLOCK && peek(p, &ev)) {
        // eng_config and the slot calls act at once, the events only at the
        // next block's start: a setter after an event of this block waits
        // for the next flush, or the engine would see the two the other way
        // round.
        bool setter = ev.kind == E_CONFIG || ev.kind == E_SLOT;
        if (setter && sent > 0) break;
        pop(p);
        switch (ev.kind) {
        case E_ON:
            eng_note_on(p->g, ev.a, ev.b);
            note_on(p, ev.a, ev.b);
            break;
        case E_OFF:
            eng_note_off(p->g, ev.a);
            note_off(p, ev.a);
            break;
        case E_CC:
            eng_cc(p->g, ev.a, ev.b);
            cc(p, ev.a, ev.b);
            break;
        case E_BEND:
            eng_bend(p->g, ev.a);
            p->bend = (float)((long long)ev.a - 8192) * (1.0f / 8192.0f) * p->bend_range;
            break;
        case E_ALLOFF:
            eng_all_off(p->g);
            all_off(p);
            break;
        case E_CONFIG:
            eng_config(p->g, ev.a, ev.b, ev.c, ev.f);
            p->kit = ev.a;
            p->max_voices = ev.b < 8 ? ev.b : 8;
            p->kit_base = ev.c;
            p->bend_range = ev.f;
            break;
        case E_SLOT: set_slot(p, ev.a, ev.smp); break;
        }
        if (!setter) sent++;
    }
}

void pads_render(Pads *p, float *out, int n) {
    follow_status(p);
    int sounding = 0;
    for (int off = 0; off < n; off += p->max_block) {
        const int m = n - off < p->max_block ? n - off : p->max_block;
        std::memset(p->L, 0, sizeof(float) * m);
        std::memset(p->R, 0, sizeof(float) * m);
        int heard = 0;
        for (int r = 0; r < p->nrec; r++) heard += play(p, p->rec[r], m);
        int w = 0;
        for (int k = 0; k < p->nfade; k++) {
            heard += play(p, p->fade[k], m);
            if (p->fade[k].env == ENV_DONE)
                unref(p->fade[k].smp);
            else
                p->fade[w++] = p->fade[k];
        }
        p->nfade = w;
        if (heard) {
            float *o = out + 2 * (size_t)off;
            for (int i = 0; i < m; i++) {
                o[2 * i] = soft_clip(o[2 * i] + p->L[i]);
                o[2 * i + 1] = soft_clip(o[2 * i + 1] + p->R[i]);
            }
        }
        sounding = heard > sounding ? heard : sounding;
    }
    p->i_sounding.store(sounding, std::memory_order_relaxed);
}

void pads_info(const Pads *p, PadsInfo *out) {
    out->records = p->i_records.load(std::memory_order_relaxed);
    out->sounding = p->i_sounding.load(std::memory_order_relaxed);
    out->discarded = p->i_discarded.load(std::memory_order_relaxed);
    out->unknown = p->i_unknown.load(std::memory_order_relaxed);
    out->lost = p->i_lost.load(std::memory_order_relaxed);
}
