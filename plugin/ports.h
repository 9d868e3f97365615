// The plugin's ports: one table that the description's generator writes
// out (tarvo_ttl) and run() reads, so index, symbol, range and meaning can
// never disagree between the two.
#pragma once
#include <tarvo.h>

enum PortKind {
    PK_AUDIO_IN = 1,
    PK_AUDIO_OUT,
    PK_MIDI_IN,   // atom sequence of MIDI events
    PK_TRIGGER,   // control input: crossing 0.5 upwards fires once
    PK_CONTROL,   // control input: a value for the engine
    PK_OUTPUT,    // control output
};

// What a control port does.
enum PortAct {
    PA_NONE = 0,
    PA_CMD,       // trigger: loop command a on track b (b unused for all / clear all)
    PA_LOOP,      // the looper vector's entry a
    PA_FX,        // the effect vector's entry a
    PA_OFFSET,    // the interface's round trip in frames: sets the compensation
    PA_STATE,     // track b's state (TST_*)
    PA_POS,       // track b's position, 0..1 of its length
    PA_LEN,       // track b's length in seconds
    PA_MASTER,    // the master loop's length in seconds
    PA_LATENCY,   // the plugin's latency in frames
};

enum PortFlag {
    PF_TOGGLED = 1,
    PF_INTEGER = 2,
    PF_LOG = 4,
    PF_STATES = 8,  // scale points: empty, recording, playing, overdubbing, stopped
};

struct PortDef {
    const char *sym;
    const char *name;
    int kind;     // PK_*
    int act;      // PA_*
    int a, b;
    float def, min, max;
    unsigned flags;    // PF_*
    const char *unit;  // units: name (s, hz, bpm, frame), or nullptr
};

#define TRK_PORTS(n, t)                                                                               \
    {"rec_" #n, "Record/overdub " #n, PK_TRIGGER, PA_CMD, LC_RECDUB, t, 0, 0, 1, PF_TOGGLED, nullptr}, \
    {"stop_" #n, "Stop " #n, PK_TRIGGER, PA_CMD, LC_STOP, t, 0, 0, 1, PF_TOGGLED, nullptr},            \
    {"undo_" #n, "Undo/redo " #n, PK_TRIGGER, PA_CMD, LC_UNDO, t, 0, 0, 1, PF_TOGGLED, nullptr},       \
    {"clear_" #n, "Clear " #n, PK_TRIGGER, PA_CMD, LC_CLEAR, t, 0, 0, 1, PF_TOGGLED, nullptr}

#define TRK_OUTS(n, t)                                                                                    \
    {"state_" #n, "State " #n, PK_OUTPUT, PA_STATE, 0, t, 0, 0, 4, PF_INTEGER | PF_STATES, nullptr},     \
    {"pos_" #n, "Position " #n, PK_OUTPUT, PA_POS, 0, t, 0, 0, 1, 0, nullptr},                          \
    {"len_" #n, "Length " #n, PK_OUTPUT, PA_LEN, 0, t, 0, 0, 60, 0, "s"}

inline constexpr PortDef PORTS[] = {
    {"in_l", "Input left", PK_AUDIO_IN, PA_NONE, 0, 0, 0, 0, 0, 0, nullptr},
    {"in_r", "Input right", PK_AUDIO_IN, PA_NONE, 0, 0, 0, 0, 0, 0, nullptr},
    {"out_l", "Output left", PK_AUDIO_OUT, PA_NONE, 0, 0, 0, 0, 0, 0, nullptr},
    {"out_r", "Output right", PK_AUDIO_OUT, PA_NONE, 0, 0, 0, 0, 0, 0, nullptr},
    {"midi_in", "MIDI in", PK_MIDI_IN, PA_NONE, 0, 0, 0, 0, 0, 0, nullptr},
    TRK_PORTS(1, 0),
    TRK_PORTS(2, 1),
    TRK_PORTS(3, 2),
    TRK_PORTS(4, 3),
    TRK_PORTS(5, 4),
    {"all", "Stop/start all", PK_TRIGGER, PA_CMD, LC_ALL_TRACKS, 0, 0, 0, 1, PF_TOGGLED, nullptr},
    {"clear_all", "Clear all", PK_TRIGGER, PA_CMD, LC_CLEARALL, 0, 0, 0, 1, PF_TOGGLED, nullptr},
    {"vol_1", "Volume 1", PK_CONTROL, PA_LOOP, LP2_V1 + 0, 0, 1, 0, 2, 0, nullptr},
    {"vol_2", "Volume 2", PK_CONTROL, PA_LOOP, LP2_V1 + 1, 0, 1, 0, 2, 0, nullptr},
    {"vol_3", "Volume 3", PK_CONTROL, PA_LOOP, LP2_V1 + 2, 0, 1, 0, 2, 0, nullptr},
    {"vol_4", "Volume 4", PK_CONTROL, PA_LOOP, LP2_V1 + 3, 0, 1, 0, 2, 0, nullptr},
    {"vol_5", "Volume 5", PK_CONTROL, PA_LOOP, LP2_V1 + 4, 0, 1, 0, 2, 0, nullptr},
    {"out_vol", "Output volume", PK_CONTROL, PA_LOOP, LP2_OUTVOL, 0, 1, 0, 2, 0, nullptr},
    {"in_gain", "Input gain", PK_CONTROL, PA_LOOP, LP2_INGAIN, 0, 1, 0, 4, 0, nullptr},
    {"metronome", "Metronome", PK_CONTROL, PA_LOOP, LP2_MET, 0, 0, 0, 1, PF_TOGGLED, nullptr},
    {"bpm", "Tempo", PK_CONTROL, PA_LOOP, LP2_BPM, 0, 120, 20, 300, 0, "bpm"},
    {"beats", "Beats per bar", PK_CONTROL, PA_LOOP, LP2_BEATS, 0, 4, 1, 16, PF_INTEGER, nullptr},
    {"drive_on", "Drive on", PK_CONTROL, PA_FX, P_DRVON, 0, 0, 0, 1, PF_TOGGLED, nullptr},
    {"filter_on", "Filter on", PK_CONTROL, PA_FX, P_FLTON, 0, 0, 0, 1, PF_TOGGLED, nullptr},
    {"delay_on", "Delay on", PK_CONTROL, PA_FX, P_DLYON, 0, 0, 0, 1, PF_TOGGLED, nullptr},
    {"reverb_on", "Reverb on", PK_CONTROL, PA_FX, P_REVON, 0, 0, 0, 1, PF_TOGGLED, nullptr},
    {"delay_mix", "Delay level", PK_CONTROL, PA_FX, P_DMIX, 0, 0, 0, 1, 0, nullptr},
    {"reverb_mix", "Reverb level", PK_CONTROL, PA_FX, P_VMIX, 0, 0, 0, 1, 0, nullptr},
    {"drive", "Drive", PK_CONTROL, PA_FX, P_DRIVE, 0, 0, 0, 1, 0, nullptr},
    {"cutoff", "Cutoff", PK_CONTROL, PA_FX, P_CUTOFF, 0, 18000, 20, 20000, PF_LOG, "hz"},
    {"rec_offset", "Recording offset", PK_CONTROL, PA_OFFSET, 0, 0, 0, 0, 48000, PF_INTEGER, "frame"},
    TRK_OUTS(1, 0),
    TRK_OUTS(2, 1),
    TRK_OUTS(3, 2),
    TRK_OUTS(4, 3),
    TRK_OUTS(5, 4),
    {"master_len", "Master length", PK_OUTPUT, PA_MASTER, 0, 0, 0, 0, 60, 0, "s"},
    {"latency", "Latency", PK_OUTPUT, PA_LATENCY, 0, 0, 0, 0, 65536, PF_INTEGER, "frame"},
};

#undef TRK_PORTS
#undef TRK_OUTS

inline constexpr int PORT_COUNT = (int)(sizeof PORTS / sizeof PORTS[0]);
enum { PORT_IN_L = 0, PORT_IN_R = 1, PORT_OUT_L = 2, PORT_OUT_R = 3, PORT_MIDI = 4 };

inline constexpr const char *PLUGIN_URI = "urn:tarvo:looper";
