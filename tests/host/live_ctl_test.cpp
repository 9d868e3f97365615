// The live host's surfaces and JACK cycle without a server or a sound card:
// the MIDI map, what messages and keys do to an engine through the control
// layer, tap tempo, the lights, and the JACK cycle's block handling (in
// place, through its queues, events placed at their block).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "control/control.h"
#include "control/origin.h"
#include "engine/engine.h"
#include "run/directmon.h"
#include "run/jcycle.h"
#include "run/padhook.h"
#include "surfaces/keys.h"
#include "surfaces/midi.h"
#include "surfaces/midimap.h"

namespace {

Map parse_ok(const std::string &text) {
    Map m;
    std::string err;
    EXPECT_TRUE(map_parse(text, "t.map", &m, &err)) << err;
    return m;
}

Map default_map() { return parse_ok(map_default_text()); }

// A sender that keeps what it was given, and fails after `room` messages.
struct Sent {
    struct Msg {
        int time;
        int b0, b1, b2;
    };
    std::vector<Msg> m;
    int room = 1000;
};
bool keep(void *ctx, int time, const uint8_t *b, int len) {
    Sent *s = (Sent *)ctx;
    if ((int)s->m.size() >= s->room || len != 3) return false;
    s->m.push_back({time, b[0], b[1], b[2]});
    return true;
}

struct Voice {
    int kind, a, b;
};
bool keep_voice(void *ctx, int kind, int a, int b) {
    ((std::vector<Voice> *)ctx)->push_back({kind, a, b});
    return true;
}

// The control layer with the MIDI surface on it, applying what is posted
// on this thread.
struct Rig {
    Control c;
    MidiSurf s;
    Sent *lights = nullptr;  // where the cycle's lights go
    uint64_t cursor = 0;     // the change log read so far
    Rig(Eng *g, const Map *m, int sr = 48000) {
        control_init(&c, g, sr, nullptr, nullptr);
        midi_init(&s, &c, m);
    }
    // The MIDI ports as a JACK cycle's surface.
    void wire(JCycle *j) {
        j->surf.ctx = this;
        j->surf.in = [](void *ctx, const uint8_t *m, int len, double at) { midi_in(&((Rig *)ctx)->s, m, len, at); };
        j->surf.out = [](void *ctx, const FeedState &st, int time) {
            Rig *r = (Rig *)ctx;
            if (r->lights) midi_lights(&r->s, st, keep, r->lights, time);
        };
    }
};

void midi(Rig *r, int b0, int b1, int b2 = 0, double at = 0) {
    uint8_t m[3] = {(uint8_t)b0, (uint8_t)b1, (uint8_t)b2};
    midi_in(&r->s, m, (b0 & 0xF0) == 0xC0 ? 2 : 3, at);
    control_drain(&r->c, INFINITY);
}

bool key(Rig *r, int k, double at) {
    Cmd c;
    if (!key_cmd(k, &c)) return false;
    c.at = at;
    control_post(&r->c, c);
    control_drain(&r->c, INFINITY);
    return true;
}

// The loop status after one more block.
std::vector<double> step(Eng *g) {
    std::vector<float> out(2 * 64);
    eng_render(g, out.data());
    std::vector<double> ls(80);
    eng_loop_status(g, ls.data(), 80);
    return ls;
}
int state(const std::vector<double> &ls, int t) { return (int)ls[20 + 12 * t]; }

std::vector<std::string> said(Rig *r) {
    std::vector<std::string> out;
    Applied a;
    while (feed_changes(&r->c.feed, &r->cursor, &a, 1)) out.push_back(applied_line(a));
    return out;
}

}  // namespace

TEST(MidiMap, BadLinesNameTheLineAndTheFault) {
    struct Case {
        const char *text, *msg;
    } cases[] = {
        {"knob 1 recdub 0\n", "t.map:1: unknown message 'knob' (note, cc, pc, bend or led)"},
        {"\n# a comment\nnote 60 jump 0\n", "t.map:3: unknown action 'jump'"},
        {"note\n", "'note' needs a number or a range such as 60-64"},
        {"note 6x recdub 0\n", "bad number '6x'"},
        {"cc 128 recdub 0\n", "cc 128 is out of range (0 to 127)"},
        {"note 64-60 recdub 0\n", "range 64-60 runs backwards"},
        {"note 60 ch 17 recdub 0\n", "channel 17 is out of range (1 to 16)"},
        {"note 60 latch recdub 0\n", "'latch' is for controllers only"},
        {"note 60\n", "missing action after the message"},
        {"note 60 recdub\n", "'recdub' needs a track (0 to 4, a range such as 0-4, or sel)"},
        {"note 60 stop 5\n", "track 5 is out of range (0 to 4)"},
        {"note 60-64 recdub 0-2\n", "the 3 tracks 0-2 do not pair with the 5 numbers 60-64 of the message"},
        {"cc 1 set P_WOBBLE 0 1\n", "unknown parameter 'P_WOBBLE'"},
        {"cc 1 set P_CUTOFF low 1\n", "bad value 'low' for P_CUTOFF"},
        {"cc 1 set P_CUTOFF\n", "'set P_CUTOFF' needs a value, or LOW HIGH"},
        {"pc 3 voice\n", "'voice' takes notes, controllers or bend, not program changes"},
        {"bend recdub 0\n", "bend can only 'set' a parameter or play the voices"},
        {"pc 3 set LP2_BPM 60 180\n", "one program change has no range to set from: give one value"},
        {"note 60 all 0\n", "unexpected '0' at the end of the line"},
        {"led 0 note\n", "'note' needs a number or a range such as 60-64"},
        {"led 0-4 cc 80-82\n", "the 5 tracks 0-4 do not pair with the 3 numbers 80-82"},
        {"led 0 knob 3\n", "a light is a note or a cc, not 'knob'"},
        {"led 0 note 60 0 127 64\n", "a light takes five values (empty recording playing overdubbing stopped), not 3"},
        {"led 0 note 60 0 127 64 100 200\n", "light value 200 is out of range (0 to 127)"},
    };
    for (const Case &c : cases) {
        Map m;
        std::string err;
        EXPECT_FALSE(map_parse(c.text, "t.map", &m, &err)) << c.text;
        EXPECT_NE(err.find(c.msg), std::string::npos) << c.text << " gave: " << err;
        EXPECT_EQ(err.rfind("t.map:", 0), 0u) << err;
    }
    std::string err;
    Map m;
    EXPECT_FALSE(map_load("/nonexistent/x.map", &m, &err));
    EXPECT_EQ(err, "cannot open map file '/nonexistent/x.map': No such file or directory");
}

TEST(MidiMap, FirstMatchWinsWithChannelsAndRanges) {
    Map m = parse_ok("note 61 ch 1 stop 2\nnote 60 ch 2 stop 1\nnote 58-62 recdub 0-4\nnote 0-127 voice\n"
                     "cc 82 ch 1 stop 2\ncc 82 clear 3\ncc 80 latch all\nbend voice\n");
    const Binding *b = map_find(m, MK_NOTE, 60, 1);  // channel 2
    ASSERT_TRUE(b);
    EXPECT_EQ(b->cmd, LC_STOP);
    // Channel 1 is channel 1 only: the same message on channel 2 (a drum
    // machine's channel 10 likewise) goes on to the next line.
    for (int msg : {MK_NOTE, MK_CC}) {
        const int num = msg == MK_NOTE ? 61 : 82;
        b = map_find(m, msg, num, 0);
        ASSERT_TRUE(b) << msg;
        EXPECT_EQ(b->cmd, LC_STOP) << msg;
        EXPECT_EQ(b->t_lo, 2) << msg;
        for (int ch : {1, 9}) {
            b = map_find(m, msg, num, ch);
            ASSERT_TRUE(b) << msg << " ch " << ch + 1;
            EXPECT_EQ(b->cmd, msg == MK_NOTE ? LC_RECDUB : LC_CLEAR) << msg << " ch " << ch + 1;
        }
    }
    b = map_find(m, MK_NOTE, 60, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->cmd, LC_RECDUB);
    EXPECT_EQ(b->t_lo, 0);
    EXPECT_EQ(b->t_hi, 4);
    b = map_find(m, MK_NOTE, 63, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->act, AK_VOICE);
    EXPECT_EQ(map_find(m, MK_CC, 81, 0), nullptr);
    EXPECT_EQ(map_find(m, MK_PC, 0, 0), nullptr);
    ASSERT_TRUE(map_find(m, MK_BEND, 0, 9));
    EXPECT_TRUE(map_find(m, MK_CC, 80, 15)->latch);

    Map d = default_map();
    EXPECT_EQ(d.b.size(), 19u);
    ASSERT_EQ(d.leds.size(), 10u);
    EXPECT_EQ(d.leds[3].track, 3);
    EXPECT_EQ(d.leds[3].num, 63);
    EXPECT_EQ(d.leds[7].msg, MK_CC);
    EXPECT_EQ(d.leds[7].num, 82);
}

// The default map on a real engine: a track switch records and closes, the
// track last used is the one "sel" acts on, a release does nothing.
TEST(LiveCtl, DefaultMapDrivesTheLooper) {
    Eng *g = host_engine(48000, 64);
    ASSERT_TRUE(g);
    Map m = default_map();
    Rig r(g, &m);
    Rig *c = &r;
    control_flush(&r.c);
    EXPECT_EQ(state(step(g), 2), 0);
    midi(c, 0x90, 62, 100);  // record track 2
    midi(c, 0x80, 62);
    EXPECT_EQ(state(step(g), 2), 1);
    EXPECT_EQ(r.c.sel, 2);
    for (int i = 0; i < 200; i++) step(g);
    midi(c, 0xB5, 82, 0);    // the controller of the same switch, released: nothing
    EXPECT_EQ(state(step(g), 2), 1);
    midi(c, 0xB5, 82, 127);  // pressed, on any channel: the take closes
    EXPECT_EQ(state(step(g), 2), 2);
    midi(c, 0x90, 65, 127);  // stop sel
    EXPECT_EQ(state(step(g), 2), 4);
    midi(c, 0xC0, 4);        // program change 4 selects track 4
    EXPECT_EQ(r.c.sel, 4);
    midi(c, 0x90, 70, 127);  // clear sel: track 4 is empty anyway
    midi(c, 0x90, 67, 1);    // all: the stopped track plays
    EXPECT_EQ(state(step(g), 2), 2);
    EXPECT_EQ(said(c), (std::vector<std::string>{
                            "midi note 62: record/overdub on track 2", "midi ch 6 cc 82=127: record/overdub on track 2",
                            "midi note 65: stop on track 2", "midi pc 4: track 4 selected",
                            "midi note 70: clear track 4", "midi note 67: stop/start all tracks"}));
}

TEST(LiveCtl, SetTogglesAndVoices) {
    Eng *g = host_engine(48000, 64);
    Map m = parse_ok(
        "cc 7 set LP2_OUTVOL 0 1\ncc 20 set P_REVON 1\ncc 21 latch toggle P_DLYON\nnote 36 metronome\n"
        "pc 10-14 set LP2_BPM 60 180\nbend ch 16 set P_CUTOFF 200 18000\nnote 0-127 voice\ncc 0-127 voice\nbend voice\n");
    Rig r(g, &m);
    Rig *c = &r;
    std::vector<Voice> v;
    r.c.voice = {keep_voice, &v};
    midi(c, 0xB0, 7, 127);
    EXPECT_FLOAT_EQ(r.c.lp[LP2_OUTVOL], 1.0f);
    midi(c, 0xB0, 7, 0);  // a range follows the pedal down to 0
    EXPECT_FLOAT_EQ(r.c.lp[LP2_OUTVOL], 0.0f);
    midi(c, 0xB0, 20, 10);  // a fixed value waits for a press
    EXPECT_FLOAT_EQ(r.c.fx[P_REVON], 0.0f);
    midi(c, 0xB0, 20, 100);
    EXPECT_FLOAT_EQ(r.c.fx[P_REVON], 1.0f);
    midi(c, 0xB0, 21, 127);  // latched: every message flips
    midi(c, 0xB0, 21, 0);
    midi(c, 0xB0, 21, 127);
    EXPECT_FLOAT_EQ(r.c.fx[P_DLYON], 1.0f);
    midi(c, 0x90, 36, 90);
    EXPECT_FLOAT_EQ(r.c.lp[LP2_MET], 1.0f);
    midi(c, 0xC0, 12);
    EXPECT_FLOAT_EQ(r.c.lp[LP2_BPM], 120.0f);
    midi(c, 0xEF, 0x7F, 0x7F);  // bend on channel 16, top
    EXPECT_FLOAT_EQ(r.c.fx[P_CUTOFF], 18000.0f);
    EXPECT_TRUE(r.c.lp_dirty && r.c.fx_dirty);
    control_flush(&r.c);
    EXPECT_FALSE(r.c.lp_dirty || r.c.fx_dirty);
    control_publish(&r.c, FeedHost{});
    FeedState f;
    ASSERT_TRUE(feed_read(&r.c.feed, -1, &f));
    EXPECT_TRUE(f.met);
    EXPECT_FLOAT_EQ(f.bpm, 120.0f);

    // Notes, the sustain pedal and bend on other channels reach the voices.
    midi(c, 0x91, 48, 100);
    midi(c, 0x91, 48, 0);  // a note-on at velocity 0 is a note-off
    midi(c, 0xB0, 64, 127);
    midi(c, 0xE0, 0, 0x40);
    midi(c, 0x80, 36, 0);  // the metronome note's release is not a voice
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].kind, EV_ON);
    EXPECT_EQ(v[0].a, 48);
    EXPECT_EQ(v[0].b, 100);
    EXPECT_EQ(v[1].kind, EV_OFF);
    EXPECT_EQ(v[2].kind, EV_CC);
    EXPECT_EQ(v[2].a, 64);
    EXPECT_EQ(v[3].kind, EV_BEND);
    EXPECT_EQ(v[3].a, 8192);
    // With a sink the events go there only; without one, to the engine,
    // where a held note becomes a voice record.
    static std::vector<float> smp(4800, 0.1f);
    eng_set_slot_data(g, 0, smp.data(), (int)smp.size());
    float st[12];
    midi(c, 0x90, 50, 100);
    step(g);
    eng_status(g, st, 12);
    EXPECT_EQ(st[0], 0.0f);
    r.c.voice = VoiceSink{};
    midi(c, 0x90, 50, 100);
    step(g);
    eng_status(g, st, 12);
    EXPECT_EQ(st[0], 1.0f);
    // Clock, sysex and short messages do nothing.
    const uint8_t clock[1] = {0xF8}, shortnote[2] = {0x90, 60};
    midi_in(&r.s, clock, 1, 0);
    midi_in(&r.s, shortnote, 2, 0);
    control_drain(&r.c, INFINITY);
    EXPECT_EQ(v.size(), 5u);
}

TEST(LiveCtl, KeysActOnTheSelectedTrack) {
    Eng *g = host_engine(48000, 64);
    Map m = default_map();
    Rig r(g, &m);
    EXPECT_TRUE(key(&r, '3', 0));
    EXPECT_TRUE(key(&r, 'r', 0));
    EXPECT_EQ(state(step(g), 3), 1);
    EXPECT_TRUE(key(&r, '+', 0));
    EXPECT_TRUE(key(&r, 'm', 0));
    EXPECT_FALSE(key(&r, 'z', 0));
    EXPECT_FLOAT_EQ(r.c.lp[LP2_BPM], 125.0f);
    EXPECT_EQ(said(&r), (std::vector<std::string>{"key '3': track 3 selected", "key 'r': record/overdub on track 3",
                                                  "key '+': tempo 125", "key 'm': metronome on"}));
}

TEST(LiveCtl, TapTempo) {
    const int sr = 48000;
    struct Case {
        std::vector<double> taps;  // seconds
        double bpm;                // after the last tap
    } cases[] = {
        {{0}, 0},
        {{0, 0.5}, 120},
        {{0, 0.5, 1.0, 1.5}, 120},
        {{0, 0.5, 0.55, 1.0}, 120},              // a bounce 50 ms after a tap is ignored
        {{0, 0.5, 3.0, 3.4}, 150},               // a gap over 2 s starts a new row
        {{0, 1, 2, 3, 4, 4.5, 5, 5.5, 6}, 120},  // the last four intervals only
        {{0, 0.4, 1.0}, 120},                    // the mean of the row
    };
    for (const Case &k : cases) {
        Tap t;
        double bpm = 0;
        for (double s : k.taps) {
            double r = tap_add(&t, s * sr, sr);
            if (r >= 0) bpm = r;
        }
        EXPECT_NEAR(bpm, k.bpm, 1e-9) << k.taps.size() << " taps";
    }
    // The key and a mapped message set the tempo the same way.
    Eng *g = host_engine(sr, 64);
    Map m = default_map();
    Rig r(g, &m, sr);
    key(&r, 't', 0);
    midi(&r, 0x90, 68, 127, 0.75 * sr);
    EXPECT_FLOAT_EQ(r.c.lp[LP2_BPM], 80.0f);
    EXPECT_EQ(said(&r), (std::vector<std::string>{"key 't': tap", "midi note 68: tap tempo 80.0"}));
}

TEST(LiveCtl, LightsFollowTrackStatesInMapOrder) {
    Map m = parse_ok("led 0 note 60 1 2 3 4 5\nled 1 cc 81 ch 3\nled 0 cc 80 10 20 30 40 50\n");
    Rig r(nullptr, &m);
    MidiSurf *c = &r.s;
    FeedState ls;
    Sent s;
    EXPECT_EQ(midi_lights(c, ls, keep, &s, 7), 3);  // everything once at the start
    ASSERT_EQ(s.m.size(), 3u);
    EXPECT_EQ(s.m[0].time, 7);
    EXPECT_EQ(s.m[0].b0, 0x90);
    EXPECT_EQ(s.m[0].b2, 1);
    EXPECT_EQ(s.m[1].b0, 0xB2);  // channel 3
    EXPECT_EQ(s.m[1].b1, 81);
    EXPECT_EQ(s.m[1].b2, 0);     // the default value for empty
    EXPECT_EQ(s.m[2].b2, 10);
    EXPECT_EQ(midi_lights(c, ls, keep, &s, 0), 0);  // nothing changed
    // Track 0 records, then overdubs; track 1 stops. No room for the second
    // message: it waits, and the order holds.
    ls.trk[0].state = 1;
    s.room = 4;
    EXPECT_EQ(midi_lights(c, ls, keep, &s, 0), 1);
    s.room = 1000;
    ls.trk[0].state = 3;
    ls.trk[1].state = 4;
    EXPECT_EQ(midi_lights(c, ls, keep, &s, 0), 3);
    ASSERT_EQ(s.m.size(), 7u);
    EXPECT_EQ(s.m[3].b2, 2);   // note 60: recording
    EXPECT_EQ(s.m[4].b2, 4);   // note 60: overdubbing
    EXPECT_EQ(s.m[5].b2, 16);  // cc 81: stopped
    EXPECT_EQ(s.m[6].b2, 40);  // cc 80: overdubbing (recording was never sent)
    midi_relight(c);
    EXPECT_EQ(midi_lights(c, ls, keep, &s, 0), 3);
}

// A cycle of twice the block renders two blocks; a MIDI event acts at the
// block it falls in (its light is sent at that block's first frame).
TEST(JCycle, EventsActAtTheirBlock) {
    for (int at : {10, 70}) {
        Eng *g = host_engine(48000, 64);
        Map m = default_map();
        Rig rig(g, &m);
        JCycle j;
        jc_init(&j, g, &rig.c, 64, 512);
        rig.wire(&j);
        std::vector<float> in(128, 0.0f), l(128), r(128);
        Sent s;
        rig.lights = &s;
        jc_run(&j, in.data(), in.data(), l.data(), r.data(), 128, nullptr, 0, 0);
        s.m.clear();
        const uint8_t rec[3] = {0x90, 60, 127};
        MidiEv ev = {(uint32_t)at, rec, 3};
        ASSERT_TRUE(jc_run(&j, in.data(), in.data(), l.data(), r.data(), 128, &ev, 1, 128));
        ASSERT_EQ(s.m.size(), 2u) << at;  // note 60 and cc 80 of track 0
        EXPECT_EQ(s.m[0].time, at < 64 ? 0 : 64);
        EXPECT_EQ(s.m[0].b2, 127);
        EXPECT_EQ(j.blocks, 4);
    }
}

// The hooks run around every engine block, and what `after` adds leaves.
TEST(JCycle, HooksAroundEachBlock) {
    struct Count {
        int before = 0, after = 0, bad = 0;
    } n;
    Eng *g = host_engine(48000, 64);
    Rig rig(g, nullptr);
    JCycle j;
    jc_init(&j, g, &rig.c, 64, 512);
    j.hooks.ctx = &n;
    j.hooks.before = [](void *ctx) { ((Count *)ctx)->before++; };
    j.hooks.after = [](void *ctx, float *out, int frames) {
        Count *k = (Count *)ctx;
        if (frames != 64 || k->before != k->after + 1) k->bad++;
        k->after++;
        for (int i = 0; i < 2 * frames; i++) out[i] += 0.25f;
    };
    std::vector<float> in(256, 0.0f), l(256), r(256);
    for (int cyc : {128, 256, 32, 96}) jc_run(&j, in.data(), in.data(), l.data(), r.data(), cyc, nullptr, 0, 0);
    EXPECT_EQ(n.before, 8);  // 2 + 4 in place, then 32 + 96 through the queues: 2
    EXPECT_EQ(n.after, 8);
    EXPECT_EQ(n.bad, 0);
    EXPECT_NEAR(l[95], 0.25f, 1e-3);  // the last frame of the last cycle came from a block
}

// Monitored input comes out `ring` frames late when cycles are a multiple of
// the block, and block - 1 frames later still through the queues, whatever
// the cycle length; nothing is lost or repeated.
TEST(JCycle, AnyCycleLengthKeepsTheStream) {
    const int b = 64;
    struct Case {
        std::vector<int> cycles;
        int extra;
        int fixed = JC_ANY;
    } cases[] = {{{64}, 0},           {{128, 64, 256}, 0}, {{32}, 63}, {{48, 100, 17, 5}, 63}, {{1000, 3}, 63},
                 // An owner that fixed the queues keeps them for multiples of the block too.
                 {{64, 128, 1}, 63, JC_QUEUED}, {{256}, 63, JC_QUEUED}};
    for (const Case &k : cases) {
        Eng *g = host_engine(48000, b);
        Rig rig(g, nullptr);
        double ls[80];
        eng_loop_status(g, ls, 80);
        const int ring = std::max((int)ls[10], b);
        std::vector<float> prime(2 * ring, 0.0f);
        eng_in_push(g, prime.data(), ring);
        JCycle j;
        jc_init(&j, g, &rig.c, b, 1024);
        j.fixed = k.fixed;
        const long long total = 48000;
        std::vector<float> out;
        long long f = 0;
        for (size_t i = 0; f < total; i++) {
            int n = k.cycles[i % k.cycles.size()];
            std::vector<float> l(n), r(n), ol(n), orr(n);
            for (int x = 0; x < n; x++) {
                l[x] = (float)((f + x) % 1000 + 1) / 4096.0f;
                r[x] = -l[x];
            }
            ASSERT_TRUE(jc_run(&j, l.data(), r.data(), ol.data(), orr.data(), n, nullptr, 0, (double)f));
            for (int x = 0; x < n; x++) out.push_back(ol[x]), out.push_back(orr[x]);
            f += n;
        }
        const int d = ring + k.extra;
        int bad = 0;
        for (long long x = d + 1; x < total; x++) {
            float want = (float)((x - d) % 1000 + 1) / 4096.0f;
            if (out[2 * x] != want || out[2 * x + 1] != -want) bad++;
        }
        EXPECT_EQ(bad, 0) << "cycles " << k.cycles[0] << "..., delay " << d;
    }
    // Longer than the cycle was made for: silence and false.
    Eng *g = host_engine(48000, b);
    Rig rig(g, nullptr);
    JCycle j;
    jc_init(&j, g, &rig.c, b, 256);
    std::vector<float> in(512, 0.5f), ol(512, 1.0f), orr(512, 1.0f);
    EXPECT_FALSE(jc_run(&j, in.data(), in.data(), ol.data(), orr.data(), 512, nullptr, 0, 0));
    EXPECT_EQ(ol[511], 0.0f);
    EXPECT_EQ(jc_delay(64, 128), 0);
    EXPECT_EQ(jc_delay(64, 96), 63);
}


// The engine's output stage, written from its definition: unchanged up to
// 0.8 in magnitude, then 0.8 + 0.2 tanh((|x| - 0.8) / 0.2).
float clip_ref(float x) {
    if (std::fabs(x) <= 0.8f) return x;
    const float y = 0.8f + 0.2f * std::tanh((std::fabs(x) - 0.8f) / 0.2f);
    return x < 0 ? -y : y;
}

// Direct monitoring: each cycle's own input, times the input gain, is on
// that cycle's outputs through the soft clip, frame for frame, whatever the
// cycle length; the engine's monitoring is off, so the rest is exactly what
// an engine twin without monitoring renders (a loop recorded from the same
// input plays in both). A gain change glides in 10 ms. Commands that would
// turn the engine's monitoring on are refused with the reason, and change
// nothing.
TEST(JCycle, DirectMonitorAddsTheInputInItsOwnCycle) {
    const std::vector<int> cases[] = {{64}, {128, 64, 256}, {32}, {48, 100, 17, 5}};
    EXPECT_EQ(dm_clip(0.5f), 0.5f);
    EXPECT_EQ(dm_clip(-0.8f), -0.8f);
    EXPECT_FLOAT_EQ(dm_clip(2.0f), 0.8f + 0.2f * std::tanh(6.0f));
    const ParamRef mon = {PV_LOOP, LP2_MON}, gain = {PV_LOOP, LP2_INGAIN};
    for (const std::vector<int> &cycles : cases) {
        Eng *g[2] = {host_engine(48000, 64), host_engine(48000, 64)};
        Rig rig0(g[0], nullptr), rig1(g[1], nullptr);
        Control *c[2] = {&rig0.c, &rig1.c};
        JCycle j[2];
        for (int k = 0; k < 2; k++) {
            control_apply(c[k], cmd_set(gain, 1.5f));
            jc_init(&j[k], g[k], c[k], 64, 512);
        }
        control_apply(c[0], cmd_set(mon, 0));
        jc_monitor_direct(&j[1], 48000);
        // The gain changes between two cycles: the glide starts with the next.
        const long long total = 48000, rec = 4800, close = 14400, change = 30000, tries = 20000;
        long long glide = total;
        long long f = 0;
        int bad = 0, clipped = 0, outside = 0;
        for (size_t i = 0; f < total; i++) {
            const int n = cycles[i % cycles.size()];
            std::vector<float> l(n), r(n), o[2][2] = {{std::vector<float>(n), std::vector<float>(n)},
                                                      {std::vector<float>(n), std::vector<float>(n)}};
            for (int x = 0; x < n; x++) {
                l[x] = 0.6f * (float)std::sin(0.01 * (double)(f + x));
                r[x] = -0.5f * l[x];
            }
            if (f <= tries && tries < f + n) {
                for (const Cmd &cmd : {cmd_set(mon, 1), cmd_toggle(mon)}) {
                    const Applied a = control_apply(c[1], cmd);
                    EXPECT_EQ(a.refused, REF_OWNED);
                    EXPECT_EQ(applied_text(a),
                              "refused: LP2_MON: off while the host monitors the input itself (--monitor direct)");
                }
            }
            for (int k = 0; k < 2; k++) {
                if (f <= rec && rec < f + n) eng_loop(g[k], LC_RECDUB, 0);
                if (f <= close && close < f + n) eng_loop(g[k], LC_RECDUB, 0);
                if (f <= change && change < f + n) {
                    control_apply(c[k], cmd_set(gain, 0.5f));
                    glide = f;
                }
                ASSERT_TRUE(jc_run(&j[k], l.data(), r.data(), o[k][0].data(), o[k][1].data(), n, nullptr, 0, (double)f));
            }
            for (int x = 0; x < n; x++, f++) {
                for (int ch = 0; ch < 2; ch++) {
                    const float in = ch ? r[x] : l[x], e = o[0][ch][x], got = o[1][ch][x];
                    if (f < glide || f >= glide + 480) {
                        const float gn = f < glide ? 1.5f : 0.5f;
                        if (got != clip_ref(e + gn * in)) bad++;
                        if (std::fabs(e + gn * in) > 0.8f) clipped++;
                    } else {
                        // Mid-glide: between the old gain's output and the new one's.
                        const float a = clip_ref(e + 1.5f * in), b = clip_ref(e + 0.5f * in);
                        if (got < std::min(a, b) - 1e-6f || got > std::max(a, b) + 1e-6f) outside++;
                    }
                }
            }
        }
        EXPECT_EQ(bad, 0) << "cycles " << cycles[0] << "...";
        EXPECT_EQ(outside, 0) << "cycles " << cycles[0] << "...";
        EXPECT_GT(clipped, 1000) << "the soft clip was not reached";
        EXPECT_EQ(c[1]->lp[LP2_MON], 0.0f);
    }
    // The output meter shows what leaves, the monitored input included.
    Eng *g = host_engine(48000, 64);
    Rig rig(g, nullptr);
    JCycle j;
    jc_init(&j, g, &rig.c, 64, 512);
    jc_monitor_direct(&j, 48000);
    const int reader = feed_reader(&rig.c.feed);
    std::vector<float> in(64, 0.4f), silence(64, 0.0f), l(64), r(64);
    ASSERT_TRUE(jc_run(&j, in.data(), in.data(), l.data(), r.data(), 64, nullptr, 0, 0));
    ASSERT_TRUE(jc_run(&j, silence.data(), silence.data(), l.data(), r.data(), 64, nullptr, 0, 64));
    FeedState st;
    ASSERT_TRUE(feed_read(&rig.c.feed, reader, &st));
    EXPECT_NEAR(st.out_peak, 0.4f, 1e-4);  // held from the first cycle
    EXPECT_LT(st.out_level, 1e-3f);
}

// With the host's sample pads wired in, a note from the controller reaches
// the pads and the engine, and the cycle's output carries the pad's sound.
TEST(JCycle, PadsSoundThroughTheCycle) {
    Eng *g = host_engine(48000, 64);
    Pads *p = pads_create(g, 48000, 64);
    ASSERT_TRUE(p);
    std::vector<float> sine(4800);
    for (size_t i = 0; i < sine.size(); i++) sine[i] = 0.5f * (float)std::sin(0.05 * (double)i);
    pads_config(p, 1, 8, 36, 2);
    ASSERT_TRUE(pads_slot(p, 1, sine, nullptr));
    pads_flush(p);
    Map m = default_map();
    Rig rig(g, &m);
    JCycle j;
    jc_init(&j, g, &rig.c, 64, 512);
    rig.wire(&j);
    pads_wire(p, &rig.c, &j);
    std::vector<float> in(128, 0.0f), l(128), r(128);
    auto peak = [&](const MidiEv *ev, int nev) {
        jc_run(&j, in.data(), in.data(), l.data(), r.data(), 128, ev, nev, 0);
        float pk = 0;
        for (int i = 0; i < 128; i++) pk = std::max(pk, std::max(std::fabs(l[i]), std::fabs(r[i])));
        return pk;
    };
    EXPECT_LT(peak(nullptr, 0), 0.01f);
    const uint8_t on[3] = {0x90, 36, 127};
    MidiEv ev = {0, on, 3};
    float pk = peak(&ev, 1);
    pk = std::max(pk, peak(nullptr, 0));
    EXPECT_GT(pk, 0.1f);
    float st[14];
    EXPECT_EQ(eng_status(g, st, 14), 14);  // the engine holds the pad's voice record
    EXPECT_EQ(st[12], 1.0f);
    pads_free(p);
}
