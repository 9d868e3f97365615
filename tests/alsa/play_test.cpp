// The playback thread against the real sound library: a test card that keeps
// real time, pause, reopen, write recovery and the direct microphone mode.
#include <chrono>
#include <cstring>

#include "dev.h"

namespace {

using dev::Card;
using dev::count;
using dev::sleep_ms;
using dev::wait_for;

// A low rate keeps engine creation cheap under the thread sanitizer.
constexpr int SR = 8000, BLOCK = 64, BUF = 256;

int blocks(Eng *g) { return g->blocks.load(); }
bool has_device(Eng *g) { return g->card.pcmh.load() != nullptr; }

// Waits until the thread has rendered `n` more blocks.
bool advances(Eng *g, int n) {
    int b = blocks(g);
    return wait_for([&] { return blocks(g) >= b + n; });
}

TEST_F(Card, PlaysInRealTimeOnOneThread) {
    config(R"(pcm.card { type paced log "@DIR@/card.log" outfile "@DIR@/out.raw" })");
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_start(g, "nope\ncard", BUF), 1);
    EXPECT_EQ(eng_start(g, "null", 2 * BUF), 1);  // already running: starts and changes nothing
    ASSERT_TRUE(advances(g, 8));

    auto t0 = std::chrono::steady_clock::now();
    int b0 = blocks(g);
    sleep_ms(500);
    int b1 = blocks(g);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The card takes SR frames a second: no faster than that plus one
    // buffer (and the block in hand), and not far behind.
    double paced = secs * SR / BLOCK;
    EXPECT_LE(b1 - b0, paced + BUF / BLOCK + 2);
    EXPECT_GE(b1 - b0, paced / 4);

    EXPECT_STREQ(eng_device(g), "card");
    EXPECT_STREQ(eng_error(g), "");
    EXPECT_EQ(eng_period(g), BLOCK);
    std::vector<float> st = dev::status(g);
    EXPECT_EQ(st[6], BUF);
    EXPECT_EQ(st[8], 1);
    EXPECT_GE(st[9], b1);
    EXPECT_EQ(g->card.want_frames.load(), BUF);
    EXPECT_EQ(count(log("card.log"), "open playback"), 1);

    // A silent engine falls idle after half a second; from then on the card
    // receives the one-step square wave, never digital silence.
    ASSERT_TRUE(wait_for([&] { return dev::slurp(path("out.raw")).size() >= SR * 4; }));
    std::string out = dev::slurp(path("out.raw"));
    auto frame = [&](size_t i) {
        short s[2];
        memcpy(s, out.data() + 4 * i, 4);
        return std::pair<short, short>(s[0], s[1]);
    };
    EXPECT_EQ(frame(0), (std::pair<short, short>(0, 0)));  // active, silent
    size_t last = out.size() / 4 - 1;
    short first = frame(last - BLOCK).first;
    for (size_t i = last - BLOCK; i <= last; i++) {
        short v = (i - (last - BLOCK)) % 2 ? (short)-first : first;
        ASSERT_EQ(frame(i), std::make_pair(v, v)) << "frame " << i;
    }
    EXPECT_EQ(std::abs(first), 1);
}

TEST_F(Card, PausesAndResumes) {
    config(R"(pcm.card { type paced log "@DIR@/card.log" })");
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_start(g, "card", BUF), 1);
    ASSERT_TRUE(advances(g, 4));

    EXPECT_EQ(eng_pause(g, 1), 1);
    EXPECT_FALSE(has_device(g));
    EXPECT_EQ(dev::status(g)[8], 0);
    int b = blocks(g);
    sleep_ms(100);
    EXPECT_EQ(blocks(g), b);
    EXPECT_EQ(dev::lines(log("card.log"), "close").size(), 1u);

    EXPECT_EQ(eng_pause(g, 0), 1);
    ASSERT_TRUE(advances(g, 4));
    EXPECT_TRUE(has_device(g));
    EXPECT_EQ(count(log("card.log"), "open playback"), 2);
}

TEST_F(Card, ReopensOnlyForANewBufferLength) {
    config(R"(pcm.card { type paced log "@DIR@/card.log" })");
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_start(g, "card", BUF), 1);
    ASSERT_TRUE(advances(g, 4));

    eng_set_buffer(g, BUF);
    ASSERT_TRUE(advances(g, 8));
    EXPECT_EQ(count(log("card.log"), "open playback"), 1);

    eng_set_buffer(g, 2 * BUF);
    ASSERT_TRUE(wait_for([&] { return g->card.opened_frames.load() == 2 * BUF; }));
    ASSERT_TRUE(advances(g, 4));
    std::string l = log("card.log");
    EXPECT_EQ(count(l, "open playback"), 2);
    EXPECT_EQ(dev::lines(l, "close").size(), 1u);
    EXPECT_EQ(dev::lines(l, "hw "), (std::vector<std::string>{"hw S16_LE 2 ch 8000 Hz buffer 256 period 64",
                                                              "hw S16_LE 2 ch 8000 Hz buffer 512 period 128"}));
    EXPECT_EQ(dev::status(g)[6], 2 * BUF);
    EXPECT_EQ(eng_period(g), 128);
}

TEST_F(Card, RecoversFromAnXrunOnTheSameDevice) {
    config(R"(pcm.card { type paced xrun_at 800 log "@DIR@/card.log" })");
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_start(g, "card", BUF), 1);
    ASSERT_TRUE(wait_for([&] { return g->underruns.load() >= 1; }));
    ASSERT_TRUE(advances(g, 8));
    EXPECT_GE(dev::lines(log("card.log"), "xrun").size(), 1u);
    EXPECT_EQ(count(log("card.log"), "open playback"), 1);
    EXPECT_STREQ(eng_error(g), "");
    EXPECT_EQ(dev::status(g)[5], (float)g->underruns.load());
}

TEST_F(Card, ReopensWhenRecoveryFails) {
    // The reopen is slowed down so that the failure can be seen in between.
    config(R"(pcm.card { type paced xrun_at 800 fail_prepare 1 reopen_delay 300 log "@DIR@/card.log" })");
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_start(g, "card", BUF), 1);
    ASSERT_TRUE(wait_for([&] { return std::string(eng_error(g)) == "write failed: Broken pipe"; }));
    EXPECT_GE(g->underruns.load(), 1);
    ASSERT_TRUE(wait_for([&] { return count(log("card.log"), "open playback") == 2; }));
    ASSERT_TRUE(wait_for([&] { return eng_error(g)[0] == 0 && has_device(g); }));
    EXPECT_TRUE(advances(g, 2));
}

TEST_F(Card, ContinuesShortWritesWithTheRestOfTheBlock) {
    config(R"(pcm.card { type paced chunk 40 log "@DIR@/card.log" })");
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_start(g, "card", BUF), 1);
    ASSERT_TRUE(advances(g, 20));
    ASSERT_EQ(eng_pause(g, 1), 1);
    // Every rendered block reached the card whole: the card counts the frames
    // it was given when it closes.
    std::string l = log("card.log");
    EXPECT_EQ(dev::lines(l, "close"), std::vector<std::string>{"close " + std::to_string(BLOCK * blocks(g))});
    if (dev::lines(l, "xrun").empty()) EXPECT_EQ(g->underruns.load(), 0);
}

// The microphone of the first card is "hw:0,0", else "plughw:0,0"; the tests
// define those names themselves.
const char *MIC_HW = R"(
pcm.hw {
  @args [ CARD DEV ]
  @args.CARD { type string }
  @args.DEV { type integer }
)";

TEST_F(Card, MicrophoneThatCannotOpenIsReportedEachTime) {
    config(std::string(R"(pcm.card { type paced log "@DIR@/card.log" })") + MIC_HW +
           "  type paced rate 44100\n}\n");
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_start(g, "card", BUF), 1);
    ASSERT_TRUE(advances(g, 2));
    const std::string line = "mic: can't open (mic hw:0,0: Invalid argument)";
    for (int attempt = 1; attempt <= 2; attempt++) {
        g->input.mic_want.store(1);
        ASSERT_TRUE(wait_for([&] { return g->input.mic_want.load() == 0; }));
        ASSERT_TRUE(advances(g, 2));  // back on the speaker
        EXPECT_TRUE(has_device(g));
        EXPECT_EQ(count(err(), line), attempt);
    }
    EXPECT_STREQ(eng_cap_error(g), "mic hw:0,0: Invalid argument");
    EXPECT_EQ(g->input.mic_on.load(), 0);
    EXPECT_EQ(dev::lines(err(), "mic: ").size(), 2u);
    EXPECT_EQ(count(log("card.log"), "open playback"), 3);
}

// Samples of 0x2000 (0.25) for a mono card.
void write_mic(const std::string &file) {
    std::string s;
    for (int i = 0; i < 64; i++) s += std::string("\x00\x20", 2);
    dev::spit(file, s);
}

TEST_F(Card, MicrophoneDrivesTheBlocksAndHandsBackTheSpeaker) {
    config(std::string(R"(pcm.card { type paced log "@DIR@/card.log" })") + MIC_HW +
           "  type paced channels 1 chunk 24 infile \"@DIR@/mic.raw\"\n}\n");
    write_mic(path("mic.raw"));
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_start(g, "card", BUF), 1);
    ASSERT_TRUE(advances(g, 2));
    g->input.mic_want.store(1);
    ASSERT_TRUE(wait_for([&] { return g->input.mic_on.load() == 1; }));
    ASSERT_TRUE(advances(g, 4));
    EXPECT_FALSE(has_device(g));
    EXPECT_STREQ(eng_cap_error(g), "");
    EXPECT_EQ(count(err(), "mic: recording, speaker closed"), 1);

    // Each block holds one read of 0.25, and zeros after it when the read was
    // short, on both inputs; render took it instead of the input ring.
    int short_reads = 0;
    for (int k = 0; k < 5; k++) {
        std::vector<float> L, R;
        int direct;
        {
            elock_guard lk(&g->lock);
            L.assign(g->input.inL, g->input.inL + BLOCK);
            R.assign(g->input.inR, g->input.inR + BLOCK);
            direct = g->input.mic_direct.load();
        }
        EXPECT_EQ(direct, 0);
        EXPECT_EQ(L, R);
        size_t r = 0;
        while (r < L.size() && L[r] == 0.25f) r++;
        EXPECT_GE(r, 1u);
        if (r < L.size()) short_reads++;
        for (size_t i = r; i < L.size(); i++) ASSERT_EQ(L[i], 0.0f) << i;
        sleep_ms(7);
    }
    EXPECT_GE(short_reads, 1);

    g->input.mic_want.store(0);
    ASSERT_TRUE(wait_for([&] { return g->input.mic_on.load() == 0 && has_device(g); }));
    ASSERT_TRUE(advances(g, 4));
    std::string e = err();
    EXPECT_EQ(count(e, "mic: done, speaker back on"), 1);
    EXPECT_EQ(dev::lines(e, "mic: ").size(), 2u);
    EXPECT_EQ(count(log("card.log"), "open playback"), 2);
}

TEST_F(Card, MicrophoneThatFailsClosesWithoutADoneLine) {
    config(std::string(R"(pcm.card { type paced })") + MIC_HW +
           "  type paced channels 1 gone \"@DIR@/gone\"\n}\n");
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_start(g, "card", BUF), 1);
    g->input.mic_want.store(1);
    ASSERT_TRUE(wait_for([&] { return g->input.mic_on.load() == 1; }));
    ASSERT_TRUE(advances(g, 2));
    dev::spit(path("gone"), "");
    ASSERT_TRUE(wait_for([&] { return g->input.mic_on.load() == 0; }));
    EXPECT_EQ(g->input.mic_want.load(), 0);
    ASSERT_TRUE(wait_for([&] { return has_device(g); }));
    ASSERT_TRUE(advances(g, 4));
    std::string e = err();
    EXPECT_EQ(count(e, "mic: read failed: No such device"), 1);
    EXPECT_EQ(dev::lines(e, "mic: "),
              (std::vector<std::string>{"mic: recording, speaker closed", "mic: read failed: No such device"}));
}

}  // namespace
