// Thousands of blocks of hostile traffic: input pushed every block, loop
// commands flowing, and now and then a parameter vector, an event, a load
// or a status call with an absurd value. Every block must come out finite
// and within full scale, the status must stay finite, the records must stay
// within their own limits, and once the host is sane again the engine must
// be sane again too.
#include "hostile.h"

using namespace hostile;

namespace {

// What the host currently holds of each vector; hostile values are planted
// into these and taken back out.
struct Host {
    std::vector<float> fx = fx_busy();
    std::vector<float> lp = loop_defaults();
    std::vector<float> sp = std::vector<float>(SP_COUNT, 0.0f);
    std::vector<float> lfo = std::vector<float>(LP_COUNT, 0.5f);

    Host() {
        fx[P_DMIX] = 0.2f;
        fx[P_VMIX] = 0.2f;
        lp[LP2_MET] = 1;
        lp[LP2_BPM] = 125;
        lp[LP2_CLICK] = 0.4f;
        lp[LP2_COMPI] = 30;
        lp[LP2_COMPE] = 10;
        sp[SP_END] = 1;
        sp[SP_RELEASE] = 0.1f;
    }
};

float value(Rng &r) {
    // Mostly hostile, sometimes sane, so that the engine moves between both.
    static const float sane[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f, 120.0f};
    return r.chance(70) ? r.pick(FLOATS) : r.pick(sane);
}

// Record invariants no sequence of calls may break.
void check_records(const Eng *g, long long blocks, const std::string &at) {
    ASSERT_EQ(g->loop.G, blocks * g->block) << at;
    ASSERT_TRUE(g->voices.nv >= 0 && g->voices.nv <= NVOICE) << at << ": nv " << g->voices.nv;
    ASSERT_TRUE(g->queue.qh >= 0 && g->queue.qh < QN && g->queue.qt >= 0 && g->queue.qt < QN) << at;
    ASSERT_GE(g->loop.L0, 0) << at;
    ASSERT_LE(g->input.rh.load() - g->input.rt_.load(), 32768u) << at;
    ASSERT_TRUE(std::isfinite(g->input.ratio) && std::isfinite(g->input.drift_i) && std::isfinite(g->input.fill_f) &&
                std::isfinite(g->input.rfrac))
        << at << ": input reader state";
    ASSERT_TRUE(g->input.ratio == 0 || (g->input.ratio >= 0.988 && g->input.ratio <= 1.012)) << at << ": ratio " << g->input.ratio;
    for (int i = 0; i < NTRACK; i++) {
        const Track &t = g->loop.t[i];
        const std::string tr = at + ": track " + std::to_string(i);
        ASSERT_TRUE(t.st >= TrackSt::empty && t.st <= TrackSt::stopped) << tr << " state " << t.st;
        ASSERT_TRUE(t.len >= 0 && t.len <= g->loop.maxf) << tr << " len " << t.len;
        ASSERT_TRUE(t.undo >= UndoSt::none && t.undo <= UndoSt::can_redo) << tr;
        ASSERT_TRUE((t.fresh | t.dub) >= 0 && (t.fresh | t.dub) <= 1) << tr;
        ASSERT_TRUE(t.g >= 0 && t.g <= 1) << tr << " gain " << t.g;
        ASSERT_TRUE(std::isfinite(t.pk) && t.pk >= 0) << tr << " peak " << t.pk;
        ASSERT_TRUE(t.zhi >= 0 && t.zhi <= g->loop.maxf) << tr << " zhi " << t.zhi;
        if (t.fresh) ASSERT_LE(t.cap, g->loop.maxf) << tr;
        if (t.st == TrackSt::playing || t.st == TrackSt::overdubbing)
            ASSERT_GT(t.len, 0) << tr << " sounds without a loop";
    }
    const FX *f = g->fx;
    ASSERT_TRUE(f->g_drv >= 0 && f->g_drv <= 1 && f->g_flt >= 0 && f->g_flt <= 1) << at;
    ASSERT_TRUE(f->gin_d >= 0 && f->gin_d <= 1 && f->gin_v >= 0 && f->gin_v <= 1) << at;
    ASSERT_TRUE(std::isfinite(f->dmix_c) && std::isfinite(f->vmix_c)) << at;
}

// A host gone bad: `blocks` blocks of mixed traffic.
void storm(Eng *g, Host &h, Rng &r, long long &fed, long long &rendered, int blocks,
           const std::vector<float> &slot, const std::vector<float> &loop) {
    std::vector<float> out(2 * (size_t)g->block);
    static const int cmds[] = {LC_RECDUB, LC_RECDUB, LC_RECDUB, LC_STOP, LC_STOP, LC_UNDO,
                               LC_CLEAR,  LC_ALL_TRACKS, LC_CLEARALL, 0, 7, -1, INT_MIN, INT_MAX};
    static const int tracks[] = {0, 0, 1, 1, 2, 3, 4, -1, 5, INT_MIN, INT_MAX};
    for (int b = 0; b < blocks; b++) {
        // Input: mostly a signal, sometimes a burst of hostile samples.
        std::vector<float> x = tone(g->block, fed, 0.8f);
        if (r.chance(3))
            for (float &v : x)
                if (r.chance(20)) v = r.pick(FLOATS);
        eng_in_push(g, x.data(), g->block);
        fed += g->block;

        if (r.chance(15)) eng_loop(g, r.pick(cmds), r.pick(tracks));
        switch (r.below(40)) {
        case 0: h.fx[r.below(P_COUNT)] = value(r); eng_set_fx(g, h.fx.data()); break;
        case 1: h.lp[r.below(LP2_COUNT)] = value(r); eng_loop_params(g, h.lp.data()); break;
        case 2: h.sp[r.below(SP_COUNT)] = value(r); eng_set_slot_params(g, r.below(NSLOT + 2) - 1, h.sp.data()); break;
        case 3: h.lfo[r.below(LP_COUNT)] = value(r); eng_set_lfo(g, h.lfo.data()); break;
        case 4: eng_config(g, r.pick(INTS) & 1, r.pick(INTS), r.chance(50) ? 36 : r.pick(INTS), value(r)); break;
        case 5: eng_note_on(g, r.pick(INTS), r.pick(INTS)); break;
        case 6: eng_note_off(g, r.pick(INTS)); break;
        case 7: eng_cc(g, r.chance(50) ? 64 : r.pick(INTS), r.pick(INTS)); break;
        case 8: eng_bend(g, r.pick(INTS)); break;
        case 9: eng_set_slot_data(g, r.below(NSLOT + 2) - 1, slot.data(), r.chance(50) ? (int)slot.size() : r.pick(INTS) % 1000); break;
        case 10: {
            static const long long ns[] = {LLONG_MIN, -1, 0, 1, 2, 1000, LLONG_MAX};
            static const long long l0s[] = {LLONG_MIN, -1, 0, 1, 999, LLONG_MAX};
            long long n = r.pick(ns);
            if (n > (long long)loop.size() / 2) n = (long long)loop.size() / 2;
            if (r.chance(10)) n = LLONG_MAX;  // cut to the capacity, which the buffer holds
            eng_loop_load(g, r.below(NTRACK + 2) - 1, loop.data(), n, r.pick(l0s));
            break;
        }
        case 11: if (r.chance(20)) eng_loop_reset(g); break;
        case 12: eng_all_off(g); break;
        case 13: eng_mic(g, r.pick(INTS)); break;
        case 15: {
            // A flood past the ring's 511 free slots: the rest is dropped.
            for (int k = 0; k < 600; k++) eng_loop(g, r.pick(cmds), r.pick(tracks));
            break;
        }
        case 14: {
            eng_tap(g, r.pick(INTS));
            std::vector<float> t(64);
            eng_tap_read(g, t.data(), r.chance(50) ? 64 : r.pick(INTS) % 65);
            break;
        }
        default: break;
        }

        eng_render(g, out.data());
        rendered++;
        long i = bad_audio(out.data(), out.size());
        ASSERT_EQ(i, -1) << "block " << rendered << " sample " << i << " = " << out[i < 0 ? 0 : i];
        if (b % 16 == 0) {
            expect_finite_status(g, "block " + std::to_string(rendered));
            check_records(g, rendered, "block " + std::to_string(rendered));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

struct Config {
    int sr, block;
};

[[maybe_unused]] void PrintTo(const Config &c, std::ostream *os) { *os << c.sr << " Hz, block " << c.block; }

}  // namespace

class Soak : public ::testing::TestWithParam<Config> {};

TEST_P(Soak, HostileTrafficThenRecovery) {
    const Config c = GetParam();
    EngPtr e = make_eng(c.sr, c.block);
    Eng *g = e.get();
    ASSERT_NE(g, nullptr);
    Host h;
    Rng r{0x2545F491u ^ (uint32_t)c.sr ^ ((uint32_t)c.block << 16)};
    std::vector<float> slot(1000, 0.3f);
    std::vector<float> loop = tone((int)g->loop.maxf, 0, 0.5f);
    eng_set_fx(g, h.fx.data());
    eng_loop_params(g, h.lp.data());
    eng_set_slot_data(g, 0, slot.data(), (int)slot.size());
    long long fed = 0, rendered = 0;

    // Rounds of storm, each followed by a stretch of sane traffic in which the
    // looper gets to record and play for real.
    for (int round = 0; round < 6; round++) {
        storm(g, h, r, fed, rendered, 400, slot, loop);
        if (HasFailure()) return;
        h = Host();
        eng_set_fx(g, h.fx.data());
        eng_loop_params(g, h.lp.data());
        eng_loop(g, LC_RECDUB, round % NTRACK);
        std::vector<float> out(2 * (size_t)g->block);
        for (int b = 0; b < 150; b++) {
            std::vector<float> x = tone(g->block, fed, 0.8f);
            eng_in_push(g, x.data(), g->block);
            fed += g->block;
            if (b == 100) eng_loop(g, LC_RECDUB, round % NTRACK);
            eng_render(g, out.data());
            rendered++;
            long i = bad_audio(out.data(), out.size());
            ASSERT_EQ(i, -1) << "sane block " << rendered << " sample " << out[i < 0 ? 0 : i];
        }
        check_records(g, rendered, "after round " + std::to_string(round));
        expect_finite_status(g, "after round " + std::to_string(round));
        if (HasFailure()) return;
    }

    // Recovery: an empty looper, a transparent chain, no metronome, and a
    // steady input of 0.25 must come out as exactly 0.25.
    eng_loop(g, LC_CLEARALL, 0);
    eng_loop_reset(g);
    eng_set_fx(g, fx_defaults().data());
    eng_loop_params(g, loop_defaults().data());
    eng_mic(g, 0);
    std::vector<float> dc(2 * (size_t)g->block, 0.25f), out(2 * (size_t)g->block);
    const int settle = 1000 + 4 * c.sr / c.block;
    for (int b = 0; b < settle; b++) {
        eng_in_push(g, dc.data(), g->block);
        eng_render(g, out.data());
        rendered++;
    }
    check_records(g, rendered, "recovered");
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], 0.25f) << "sample " << i;
    expect_finite_status(g, "recovered");
    // The tracks record and play sanely again: a fresh take of the steady
    // input holds finite audio, and playing it back is finite too.
    eng_loop(g, LC_RECDUB, 0);
    for (int b = 0; b < 2 * c.sr / c.block + 20; b++) {
        if (b == c.sr / c.block + 10) eng_loop(g, LC_RECDUB, 0);
        eng_in_push(g, dc.data(), g->block);
        eng_render(g, out.data());
        rendered++;
        ASSERT_EQ(bad_audio(out.data(), out.size()), -1) << "block " << rendered;
    }
    check_records(g, rendered, "second life");
    EXPECT_EQ(first_nonfinite(g->loop.t[0].d, 2 * (size_t)g->loop.t[0].len), -1);
}

// A usual engine, a block longer than the effect chunk and not a power of
// two, and engines so small that every division by the rate truncates to
// nothing (a minimum take of 0 frames, fades of 0, a bar of a few frames).
INSTANTIATE_TEST_SUITE_P(Engines, Soak,
                         ::testing::Values(Config{16000, 128}, Config{8000, 1500}, Config{100, 7},
                                           Config{1, 1}),
                         [](const ::testing::TestParamInfo<Config> &i) {
                             return "sr" + std::to_string(i.param.sr) + "_block" + std::to_string(i.param.block);
                         });
