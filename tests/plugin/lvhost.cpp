/*
 * Runs the looper plugin in a small LV2 host built on lilv, for the tests. One LvWorld, shared by
 * every instance, holds the URID table, the log lines and the loaded plugin. Each LvInst owns its
 * port values, its atom input buffer and its feature list. lv_midi and lv_position queue events,
 * and lv_run hands the queue to exactly one run() call and then empties it. lv_open must succeed
 * before lv_new, and lv_save and lv_restore move state through the state.ttl file in a folder.
 */
#include "lvhost.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

namespace {

LV2_URID map_uri(LV2_URID_Map_Handle h, const char *uri) { return lv_urid((LvWorld *)h, uri); }

// A URID is its position in names plus one, so 0 and any id never handed out map to null.
const char *unmap_urid(LV2_URID_Unmap_Handle h, LV2_URID u) {
    LvWorld *lw = (LvWorld *)h;
    std::lock_guard<std::mutex> k(lw->mu);
    return u >= 1 && u <= lw->names.size() ? lw->names[u - 1].c_str() : nullptr;
}

// Messages longer than the 1024-byte buffer are cut short, but the return value is still the full
// length vsnprintf reports. The mutex is taken only for the append, because the plugin may log
// from a thread other than the test's.
int log_vprintf(LV2_Log_Handle h, LV2_URID, const char *fmt, va_list ap) {
    LvWorld *lw = (LvWorld *)h;
    char b[1024];
    int n = std::vsnprintf(b, sizeof b, fmt, ap);
    std::lock_guard<std::mutex> k(lw->mu);
    lw->logged.push_back(b);
    return n;
}

int log_printf(LV2_Log_Handle h, LV2_URID type, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = log_vprintf(h, type, fmt, ap);
    va_end(ap);
    return n;
}

// Gives lilv the value of each input control or trigger port when state is saved; every other port
// kind gets a null value and a zero size.
const void *port_value(const char *sym, void *ud, uint32_t *size, uint32_t *type) {
    LvInst *li = (LvInst *)ud;
    const int i = lv_port(sym);
    if (i < 0 || PORTS[i].kind == PK_OUTPUT || (PORTS[i].kind != PK_CONTROL && PORTS[i].kind != PK_TRIGGER)) {
        *size = *type = 0;
        return nullptr;
    }
    *size = sizeof(float);
    *type = lv_urid(li->lw, LV2_ATOM__Float);
    // The saved value is read straight from the live slot that the plugin's port is connected to.
    return &li->ctl[i];
}

void set_port(const char *sym, void *ud, const void *value, uint32_t size, uint32_t type) {
    LvInst *li = (LvInst *)ud;
    const int i = lv_port(sym);
    // A value whose size or type is not a single float is ignored, so the port keeps its current
    // value.
    if (i >= 0 && size == sizeof(float) && type == lv_urid(li->lw, LV2_ATOM__Float))
        std::memcpy(&li->ctl[i], value, sizeof(float));
}

}  // namespace

// Finding a URI is a linear scan, and an unknown URI is appended. The first URI gets id 1, so 0 is
// never issued. The same mutex guards unmap and the log.
LV2_URID lv_urid(LvWorld *lw, const char *uri) {
    std::lock_guard<std::mutex> k(lw->mu);
    for (size_t i = 0; i < lw->names.size(); i++)
        if (lw->names[i] == uri) return (LV2_URID)(i + 1);
    lw->names.push_back(uri);
    return (LV2_URID)lw->names.size();
}

// Counts log entries that contain the text at least once, not the number of times it appears.
int lv_logged(LvWorld *lw, const std::string &part) {
    std::lock_guard<std::mutex> k(lw->mu);
    int n = 0;
    for (const std::string &s : lw->logged) n += s.find(part) != std::string::npos;
    return n;
}

bool lv_open(LvWorld *lw) {
    lw->map = {lw, map_uri};
    lw->unmap = {lw, unmap_urid};
    lw->log = {lw, log_printf, log_vprintf};
    lw->w = lilv_world_new();
    // Loads every bundle on the LV2 path, which is how the test suite finds the plugin.
    lilv_world_load_all(lw->w);
    LilvNode *uri = lilv_new_uri(lw->w, PLUGIN_URI);
    lw->p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(lw->w), uri);
    lilv_node_free(uri);
    return lw->p != nullptr;
}

void lv_close(LvWorld *lw) {
    if (lw->w) lilv_world_free(lw->w);
    lw->w = nullptr;
    lw->p = nullptr;
}

int lv_port(const char *sym) {
    for (int i = 0; i < PORT_COUNT; i++)
        if (!std::strcmp(PORTS[i].sym, sym)) return i;
    return -1;
}

float &lv_ctl(LvInst *li, const char *sym) { return li->ctl[lv_port(sym)]; }

LvInst::~LvInst() {
    if (inst) lilv_instance_free(inst);
}

std::unique_ptr<LvInst> lv_new(LvWorld *lw, double sr, int maxb, bool fixed) {
    auto li = std::make_unique<LvInst>();
    li->lw = lw;
    // Both the maximum and the nominal block length are reported as maxb.
    li->maxb = li->nominal = maxb;
    const LV2_URID int_type = lv_urid(lw, LV2_ATOM__Int);
    li->opts[0] = {LV2_OPTIONS_INSTANCE, 0, lv_urid(lw, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), int_type,
                   &li->maxb};
    li->opts[1] = {LV2_OPTIONS_INSTANCE, 0, lv_urid(lw, LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
                   int_type, &li->nominal};
    // An all-zero entry ends the options list.
    li->opts[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    li->f_map = {LV2_URID__map, &lw->map};
    li->f_unmap = {LV2_URID__unmap, &lw->unmap};
    li->f_opts = {LV2_OPTIONS__options, li->opts};
    li->f_bounded = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    li->f_fixed = {LV2_BUF_SIZE__fixedBlockLength, nullptr};
    li->f_log = {LV2_LOG__log, &lw->log};
    int k = 0;
    for (const LV2_Feature *f : {&li->f_map, &li->f_unmap, &li->f_opts, &li->f_bounded, &li->f_log})
        li->feats[k++] = f;
    // The fixed block-length feature is offered only when asked for, and the plugin reports a
    // latency of 512 frames instead of 575 when it is present.
    if (fixed) li->feats[k++] = &li->f_fixed;
    li->feats[k] = nullptr;
    li->inst = lilv_plugin_instantiate(lw->p, sr, li->feats);
    if (!li->inst) return nullptr;
    // Every port starts at its table default. Control, trigger and output ports stay connected to
    // their ctl slots for the instance's whole life; audio ports are connected on each run.
    for (int i = 0; i < PORT_COUNT; i++) {
        li->ctl[i] = PORTS[i].def;
        if (PORTS[i].kind == PK_TRIGGER || PORTS[i].kind == PK_CONTROL || PORTS[i].kind == PK_OUTPUT)
            lilv_instance_connect_port(li->inst, (uint32_t)i, &li->ctl[i]);
    }
    li->seq.assign(8192, 0);
    li->silence.assign((size_t)maxb, 0.0f);
    lilv_instance_connect_port(li->inst, PORT_MIDI, li->seq.data());
    lilv_instance_activate(li->inst);
    return li;
}

void lv_midi(LvInst *li, uint32_t t, uint8_t s, uint8_t d1, uint8_t d2) {
    // Events are written after the sequence header, at seq_used. Each one takes
    // sizeof(LV2_Atom_Event) plus 3 bytes, padded to a multiple of 8: 16 + 3 = 19, which becomes
    // 24.
    uint8_t *base = (uint8_t *)li->seq.data() + sizeof(LV2_Atom_Sequence) + li->seq_used;
    LV2_Atom_Event ev{};
    ev.time.frames = t;
    ev.body.size = 3;
    ev.body.type = lv_urid(li->lw, LV2_MIDI__MidiEvent);
    std::memcpy(base, &ev, sizeof ev);
    const uint8_t m[3] = {s, d1, d2};
    std::memcpy(base + sizeof ev, m, 3);
    li->seq_used += (uint32_t)lv2_atom_pad_size(sizeof ev + 3);
}

void lv_position(LvInst *li, uint32_t t, float bpm, float bpb) {
    struct Prop {
        LV2_Atom_Property_Body head;
        float v;
        // The pad keeps each property 8-byte aligned: 16 bytes of header, 4 of float and 4 of pad
        // make 24.
        uint32_t pad;
    };
    struct Pos {
        LV2_Atom_Event ev;
        LV2_Atom_Object_Body obj;
        Prop p[2];
    } pos{};
    LvWorld *lw = li->lw;
    pos.ev.time.frames = t;
    pos.ev.body.type = lv_urid(lw, LV2_ATOM__Object);
    // The atom size covers the object body and both properties: 8 + 48 = 56 bytes.
    pos.ev.body.size = sizeof pos - sizeof pos.ev;
    pos.obj.otype = lv_urid(lw, "http://lv2plug.in/ns/ext/time#Position");
    const char *keys[2] = {"http://lv2plug.in/ns/ext/time#beatsPerMinute", "http://lv2plug.in/ns/ext/time#beatsPerBar"};
    const float vals[2] = {bpm, bpb};
    for (int i = 0; i < 2; i++) {
        pos.p[i].head.key = lv_urid(lw, keys[i]);
        pos.p[i].head.value.size = sizeof(float);
        pos.p[i].head.value.type = lv_urid(lw, LV2_ATOM__Float);
        pos.p[i].v = vals[i];
    }
    uint8_t *base = (uint8_t *)li->seq.data() + sizeof(LV2_Atom_Sequence) + li->seq_used;
    std::memcpy(base, &pos, sizeof pos);
    li->seq_used += (uint32_t)lv2_atom_pad_size(sizeof pos);
}

void lv_run(LvInst *li, const float *inL, const float *inR, float *outL, float *outR, int n) {
    LV2_Atom_Sequence *s = (LV2_Atom_Sequence *)li->seq.data();
    s->atom.type = lv_urid(li->lw, LV2_ATOM__Sequence);
    s->atom.size = (uint32_t)sizeof(LV2_Atom_Sequence_Body) + li->seq_used;
    s->body.unit = 0;
    s->body.pad = 0;
    // The silence buffer grows when a call is longer than maxb, so a null input always has enough
    // zero frames.
    if ((int)li->silence.size() < n) li->silence.assign((size_t)n, 0.0f);
    // The audio ports are reconnected on every call because the caller's buffers can move between
    // calls.
    lilv_instance_connect_port(li->inst, PORT_IN_L, (void *)(inL ? inL : li->silence.data()));
    lilv_instance_connect_port(li->inst, PORT_IN_R, (void *)(inR ? inR : li->silence.data()));
    lilv_instance_connect_port(li->inst, PORT_OUT_L, outL);
    lilv_instance_connect_port(li->inst, PORT_OUT_R, outR);
    lilv_instance_run(li->inst, (uint32_t)n);
    // Clearing seq_used means each queued event reaches only this one call.
    li->seq_used = 0;
}

bool lv_save(LvInst *li, const std::string &dir) {
    LvWorld *lw = li->lw;
    // dir is given as the save directory, so lilv can put the plugin's files there.
    LilvState *st = lilv_state_new_from_instance(lw->p, li->inst, &lw->map, nullptr, nullptr, nullptr, dir.c_str(),
                                                 port_value, li, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                 li->feats);
    if (!st) return false;
    const int rc = lilv_state_save(lw->w, &lw->map, &lw->unmap, st, nullptr, dir.c_str(), "state.ttl");
    lilv_state_free(st);
    return rc == 0;
}

bool lv_restore(LvInst *li, const std::string &dir, bool ports) {
    LvWorld *lw = li->lw;
    const std::string path = dir + "/state.ttl";
    LilvState *st = lilv_state_new_from_file(lw->w, &lw->map, nullptr, path.c_str());
    if (!st) return false;
    // When ports is false, the port values stored in the file are not applied and only the
    // plugin's own restore runs. The function returns true as soon as the file has loaded.
    lilv_state_restore(st, li->inst, ports ? set_port : nullptr, li, 0, li->feats);
    lilv_state_free(st);
    return true;
}
