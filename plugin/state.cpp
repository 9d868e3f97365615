// The plugin's state: every finished track as a 32-bit float WAV file in a
// place the host gave a path for (never one of our own), the looper and
// effect vectors and the master length. Save and restore run on the host's
// threads, never the audio thread: both may take their time, and restore
// may run while run() goes on (the engine's loads are made for that).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <sndfile.h>

#include "plug.h"

namespace {

struct Keys {
    LV2_URID track[TARVO_TRACKS];
    LV2_URID loop, fx, master;
    LV2_URID path, vector, flt, lng;
};

Keys keys(Plug *p) {
    LV2_URID_Map *m = p->map_feature;
    auto u = [m](const std::string &s) { return m->map(m->handle, s.c_str()); };
    const std::string base = std::string(PLUGIN_URI) + "#";
    Keys k;
    for (int t = 0; t < TARVO_TRACKS; t++) k.track[t] = u(base + "track" + std::to_string(t + 1));
    k.loop = u(base + "loop");
    k.fx = u(base + "fx");
    k.master = u(base + "master");
    k.path = u(LV2_ATOM__Path);
    k.vector = u(LV2_ATOM__Vector);
    k.flt = u(LV2_ATOM__Float);
    k.lng = u(LV2_ATOM__Long);
    return k;
}

template <typename T>
const T *feature(const LV2_Feature *const *f, const char *uri) {
    for (int i = 0; f && f[i]; i++)
        if (!std::strcmp(f[i]->URI, uri)) return (const T *)f[i]->data;
    return nullptr;
}

// Paths the host made are freed its way when it says how.
void free_path(const LV2_State_Free_Path *fp, char *s) {
    if (!s) return;
    if (fp) fp->free_path(fp->handle, s);
    else std::free(s);
}

void store_vector(const Keys &k, LV2_State_Store_Function store, LV2_State_Handle sh, LV2_URID key,
                  const float *v, int n) {
    std::vector<uint8_t> b(sizeof(LV2_Atom_Vector_Body) + sizeof(float) * (size_t)n);
    LV2_Atom_Vector_Body body{sizeof(float), k.flt};
    std::memcpy(b.data(), &body, sizeof body);
    std::memcpy(b.data() + sizeof body, v, sizeof(float) * (size_t)n);
    store(sh, key, b.data(), b.size(), k.vector, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// Copies a saved vector of exactly n floats into v; false leaves v alone.
bool retrieve_vector(const Keys &k, LV2_State_Retrieve_Function get, LV2_State_Handle sh, LV2_URID key,
                     float *v, int n) {
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void *d = get(sh, key, &size, &type, &flags);
    if (!d || type != k.vector || size != sizeof(LV2_Atom_Vector_Body) + sizeof(float) * (size_t)n) return false;
    const LV2_Atom_Vector_Body *body = (const LV2_Atom_Vector_Body *)d;
    if (body->child_type != k.flt || body->child_size != sizeof(float)) return false;
    std::memcpy(v, (const uint8_t *)d + sizeof *body, sizeof(float) * (size_t)n);
    return true;
}

// Writes n frames of d starting at frame r and wrapping, so that the file's
// frame 0 is what plays at the master loop's origin.
bool write_wav(const char *path, const float *d, long long n, long long r, int sr) {
    SF_INFO info{};
    info.samplerate = sr;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path, SFM_WRITE, &info);
    if (!f) return false;
    const bool ok = sf_writef_float(f, d + 2 * r, n - r) == n - r && sf_writef_float(f, d, r) == r;
    return sf_close(f) == 0 && ok;
}

// A saved track as interleaved stereo; a mono file plays on both sides.
bool read_wav(const char *path, std::vector<float> *out, std::string *why) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path, SFM_READ, &info);
    if (!f) {
        *why = sf_strerror(nullptr);
        return false;
    }
    bool ok = (info.channels == 1 || info.channels == 2) && info.frames >= 2 && info.frames <= (1LL << 28);
    if (!ok) *why = "not a mono or stereo recording of a usable length";
    if (ok) {
        std::vector<float> d((size_t)info.frames * (size_t)info.channels);
        ok = sf_readf_float(f, d.data(), info.frames) == info.frames;
        if (!ok) *why = "the file ends early";
        if (ok && info.channels == 1) {
            out->resize(2 * d.size());
            for (size_t i = 0; i < d.size(); i++) (*out)[2 * i] = (*out)[2 * i + 1] = d[i];
        } else if (ok) {
            *out = std::move(d);
        }
    }
    sf_close(f);
    return ok;
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                      const LV2_Feature *const *features) {
    Plug *p = (Plug *)h;
    const Keys k = keys(p);
    const auto *make = feature<LV2_State_Make_Path>(features, LV2_STATE__makePath);
    const auto *mapp = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    const auto *fp = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
    // What run() last published: the feed, never the engine.
    FeedState f;
    if (!feed_read(&p->ctl.feed, -1, &f)) {
        lv2_log_note(&p->log, "tarvo: saved before it first ran: nothing to save\n");
        return LV2_STATE_SUCCESS;
    }
    const double *ls = f.ls;
    store_vector(k, store, sh, k.loop, f.lp, LP2_COUNT);
    store_vector(k, store, sh, k.fx, f.fx, P_COUNT);
    const int64_t master = (int64_t)ls[LST_L0];
    store(sh, k.master, &master, sizeof master, k.lng, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

    bool told = false;
    for (int t = 0; t < TARVO_TRACKS; t++) {
        const double st = ls[LST_TRACK_AT(t, TRK_ST)];
        const long long len = (long long)ls[LST_TRACK_AT(t, TRK_LEN)];
        if (st == TST_RECORDING || ls[LST_TRACK_AT(t, TRK_FRESH)] != 0 || ls[LST_TRACK_AT(t, TRK_CLOSING)] != 0) {
            lv2_log_note(&p->log, "tarvo: track %d is still recording its take; the take is not saved\n", t + 1);
            continue;
        }
        if (st == TST_EMPTY || len < 2) continue;
        if (!make || !mapp) {
            if (!told)
                lv2_log_warning(&p->log, "tarvo: the host gives no place for files (state:makePath, "
                                         "state:mapPath); the loops are not saved\n");
            told = true;
            continue;
        }
        const std::string name = "track" + std::to_string(t + 1) + ".wav";
        char *abs = make->path(make->handle, name.c_str());
        if (!abs) {
            lv2_log_warning(&p->log, "tarvo: the host made no path for %s; track %d is not saved\n", name.c_str(),
                            t + 1);
            continue;
        }
        // A loaded track starts at the master's origin; a track recorded
        // later started elsewhere, so its audio is turned to match.
        const long long ph = (long long)ls[LST_TRACK_AT(t, TRK_PH)], om = (long long)ls[LST_OM];
        const long long r = ((om - ph) % len + len) % len;
        char *rel = nullptr;
        if (!write_wav(abs, eng_loop_data(p->g, t), len, r, p->sr))
            lv2_log_error(&p->log, "tarvo: cannot write %s: %s\n", abs, sf_strerror(nullptr));
        else if (!(rel = mapp->abstract_path(mapp->handle, abs)))
            lv2_log_warning(&p->log, "tarvo: the host mapped no path for %s; track %d is not saved\n", abs, t + 1);
        else
            store(sh, k.track[t], rel, std::strlen(rel) + 1, k.path, LV2_STATE_IS_POD);
        free_path(fp, rel);
        free_path(fp, abs);
    }
    return LV2_STATE_SUCCESS;
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function get, LV2_State_Handle sh, uint32_t,
                         const LV2_Feature *const *features) {
    Plug *p = (Plug *)h;
    const Keys k = keys(p);
    const auto *mapp = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    const auto *fp = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
    float lp[LP2_COUNT], fx[P_COUNT];
    const bool has_lp = retrieve_vector(k, get, sh, k.loop, lp, LP2_COUNT);
    const bool has_fx = retrieve_vector(k, get, sh, k.fx, fx, P_COUNT);

    long long master = 0;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void *m = get(sh, k.master, &size, &type, &flags);
    if (m && type == k.lng && size == sizeof(int64_t)) master = *(const int64_t *)m;

    std::vector<float> audio[TARVO_TRACKS];
    for (int t = 0; t < TARVO_TRACKS; t++) {
        const char *rel = (const char *)get(sh, k.track[t], &size, &type, &flags);
        if (!rel || type != k.path || size == 0 || rel[size - 1] != '\0') continue;
        char *abs = mapp ? mapp->absolute_path(mapp->handle, rel) : nullptr;
        const char *path = abs ? abs : rel;
        std::string why;
        if (!read_wav(path, &audio[t], &why))
            lv2_log_error(&p->log, "tarvo: track %d not restored from %s: %s\n", t + 1, path, why.c_str());
        free_path(fp, abs);
    }

    eng_loop_reset(p->g);
    for (int t = 0; t < TARVO_TRACKS; t++)
        if (!audio[t].empty()) eng_loop_load(p->g, t, audio[t].data(), (long long)audio[t].size() / 2, master);

    // The vectors go to the control layer like any surface's settings; then
    // run() posts its ports again, behind them. The compensation is the
    // instance's own (the layer refuses it): its latency and the offset port.
    int lost = 0;
    for (int i = 0; has_lp && i < LP2_COUNT; i++)
        if (i != LP2_COMPE && i != LP2_COMPI) lost += !control_post(&p->ctl, cmd_set({PV_LOOP, i}, lp[i]));
    for (int i = 0; has_fx && i < P_COUNT; i++) lost += !control_post(&p->ctl, cmd_set({PV_FX, i}, fx[i]));
    if (lost) lv2_log_warning(&p->log, "tarvo: %d saved settings were not restored: the control inbox is full\n", lost);
    p->restored.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface STATE = {save, restore};

}  // namespace

const void *pl_state_interface() { return &STATE; }
