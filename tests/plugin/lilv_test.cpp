// tarvo.lv2 in a host written against lilv: the description as lilv reads
// it, the latency it reports against the delay of the monitored input, a
// take recorded through MIDI and played back frame by frame at any call
// length, state saved to a folder and restored into another instance, and
// two instances side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <thread>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include "drive.h"

namespace {

namespace fs = std::filesystem;

// A signal whose value names its frame within 100003 frames, well under the
// output's clip knee: a shifted, dropped or repeated frame shows.
float h(long long t) { return (float)(t % 100003 - 50000) / 200000.0f; }
long long h_frame(float v) { return std::lround((double)v * 200000.0 + 50000.0); }

struct World : ::testing::Test {
    static LvWorld *lw;
    static void SetUpTestSuite() {
        lw = new LvWorld;
        ASSERT_TRUE(lv_open(lw)) << "tarvo.lv2 not found on LV2_PATH=" << (getenv("LV2_PATH") ?: "");
    }
    static void TearDownTestSuite() {
        lv_close(lw);
        delete lw;
    }
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tarvo-lv2-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};
LvWorld *World::lw = nullptr;

// Every port as the table run() reads says: index, symbol, direction and
// type, range; the latency port is the one lilv finds, and the plugin
// offers its state.
TEST_F(World, DescriptionHasEveryPortAsDocumented) {
    LilvWorld *w = lw->w;
    const LilvPlugin *p = lw->p;
    ASSERT_EQ(lilv_plugin_get_num_ports(p), (uint32_t)PORT_COUNT);
    LilvNode *in = lilv_new_uri(w, LV2_CORE__InputPort), *out = lilv_new_uri(w, LV2_CORE__OutputPort);
    LilvNode *audio = lilv_new_uri(w, LV2_CORE__AudioPort), *control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode *atom = lilv_new_uri(w, LV2_ATOM__AtomPort), *trig = lilv_new_uri(w, "http://lv2plug.in/ns/ext/port-props#trigger");
    std::vector<float> mins(PORT_COUNT), maxs(PORT_COUNT), defs(PORT_COUNT);
    lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
    for (int i = 0; i < PORT_COUNT; i++) {
        const PortDef &d = PORTS[i];
        const LilvPort *port = lilv_plugin_get_port_by_index(p, (uint32_t)i);
        SCOPED_TRACE(d.sym);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), d.sym);
        const bool is_in = d.kind != PK_AUDIO_OUT && d.kind != PK_OUTPUT;
        EXPECT_TRUE(lilv_port_is_a(p, port, is_in ? in : out));
        const LilvNode *type = d.kind == PK_AUDIO_IN || d.kind == PK_AUDIO_OUT ? audio
                               : d.kind == PK_MIDI_IN                           ? atom
                                                                                : control;
        EXPECT_TRUE(lilv_port_is_a(p, port, type));
        EXPECT_EQ(lilv_port_has_property(p, port, trig), d.kind == PK_TRIGGER);
        if (type == control) {
            EXPECT_EQ(mins[i], d.min);
            EXPECT_EQ(maxs[i], d.max);
            EXPECT_EQ(defs[i], d.def);
        }
    }
    EXPECT_TRUE(lilv_plugin_has_latency(p));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(p), (uint32_t)lv_port("latency"));
    LilvNode *midi = lilv_new_uri(w, "http://lv2plug.in/ns/ext/midi#MidiEvent");
    EXPECT_TRUE(lilv_port_supports_event(p, lilv_plugin_get_port_by_index(p, PORT_MIDI), midi));
    LilvNode *state = lilv_new_uri(w, LV2_STATE__interface);
    EXPECT_TRUE(lilv_plugin_has_extension_data(p, state));
    LilvNodes *req = lilv_plugin_get_required_features(p);
    EXPECT_EQ(lilv_nodes_size(req), 1u);  // urid:map only: any host can load it
    lilv_nodes_free(req);
    for (LilvNode *n : {in, out, audio, control, atom, trig, midi, state}) lilv_node_free(n);
}

struct Mode {
    double sr;
    int maxb;
    bool fixed;
    std::vector<int> sizes;
    int latency;  // what the plugin must report
};

// The monitored input leaves the outputs exactly as many frames later as
// the latency port says: 512 frames of input ring, plus 63 of queues when
// the host does not promise a fixed call length.
TEST_F(World, LatencyPortIsTheMonitoredInputsDelay) {
    const Mode modes[] = {
        {48000, 4096, false, {1, 64, 100, 4096}, 575},
        {44100, 4096, false, {100, 1, 4096, 64}, 575},
        {48000, 256, true, {256}, 512},
        {44100, 128, true, {128}, 512},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(testing::Message() << m.sr << " Hz, calls of at most " << m.maxb << (m.fixed ? " fixed" : ""));
        auto li = lv_new(lw, m.sr, m.maxb, m.fixed);
        ASSERT_TRUE(li);
        Drive d(li.get(), m.sizes);
        const long long X = 3000;
        d.in = [&](long long t) { return t == X ? 0.5f : 0.0f; };
        d.until(X + 8000);
        EXPECT_EQ(lv_ctl(li.get(), "latency"), (float)m.latency);
        long long Y = -1;
        for (size_t i = 0; i < d.L.size(); i++)
            if (std::fabs(d.L[i]) > 0.25f) {
                Y = (long long)i;
                break;
            }
        EXPECT_EQ(Y - X, (long long)lv_ctl(li.get(), "latency"));
        EXPECT_EQ(d.L[(size_t)Y], 0.5f);
        EXPECT_EQ(d.R[(size_t)Y], -0.5f);
    }
}

// Without a fixed call length the plugin renders 64-frame blocks, aligned
// with its input's frame 0.
constexpr long long QBLOCK = 64;
long long grid(long long t) { return t / QBLOCK * QBLOCK; }

// Output frames over [from, from + n) that are not the take of input frames
// [S, S + len) playing in a loop, its 2 ms seam fades included.
long long off_take(const Drive &d, long long from, long long n, long long S, long long len, int sr) {
    const long long f = std::min(len / 4, (long long)(sr / 500));
    // Where the loop is: a frame whose next frames follow it names its place.
    long long t0 = -1;
    for (long long tm = from; tm < from + len && t0 < 0; tm += 101) {
        const long long j = h_frame(d.L[(size_t)tm]);
        bool run = j >= S + f && j + 32 < S + len - f;
        for (int q = 0; run && q < 32; q++) run = d.L[(size_t)(tm + q)] == h(j + q);
        if (run) t0 = tm - (j - S);
    }
    if (t0 < 0) return n;
    long long wrong = 0;
    for (long long t = from; t < from + n; t++) {
        const long long k = (((t - t0) % len) + len) % len;
        float w = 1.0f;
        if (k < f) w = (float)(k + 1) / (float)(f + 1);
        else if (k >= len - f) w = (float)(len - k) / (float)(f + 1);
        const float want = h(S + k) * w;
        wrong += d.L[(size_t)t] != want || d.R[(size_t)t] != -want;
    }
    return wrong;
}

// A take recorded through MIDI notes of the default map (60: record, close)
// with calls of 1, 64, 100 and 4096 frames at both common rates: a command
// acts at the start of the block that takes its input frame, and the take
// holds exactly the input of those blocks (the latency compensation is
// exact) and plays back frame for frame, seam fades and all. The input is
// silent outside the take, so nothing is folded into its ends.
TEST_F(World, TakeThroughMidiPlaysBackFrameByFrame) {
    for (double sr : {44100.0, 48000.0}) {
        SCOPED_TRACE(sr);
        auto li = lv_new(lw, sr, 4096, false);
        ASSERT_TRUE(li);
        Drive d(li.get(), {1, 64, 100, 4096});
        const long long E1 = 5000, E2 = E1 + (long long)(0.75 * sr);
        const long long S = grid(E1), len = grid(E2) - grid(E1);
        d.in = [&](long long t) { return t >= S && t < S + len ? h(t) : 0.0f; };
        d.note(E1, 60);
        d.note(E2, 60);
        d.until(E2 + 4096 + 700);
        EXPECT_EQ(lv_ctl(li.get(), "state_1"), (float)TST_PLAYING);
        EXPECT_EQ(lv_ctl(li.get(), "state_2"), (float)TST_EMPTY);
        EXPECT_NEAR(lv_ctl(li.get(), "len_1") * sr, (double)len, 0.5);
        EXPECT_EQ(lv_ctl(li.get(), "master_len"), lv_ctl(li.get(), "len_1"));
        const long long from = d.t;
        d.more(2 * len + 10);
        EXPECT_EQ(off_take(d, from, 2 * len, S, len, (int)sr), 0);
        const float pos = lv_ctl(li.get(), "pos_1");
        EXPECT_GE(pos, 0.0f);
        EXPECT_LT(pos, 1.0f);
    }
}
// Two takes (track 2 twice the master) saved by the host into a folder and
// restored into a new instance: the folder holds both as WAV files named by
// relative paths, the restored ports report the same loops, and started
// with start-all from the top, the two instances sound frame for frame
// alike.
TEST_F(World, RestoredInstanceSoundsLikeTheSavedOne) {
    const double sr = 48000;
    auto a = lv_new(lw, sr, 256, true);
    ASSERT_TRUE(a);
    Drive da(a.get(), {256});
    const long long E1 = 3000, E2 = E1 + 20000, E3 = E2 + 4000, E4 = E3 + 30000;
    da.in = [&](long long t) {
        if (t >= E1 && t < E2) return h(t);
        if (t >= E3 && t < E4) return 0.5f * h(t + 40000);
        return 0.0f;
    };
    da.note(E1, 60);
    da.note(E2, 60);
    da.note(E3, 61);
    da.note(E4, 61);
    da.until(E4 + 50000);
    lv_ctl(a.get(), "vol_2") = 0.5f;
    da.more(4800);
    ASSERT_EQ(lv_ctl(a.get(), "state_1"), (float)TST_PLAYING);
    ASSERT_EQ(lv_ctl(a.get(), "state_2"), (float)TST_PLAYING);
    EXPECT_EQ(lv_ctl(a.get(), "len_2"), 2 * lv_ctl(a.get(), "len_1"));
    ASSERT_TRUE(lv_save(a.get(), dir.string()));
    EXPECT_TRUE(fs::exists(dir / "track1.wav"));
    EXPECT_TRUE(fs::exists(dir / "track2.wav"));
    EXPECT_FALSE(fs::exists(dir / "track3.wav"));
    {
        std::ifstream f(dir / "state.ttl");
        std::stringstream ss;
        ss << f.rdbuf();
        EXPECT_NE(ss.str().find("track2.wav"), std::string::npos);
        EXPECT_EQ(ss.str().find(dir.string()), std::string::npos) << "an absolute path in the state";
    }

    auto b = lv_new(lw, sr, 256, true);
    ASSERT_TRUE(b);
    Drive db(b.get(), {256});
    db.more(2560);
    ASSERT_TRUE(lv_restore(b.get(), dir.string()));
    EXPECT_EQ(lv_ctl(b.get(), "vol_2"), 0.5f);  // the host restores the port from the state
    db.more(2560);
    for (const char *p : {"state_3", "len_1", "len_2", "master_len"})
        EXPECT_EQ(lv_ctl(b.get(), p), lv_ctl(a.get(), p)) << p;
    EXPECT_EQ(lv_ctl(b.get(), "state_1"), (float)TST_STOPPED);

    // A stops everything and lets it fade; both then start from the top.
    da.press("all");
    da.more(24000);
    const size_t fa = (size_t)da.t, fb = (size_t)db.t;
    da.press("all");
    db.press("all");
    const long long span = std::lround(lv_ctl(a.get(), "len_2") * sr) + 1000;
    da.more(span);
    db.more(span);
    long long differ = 0, loud = 0;
    for (long long i = 0; i < span; i++) {
        differ += da.L[fa + i] != db.L[fb + i] || da.R[fa + i] != db.R[fb + i];
        loud += std::fabs(da.L[fa + i]) > 0.05f;
    }
    EXPECT_EQ(differ, 0);
    for (long long i = 0; i < span && differ; i++)
        if (da.L[fa + i] != db.L[fb + i]) {
            ADD_FAILURE() << "first difference at " << i << ": " << da.L[fa + i] << " " << db.L[fb + i];
            break;
        }
    EXPECT_GT(loud, span / 2);  // the loops do play
}

// A host that gives no place for files, or makes no path, gets the vectors
// saved, no audio, and a logged note, never a crash; a take in progress is
// left out and the log says so.
TEST_F(World, SaveWithoutFilesKeepsTheRestAndSaysWhy) {
    auto li = lv_new(lw, 48000, 256, true);
    ASSERT_TRUE(li);
    Drive d(li.get(), {256});
    d.in = h;
    d.note(1000, 60);
    d.note(20000, 60);
    d.note(30000, 61);  // track 2 still recording when saved
    d.until(32000);
    ASSERT_EQ(lv_ctl(li.get(), "state_2"), (float)TST_RECORDING);
    const auto *si = (const LV2_State_Interface *)lilv_instance_get_extension_data(li->inst, LV2_STATE__interface);
    ASSERT_TRUE(si);
    struct Stored {
        std::map<LV2_URID, LV2_URID> type;  // key: type
    } st;
    auto store = [](LV2_State_Handle h, uint32_t key, const void *, size_t, uint32_t type, uint32_t) {
        ((Stored *)h)->type[key] = type;
        return LV2_STATE_SUCCESS;
    };
    const LV2_URID path = lv_urid(lw, LV2_ATOM__Path);
    auto paths = [&] {
        int n = 0;
        for (auto &kv : st.type) n += kv.second == path;
        return n;
    };
    const LV2_Feature *none[] = {nullptr};
    LV2_Handle h = lilv_instance_get_handle(li->inst);
    EXPECT_EQ(si->save(h, store, &st, LV2_STATE_IS_POD, none), LV2_STATE_SUCCESS);
    EXPECT_EQ(paths(), 0);
    EXPECT_TRUE(st.type.count(lv_urid(lw, "urn:tarvo:looper#loop")));
    EXPECT_TRUE(st.type.count(lv_urid(lw, "urn:tarvo:looper#fx")));
    EXPECT_EQ(lv_logged(lw, "gives no place for files"), 1);
    EXPECT_EQ(lv_logged(lw, "track 2 is still recording"), 1);

    LV2_State_Make_Path mk{nullptr, [](LV2_State_Make_Path_Handle, const char *) -> char * { return nullptr; }};
    LV2_State_Map_Path mp{nullptr, [](LV2_State_Map_Path_Handle, const char *p) { return strdup(p); },
                          [](LV2_State_Map_Path_Handle, const char *p) { return strdup(p); }};
    LV2_Feature fmk{LV2_STATE__makePath, &mk}, fmp{LV2_STATE__mapPath, &mp};
    const LV2_Feature *feats[] = {&fmk, &fmp, nullptr};
    st.type.clear();
    EXPECT_EQ(si->save(h, store, &st, LV2_STATE_IS_POD, feats), LV2_STATE_SUCCESS);
    EXPECT_EQ(paths(), 0);
    EXPECT_EQ(lv_logged(lw, "made no path for track1.wav"), 1);
    d.more(2560);  // and it plays on
    EXPECT_EQ(lv_ctl(li.get(), "state_1"), (float)TST_PLAYING);
}

// Trigger ports fire once when they cross 0.5 upwards, whatever they do
// after: a host's MIDI-learned controller sweeping up fires one command.
TEST_F(World, TriggerFiresOnceWhenCrossingHalfUpwards) {
    auto li = lv_new(lw, 48000, 256, true);
    ASSERT_TRUE(li);
    Drive d(li.get(), {256});
    d.in = h;
    d.more(2560);
    for (float v : {0.2f, 0.49f, 0.5f, 0.7f, 1.0f, 0.8f}) {  // one crossing
        lv_ctl(li.get(), "rec_3") = v;
        d.more(256);
    }
    EXPECT_EQ(lv_ctl(li.get(), "state_3"), (float)TST_RECORDING);
    d.more(24000);
    EXPECT_EQ(lv_ctl(li.get(), "state_3"), (float)TST_RECORDING);  // nothing closed it
    lv_ctl(li.get(), "rec_3") = 0.3f;
    d.more(256);
    lv_ctl(li.get(), "rec_3") = 0.6f;  // the second crossing closes the take
    d.more(2560);
    EXPECT_EQ(lv_ctl(li.get(), "state_3"), (float)TST_PLAYING);
    EXPECT_EQ(lv_ctl(li.get(), "state_1"), (float)TST_EMPTY);
    // A value that is not a number is ignored, not taken as a crossing.
    lv_ctl(li.get(), "stop_3") = NAN;
    d.more(256);
    lv_ctl(li.get(), "stop_3") = 0;
    d.more(256);
    EXPECT_EQ(lv_ctl(li.get(), "state_3"), (float)TST_PLAYING);
}

// Two instances in one process keep their own loops; a hundred instances
// made, run and dropped one after another each work (the sanitizer build's
// leak check sees that each releases its engine).
TEST_F(World, InstancesAreIndependentAndReleaseTheirEngines) {
    auto a = lv_new(lw, 48000, 256, true), b = lv_new(lw, 44100, 4096, false);
    ASSERT_TRUE(a && b);
    Drive da(a.get(), {256}), db(b.get(), {100, 4096});
    da.in = h;
    da.note(1000, 60);
    da.note(20000, 60);
    for (int i = 0; i < 8; i++) {
        da.more(4096);
        db.more(4096);
    }
    EXPECT_EQ(lv_ctl(a.get(), "state_1"), (float)TST_PLAYING);
    EXPECT_EQ(lv_ctl(b.get(), "state_1"), (float)TST_EMPTY);
    EXPECT_EQ(lv_ctl(b.get(), "master_len"), 0.0f);
    float peak_b = 0;
    for (float v : db.L) peak_b = std::max(peak_b, std::fabs(v));
    EXPECT_LT(peak_b, 0.01f);  // a's loop never reaches b
    EXPECT_EQ(lv_ctl(a.get(), "latency"), 512.0f);
    EXPECT_EQ(lv_ctl(b.get(), "latency"), 575.0f);
    for (int i = 0; i < 100; i++) {
        auto c = lv_new(lw, 48000, 512, i % 2 == 0);
        ASSERT_TRUE(c) << i;
        Drive dc(c.get(), {512});
        dc.note(10, 60);
        dc.more(1024);
        ASSERT_EQ(lv_ctl(c.get(), "state_1"), (float)TST_RECORDING) << i;
    }
}
// The looper vector a host would save now.
std::vector<float> saved_loop(LvInst *li) {
    struct Got {
        LV2_URID key;
        std::vector<float> v;
    } got{lv_urid(li->lw, "urn:tarvo:looper#loop"), {}};
    auto store = [](LV2_State_Handle h, uint32_t key, const void *value, size_t size, uint32_t, uint32_t) {
        Got *g = (Got *)h;
        if (key == g->key && size > sizeof(LV2_Atom_Vector_Body)) {
            const float *f = (const float *)((const uint8_t *)value + sizeof(LV2_Atom_Vector_Body));
            g->v.assign(f, f + (size - sizeof(LV2_Atom_Vector_Body)) / sizeof(float));
        }
        return LV2_STATE_SUCCESS;
    };
    const auto *si = (const LV2_State_Interface *)lilv_instance_get_extension_data(li->inst, LV2_STATE__interface);
    const LV2_Feature *none[] = {nullptr};
    si->save(lilv_instance_get_handle(li->inst), store, &got, LV2_STATE_IS_POD, none);
    return got.v;
}

// With no master loop the metronome follows the host's tempo and metre
// (time:Position); once a loop fixes the time, the host's changes leave it.
TEST_F(World, MetronomeFollowsTheHostsTempoUntilALoopIsRecorded) {
    auto li = lv_new(lw, 48000, 256, true);
    ASSERT_TRUE(li);
    Drive d(li.get(), {256});
    d.more(512);
    ASSERT_EQ(saved_loop(li.get()).size(), (size_t)LP2_COUNT);
    EXPECT_EQ(saved_loop(li.get())[LP2_BPM], 120.0f);
    lv_position(li.get(), 10, 90.0f, 3.0f);
    d.more(256);
    EXPECT_EQ(saved_loop(li.get())[LP2_BPM], 90.0f);
    EXPECT_EQ(saved_loop(li.get())[LP2_BEATS], 3.0f);
    lv_position(li.get(), 10, NAN, 1e9f);  // nonsense is ignored
    d.more(256);
    EXPECT_EQ(saved_loop(li.get())[LP2_BPM], 90.0f);
    EXPECT_EQ(saved_loop(li.get())[LP2_BEATS], 3.0f);
    d.in = h;
    d.note(d.t + 10, 60);
    d.note(d.t + 20000, 60);
    d.more(24000);
    ASSERT_GT(lv_ctl(li.get(), "master_len"), 0.0f);
    lv_position(li.get(), 10, 140.0f, 4.0f);
    d.more(256);
    EXPECT_EQ(saved_loop(li.get())[LP2_BPM], 90.0f);
    lv_ctl(li.get(), "bpm") = 100;  // the port still wins when it moves
    d.more(256);
    EXPECT_EQ(saved_loop(li.get())[LP2_BPM], 100.0f);
}

// On restore the saved vectors come back where no port carries the entry
// (monitoring), and a port's value wins where one does (the output volume);
// the compensation stays the instance's own.
TEST_F(World, RestoredVectorsYieldToThePorts) {
    auto li = lv_new(lw, 48000, 256, true);
    ASSERT_TRUE(li);
    Drive d(li.get(), {256});
    d.more(512);
    std::vector<float> lp = saved_loop(li.get());
    ASSERT_EQ(lp.size(), (size_t)LP2_COUNT);
    ASSERT_EQ(lp[LP2_MON], 1.0f);
    lp[LP2_MON] = 0;
    lp[LP2_OUTVOL] = 0.3f;
    lp[LP2_COMPE] = 9999;
    struct Saved {
        LV2_URID key, vec, flt;
        std::vector<uint8_t> body;
    } sv{lv_urid(lw, "urn:tarvo:looper#loop"), lv_urid(lw, LV2_ATOM__Vector), lv_urid(lw, LV2_ATOM__Float), {}};
    LV2_Atom_Vector_Body vb{sizeof(float), sv.flt};
    sv.body.resize(sizeof vb + sizeof(float) * lp.size());
    std::memcpy(sv.body.data(), &vb, sizeof vb);
    std::memcpy(sv.body.data() + sizeof vb, lp.data(), sizeof(float) * lp.size());
    auto get = [](LV2_State_Handle h, uint32_t key, size_t *size, uint32_t *type, uint32_t *flags) -> const void * {
        Saved *s = (Saved *)h;
        *flags = LV2_STATE_IS_POD;
        if (key != s->key) return nullptr;
        *size = s->body.size();
        *type = s->vec;
        return s->body.data();
    };
    const auto *si = (const LV2_State_Interface *)lilv_instance_get_extension_data(li->inst, LV2_STATE__interface);
    const LV2_Feature *none[] = {nullptr};
    EXPECT_EQ(si->restore(lilv_instance_get_handle(li->inst), get, &sv, 0, none), LV2_STATE_SUCCESS);
    d.more(512);
    const std::vector<float> now = saved_loop(li.get());
    EXPECT_EQ(now[LP2_MON], 0.0f);     // no port: the saved value
    EXPECT_EQ(now[LP2_OUTVOL], 1.0f);  // the out_vol port's
    EXPECT_EQ(now[LP2_COMPE], 512.0f); // the instance's latency
}

// The host restores on its own thread while run() goes on (the plugin
// declares thread-safe restore): the loops arrive, the restored vectors reach
// run() through its inbox, and nothing is torn (the thread sanitizer build
// runs this).
TEST_F(World, ThreadedRestoreWhileRunning) {
    auto a = lv_new(lw, 48000, 256, true);
    ASSERT_TRUE(a);
    Drive da(a.get(), {256});
    da.in = h;
    da.note(1000, 60);
    da.note(15000, 60);
    da.until(20000);
    ASSERT_TRUE(lv_save(a.get(), dir.string()));

    auto b = lv_new(lw, 48000, 256, true);
    ASSERT_TRUE(b);
    Drive db(b.get(), {256});
    std::atomic<int> done{0};
    std::thread host([&] {
        for (int i = 0; i < 3; i++) {
            if (!lv_restore(b.get(), dir.string(), false)) break;
            done++;
        }
    });
    while (done.load() < 3 && db.t < 48000 * 60) db.more(256);
    host.join();
    EXPECT_EQ(done.load(), 3);
    db.more(512);
    EXPECT_EQ(lv_ctl(b.get(), "state_1"), (float)TST_STOPPED);
    EXPECT_EQ(lv_ctl(b.get(), "len_1"), lv_ctl(a.get(), "len_1"));
}
}  // namespace
