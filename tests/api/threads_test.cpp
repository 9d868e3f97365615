// Absurd arguments while the playback and capture threads run on a virtual
// card: buffer lengths, formats, rates, channel modes, pause and microphone
// switches at the ends of int, with a host thread posting hostile events and
// vectors and reading the status all along. The threads must keep going,
// the texts stay bounded, and every status value stay finite.
#include <atomic>
#include <cstring>
#include <thread>

#include "alsa/dev.h"
#include "hostile.h"

using namespace hostile;

namespace {

int blocks(Eng *g) { return g->blocks.load(); }

bool advances(Eng *g, int n) {
    int b = blocks(g);
    return dev::wait_for([&] { return blocks(g) >= b + n; });
}

void texts_bounded(Eng *g, const std::string &at) {
    EXPECT_LT(strlen(eng_device(g)), 64u) << at;
    EXPECT_LT(strlen(eng_error(g)), 160u) << at;
    EXPECT_LT(strlen(eng_cap_error(g)), 160u) << at;
    EXPECT_GE(eng_period(g), 0) << at;
}

// A host gone bad, on its own thread, until told to stop.
void hammer(Eng *g, const std::atomic<int> &stop) {
    Rng r{12345};
    std::vector<float> fx = fx_busy(), lp = loop_defaults(), sp(SP_COUNT, 0.5f);
    std::vector<float> st(12 + 2 * NVOICE);
    std::vector<double> ls(80);
    while (!stop.load()) {
        eng_loop(g, r.pick(INTS), r.pick(INTS));
        eng_loop(g, 1 + r.below(6), r.below(7) - 1);
        eng_note_on(g, r.pick(INTS), r.pick(INTS));
        eng_cc(g, r.pick(INTS), r.pick(INTS));
        eng_bend(g, r.pick(INTS));
        fx[r.below(P_COUNT)] = r.chance(50) ? r.pick(FLOATS) : 0.5f;
        eng_set_fx(g, fx.data());
        lp[r.below(LP2_COUNT)] = r.chance(50) ? r.pick(FLOATS) : 1.0f;
        eng_loop_params(g, lp.data());
        eng_set_slot_params(g, r.pick(INTS), sp.data());
        eng_config(g, 0, r.pick(INTS), r.pick(INTS), r.pick(FLOATS));
        int n = eng_status(g, st.data(), r.chance(50) ? (int)st.size() : r.pick(INTS) % 30);
        EXPECT_EQ(first_nonfinite(st.data(), (size_t)std::max(n, 0)), -1);
        n = eng_loop_status(g, ls.data(), r.chance(80) ? 80 : r.pick(INTS));
        EXPECT_EQ(first_nonfinite(ls.data(), (size_t)std::max(n, 0)), -1);
        dev::sleep_ms(2);
    }
}

}  // namespace

using Card = dev::Card;

TEST_F(Card, HostileCallsAroundRunningThreads) {
    config(R"(pcm.card { type paced })");
    Eng *g = dev::engine(8000, 64);
    std::atomic<int> stop{0};
    std::thread host(hammer, g, std::cref(stop));

    // Playback with buffer lengths no card has; each retries or opens with
    // what the card allows, and a sane length afterwards plays.
    ASSERT_EQ(eng_start(g, "nope\ncard", INT_MIN), 1);
    for (int f : {INT_MIN, -1, 0, 1, INT_MAX}) {
        eng_set_buffer(g, f);
        dev::sleep_ms(300);
        texts_bounded(g, "buffer " + std::to_string(f));
    }
    eng_set_buffer(g, 256);
    ASSERT_TRUE(advances(g, 16)) << eng_error(g);
    EXPECT_STREQ(eng_device(g), "card");

    // Any non-zero value pauses.
    EXPECT_EQ(eng_pause(g, INT_MIN), 1);
    EXPECT_EQ(eng_pause(g, 0), 1);
    ASSERT_TRUE(advances(g, 16));

    // Capture: a format and rate that cannot be, and channel modes at the
    // ends of int; the trials fall back to what the card takes.
    eng_cap_format(g, INT_MIN, INT_MAX);
    ASSERT_EQ(eng_cap_open(g, "card", INT_MIN), 1);
    ASSERT_TRUE(dev::wait_for([&] { return g->input.cap_open.load() == 1; })) << eng_cap_error(g);
    eng_tap(g, INT_MAX);
    eng_cap_format(g, INT_MAX, -1);
    ASSERT_EQ(eng_cap_open(g, "card", INT_MAX), 1);
    ASSERT_TRUE(dev::wait_for([&] { return g->card.cap_reads.load() > 50 && g->input.cap_open.load() == 1; }));
    for (int max : {INT_MIN, -1, 0, 7}) {
        std::vector<float> t(8, -7.0f);
        int got = eng_tap_read(g, t.data(), max);
        EXPECT_EQ(got, max > 0 ? max : 0) << max;
        EXPECT_EQ(first_nonfinite(t.data(), t.size()), -1);
    }
    double lv[5];
    eng_cap_level(g, lv);
    EXPECT_EQ(first_nonfinite(lv, 5), -1);

    // The microphone mode on a card without a microphone: it gives up and
    // hands the blocks back to the speaker.
    eng_mic(g, INT_MIN);
    EXPECT_TRUE(dev::wait_for([&] {
        eng_loop(g, LC_RECDUB, 4);  // a take or an overdub wants the microphone
        dev::sleep_ms(20);
        return !dev::lines(err(), "mic: can't open").empty();
    }));
    eng_mic(g, 0);
    ASSERT_TRUE(advances(g, 16));

    eng_cap_open(g, nullptr, INT_MIN);
    ASSERT_TRUE(dev::wait_for([&] { return g->input.cap_open.load() == 0; }));
    stop.store(1);
    host.join();
    ASSERT_TRUE(advances(g, 8));
    texts_bounded(g, "at the end");
    expect_finite_status(g, "at the end");
}
