// A small LV2 host on lilv for the plugin's tests and measurements: finds
// the bundle through LV2_PATH, offers the features a real host offers (URID
// map, options with the block bounds, fixed block length when asked, log)
// and runs an instance on plain buffers with MIDI as an atom sequence.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "ports.h"

struct LvWorld {
    LilvWorld *w = nullptr;
    const LilvPlugin *p = nullptr;
    std::mutex mu;                    // guards names and logged
    std::vector<std::string> names;   // URID n is names[n - 1]
    std::vector<std::string> logged;  // what instances said through log:log
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    LV2_Log_Log log{};
};

// Loads every bundle on LV2_PATH and finds the plugin; false when it is not there.
bool lv_open(LvWorld *lw);
void lv_close(LvWorld *lw);
LV2_URID lv_urid(LvWorld *lw, const char *uri);
// Messages logged so far that contain `part`.
int lv_logged(LvWorld *lw, const std::string &part);

struct LvInst {
    LvWorld *lw = nullptr;
    LilvInstance *inst = nullptr;
    int32_t maxb = 0, nominal = 0;
    LV2_Options_Option opts[3]{};
    LV2_Feature f_map{}, f_unmap{}, f_opts{}, f_bounded{}, f_fixed{}, f_log{};
    const LV2_Feature *feats[7]{};
    float ctl[PORT_COUNT]{};          // control ports, inputs and outputs
    std::vector<uint64_t> seq;        // the atom sequence, 8-byte aligned
    uint32_t seq_used = 0;            // bytes of events after the sequence header
    std::vector<float> silence;       // for unconnected inputs
    ~LvInst();
};

// A new instance at rate sr for calls of at most maxb frames; `fixed`
// promises calls of exactly maxb frames (buf-size's fixedBlockLength).
// Control inputs start at their defaults. nullptr when instantiation fails.
std::unique_ptr<LvInst> lv_new(LvWorld *lw, double sr, int maxb, bool fixed);
// A MIDI message for the next run, at frame t of it.
void lv_midi(LvInst *li, uint32_t t, uint8_t s, uint8_t d1, uint8_t d2);
// The host's transport for the next run, at frame t: tempo and beats per bar.
void lv_position(LvInst *li, uint32_t t, float bpm, float bpb);
// One run of n frames from inL/inR (nullptr: silence) into outL/outR.
void lv_run(LvInst *li, const float *inL, const float *inR, float *outL, float *outR, int n);
// Index of the port with this symbol, -1 if none.
int lv_port(const char *sym);
float &lv_ctl(LvInst *li, const char *sym);

// Saves the instance's state into dir (a state.ttl beside the files the
// plugin writes) and restores it into another instance, as hosts do.
bool lv_save(LvInst *li, const std::string &dir);
// With ports false the restored port values are not set (a host thread
// restoring while run() reads them).
bool lv_restore(LvInst *li, const std::string &dir, bool ports = true);
