// The sample pads heard through the shared library: pitch, level, pan,
// range, envelope, and which voices sound as the engine's records say.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/pads.h"
#include "media/sample.h"
#include "media/wav.h"
#include "run/render.h"
#include "session/padlines.h"
#include "session/session.h"

namespace {

constexpr int SR = 48000, N = 256;
constexpr double PI = 3.14159265358979323846;

std::vector<float> sine(double hz, int frames, float amp = 0.5f) {
    std::vector<float> d((size_t)frames);
    for (int i = 0; i < frames; i++) d[(size_t)i] = amp * (float)std::sin(2 * PI * hz * i / SR);
    return d;
}

std::vector<float> dc(float v, int frames = 4800) { return std::vector<float>((size_t)frames, v); }

// An engine, its pads, and the blocks rendered so far (interleaved).
struct Rig {
    Eng *g;
    Pads *p;
    std::vector<float> out;
    Rig(int kit = 0, int voices = 8, int base = 36, float bend_range = 2) {
        g = host_engine(SR, N);
        p = pads_create(g, SR, N);
        pads_config(p, kit, voices, base, bend_range);
    }
    ~Rig() { pads_free(p); }
    void slot(int idx, std::vector<float> d, std::map<int, float> sp = {}) {
        float v[SP_COUNT];
        pads_slot_defaults(v);
        for (auto &kv : sp) v[kv.first] = kv.second;
        ASSERT_TRUE(pads_slot(p, idx, std::move(d), v));
    }
    void block() {
        float b[2 * N];
        pads_flush(p);
        eng_render(g, b);
        pads_render(p, b, N);
        out.insert(out.end(), b, b + 2 * N);
    }
    void run(double seconds) {
        long long until = frames() + std::llround(seconds * SR);
        while (frames() < until) block();
    }
    long long frames() const { return (long long)out.size() / 2; }
    float L(long long i) const { return out[2 * (size_t)i]; }
    float R(long long i) const { return out[2 * (size_t)i + 1]; }
    PadsInfo info() const {
        PadsInfo i;
        pads_info(p, &i);
        return i;
    }
};

// Frequency of the left channel over [from, to) frames, from its rising zero
// crossings, each placed between samples by linear interpolation.
double frequency(const std::vector<float> &st, long long from, long long to) {
    double first = -1, last = -1;
    int count = 0;
    for (long long i = from + 1; i < to; i++) {
        float a = st[2 * (size_t)(i - 1)], b = st[2 * (size_t)i];
        if (a < 0 && b >= 0) {
            double t = (double)(i - 1) + a / (double)(a - b);
            if (first < 0) first = t;
            last = t;
            count++;
        }
    }
    return count > 1 ? (count - 1) * SR / (last - first) : 0;
}

}  // namespace

// Pitch comes from the note against the slot's root (melodic slot only),
// tuning, fine tuning in cents and the bend, measured by its period.
TEST(Pads, PitchFromNoteRootTuneFineAndBend) {
    struct Case {
        int kit, note, bend;
        float range, tune, fine;
        double hz;
    } cases[] = {
        {0, 69, 8192, 2, 0, 0, 440},
        {0, 81, 8192, 2, 0, 0, 880},
        {0, 57, 8192, 2, 0, 0, 220},
        {0, 76, 8192, 2, 0, 0, 440 * std::pow(2.0, 7 / 12.0)},
        {0, 69, 8192, 2, 2, 0, 440 * std::pow(2.0, 2 / 12.0)},
        {0, 69, 8192, 2, 0, 50, 440 * std::pow(2.0, 0.5 / 12)},
        {0, 69, 16383, 2, 0, 0, 440 * std::pow(2.0, 2.0 * 8191 / 8192 / 12)},
        {0, 69, 0, 12, 0, 0, 220},
        {0, 64, 4096, 2, -1, -50, 440 * std::pow(2.0, (-5 - 1.5 - 1) / 12)},
        // A kit pad plays at its own pitch whatever its note; tuning and
        // bend still apply.
        {1, 36, 8192, 2, 0, 0, 440},
        {1, 36, 8192, 2, 12, 0, 880},
        {1, 36, 0, 2, 0, 0, 440 * std::pow(2.0, -2 / 12.0)},
    };
    for (const Case &c : cases) {
        Rig r(c.kit, 8, 36, c.range);
        // 440 whole periods in one second: the loop has no seam.
        r.slot(c.kit ? 1 : 0, sine(440, SR), {{SP_ROOT, 69}, {SP_TUNE, c.tune}, {SP_FINE, c.fine}, {SP_LOOP, 1}});
        pads_bend(r.p, c.bend);
        pads_note_on(r.p, c.note, 127);
        r.run(0.45);
        double hz = frequency(r.out, 2400, r.frames());
        EXPECT_NEAR(hz, c.hz, c.hz * 2e-4) << "kit " << c.kit << " note " << c.note << " bend " << c.bend
                                           << " tune " << c.tune << " fine " << c.fine;
    }
}

// Level: gain, velocity through the velocity sensitivity; pan: equal power.
// A constant sample shows the gains as they are.
TEST(Pads, LevelFromGainAndVelocityPanEqualPower) {
    struct Case {
        float gain, velsens, pan;
        int vel;
        float left, right;
    } cases[] = {
        {1, 1, 0, 127, 0.5f * 0.70710678f, 0.5f * 0.70710678f},
        {1, 1, -1, 127, 0.5f, 0},
        {1, 1, 1, 127, 0, 0.5f},
        {1, 1, 0.5f, 127, 0.5f * (float)std::cos(3 * PI / 8), 0.5f * (float)std::sin(3 * PI / 8)},
        {0.5f, 1, -1, 64, 0.25f * 64 / 127.0f, 0},
        {1, 0, -1, 10, 0.5f, 0},
        {1, 0.5f, -1, 0, 0.25f, 0},
        {0, 1, -1, 127, 0, 0},
    };
    for (const Case &c : cases) {
        Rig r;
        r.slot(0, dc(0.5f), {{SP_GAIN, c.gain}, {SP_VELSENS, c.velsens}, {SP_PAN, c.pan}, {SP_LOOP, 1}});
        pads_note_on(r.p, 60, c.vel);
        r.run(0.1);
        long long i = r.frames() - 1;
        EXPECT_NEAR(r.L(i), c.left, 1e-6) << "gain " << c.gain << " pan " << c.pan << " vel " << c.vel;
        EXPECT_NEAR(r.R(i), c.right, 1e-6) << "gain " << c.gain << " pan " << c.pan << " vel " << c.vel;
    }
}

// Start and end pick the range, reverse plays it backwards, loop repeats it;
// a one-shot never loops. A ramp shows which frame plays when.
TEST(Pads, RangeReverseAndLoop) {
    std::vector<float> ramp(1000);
    for (int i = 0; i < 1000; i++) ramp[(size_t)i] = (float)i / 1000.0f;
    struct Case {
        float loop, reverse, trigger;
        const char *what;
    } cases[] = {
        {0, 0, 0, "forward once"},
        {0, 1, 0, "reverse once"},
        {1, 0, 0, "forward loop"},
        {1, 1, 0, "reverse loop"},
        {1, 0, 1, "one-shot: no loop"},
    };
    for (const Case &c : cases) {
        Rig r;
        r.slot(0, ramp,
               {{SP_START, 0.25f}, {SP_END, 0.75f}, {SP_LOOP, c.loop}, {SP_REVERSE, c.reverse},
                {SP_TRIGGER, c.trigger}, {SP_PAN, -1}, {SP_VELSENS, 0}, {SP_ROOT, 60}});
        pads_note_on(r.p, 60, 100);
        r.run(0.04);
        bool loops = c.loop != 0 && c.trigger == 0;
        for (int k = 0; k < 1600; k++) {
            // A voice without loop ends on the range's last frame: nothing
            // follows it to interpolate towards.
            float want = 0;
            if (loops || k < 499) {
                int i = k % 500;
                want = (c.reverse ? 749 - i : 250 + i) / 1000.0f;
            }
            ASSERT_FLOAT_EQ(r.L(k), want) << c.what << " at frame " << k;
        }
    }
}

// Attack, decay to the sustain level, and a release from the note-off,
// each a straight line over its time.
TEST(Pads, EnvelopeAttackDecaySustainRelease) {
    Rig r;
    r.slot(0, dc(1.0f),
           {{SP_GAIN, 0.5f}, {SP_PAN, -1}, {SP_VELSENS, 0}, {SP_LOOP, 1}, {SP_ATTACK, 0.1f},
            {SP_DECAY, 0.1f}, {SP_SUSTAIN, 0.4f}, {SP_RELEASE, 0.2f}});
    pads_note_on(r.p, 60, 100);
    r.run(0.5);
    const long long off = r.frames();
    pads_note_off(r.p, 60);
    r.run(0.3);
    struct Point {
        long long frame;
        float level;
    } pts[] = {
        {2400 - 1, 0.25f}, {4800 - 1, 0.5f},               // attack: halfway, top
        {7200 - 1, 0.5f * 0.7f}, {9600 - 1, 0.5f * 0.4f},  // decay to sustain
        {off - 1, 0.2f},                                    // sustain
        {off + 4800 - 1, 0.1f}, {off + 9600 - 1, 0}, {off + 12000, 0},  // release
    };
    for (const Point &p : pts) EXPECT_NEAR(r.L(p.frame), p.level, 2e-4) << "frame " << p.frame;
}

// The voice limit as the engine applies it: the oldest held voice is
// released (4 ms) when a note finds the limit reached; its record stays.
TEST(Pads, VoiceLimitReleasesTheOldestHeldVoice) {
    struct Case {
        int voices;
        float level;  // three notes held, 0.2 each
    } cases[] = {{1, 0.2f}, {2, 0.4f}, {3, 0.6f}, {8, 0.6f}};
    for (const Case &c : cases) {
        Rig r(0, c.voices);
        r.slot(0, dc(0.2f), {{SP_PAN, -1}, {SP_VELSENS, 0}, {SP_LOOP, 1}});
        for (int note : {60, 62, 64}) {
            pads_note_on(r.p, note, 100);
            r.block();
        }
        r.run(0.02);
        EXPECT_NEAR(r.L(r.frames() - 1), c.level, 1e-6) << "voices " << c.voices;
        EXPECT_EQ(r.info().records, 3) << "voices " << c.voices;
        EXPECT_EQ(r.info().discarded, 0);
    }
}

// A kit pad cuts off its own earlier hit (4 ms, whatever the slot's release);
// other pads, and the same note in melodic mode, sound together.
TEST(Pads, KitPadCutsItsOwnHits) {
    struct Case {
        int kit, first, second;
        float level;
        float release;  // the slots' release in seconds; 0: the default
    } cases[] = {
        {1, 36, 36, 0.2f, 0},
        {1, 36, 36, 0.2f, 1.0f},
        {1, 36, 37, 0.4f, 0},
        {0, 60, 60, 0.4f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.release);
        Rig r(c.kit);
        std::map<int, float> sp{{SP_PAN, -1}, {SP_VELSENS, 0}, {SP_LOOP, 1}};
        if (c.release > 0) sp[SP_RELEASE] = c.release;
        for (int s = 0; s < 3; s++) r.slot(s, dc(0.2f), sp);
        pads_note_on(r.p, c.first, 100);
        r.block();
        EXPECT_NEAR(r.L(r.frames() - 1), 0.2f, 1e-6);
        pads_note_on(r.p, c.second, 100);
        r.block();
        const long long hit = r.frames() - N;
        EXPECT_NEAR(r.L(hit + 200), c.level, 1e-6) << c.first << " then " << c.second << ", 200 frames on";
        r.run(0.02);
        EXPECT_NEAR(r.L(r.frames() - 1), c.level, 1e-6) << c.first << " then " << c.second;
        if (c.level < 0.3f) {
            // The cut is a 4 ms ramp, no click: both hits sound at first.
            EXPECT_GT(r.L(hit), 0.35f);
            for (long long i = hit + 1; i < hit + 240; i++) ASSERT_LE(std::fabs(r.L(i) - r.L(i - 1)), 0.2f / 192 + 1e-5);
        }
    }
}

// The sustain pedal holds a released note until it goes up; the release
// starts in the block the pedal-up was posted for. 63 counts as up.
TEST(Pads, SustainPedalHoldsUntilItGoesUp) {
    for (int down : {127, 64, 63}) {
        Rig r;
        r.slot(0, dc(0.2f), {{SP_PAN, -1}, {SP_VELSENS, 0}, {SP_LOOP, 1}, {SP_RELEASE, 0.1f}});
        pads_note_on(r.p, 60, 100);
        pads_cc(r.p, 64, down);
        r.block();
        pads_note_off(r.p, 60);
        r.run(0.3);
        const bool held = down >= 64;
        EXPECT_NEAR(r.L(r.frames() - 1), held ? 0.2f : 0.0f, 1e-6) << "pedal " << down;
        if (!held) continue;
        const long long up = r.frames();
        pads_cc(r.p, 64, 0);
        r.run(0.2);
        EXPECT_NEAR(r.L(up - 1), 0.2f, 1e-6);
        EXPECT_LT(r.L(up), 0.2f);                      // released from the pedal-up block on
        EXPECT_NEAR(r.L(up + 2400 - 1), 0.1f, 1e-4);  // half of the 0.1 s release
        EXPECT_EQ(r.L(up + 4800), 0.0f);
    }
}

// All-off and controller 120 release everything in 4 ms, controller 123 with
// the slot's release; one-shots, deaf to note-off, go too.
TEST(Pads, AllOffSilencesEveryVoice) {
    enum { ALLOFF, CC120, CC123, NOTEOFF };
    struct Case {
        int how;
        long long quiet_after;  // frames until silence
        bool oneshot_stays;
    } cases[] = {{ALLOFF, 192, false}, {CC120, 192, false}, {CC123, 4800, false}, {NOTEOFF, 4800, true}};
    for (const Case &c : cases) {
        Rig r;
        r.slot(0, dc(0.1f), {{SP_PAN, -1}, {SP_VELSENS, 0}, {SP_LOOP, 1}, {SP_RELEASE, 0.1f}});
        r.slot(1, dc(0.1f, SR), {{SP_PAN, -1}, {SP_VELSENS, 0}, {SP_TRIGGER, 1}});
        for (int note : {60, 64, 67}) pads_note_on(r.p, note, 100);
        r.block();
        // The one-shot slot is pad 1 in kit mode.
        pads_config(r.p, 1, 8, 36, 2);
        r.block();
        pads_note_on(r.p, 36, 100);
        r.block();
        EXPECT_NEAR(r.L(r.frames() - 1), 0.4f, 1e-6);
        const long long at = r.frames();
        switch (c.how) {
        case ALLOFF: pads_all_off(r.p); break;
        case CC120: pads_cc(r.p, 120, 0); break;
        case CC123: pads_cc(r.p, 123, 0); break;
        case NOTEOFF:
            for (int note : {60, 64, 67, 36}) pads_note_off(r.p, note);
            break;
        }
        r.run(0.2);
        EXPECT_LT(r.L(at), 0.4f) << c.how;
        EXPECT_NEAR(r.L(at + c.quiet_after + N), c.oneshot_stays ? 0.1f : 0.0f, 1e-6) << c.how;
    }
}

// Records the engine drops stop sounding with a 5 ms fade: replacing a
// slot's data, and the thirteenth record pushing out the first.
TEST(Pads, DroppedRecordsFadeOut) {
    Rig r;
    r.slot(0, dc(0.3f), {{SP_PAN, -1}, {SP_VELSENS, 0}, {SP_LOOP, 1}});
    pads_note_on(r.p, 60, 100);
    r.run(0.05);
    r.slot(0, dc(0.3f));
    const long long at = r.frames();
    r.run(0.05);
    EXPECT_EQ(r.info().records, 0);
    EXPECT_EQ(r.info().discarded, 1);
    for (long long i = at; i < at + 240; i++) ASSERT_LE(r.L(i - 1) - r.L(i), 0.3f / 240 + 1e-6) << i;
    EXPECT_EQ(r.L(at + 240), 0.0f);

    Rig t(0, 8);
    t.slot(0, dc(0.05f), {{SP_PAN, -1}, {SP_VELSENS, 0}, {SP_LOOP, 1}});
    for (int k = 0; k < 13; k++) {
        pads_note_on(t.p, 40 + k, 100);
        t.block();
    }
    t.run(0.02);
    EXPECT_EQ(t.info().records, 12);
    EXPECT_EQ(t.info().discarded, 1);
    EXPECT_EQ(t.info().unknown, 0);
    EXPECT_NEAR(t.L(t.frames() - 1), 8 * 0.05f, 1e-6);  // the voice limit's eight
}

// A note posted to the engine behind the pads' back makes a record the pads
// cannot play: counted, not guessed at.
TEST(Pads, RecordsPostedElsewhereAreCountedNotPlayed) {
    Rig r;
    r.slot(0, dc(0.3f), {{SP_LOOP, 1}});
    r.block();
    eng_note_on(r.g, 60, 100);
    for (int k = 0; k < 3; k++) r.block();
    EXPECT_EQ(r.info().records, 1);
    EXPECT_EQ(r.info().unknown, 3);  // once in every block it is seen
    EXPECT_EQ(r.L(r.frames() - 1), 0.0f);
}

// Absurd arguments and parameters: nothing crashes and the output stays
// finite and within the soft clip.
TEST(Pads, HostileArgumentsAndParameters) {
    Eng *g = host_engine(SR, N);
    EXPECT_EQ(pads_create(nullptr, SR, N), nullptr);
    EXPECT_EQ(pads_create(g, 0, N), nullptr);
    EXPECT_EQ(pads_create(g, SR, 0), nullptr);
    EXPECT_FALSE(pads_note_on(nullptr, 60, 100));
    Rig r;
    EXPECT_FALSE(pads_slot(r.p, 17, dc(0.1f), nullptr));
    EXPECT_FALSE(pads_slot(r.p, -1, dc(0.1f), nullptr));
    const float nan = std::nanf(""), inf = INFINITY;
    r.slot(0, dc(0.9f),
           {{SP_ROOT, nan}, {SP_TUNE, inf}, {SP_GAIN, 1e6f}, {SP_PAN, nan}, {SP_START, -inf},
            {SP_END, nan}, {SP_ATTACK, -1}, {SP_DECAY, nan}, {SP_SUSTAIN, inf}, {SP_RELEASE, nan},
            {SP_LOOP, nan}});
    r.slot(1, std::vector<float>{0.5f});  // one frame: notes are ignored
    r.slot(3, std::vector<float>{nan, inf, -inf, 0.5f}, {{SP_LOOP, 1}});
    pads_config(r.p, 1, 8, 36, 2);
    r.block();
    pads_note_on(r.p, 38, 127);  // pad 3: a sample that is no number in places
    r.run(0.01);
    r.slot(2, {});
    for (int v : {0, 1, 127, -5, 1000, INT32_MIN, INT32_MAX}) {
        pads_note_on(r.p, v, v);
        pads_bend(r.p, v);
        pads_cc(r.p, 64, v);
        pads_cc(r.p, v, v);
        r.block();
        pads_note_off(r.p, v);
        pads_config(r.p, v & 1, v, v, (float)v);
        r.block();
    }
    pads_config(r.p, 1, 8, 36, nan);
    pads_bend(r.p, 0);
    pads_note_on(r.p, 37, 100);
    r.run(0.1);
    for (float v : r.out) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << v;
}

// Notes posted from another thread while the blocks run: the pads' copy
// and the engine's records never part, and nothing is lost.
TEST(PadsThreaded, NotesFromAnotherThread) {
    Rig r;
    r.slot(0, sine(220, 4800, 0.05f), {{SP_LOOP, 1}, {SP_RELEASE, 0.01f}});
    r.block();
    std::atomic<bool> done{false};
    std::thread player([&] {
        for (int k = 0; k < 3000; k++) {
            while (!pads_note_on(r.p, 40 + k % 30, 100)) std::this_thread::yield();
            if (k % 3 == 0) pads_cc(r.p, 64, k % 2 ? 127 : 0);
            while (!pads_note_off(r.p, 40 + (k + 15) % 30)) std::this_thread::yield();
            if (k % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });
    while (!done) r.block();
    player.join();
    // The player may have left the ring full; all-off waits for room like
    // any other event.
    while (!pads_all_off(r.p)) r.block();
    r.run(0.05);
    PadsInfo i = r.info();
    EXPECT_EQ(i.unknown, 0);
    EXPECT_GT(i.records, 0);
    EXPECT_NEAR(r.L(r.frames() - 1), 0.0f, 1e-4);  // the idle engine's keep-alive at most
    for (float v : r.out) ASSERT_TRUE(std::isfinite(v));
}

// Any format libsndfile reads, mixed to mono and converted to the engine's
// rate: a stereo FLAC at 44100 Hz.
TEST(Pads, SoundFileMixedToMonoAndConverted) {
    char tmpl[] = "/tmp/pads_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/tone.flac";
    const int fsr = 44100, frames = 44100;
    std::vector<float> st(2 * (size_t)frames);
    for (int i = 0; i < frames; i++) {
        float s = (float)std::sin(2 * PI * 441.0 * i / fsr);
        st[2 * (size_t)i] = 0.6f * s;
        st[2 * (size_t)i + 1] = 0.2f * s;
    }
    SF_INFO info{};
    info.samplerate = fsr;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(f, st.data(), frames), frames);
    sf_close(f);

    std::vector<float> mono;
    std::string err;
    ASSERT_TRUE(sample_load(path, SR, &mono, &err)) << err;
    EXPECT_NEAR((double)mono.size(), 48000.0, 2.0);
    float peak = 0;
    for (size_t i = 1000; i + 1000 < mono.size(); i++) peak = std::fmax(peak, std::fabs(mono[i]));
    EXPECT_NEAR(peak, 0.4f, 2e-3);

    // Played at its root it keeps its pitch at the new rate.
    Session s;
    ASSERT_TRUE(session_parse("slot 0 tone.flac root 69 loop 1\n0 note 69 127\n0.5 end\n",
                              dir + "/t.tsn", &s, &err))
        << err;
    ASSERT_TRUE(session_load_files(&s, &err)) << err;
    std::vector<float> out;
    RenderOpts o;
    o.every = 0;
    o.keep = &out;
    RenderResult res;
    ASSERT_TRUE(render_session(s, o, &res, &err)) << err;
    EXPECT_NEAR(frequency(out, 2400, 22000), 441.0, 0.1);
    std::remove(path.c_str());
    std::remove(dir.c_str());
}

// More voice events at one time than the pads' ring holds: they reach the
// engine over the next blocks, in order, and none is lost.
TEST(Pads, ManyEventsAtOnceAreSpreadNotLost) {
    char tmpl[] = "/tmp/pads_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::vector<float> st(2 * 4800, 0.1f);
    std::string err;
    ASSERT_TRUE(wav_write(dir + "/dc.wav", st.data(), 4800, SR, true, &err)) << err;
    std::string text = "slot 0 dc.wav loop 1\n";
    for (int k = 0; k < 3000; k++) text += "0 cc 7 " + std::to_string(k % 128) + "\n";
    text += "0 note 60 100\n0 note 64 100\n0.5 end\n";
    Session s;
    ASSERT_TRUE(session_parse(text, dir + "/t.tsn", &s, &err)) << err;
    ASSERT_TRUE(session_load_files(&s, &err)) << err;
    RenderOpts o;
    o.every = 0;
    char *buf = nullptr;
    size_t len = 0;
    FILE *log = open_memstream(&buf, &len);
    o.log = log;
    RenderResult r;
    ASSERT_TRUE(render_session(s, o, &r, &err)) << err;
    std::fclose(log);
    std::string shown(buf, len);
    free(buf);
    EXPECT_EQ(r.last.st[0], 2.0f);  // both notes became records
    EXPECT_NE(shown.find("the rest follow in the next blocks, in order"), std::string::npos);
    EXPECT_NE(shown.find("> note 64 velocity 100"), std::string::npos);
    std::remove((dir + "/dc.wav").c_str());
    std::remove(dir.c_str());
}
