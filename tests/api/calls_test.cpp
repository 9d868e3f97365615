// Every exported call with arguments no host should pass: indices outside
// their tables, counts below zero or past any buffer, and floats that are no
// number, infinite or absurdly large. A call that must refuse its arguments
// leaves the engine bit for bit as it was; a call that accepts them leaves it
// rendering finite audio within full scale and reporting finite status.
#include <functional>

#include "busy.h"

using namespace hostile;

namespace {

struct Call {
    std::string name;
    std::function<void(Eng *)> run;
};

}  // namespace

TEST(Refused, IndexAndCountCallsLeaveTheRecordBitIdentical) {
    Busy b;
    Eng *g = b.g;
    std::vector<float> sp(SP_COUNT, 0.5f);
    std::vector<float> frames = tone(Busy::LOOP, 7);

    std::vector<Call> calls;
    for (int i : BAD_SLOTS) {
        calls.push_back({"eng_set_slot_data idx " + std::to_string(i),
                         [&, i](Eng *e) { eng_set_slot_data(e, i, b.slot_data.data(), 100); }});
        calls.push_back({"eng_set_slot_data null idx " + std::to_string(i),
                         [i](Eng *e) { eng_set_slot_data(e, i, nullptr, -5); }});
        calls.push_back({"eng_set_slot_params idx " + std::to_string(i),
                         [&, i](Eng *e) { eng_set_slot_params(e, i, sp.data()); }});
    }
    for (int t : BAD_TRACKS) {
        calls.push_back({"eng_loop_data track " + std::to_string(t),
                         [t](Eng *e) { EXPECT_EQ(eng_loop_data(e, t), nullptr); }});
        calls.push_back({"eng_loop_load track " + std::to_string(t),
                         [&, t](Eng *e) { eng_loop_load(e, t, frames.data(), Busy::LOOP, 0); }});
    }
    for (long long n : {LLONG_MIN, -1LL, 0LL, 1LL})
        for (int t : {0, 2, 4})
            calls.push_back({"eng_loop_load n " + std::to_string(n) + " track " + std::to_string(t),
                             [&, n, t](Eng *e) { eng_loop_load(e, t, frames.data(), n, 77); }});
    for (int n : {INT_MIN, -1, 0}) {
        calls.push_back({"eng_in_push n " + std::to_string(n),
                         [&, n](Eng *e) { eng_in_push(e, frames.data(), n); }});
        calls.push_back({"eng_in_push null n " + std::to_string(n),
                         [n](Eng *e) { eng_in_push(e, nullptr, n); }});
    }
    // Too small a capacity: nothing is written, not even the header.
    for (int max : {INT_MIN, -1, 0, 11})
        calls.push_back({"eng_status max " + std::to_string(max), [max](Eng *e) {
                             std::vector<float> o(40, -7.0f);
                             EXPECT_EQ(eng_status(e, o.data(), max), 0);
                             for (float v : o) ASSERT_EQ(v, -7.0f);
                         }});
    for (int max : {INT_MIN, -1, 0, 79})
        calls.push_back({"eng_loop_status max " + std::to_string(max), [max](Eng *e) {
                             std::vector<double> o(80, -7.0);
                             EXPECT_EQ(eng_loop_status(e, o.data(), max), 0);
                             for (double v : o) ASSERT_EQ(v, -7.0);
                         }});
    for (int max : {INT_MIN, -1, 0})
        calls.push_back({"eng_tap_read max " + std::to_string(max), [max](Eng *e) {
                             std::vector<float> o(8, -7.0f);
                             EXPECT_EQ(eng_tap_read(e, o.data(), max), 0);
                             EXPECT_EQ(eng_tap_read(e, nullptr, max), 0);
                             for (float v : o) ASSERT_EQ(v, -7.0f);
                         }});
    calls.push_back({"eng_tap on while on", [](Eng *e) { eng_tap(e, INT_MIN); }});

    const std::vector<float> audio0(g->loop.t[0].d, g->loop.t[0].d + 2 * Busy::LOOP);
    ASSERT_EQ(g->voices.nv, 3);
    ASSERT_GT(g->input.rh.load() - g->input.rt_.load(), 0u);
    ASSERT_GT(g->input.th_.load() - g->input.tt_.load(), 0u);
    for (const Call &c : calls) {
        const std::vector<unsigned char> before = raw(g);
        c.run(g);
        EXPECT_EQ(diff_at(before, raw(g)), -1) << c.name << ": first changed byte";
    }
    EXPECT_TRUE(std::equal(audio0.begin(), audio0.end(), g->loop.t[0].d)) << "a refused load wrote audio";
}

// Two engines fed the same calls, one of them also the hostile events, must
// end up alike: the handlers refuse every one of them.
TEST(Refused, EventsWithAbsurdArgumentsChangeNothing) {
    std::vector<Call> ev;
    for (int cmd : {INT_MIN, -1, 0, 7, 100, INT_MAX})
        for (int t : {0, 2, 3, -1, 5, INT_MIN, INT_MAX})
            ev.push_back({"eng_loop cmd " + std::to_string(cmd) + " track " + std::to_string(t),
                          [cmd, t](Eng *e) { eng_loop(e, cmd, t); }});
    for (int cmd : {LC_RECDUB, LC_STOP, LC_UNDO, LC_CLEAR})
        for (int t : BAD_TRACKS)
            ev.push_back({"eng_loop cmd " + std::to_string(cmd) + " track " + std::to_string(t),
                          [cmd, t](Eng *e) { eng_loop(e, cmd, t); }});
    for (int num : {INT_MIN, -1, 0, 2, 63, 65, 119, 121, 122, 124, 128, INT_MAX})
        for (int val : {INT_MIN, 0, 64, INT_MAX})
            ev.push_back({"eng_cc " + std::to_string(num) + " " + std::to_string(val),
                          [num, val](Eng *e) { eng_cc(e, num, val); }});
    for (int note : {INT_MIN, -1, 0, 128, INT_MAX})
        ev.push_back({"eng_note_off " + std::to_string(note), [note](Eng *e) { eng_note_off(e, note); }});

    for (const Call &c : ev) {
        Busy a, b;
        ASSERT_TRUE(same(snap(a.g), snap(b.g))) << "the twins differ before " << c.name;
        c.run(b.g);
        a.run(40);
        b.run(40);
        Snap sa = snap(a.g), sb = snap(b.g);
        // The hostile event went through b's ring, so its indices moved on.
        EXPECT_EQ(b.g->queue.qh, b.g->queue.qt) << c.name;
        sa.qh = sb.qh, sa.qt = sb.qt;
        EXPECT_TRUE(same(sa, sb)) << c.name << ": " << snap_diff(sa, sb);
        EXPECT_TRUE(same_audio(a.g, b.g)) << c.name;
    }
}

// Commands on every track at once ignore their track argument.
TEST(Refused, AllTrackCommandsIgnoreTheTrackArgument) {
    for (int cmd : {LC_ALL_TRACKS, LC_CLEARALL}) {
        for (int t : BAD_TRACKS) {
            Busy a, b;
            eng_loop(a.g, cmd, 0);
            eng_loop(b.g, cmd, t);
            a.run(40);
            b.run(40);
            Snap sa = snap(a.g), sb = snap(b.g);
            EXPECT_TRUE(same(sa, sb)) << "cmd " << cmd << " track " << t << ": " << snap_diff(sa, sb);
            EXPECT_TRUE(same_audio(a.g, b.g)) << "cmd " << cmd << " track " << t;
        }
    }
}

TEST(Accepted, NotesControllersAndConfigurationAtTheEndsOfInt) {
    std::vector<float> d(1000, 0.5f);
    // Melodic mode takes every note and velocity on slot 0; kit mode takes
    // only notes that land on a pad, computed without wrapping: with a base
    // of INT_MAX - 4, note INT_MAX is pad 4 while note INT_MIN (pad 5 if the
    // difference wrapped in 32 bits) is nothing.
    struct Case {
        int kit, max_voices, kit_base;
        float bend_range;
        int only_slot;  // -1: no voice at all
    };
    const Case cases[] = {
        {0, INT_MIN, 36, NaN, 0},           {0, INT_MAX, INT_MIN, INF, 0},
        {INT_MIN, 0, INT_MAX - 4, -INF, 5}, {INT_MAX, -1, INT_MIN, FLT_MAX, 1},
        {1, 8, INT_MIN + 3, 1e30f, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("kit " + std::to_string(c.kit) + " base " + std::to_string(c.kit_base));
        EngPtr e = make_eng(8000, 64);
        Eng *g = e.get();
        for (int s = 0; s < NSLOT; s++) eng_set_slot_data(g, s, d.data(), (int)d.size());
        eng_config(g, c.kit, c.max_voices, c.kit_base, c.bend_range);
        for (int note : INTS) {
            for (int vel : INTS) eng_note_on(g, note, vel);
            render_checked(g, 1, "notes");
            for (int k = 0; k < g->voices.nv; k++) ASSERT_EQ(g->voices.v[k].slot, c.only_slot) << "note " << note;
            for (int val : INTS) {
                eng_cc(g, 1, val);
                eng_cc(g, 64, val);
                eng_bend(g, val);
            }
            eng_note_off(g, note);
            render_checked(g, 1, "controllers");
        }
        eng_cc(g, 120, INT_MIN);
        eng_cc(g, 123, INT_MAX);
        eng_all_off(g);
        render_checked(g, 2, "all off");
        EXPECT_LE(g->voices.max_voices, 8);
        EXPECT_LE(g->voices.nv, NVOICE);
        EXPECT_EQ(g->voices.nv > 0, c.only_slot >= 0);
        for (int k = 0; k < g->voices.nv; k++) {
            EXPECT_EQ(g->voices.v[k].stage, 3) << "all-off releases every record";
            EXPECT_TRUE(std::isfinite(g->voices.v[k].rel_rate));
        }
        EXPECT_TRUE(std::isfinite(g->voices.mw));
        expect_finite_status(g, "after the events");
    }
}

TEST(Accepted, SlotLengthsAndParametersOutOfRange) {
    std::vector<float> d(1000, 0.5f);
    // Lengths: below two frames no note plays; a length beyond the data the
    // host really has is taken at its word (the engine never reads the data).
    for (int n : {INT_MIN, -1, 0, 1, 2, INT_MAX}) {
        EngPtr e = make_eng(8000, 64);
        Eng *g = e.get();
        eng_set_slot_data(g, 0, d.data(), n);
        eng_note_on(g, 60, 100);
        render_checked(g, 1, "slot length");
        EXPECT_EQ(g->voices.nv, n >= 2 ? 1 : 0) << "n " << n;
        expect_finite_status(g, "slot length " + std::to_string(n));
    }
    // Every parameter with every hostile value, on a short and on an
    // enormous slot: the range stays inside the data, the status inside the
    // slot, and the release rate finite.
    for (int n : {1000, INT_MAX}) {
        EngPtr e = make_eng(8000, 64);
        Eng *g = e.get();
        eng_set_slot_data(g, 0, d.data(), n);
        for (int i = 0; i < SP_COUNT; i++) {
            for (float v : FLOATS) {
                std::vector<float> p(SP_COUNT, 0.0f);
                p[SP_END] = 1;
                p[i] = v;
                eng_set_slot_params(g, 0, p.data());
                eng_note_on(g, 60, 90);
                eng_note_off(g, 60);
                render_checked(g, 1, "slot params");
                const EVoice &r = g->voices.v[g->voices.nv - 1];
                const std::string what = "n " + std::to_string(n) + " SP " + std::to_string(i) + " = " + fstr(v);
                EXPECT_GE(r.s, 0) << what;
                EXPECT_GE((long long)r.e - r.s, 2) << what;
                EXPECT_LE(r.e, n) << what;
                EXPECT_TRUE(std::isfinite(r.rel_rate) && r.rel_rate >= 0) << what;
                float o[12 + 2 * NVOICE];
                int cnt = eng_status(g, o, 12 + 2 * NVOICE);
                for (int k = 13; k < cnt; k += 2)
                    ASSERT_TRUE(o[k] >= 0 && o[k] <= 1) << what << ": position " << o[k];
            }
        }
    }
}

TEST(Accepted, StatusNeverWritesPastItsCapacity) {
    Busy b;
    // Buffers exactly as large as the calls may fill; the sanitizers catch
    // a write past them however large the claimed capacity.
    std::vector<float> s(12 + 2 * (size_t)b.g->voices.nv);
    EXPECT_EQ(eng_status(b.g, s.data(), INT_MAX), (int)s.size());
    std::vector<double> l(80);
    EXPECT_EQ(eng_loop_status(b.g, l.data(), INT_MAX), 80);
    EXPECT_EQ(first_nonfinite(l.data(), l.size()), -1);
    // 300 tap samples wait; a claimed capacity of INT_MAX reads just those.
    std::vector<float> t(300);
    EXPECT_EQ(eng_tap_read(b.g, t.data(), INT_MAX), 300);
    EXPECT_EQ(eng_tap_read(b.g, t.data(), INT_MAX), 0);
    for (float v : t) ASSERT_EQ(v, 0.25f);
}

TEST(Accepted, InputPushBeyondTheRingKeepsItsNewestRoomOnly) {
    EngPtr e = make_eng(8000, 64);
    Eng *g = e.get();
    std::vector<float> x = tone(40000, 0);
    eng_in_push(g, x.data(), 40000);
    EXPECT_EQ(g->input.rh.load() - g->input.rt_.load(), 32768u);
    eng_in_push(g, x.data(), 40000);  // full: nothing more goes in
    EXPECT_EQ(g->input.rh.load() - g->input.rt_.load(), 32768u);
    render_checked(g, 4, "full ring");  // the reader skips what it cannot catch up on
    ASSERT_LT(g->input.rh.load() - g->input.rt_.load(), 2000u);
    // Hostile samples reach the looper as they are; what leaves is finite.
    for (float v : FLOATS) {
        std::vector<float> h(2 * 64, v);
        eng_in_push(g, h.data(), 64);
        render_checked(g, 2, "input sample " + fstr(v));
    }
    render_checked(g, 400, "after hostile input");
    expect_finite_status(g, "after hostile input");
}

// Loading takes at most a track's capacity, and any master length the host
// claims; the engine then keeps playing, recording and clicking with it.
TEST(Accepted, LoopLoadWithAbsurdLengths) {
    struct Case {
        long long n, L0, want_len, want_L0;  // -1: the capacity
    };
    const Case cases[] = {
        {LLONG_MAX, 0, -1, -1}, {Busy::LOOP, LLONG_MAX, Busy::LOOP, LLONG_MAX},
        {Busy::LOOP, LLONG_MIN, Busy::LOOP, Busy::LOOP}, {Busy::LOOP, 1, Busy::LOOP, 1},
        {2, -1, 2, 2},
    };
    for (const Case &c : cases) {
        const std::string what = "n " + std::to_string(c.n) + " L0 " + std::to_string(c.L0);
        EngPtr e = make_eng(4000, 64);
        Eng *g = e.get();
        const long long maxf = eng_loop_max(g);
        std::vector<float> d = tone((int)maxf, 0, 0.5f);
        eng_loop_load(g, 0, d.data(), c.n, c.L0);
        EXPECT_EQ(g->loop.t[0].len, c.want_len < 0 ? maxf : c.want_len) << what;
        EXPECT_EQ(g->loop.L0, c.want_L0 < 0 ? maxf : c.want_L0) << what;
        EXPECT_EQ(g->loop.t[0].st, TrackSt::stopped) << what;
        // Play it, record against it, overdub it, with the click on.
        std::vector<float> lp = loop_defaults();
        lp[LP2_MET] = 1;
        lp[LP2_BPM] = 130;
        lp[LP2_CLICK] = 0.5f;
        eng_loop_params(g, lp.data());
        eng_loop(g, LC_STOP, 0);
        eng_loop(g, LC_RECDUB, 1);
        long long fed = 0;
        std::vector<float> out(2 * 64);
        for (int blk = 0; blk < 600; blk++) {
            std::vector<float> x = tone(64, fed);
            eng_in_push(g, x.data(), 64);
            fed += 64;
            if (blk == 200) eng_loop(g, LC_RECDUB, 1);
            if (blk == 300) eng_loop(g, LC_RECDUB, 0);
            if (blk == 450) eng_loop(g, LC_RECDUB, 0);
            if (blk == 500) eng_loop(g, LC_UNDO, 0);
            eng_render(g, out.data());
            long i = bad_audio(out.data(), out.size());
            ASSERT_EQ(i, -1) << what << ": block " << blk << " sample " << out[i < 0 ? 0 : i];
        }
        expect_finite_status(g, what);
        for (const Track &t : g->loop.t) {
            EXPECT_GE(t.len, 0) << what;
            EXPECT_LE(t.len, maxf) << what;
        }
    }
}

// Rates so low that 200 ms is less than a frame: a take closed in the block
// it started in holds nothing, and nothing is not a loop.
TEST(Accepted, TakesOfNoFramesAtTinyRates) {
    for (int sr : {1, 2, 4}) {
        EngPtr e = make_eng(sr, 1);
        Eng *g = e.get();
        eng_loop(g, LC_RECDUB, 0);
        eng_loop(g, LC_RECDUB, 0);
        render_checked(g, 3, "tiny rate");
        EXPECT_EQ(g->loop.t[0].st, TrackSt::empty) << sr;
        EXPECT_EQ(g->loop.t[0].fresh, 0) << sr;
        EXPECT_EQ(g->loop.t[0].len, 0) << sr;
        EXPECT_EQ(g->loop.L0, 0) << sr;
        // One frame later it is a loop of one frame.
        eng_loop(g, LC_RECDUB, 0);
        render_checked(g, 1, "tiny rate");
        eng_loop(g, LC_RECDUB, 0);
        render_checked(g, 3, "tiny rate");
        EXPECT_EQ(g->loop.t[0].len, 1) << sr;
        EXPECT_EQ(g->loop.L0, 1) << sr;
    }
}

TEST(VoiceRender, HostileRangesPositionsAndCounts) {
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    const double dINF = std::numeric_limits<double>::infinity();
    std::vector<float> d(16);
    for (int i = 0; i < 16; i++) d[i] = (float)(i % 5) * 0.2f - 0.4f;
    enum Touch { NONE, SOME };
    struct Case {
        const char *name;
        int s, e;
        double pos, inc;
        int loop, reverse, n;
        int ret;
        Touch touch;
    };
    const Case cases[] = {
        // Ranges too short or inverted, however far apart their ends are.
        {"inverted", 10, 4, 0, 1, 0, 0, 8, 1, NONE},
        {"one frame", 3, 4, 0, 1, 1, 0, 8, 1, NONE},
        {"ends of int, inverted", INT_MAX, INT_MIN, 0, 1, 1, 1, 8, 1, NONE},
        // The widest range: its length needs 64 bits. Positions outside the
        // data end the voice or stay silent before it, reading nothing.
        {"ends of int, past the end", INT_MIN, INT_MAX, 1e300, 1, 0, 0, 8, 1, NONE},
        {"ends of int, before the start", INT_MIN, INT_MAX, -1e300, 0, 0, 1, 8, 0, NONE},
        // Positions and increments that are no number end the voice at once.
        {"NaN position", 0, 16, dNaN, 1, 1, 0, 8, 1, NONE},
        {"inf position", 0, 16, dINF, 1, 0, 0, 8, 1, NONE},
        {"-inf position", 0, 16, -dINF, 1, 1, 1, 8, 1, NONE},
        {"NaN increment", 0, 16, 2, dNaN, 0, 0, 8, 1, NONE},
        {"inf increment", 0, 16, 2, dINF, 1, 0, 8, 1, NONE},
        {"-inf increment", 0, 16, 2, -dINF, 0, 1, 8, 1, NONE},
        // Looping wraps any finite position into the range.
        {"huge position", 0, 16, 1e18, 1, 1, 0, 8, 0, SOME},
        {"largest position", 0, 16, DBL_MAX, 0.5, 1, 1, 8, 0, SOME},
        {"most negative position", 2, 14, -DBL_MAX, -3, 1, 0, 8, 0, SOME},
        {"huge increment", 0, 16, 0, 1e300, 1, 0, 8, 0, SOME},
        {"largest increment", 0, 16, 0, DBL_MAX, 1, 1, 8, 1, SOME},
        {"negative increment backwards", 0, 16, -5, -2.5, 1, 1, 8, 0, SOME},
        // Without a loop, a position before the range is silent until reached.
        {"before the range", 0, 16, -4, 1, 0, 0, 8, 0, SOME},
        {"far before the range", 0, 16, -1e300, 1e290, 0, 1, 8, 0, NONE},
        // Counts: nothing rendered.
        {"zero frames", 0, 16, 3, 1, 0, 0, 0, 0, NONE},
        {"negative frames", 0, 16, 3, 1, 1, 0, -1, 0, NONE},
        {"INT_MIN frames", 0, 16, 3, 1, 0, 1, INT_MIN, 0, NONE},
    };
    for (const Case &c : cases) {
        // The buffers hold exactly the frames asked for (at least one, to
        // have an address): a write past them is caught by the sanitizers.
        const size_t m = c.n > 0 ? (size_t)c.n : 1;
        std::vector<float> L(m, 0.125f), R(m, 0.125f);
        double pos = c.pos;
        int r = voice_render(d.data(), c.s, c.e, &pos, c.inc, c.loop, c.reverse, 1.0f, 0.5f, 0.9f,
                             0.7f, 0.7f, L.data(), R.data(), c.n);
        EXPECT_EQ(r, c.ret) << c.name;
        bool touched = false;
        for (size_t i = 0; i < m; i++) {
            ASSERT_TRUE(std::isfinite(L[i]) && std::isfinite(R[i])) << c.name << " frame " << i;
            touched = touched || L[i] != 0.125f || R[i] != 0.125f;
        }
        EXPECT_EQ(touched, c.touch == SOME) << c.name;
        if (c.ret == 1 && c.touch == NONE)
            EXPECT_TRUE(pos == c.pos || (std::isnan(pos) && std::isnan(c.pos))) << c.name << ": " << pos;
        if (c.loop && c.ret == 0)
            EXPECT_TRUE(std::fabs(pos) < (double)c.e - c.s) << c.name << ": " << pos;
    }
}

TEST(FxChain, NullChainsAndAbsurdCounts) {
    for (int sr : {0, -1, INT_MIN}) EXPECT_EQ(fx_create(sr), nullptr) << sr;
    std::vector<float> p = fx_busy(), L(64, 0.5f), R(64, 0.5f);
    fx_destroy(nullptr);
    fx_clear(nullptr);
    fx_process(nullptr, L.data(), R.data(), 64, p.data());
    EXPECT_EQ(L[0], 0.5f);

    FX *f = fx_create(8000);
    ASSERT_NE(f, nullptr);
    for (int b = 0; b < 20; b++) {
        std::vector<float> x = tone(64, b * 64);
        for (int i = 0; i < 64; i++) L[i] = x[2 * i], R[i] = x[2 * i + 1];
        fx_process(f, L.data(), R.data(), 64, p.data());
    }
    const std::vector<float> L0 = L, R0 = R;
    std::vector<unsigned char> before(sizeof(FX));
    std::memcpy(before.data(), f, sizeof(FX));
    for (int n : {0, -1, -1025, INT_MIN}) {
        fx_process(f, L.data(), R.data(), n, p.data());
        fx_process(f, nullptr, nullptr, n, p.data());
        std::vector<unsigned char> after(sizeof(FX));
        std::memcpy(after.data(), f, sizeof(FX));
        EXPECT_EQ(diff_at(before, after), -1) << "n " << n;
        EXPECT_EQ(L, L0);
        EXPECT_EQ(R, R0);
    }
    fx_destroy(f);
}

// Each entry of the vector, with each hostile value, planted into a chain
// that runs every stage. The chain's master promises full scale at most; and
// once the vector is sane again the chain must sound again, not stay stuck
// on a memory that went bad.
TEST(FxChain, HostileParametersOnAHostChain) {
    FX *f = fx_create(8000);
    ASSERT_NE(f, nullptr);
    const int N = 1500;  // more than one internal chunk
    std::vector<float> L(N), R(N);
    long long t = 0;
    // Reports the first bad block of each run only, but runs them all.
    auto run = [&](const std::vector<float> &p, int blocks, const std::string &what) {
        bool told = false;
        for (int b = 0; b < blocks; b++, t += N) {
            std::vector<float> x = tone(N, t, 0.9f);
            for (int i = 0; i < N; i++) L[i] = x[2 * i], R[i] = x[2 * i + 1];
            fx_process(f, L.data(), R.data(), N, p.data());
            long i = bad_audio(L.data(), N), j = bad_audio(R.data(), N);
            if ((i >= 0 || j >= 0) && !told) {
                ADD_FAILURE() << what << ", block " << b << ": L[" << i << "] " << L[i < 0 ? 0 : i]
                              << " R[" << j << "] " << R[j < 0 ? 0 : j];
                told = true;
            }
        }
    };
    for (int k = 0; k < P_COUNT; k++) {
        for (float v : FLOATS) {
            std::vector<float> p = fx_busy();
            p[k] = v;
            const std::string what = "P " + std::to_string(k) + " = " + fstr(v);
            run(p, 3, what);
            run(fx_busy(), 6, what + ", then sane");
            float e = 0;
            for (int i = 0; i < N; i++) e += L[i] * L[i] + R[i] * R[i];
            EXPECT_GT(e, 1.0f) << what << ": silent after the vector became sane";
        }
    }
    fx_destroy(f);
}

// The same inside an engine, for each of the vectors a host sets, with input
// monitored, loops playing and recording and the click on.
TEST(Vectors, HostileEntriesInEveryParameterVector) {
    struct Family {
        const char *name;
        int count;
        std::function<std::vector<float>()> sane;
        std::function<void(Eng *, const float *)> set;
    };
    const Family fams[] = {
        {"fx", P_COUNT, fx_busy, eng_set_fx},
        {"loop", LP2_COUNT,
         [] {
             std::vector<float> p = loop_defaults();
             p[LP2_MET] = 1, p[LP2_BPM] = 100, p[LP2_CLICK] = 0.3f, p[LP2_COMPI] = 100;
             p[LP2_COMPE] = 50, p[LP2_RECDUB] = 1, p[LP2_COUNTIN] = 1;
             return p;
         },
         eng_loop_params},
        {"slot", SP_COUNT, [] { return std::vector<float>(SP_COUNT, 0.3f); },
         [](Eng *g, const float *p) {
             eng_set_slot_params(g, 0, p);
             eng_note_on(g, 61, 64);
             eng_cc(g, 123, 0);
         }},
        {"lfo", LP_COUNT, [] { return std::vector<float>(LP_COUNT, 0.5f); }, eng_set_lfo},
        {"bend range", 1, [] { return std::vector<float>{2.0f}; },
         [](Eng *g, const float *p) {
             eng_config(g, 0, 8, 36, p[0]);
             eng_bend(g, 0);
             eng_bend(g, 16383);
         }},
    };
    for (const Family &fam : fams) {
        Busy b;
        Eng *g = b.g;
        eng_set_fx(g, fx_busy().data());
        for (int k = 0; k < fam.count; k++) {
            for (float v : FLOATS) {
                std::vector<float> p = fam.sane();
                p[k] = v;
                const std::string what = std::string(fam.name) + "[" + std::to_string(k) + "] = " + fstr(v);
                fam.set(g, p.data());
                // Commands meet the hostile vector too.
                eng_loop(g, LC_RECDUB, k % NTRACK);
                for (int blk = 0; blk < 6; blk++) {
                    std::vector<float> out(2 * (size_t)g->block);
                    std::vector<float> x = tone(g->block, b.fed);
                    eng_in_push(g, x.data(), g->block);
                    b.fed += g->block;
                    eng_render(g, out.data());
                    long i = bad_audio(out.data(), out.size());
                    ASSERT_EQ(i, -1) << what << ": sample " << out[i < 0 ? 0 : i];
                }
                expect_finite_status(g, what);
                fam.set(g, fam.sane().data());
            }
        }
    }
}
