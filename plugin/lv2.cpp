// The plugin's entry points: lv2_descriptor (the only exported symbol),
// instantiate, ports, run and cleanup.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include "control/origin.h"
#include "engine/eng.h"
#include "plug.h"

namespace {

// Blocks of this many frames when the host does not promise a fixed cycle:
// the queues then add 63 frames, 1.3 ms at 48 kHz.
constexpr int QUEUED_BLOCK = 64;
// The longest piece jcycle takes at once; run() cuts longer calls.
constexpr int MAX_PIECE = 8192;

// The plugin has no sample pads: notes the map hands to the voices are dropped.
bool no_voice(void *, int, int, int) { return true; }

// The control clock: frames run so far.
double frames_run(void *ctx) { return ((Plug *)ctx)->clock.load(std::memory_order_acquire); }

// The cycle's MIDI input goes to the MIDI surface, which posts what the map
// makes of it; the plugin has no MIDI output for the map's lights.
void midi_ev(void *ctx, const uint8_t *m, int len, double at) { midi_in(&((Plug *)ctx)->midi, m, len, at); }

int int_option(const LV2_Options_Option *o, LV2_URID int_type) {
    if (o->type != int_type || o->size != sizeof(int32_t) || !o->value) return 0;
    return *(const int32_t *)o->value;
}

LV2_Handle instantiate(const LV2_Descriptor *, double rate, const char *, const LV2_Feature *const *features) {
    LV2_URID_Map *map = nullptr;
    LV2_Log_Log *log = nullptr;
    const LV2_Options_Option *opts = nullptr;
    bool fixed = false;
    for (int i = 0; features && features[i]; i++) {
        const char *u = features[i]->URI;
        if (!std::strcmp(u, LV2_URID__map)) map = (LV2_URID_Map *)features[i]->data;
        else if (!std::strcmp(u, LV2_LOG__log)) log = (LV2_Log_Log *)features[i]->data;
        else if (!std::strcmp(u, LV2_OPTIONS__options)) opts = (const LV2_Options_Option *)features[i]->data;
        else if (!std::strcmp(u, LV2_BUF_SIZE__fixedBlockLength)) fixed = true;
    }
    if (!map || !(rate >= 8000 && rate <= 384000)) return nullptr;
    int maxb = 0, nominal = 0;
    if (opts) {
        const LV2_URID int_type = map->map(map->handle, LV2_ATOM__Int);
        const LV2_URID max_key = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
        const LV2_URID nom_key = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
        for (const LV2_Options_Option *o = opts; o->key; o++) {
            if (o->key == max_key) maxb = int_option(o, int_type);
            else if (o->key == nom_key) nominal = int_option(o, int_type);
        }
    }

    Plug *p = new (std::nothrow) Plug();
    if (!p) return nullptr;
    lv2_log_logger_init(&p->log, map, log);
    p->map_feature = map;
    p->midi_event = map->map(map->handle, LV2_MIDI__MidiEvent);
    p->atom_object = map->map(map->handle, LV2_ATOM__Object);
    p->atom_blank = map->map(map->handle, LV2_ATOM__Blank);
    p->atom_float = map->map(map->handle, LV2_ATOM__Float);
    p->atom_double = map->map(map->handle, LV2_ATOM__Double);
    p->atom_int = map->map(map->handle, LV2_ATOM__Int);
    p->atom_long = map->map(map->handle, LV2_ATOM__Long);
    p->time_position = map->map(map->handle, LV2_TIME__Position);
    p->time_bpm = map->map(map->handle, LV2_TIME__beatsPerMinute);
    p->time_bpb = map->map(map->handle, LV2_TIME__beatsPerBar);
    p->sr = (int)std::lround(rate);
    // The mode is chosen here, once: a host that promises the same length
    // every call gets blocks of that length in place and no added latency;
    // any other host gets the queues from the first call, so the latency it
    // is told never changes while the plugin runs.
    const int len = nominal > 0 ? nominal : maxb;
    p->queued = !(fixed && len > 0 && len <= MAX_PIECE);
    p->block = p->queued ? QUEUED_BLOCK : len;
    const int cap = std::clamp(maxb > 0 ? maxb : 4096, p->block, MAX_PIECE);
    p->g = eng_create(p->sr, p->block);
    std::string err;
    if (!p->g || !map_parse(map_default_text(), "default map", &p->map, &err)) {
        eng_free(p->g);
        delete p;
        return nullptr;
    }
    // Primed with as much silence as its reader holds, the input ring
    // passes every frame to the looper exactly `ring` frames later.
    double ls[LST_COUNT] = {};
    eng_loop_status(p->g, ls, LST_COUNT);
    p->ring = std::max((int)ls[LST_RING_TARGET], p->block);
    {
        float zero[2 * 256] = {};
        for (int left = p->ring; left > 0; left -= 256) eng_in_push(p->g, zero, std::min(left, 256));
    }
    const int q = p->queued ? p->block - 1 : 0;
    p->latency = p->ring + q;
    control_init(&p->ctl, p->g, p->sr, frames_run, p);
    p->ctl.voice.fn = no_voice;
    // The compensation is the plugin's own, from its latency and the
    // recording offset port; no command changes it.
    control_own(&p->ctl, LP2_COMPE);
    control_own(&p->ctl, LP2_COMPI);
    control_host_set(&p->ctl, {PV_LOOP, LP2_COMPI}, (float)q);
    control_host_set(&p->ctl, {PV_LOOP, LP2_COMPE}, (float)p->latency);
    midi_init(&p->midi, &p->ctl, &p->map);
    p->ports_origin = origin_add("plugin port", nullptr);
    jc_init(&p->jc, p->g, &p->ctl, p->block, cap);
    p->jc.fixed = p->queued ? JC_QUEUED : JC_ANY;
    p->jc.surf.in = midi_ev;
    p->jc.surf.ctx = p;
    p->jc.host.ring = p->ring;
    p->jc.host.queue = q;
    p->jc.host.period = p->block;
    std::fill(std::begin(p->last), std::end(p->last), NAN);
    return p;
}

void connect_port(LV2_Handle h, uint32_t port, void *data) {
    Plug *p = (Plug *)h;
    if (port < (uint32_t)PORT_COUNT) p->port[port] = (float *)data;
}

void activate(LV2_Handle h) {
    // Every control input is read afresh, so its value wins again.
    Plug *p = (Plug *)h;
    std::fill(std::begin(p->last), std::end(p->last), NAN);
}

// [audio thread] A command from a port, acting at the call's first block.
void post(Plug *p, Cmd c, double t0, int port) {
    c.origin = p->ports_origin;
    c.tag = (uint32_t)port;
    c.at = t0;
    control_post(&p->ctl, c);  // a full inbox refuses and counts it
}

// [audio thread] Control inputs to the control layer: a changed value is
// posted, a trigger fires when it crosses 0.5 upwards. The first value seen
// only arms a trigger, so a port saved at 1 does not fire on load. After a
// restore every value is posted again, behind the restored vectors, so that
// where a port holds a value it wins over the saved one.
void read_controls(Plug *p, double t0) {
    if (p->restored.exchange(false, std::memory_order_acquire))
        for (int i = 0; i < PORT_COUNT; i++)
            if (PORTS[i].kind == PK_CONTROL) p->last[i] = NAN;
    for (int i = 0; i < PORT_COUNT; i++) {
        const PortDef &d = PORTS[i];
        if ((d.kind != PK_TRIGGER && d.kind != PK_CONTROL) || !p->port[i]) continue;
        float v = *p->port[i];
        if (!std::isfinite(v)) continue;
        v = std::clamp(v, d.min, d.max);
        const float was = p->last[i];
        p->last[i] = v;
        if (d.kind == PK_TRIGGER) {
            if (was < 0.5f && v >= 0.5f) post(p, cmd_loop(d.a, d.b), t0, i);
            continue;
        }
        if (v == was) continue;
        if (d.flags & PF_INTEGER) v = std::round(v);
        if (d.act == PA_LOOP) post(p, cmd_set({PV_LOOP, d.a}, v), t0, i);
        else if (d.act == PA_FX) post(p, cmd_set({PV_FX, d.a}, v), t0, i);
        else if (d.act == PA_OFFSET) p->offset = v;
    }
    // The compensation is the host's own setting (the layer refuses it from
    // commands); a changed offset takes effect from the next block.
    const float compe = (float)p->latency + p->offset;
    if (p->ctl.lp[LP2_COMPE] != compe) control_host_set(&p->ctl, {PV_LOOP, LP2_COMPE}, compe);
}

// A number atom as a float; NaN for anything else.
float atom_number(const Plug *p, const LV2_Atom *a) {
    if (!a) return NAN;
    if (a->type == p->atom_float && a->size >= sizeof(float)) return ((const LV2_Atom_Float *)a)->body;
    if (a->type == p->atom_double && a->size >= sizeof(double)) return (float)((const LV2_Atom_Double *)a)->body;
    if (a->type == p->atom_int && a->size >= sizeof(int32_t)) return (float)((const LV2_Atom_Int *)a)->body;
    if (a->type == p->atom_long && a->size >= sizeof(int64_t)) return (float)((const LV2_Atom_Long *)a)->body;
    return NAN;
}

// [audio thread] The host's tempo and metre, when they change, set the
// metronome's while no master loop fixes the time; a recorded loop keeps its
// own. The bpm and beats ports still win whenever they move.
void host_position(Plug *p, const LV2_Atom_Object *o, double at) {
    if (o->body.otype != p->time_position) return;
    const LV2_Atom *bpm = nullptr, *bpb = nullptr;
    lv2_atom_object_get(o, p->time_bpm, &bpm, p->time_bpb, &bpb, 0);
    const float t = atom_number(p, bpm), b = atom_number(p, bpb);
    const bool free = !(p->seen.master > 0);
    if (std::isfinite(t) && t >= 20 && t <= 300 && t != p->host_bpm) {
        p->host_bpm = t;
        if (free) post(p, cmd_set({PV_LOOP, LP2_BPM}, t), at, -1);
    }
    if (std::isfinite(b) && b >= 1 && b <= 16 && b != p->host_bpb) {
        p->host_bpb = b;
        if (free) post(p, cmd_set({PV_LOOP, LP2_BEATS}, std::round(b)), at, -1);
    }
}

// [audio thread] The MIDI events of this call, in time order, times
// clamped into the call; a transport position on the way goes to
// host_position.
int read_midi(Plug *p, uint32_t n, double t0) {
    const LV2_Atom_Sequence *seq = (const LV2_Atom_Sequence *)p->port[PORT_MIDI];
    if (!seq) return 0;
    int k = 0;
    LV2_ATOM_SEQUENCE_FOREACH(seq, e) {
        if (k == PL_MAX_EV) break;
        if (e->body.type == p->atom_object || e->body.type == p->atom_blank) {
            host_position(p, (const LV2_Atom_Object *)&e->body,
                          t0 + (double)std::clamp<int64_t>(e->time.frames, 0, (int64_t)n - 1));
            continue;
        }
        if (e->body.type != p->midi_event || e->body.size == 0) continue;
        int64_t t = e->time.frames;
        t = std::clamp<int64_t>(t, k ? p->ev[k - 1].time : 0, (int64_t)n - 1);
        p->ev[k++] = {(uint32_t)t, (const uint8_t *)LV2_ATOM_BODY_CONST(&e->body), e->body.size};
    }
    return k;
}

// [audio thread] The control outputs, from the state feed.
void write_outputs(Plug *p) {
    if (!feed_read(&p->ctl.feed, -1, &p->seen)) return;
    const FeedState &f = p->seen;
    for (int i = 0; i < PORT_COUNT; i++) {
        const PortDef &d = PORTS[i];
        if (d.kind != PK_OUTPUT || !p->port[i]) continue;
        const FeedTrack &t = f.trk[d.b];
        double v = 0;
        switch (d.act) {
        case PA_STATE: v = t.state; break;
        case PA_POS:
            if (t.len > 0 && t.state != TST_RECORDING) v = t.pos / t.len;
            break;
        case PA_LEN: v = t.len / p->sr; break;
        case PA_MASTER: v = f.master / p->sr; break;
        case PA_LATENCY: v = p->latency; break;
        }
        *p->port[i] = (float)v;
    }
}

void run(LV2_Handle h, uint32_t n) {
    Plug *p = (Plug *)h;
    const float *inL = p->port[PORT_IN_L], *inR = p->port[PORT_IN_R];
    float *outL = p->port[PORT_OUT_L], *outR = p->port[PORT_OUT_R];
    if (n == 0 || !inL || !inR || !outL || !outR) return;
    const double t0 = p->clock.load(std::memory_order_relaxed);
    read_controls(p, t0);
    const int nev = read_midi(p, n, t0);
    // Calls longer than jcycle takes go through it in pieces; the pieces
    // keep the chosen mode because each is a multiple of the block or all
    // of them pass through the queues.
    const uint32_t piece = (uint32_t)(p->jc.cap / p->block * p->block);
    int e = 0;
    for (uint32_t off = 0; off < n; off += piece) {
        const uint32_t len = std::min(piece, n - off);
        const int e0 = e;
        for (; e < nev && p->ev[e].time < off + len; e++) p->ev[e].time -= off;
        jc_run(&p->jc, inL + off, inR + off, outL + off, outR + off, (int)len, p->ev + e0, e - e0, t0 + off);
    }
    p->clock.store(t0 + n, std::memory_order_release);
    write_outputs(p);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle h) {
    Plug *p = (Plug *)h;
    // The exported interface never frees an engine; a plugin instance must,
    // or every instance a host creates and drops would leak one.
    eng_free(p->g);
    delete p;
}

const void *extension_data(const char *uri) {
    if (!std::strcmp(uri, LV2_STATE__interface)) return pl_state_interface();
    return nullptr;
}

const LV2_Descriptor DESCRIPTOR = {PLUGIN_URI, instantiate, connect_port, activate, run, deactivate, cleanup,
                                   extension_data};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index == 0 ? &DESCRIPTOR : nullptr;
}
