// One plugin instance: its engine (released on cleanup, unlike the exported
// interface's engines, which live until the process ends), and the live
// host's control layer, MIDI surface and JACK cycle, which it shares: the
// ports and the MIDI input post commands to the control layer and read its
// state feed, never the engine.
#pragma once
#include <atomic>
#include <cstdint>

#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include <tarvo.h>

#include "control/control.h"
#include "run/jcycle.h"
#include "surfaces/midi.h"
#include "surfaces/midimap.h"
#include "ports.h"

// Most MIDI events taken from one run() call; later ones are dropped.
constexpr int PL_MAX_EV = 512;

struct Plug {
    Eng *g = nullptr;
    int sr = 0;
    int block = 0;        // the engine's block
    int ring = 0;         // frames the input ring holds: monitored input is that late
    int latency = 0;      // ring plus the queues' delay; fixed per instance
    bool queued = false;  // every call goes through jcycle's queues
    Map map;
    Control ctl;
    MidiSurf midi;
    JCycle jc;
    Origin ports_origin = 0;
    std::atomic<double> clock{0};  // frames run so far: the control clock
    // Set by a restore once its vectors are posted: run() then posts every
    // control input again, after them, so that a port's value wins.
    std::atomic<bool> restored{false};
    float *port[PORT_COUNT] = {};
    float last[PORT_COUNT];  // value each control input had at the last call; NaN: never seen
    float offset = 0;        // the recording offset in force, frames
    MidiEv ev[PL_MAX_EV];
    FeedState seen;          // the feed as run() last read it
    LV2_URID midi_event = 0;
    // The host's transport (time:Position): its tempo and metre drive the
    // metronome while there is no master loop.
    LV2_URID atom_object = 0, atom_blank = 0, atom_float = 0, atom_double = 0, atom_int = 0, atom_long = 0;
    LV2_URID time_position = 0, time_bpm = 0, time_bpb = 0;
    float host_bpm = 0, host_bpb = 0;  // last seen; 0: none yet
    LV2_URID_Map *map_feature = nullptr;
    LV2_Log_Logger log{};
};

// State (state.cpp).
const void *pl_state_interface();
