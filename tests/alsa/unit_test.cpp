// The sound-card layer's pieces that need no device thread: sample decoding,
// the 16-bit block, the shared text cells, and opening the playback device
// from a list against the real sound library.
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "dev.h"

namespace {

using dev::Card;

// One decoding case: the format code, the raw bytes of one sample, the float it must decode to,
// and the nonzero flag expected afterwards.
struct Decode {
    int fmt;
    std::vector<unsigned char> bytes;
    float want;
    int nz;
};

// Traced: S16_LE bytes 00 80 are -32768, and -32768 / 32768 = -1.0; S24_LE bytes 00 00 40 give
// 0x400000 = 4194304, and 4194304 / 8388608 = 0.5.
TEST(Decode, FourFormatsAndUnknownCodes) {
    const Decode cases[] = {
        {FMT_S16_LE, {0x00, 0x80}, -1.0f, 1},
        {FMT_S16_LE, {0xff, 0x7f}, 32767.0f / 32768.0f, 1},
        {FMT_S16_LE, {0x01, 0x00}, 1.0f / 32768.0f, 1},
        {FMT_S16_LE, {0x00, 0x00}, 0.0f, 0},
        {FMT_S24_3LE, {0x00, 0x00, 0x80}, -1.0f, 1},
        {FMT_S24_3LE, {0xff, 0xff, 0x7f}, 8388607.0f / 8388608.0f, 1},
        {FMT_S24_3LE, {0xff, 0xff, 0xff}, -1.0f / 8388608.0f, 1},
        // S24_LE ignores the fourth byte, both for the value and the flag
        {FMT_S24_LE, {0x00, 0x00, 0x80, 0x7f}, -1.0f, 1},
        {FMT_S24_LE, {0x00, 0x00, 0x40, 0x00}, 0.5f, 1},
        {FMT_S24_LE, {0x00, 0x00, 0x00, 0xff}, 0.0f, 0},
        {FMT_S32_LE, {0x00, 0x00, 0x00, 0x80}, -1.0f, 1},
        {FMT_S32_LE, {0x00, 0x00, 0x00, 0x40}, 0.5f, 1},
        {FMT_S32_LE, {0x01, 0x00, 0x00, 0x00}, 1.0f / 2147483648.0f, 1},
        // any other code reads two bytes as S16_LE
        {99, {0x00, 0x80}, -1.0f, 1},
        {-1, {0x00, 0x40}, 0.5f, 1},
    };
    for (const Decode &c : cases) {
        int bps = fmt_bytes(c.fmt);
        // The case's byte count must equal the format's sample size, or the copy below would not
        // fill exactly the second sample.
        ASSERT_EQ((size_t)bps, c.bytes.size()) << "format " << c.fmt;
        // Second sample of a buffer: the offset is i * bytes per sample.
        std::vector<unsigned char> buf(2 * (size_t)bps, 0x55);
        std::copy(c.bytes.begin(), c.bytes.end(), buf.begin() + bps);
        int nz = 0;
        // Index 1 reads at offset bps, after a first sample filled with 0x55, so a wrong offset
        // decodes filler instead of the wanted value.
        EXPECT_EQ(pcm_sample(buf.data(), 1, c.fmt, bps, &nz), c.want) << "format " << c.fmt;
        EXPECT_EQ(nz, c.nz) << "format " << c.fmt;
    }
    int nz = 1;  // a zero sample leaves the flag alone
    unsigned char zero[2] = {0, 0};
    pcm_sample(zero, 0, FMT_S16_LE, 2, &nz);
    EXPECT_EQ(nz, 1);
}

// 2, 6, 10 and 32 are the sound library's codes for the four formats; 7 is none of them and falls
// back to S16_LE with two bytes.
TEST(Decode, FormatNamesAndSizes) {
    const struct {
        int f;
        const char *name;
        int bytes;
    } cases[] = {{2, "S16_LE", 2}, {6, "S24_LE", 4}, {10, "S32_LE", 4}, {32, "S24_3LE", 3}, {7, "S16_LE", 2}};
    for (const auto &c : cases) {
        EXPECT_STREQ(fmt_name(c.f), c.name);
        EXPECT_EQ(fmt_bytes(c.f), c.bytes);
    }
}

// Scaling is by 32767 and truncates toward zero: 0.5 gives 16383.5, so 16383; 0.000031 gives 1.02,
// so 1; -0.00003 gives -0.98, so 0. Values beyond ±1 clamp to ±32767, and NaN becomes 0.
TEST(Block, ConvertsClampsAndTruncates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float L[] = {1.5f, -1.5f, 0.5f, -0.5f, 1.0f, nan, 0.0f, -1.0f};
    const float R[] = {0.25f, 2e9f, -2e9f, 0.99999f, nan, 0.0f, -0.00003f, 0.000031f};
    const short wantL[] = {32767, -32767, 16383, -16383, 32767, 0, 0, -32767};
    const short wantR[] = {8191, 32767, -32767, 32766, 0, 0, 0, 1};
    short pcm[16];
    to_pcm(L, R, pcm, 8, 1);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(pcm[2 * i], wantL[i]) << i;
        EXPECT_EQ(pcm[2 * i + 1], wantR[i]) << i;
    }
}

// With the last argument 0 the input is ignored; both channels of a frame get the same value, and
// the sign flips every frame.
TEST(Block, IdleBlockIsTheOneStepSquareWave) {
    const float L[5] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, R[5] = {};
    short pcm[10];
    to_pcm(L, R, pcm, 5, 0);
    const short want[10] = {1, 1, -1, -1, 1, 1, -1, -1, 1, 1};
    EXPECT_TRUE(std::equal(pcm, pcm + 10, want));
}

// Eight cells hold at most seven characters plus the terminator, so "abcdefghij" is cut to
// "abcdefg".
TEST(Text, CopiedWholeTruncatedAndTerminated) {
    std::atomic<char> cell[8];
    for (auto &c : cell) c.store('x');
    cell[7].store(0);
    text_put(cell, 8, "abcdefghij");
    char out[8];
    text_get(cell, 8, out);
    EXPECT_STREQ(out, "abcdefg");
    text_put(cell, 8, "ab");
    text_get(cell, 8, out);
    EXPECT_STREQ(out, "ab");
    // A name full of conversions is text, not a format.
    text_printf(cell, 8, "%s!", "%s%n%x");
    text_get(cell, 8, out);
    EXPECT_STREQ(out, "%s%n%x!");
}

// A snapshot must keep its text after the cell is rewritten, so the host can hold it while the
// engine changes the field.
TEST(Text, HostCopiesStayPutWhileTheFieldChanges) {
    std::atomic<char> cell[16] = {};
    text_put(cell, 16, "first");
    const char *a = text_snapshot(cell, 16);
    text_put(cell, 16, "second");
    const char *b = text_snapshot(cell, 16);
    EXPECT_STREQ(a, "first");
    EXPECT_STREQ(b, "second");
}

// Only "card" writes a log; "only44k" refuses the engine's 8000 Hz rate; the third name is 70
// characters long.
TEST_F(Card, OpensTheFirstUsableNameOfTheList) {
    const std::string long_name(70, 'k');
    config(R"(
pcm.card { type paced log "@DIR@/card.log" }
pcm.only44k { type paced rate 44100 }
pcm.)" + long_name + R"( { type paced }
)");
    ASSERT_EQ(alsa_load(), 1);
    Eng *g = dev::engine(8000, 64);
    g->card.want_frames.store(256);
    struct Case {
        std::string list;
        int ok;
        std::string dev;  // device after the call
        std::string err;  // error text after the call
    };
    // Names are tried in order, separated by newlines, and blank lines are skipped. After a
    // failure the device text keeps the last opened card, and the error names the last name tried.
    // An empty list tries nothing and keeps the previous error. The long name is stored cut to 63
    // characters.
    const Case cases[] = {
        {"nope\ncard", 1, "card", ""},
        {"nope1\nnope2", 0, "card", "nope2: No such file or directory"},
        {"nope\nonly44k", 0, "card", "only44k set_params: Invalid argument"},
        {"\n\nnope\n\n", 0, "card", "nope: No such file or directory"},
        {"%s%n%x", 0, "card", "%s%n%x: No such file or directory"},
        {"", 0, "card", "%s%n%x: No such file or directory"},  // nothing tried, text kept
        {"\n" + long_name + "\n", 1, long_name.substr(0, 63), ""},
    };
    for (const Case &c : cases) {
        snprintf(g->card.devs, sizeof g->card.devs, "%s", c.list.c_str());
        EXPECT_EQ(a_open(&g->card), c.ok) << c.list;
        EXPECT_EQ(eng_device(g), c.dev) << c.list;
        EXPECT_EQ(eng_error(g), c.err) << c.list;
        EXPECT_EQ(g->card.pcmh.load() != nullptr, c.ok == 1) << c.list;
        if (c.ok) {
            // The 256 frames asked for through want_frames come back as both the opened and the
            // buffer size.
            EXPECT_EQ(g->card.opened_frames.load(), 256);
            EXPECT_EQ(g->card.buffer_frames.load(), 256);
            EXPECT_EQ(eng_period(g), 64);
        }
        a_close(&g->card);
        EXPECT_EQ(g->card.pcmh.load(), nullptr);
    }
    // 256 frames at 8 kHz ask for 32000 us, which the card turns into a
    // buffer of 256 frames again. 1024 frames at 48 kHz are 21333 us.
    EXPECT_EQ(a_latency(256, 8000), 32000u);
    EXPECT_EQ(a_latency(1024, 48000), 21333u);
    // Only the first case opens "card", so its log holds exactly one hw line.
    EXPECT_EQ(dev::lines(log("card.log"), "hw "),
              std::vector<std::string>{"hw S16_LE 2 ch 8000 Hz buffer 256 period 64"});
}

// With no device thread to answer, pausing waits about a second, then returns 0; unpausing returns
// 1 and leaves the paused flag clear.
TEST(Pause, WithoutAThreadGivesUpAfterAboutOneSecond) {
    Eng *g = dev::engine(8000, 64);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(eng_pause(g, 1), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(eng_pause(g, 0), 1);
    EXPECT_EQ(g->card.paused.load(), 0);
}

}  // namespace
