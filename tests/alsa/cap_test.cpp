// The capture thread against the real sound library: format trials, exact
// decoding into the input ring and the tap, fades, channel modes, levels,
// settings changes, a card that disappears, and racing first calls.
#include <cmath>
#include <cstring>
#include <thread>

#include "dev.h"

namespace {

using dev::Card;
using dev::count;
using dev::wait_for;

// A low rate keeps engine creation cheap under the thread sanitizer.
constexpr int SR = 8000, BLOCK = 64;
// 8000 / 50 = 160 frames, a fiftieth of a second.
constexpr int FN = SR / 50;  // fade length in frames

// Raw little-endian bytes of one sample; S24_LE gets a junk fourth byte,
// which the decoder must ignore.
std::string encode(int fmt, int32_t v) {
    std::string b;
    // 3 bytes for S24_3LE, 2 for S16_LE, 4 for S24_LE and S32_LE.
    int bytes = fmt == FMT_S24_3LE ? 3 : fmt == FMT_S16_LE ? 2 : 4;
    for (int i = 0; i < bytes; i++) b += (char)((uint32_t)v >> (8 * i) & 0xff);
    // For a negative 24-bit value such as -8388608 the real high byte would be 0xff; overwriting
    // it means the test passes only if the decoder sign-extends from bit 23 itself.
    if (fmt == FMT_S24_LE) b[3] = (char)0xa5;
    return b;
}

// The divisor that maps a sample to a float: 2^15, 2^31, or 2^23 for both 24-bit layouts, so the
// lowest value maps to exactly -1.
float full_scale(int fmt) {
    return fmt == FMT_S16_LE ? 32768.0f : fmt == FMT_S32_LE ? 2147483648.0f : 8388608.0f;
}

// Interleaved stereo frames as the card delivers them, and as floats.
struct Pattern {
    std::string raw;
    std::vector<float> l, r;
    size_t frames() const { return l.size(); }
};

// The expected floats are the same integers divided by full_scale, so the decoder has to match
// that exact division.
Pattern pattern(int fmt, const std::vector<std::pair<int32_t, int32_t>> &frames) {
    Pattern p;
    for (auto [a, b] : frames) {
        p.raw += encode(fmt, a) + encode(fmt, b);
        p.l.push_back((float)a / full_scale(fmt));
        p.r.push_back((float)b / full_scale(fmt));
    }
    return p;
}

// Raised cosine: 0 at k = 0, 0.5 at k = 80, near 1 at k = 159, and exactly 1 from k = 160 on.
float fade_in(int k) { return k < FN ? 0.5f - 0.5f * cosf((float)k / (float)FN * 3.14159265358979f) : 1.0f; }

// Copies the ring from its start, min(rh, 32768) stereo frames, so frame k is read at ring[2k].
std::vector<float> ring_frames(Eng *g) {
    uint32_t n = g->input.rh.load(std::memory_order_acquire);
    return std::vector<float>(g->input.ring, g->input.ring + 2 * (size_t)std::min<uint32_t>(n, 32768));
}

// The tap holds one value per frame; this reads up to 65536 and shrinks the vector to the count
// eng_tap_read returns.
std::vector<float> tap_all(Eng *g) {
    std::vector<float> out(65536);
    out.resize((size_t)eng_tap_read(g, out.data(), (int)out.size()));
    return out;
}

// Keeps only the capture thread's lines from the captured stderr.
std::vector<std::string> cap_lines(const std::string &err) { return dev::lines(err, "capture: "); }

// ---- decoding of the four formats, with the fade-in ----

struct FormatCase {
    int fmt;
    const char *name;
};

// Lets gtest name a failing case by its format.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class Formats : public Card, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, ReachTheRingAndTheTapExactlyAfterTheFadeIn) {
    const int fmt = GetParam().fmt;
    // The extremes of each format; both 24-bit layouts share the 24-bit range.
    const int32_t lo = fmt == FMT_S16_LE ? -32768 : fmt == FMT_S32_LE ? INT32_MIN : -8388608;
    const int32_t hi = fmt == FMT_S16_LE ? 32767 : fmt == FMT_S32_LE ? INT32_MAX : 8388607;
    // Covers both full-scale ends, one step on either side of zero, a half-scale value and mixed
    // signs within one frame.
    Pattern p = pattern(fmt, {{lo, hi}, {1, 0}, {-1, hi / 2}, {0, 0}, {12345, -3}});
    dev::spit(path("in.raw"), p.raw);
    config(R"(pcm.card { type paced infile "@DIR@/in.raw" })");
    Eng *g = dev::engine(SR, BLOCK);
    eng_tap(g, 1);
    eng_cap_format(g, fmt, 0);
    ASSERT_EQ(eng_cap_open(g, "card", 2), 1);
    // The card repeats its file, so frame k is pattern frame k % 5; 160 fade frames plus four
    // passes gives 180.
    const size_t need = FN + 4 * p.frames();
    // Waits until both the ring's write head and the tap's head have passed the frames that get
    // checked.
    ASSERT_TRUE(wait_for([&] { return g->input.rh.load() >= need && g->input.th_.load() >= need; }));

    std::vector<float> ring = ring_frames(g), tap = tap_all(g);
    for (size_t k = 0; k < need; k++) {
        float l = p.l[k % p.frames()], r = p.r[k % p.frames()];
        // During the fade only a tolerance is allowed; after it, ring and tap must equal the
        // decoded values bit for bit.
        if (k < (size_t)FN) {
            float w = fade_in((int)k);
            ASSERT_NEAR(ring[2 * k], l * w, 1e-6) << k;
            ASSERT_NEAR(ring[2 * k + 1], r * w, 1e-6) << k;
            // The tap is the mean of left and right.
            ASSERT_NEAR(tap[k], (l + r) * 0.5f * w, 1e-6) << k;
        } else {
            ASSERT_EQ(ring[2 * k], l) << k;
            ASSERT_EQ(ring[2 * k + 1], r) << k;
            ASSERT_EQ(tap[k], (l + r) * 0.5f) << k;
        }
    }
    // fade_in(0) is 0, so even the full-scale first frame comes out silent.
    EXPECT_EQ(ring[0], 0.0f);  // the fade starts from silence

    double o[5];
    EXPECT_EQ(eng_cap_level(g, o), 1);
    // o[3] and o[4] report the format and rate that are open.
    EXPECT_EQ(o[3], fmt);
    EXPECT_EQ(o[4], SR);
    EXPECT_EQ(g->card.cap_ch.load(), 2);
    // A step of 1.0 means the card runs at the engine rate and nothing is converted.
    EXPECT_EQ(g->input.cap_step.load(), 1.0);
    std::vector<std::string> lines = cap_lines(err());
    ASSERT_EQ(lines.size(), 1u);
    // Only the line's start is checked; the buffer size after it is left out.
    std::string want = std::string("capture: opened card, ") + GetParam().name + ", 2 ch, 8000 Hz, period " +
                       std::to_string(g->input.cap_period.load()) + ", buffer ";
    EXPECT_EQ(lines[0].rfind(want, 0), 0u) << lines[0];
}

// Each instance is named after its format's name.
INSTANTIATE_TEST_SUITE_P(Capture, Formats,
                         ::testing::Values(FormatCase{FMT_S16_LE, "S16_LE"}, FormatCase{FMT_S24_LE, "S24_LE"},
                                           FormatCase{FMT_S32_LE, "S32_LE"}, FormatCase{FMT_S24_3LE, "S24_3LE"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- channel modes ----

class Modes : public Card, public ::testing::WithParamInterface<int> {};

TEST_P(Modes, PickTheInputsForTheRingAndTheTap) {
    const int mode = GetParam();
    Pattern p = pattern(FMT_S16_LE, {{1000, -2000}, {3000, 4000}, {-5000, 6000}});
    dev::spit(path("in.raw"), p.raw);
    config(R"(pcm.card { type paced infile "@DIR@/in.raw" })");
    Eng *g = dev::engine(SR, BLOCK);
    eng_tap(g, 1);
    ASSERT_EQ(eng_cap_open(g, "card", mode), 1);
    const size_t need = FN + 30;
    ASSERT_TRUE(wait_for([&] { return g->input.rh.load() >= need && g->input.th_.load() >= need; }));
    std::vector<float> ring = ring_frames(g), tap = tap_all(g);
    // Starts at FN so the fade-in is skipped and every comparison is exact.
    for (size_t k = FN; k < need; k++) {
        float l = p.l[k % 3], r = p.r[k % 3];
        // Mode 0 puts left on both sides, mode 1 puts right on both, and any other mode keeps the
        // pair; at k = 160 (160 % 3 = 1) mode 1 gives 4000/32768 on both sides and in the tap.
        float wl = mode == 1 ? r : l, wr = mode == 0 ? l : r;
        float mono = mode == 0 ? l : mode == 1 ? r : (l + r) * 0.5f;
        ASSERT_EQ(ring[2 * k], wl) << k;
        ASSERT_EQ(ring[2 * k + 1], wr) << k;
        ASSERT_EQ(tap[k], mono) << k;
    }
}

// 7 goes through the branch for modes other than 0 and 1: both inputs kept, and the tap gets their
// mean.
INSTANTIATE_TEST_SUITE_P(Capture, Modes, ::testing::Values(0, 1, 7));

// ---- trials of channel counts, formats and rates ----

TEST_F(Card, FallsBackToMonoWhenStereoIsRefused) {
    // On a one-channel card the two raw samples are read as two mono frames, 1000 then 2000, over
    // and over.
    Pattern p = pattern(FMT_S16_LE, {{1000, 2000}});  // two mono samples
    dev::spit(path("in.raw"), p.raw);
    config(R"(pcm.card { type paced channels 1 infile "@DIR@/in.raw" log "@DIR@/card.log" })");
    Eng *g = dev::engine(SR, BLOCK);
    eng_tap(g, 1);
    ASSERT_EQ(eng_cap_open(g, "card", 2), 1);
    const size_t need = FN + 10;
    ASSERT_TRUE(wait_for([&] { return g->input.rh.load() >= need && g->input.th_.load() >= need; }));
    std::string l = log("card.log");
    // The stereo request is refused and the mono trial opens the card.
    EXPECT_EQ(count(l, "open capture"), 2);  // one stereo trial, one mono trial
    ASSERT_EQ(dev::lines(l, "hw ").size(), 1u);
    EXPECT_EQ(dev::lines(l, "hw S16_LE 1 ch 8000 Hz ").size(), 1u);
    EXPECT_EQ(g->card.cap_ch.load(), 1);
    std::vector<float> ring = ring_frames(g), tap = tap_all(g);
    for (size_t k = FN; k < need; k++) {
        // FN is even, so even frames are the file's first sample and odd frames its second, and
        // each mono sample goes to both sides and the tap.
        float s = k % 2 ? p.r[0] : p.l[0];
        ASSERT_EQ(ring[2 * k], s) << k;
        ASSERT_EQ(ring[2 * k + 1], s) << k;
        ASSERT_EQ(tap[k], s) << k;
    }
    std::vector<std::string> lines = cap_lines(err());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("capture: opened card, S16_LE, 1 ch, 8000 Hz, period ", 0), 0u) << lines[0];
}

// card holds the settings the test card accepts, fmt and rate the host's request, and step the
// rate ratio the capture thread has to use.
struct Trial {
    const char *name;
    const char *card;  // settings of the test card
    int fmt, rate;     // the host's request
    int opens;         // trials made
    const char *opened;
    double step;
};

void PrintTo(const Trial &t, std::ostream *os) { *os << t.name; }

class Trials : public Card, public ::testing::WithParamInterface<Trial> {};

TEST_P(Trials, OpenWithTheFirstAcceptedSettings) {
    const Trial &t = GetParam();
    config(std::string("pcm.card { type paced ") + t.card + " log \"@DIR@/card.log\" }\n");
    Eng *g = dev::engine(SR, BLOCK);
    eng_cap_format(g, t.fmt, t.rate);
    ASSERT_EQ(eng_cap_open(g, "card", 2), 1);
    ASSERT_TRUE(wait_for([&] { return g->input.cap_open.load() == 1; }));
    EXPECT_EQ(count(log("card.log"), "open capture"), t.opens);
    std::vector<std::string> lines = cap_lines(err());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(t.opened, 0), 0u) << lines[0];
    // "converted" must appear exactly when the step differs from 1.
    EXPECT_EQ(lines[0].find("converted") != std::string::npos, t.step != 1.0) << lines[0];
    EXPECT_EQ(g->input.cap_step.load(), t.step);
    EXPECT_STREQ(eng_cap_error(g), "");
}

// Cases: defaults; 11025 Hz, accepted and converted with step 11025 / 8000 = 1.378125; a card
// limited to S16_LE at 8000 Hz, reached on the third trial; format code 99, asked for as S16_LE.
INSTANTIATE_TEST_SUITE_P(
    Capture, Trials,
    ::testing::Values(
        Trial{"DefaultsNeedOneTrial", "", 0, 0, 1, "capture: opened card, S16_LE, 2 ch, 8000 Hz, period ", 1.0},
        Trial{"OtherRateIsConvertedInTheCode", "", 0, 11025, 1,
              "capture: opened card, S16_LE, 2 ch, 11025 Hz (converted to the engine rate in the code), period ",
              11025.0 / SR},
        Trial{"RefusedFormatAndRateFallBackToS16AtTheEngineRate", "format \"S16_LE\" rate 8000", FMT_S24_3LE,
              11025, 3, "capture: opened card, S16_LE, 2 ch, 8000 Hz, period ", 1.0},
        Trial{"UnknownFormatCodeIsAskedAsS16", "", 99, 0, 1, "capture: opened card, S16_LE, 2 ch, 8000 Hz, period ",
              1.0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Card, ReportsAnOpenFailureOnceAndPicksUpANewList) {
    config(R"(
pcm.r44 { type paced rate 44100 log "@DIR@/r44.log" }
pcm.card { type paced }
)");
    Eng *g = dev::engine(SR, BLOCK);
    // The name list is split on newlines; "nope" can't open and r44 refuses every trial.
    ASSERT_EQ(eng_cap_open(g, "nope\nr44", 2), 1);
    // Two attempts, a second apart, each with a stereo and a mono trial.
    ASSERT_TRUE(wait_for([&] { return count(log("r44.log"), "open capture") >= 4; }));
    // The reported reason is that of the last trial, mono on the list's last name.
    const std::string why = "r44 1ch S16_LE 8000 Hz: Invalid argument";
    EXPECT_STREQ(eng_cap_error(g), why.c_str());
    EXPECT_EQ(g->input.cap_open.load(), 0);
    // Two or more failed attempts still print only one line.
    EXPECT_EQ(cap_lines(err()),
              std::vector<std::string>{"capture: can't open (" + why + "), retrying every second"});

    // A new list takes over while the old one is still retrying.
    ASSERT_EQ(eng_cap_open(g, "card", 2), 1);
    ASSERT_TRUE(wait_for([&] { return g->input.cap_open.load() == 1; }));
    EXPECT_STREQ(eng_cap_error(g), "");
    std::vector<std::string> lines = cap_lines(err());
    ASSERT_EQ(lines.size(), 2u);  // nothing was open, so nothing closed
    EXPECT_EQ(lines[1].rfind("capture: opened card, S16_LE, 2 ch", 0), 0u) << lines[1];
}

// ---- levels ----

TEST_F(Card, LevelsAreRawPeaksReadAndCleared) {
    // Only the fourth frame is nonzero: one step on the left.
    Pattern one = pattern(FMT_S16_LE, {{0, 0}, {0, 0}, {0, 0}, {1, 0}});
    dev::spit(path("one.raw"), one.raw);
    config(R"(
pcm.zeros { type paced }
pcm.one { type paced infile "@DIR@/one.raw" }
)");
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_cap_open(g, "zeros", 2), 1);
    // The zeros card has no file, so its peaks stay at zero.
    ASSERT_TRUE(wait_for([&] { return g->card.cap_reads.load() >= 5; }));
    double o[5];
    EXPECT_EQ(eng_cap_level(g, o), 1);
    // o[0] and o[1] are the raw left and right peaks.
    EXPECT_EQ(std::vector<double>(o, o + 5), (std::vector<double>{0, 0, 0, FMT_S16_LE, SR}));

    ASSERT_EQ(eng_cap_open(g, "one", 2), 1);
    ASSERT_TRUE(wait_for([&] { return count(err(), "capture: closed") == 1 && g->input.cap_open.load() == 1; }));
    // Waits for three more reads so the new card's one-step frame has been seen: a left peak of
    // 1/32768.
    double reads = g->card.cap_reads.load();
    ASSERT_TRUE(wait_for([&] { return g->card.cap_reads.load() >= reads + 3; }));
    EXPECT_EQ(eng_cap_level(g, o), 1);
    EXPECT_EQ(std::vector<double>(o, o + 5), (std::vector<double>{1.0 / 32768, 0, 1, FMT_S16_LE, SR}));

    // A null name closes the card without opening another.
    ASSERT_EQ(eng_cap_open(g, nullptr, 2), 1);
    ASSERT_TRUE(wait_for([&] { return count(err(), "capture: closed") == 2; }));
    EXPECT_EQ(g->input.cap_open.load(), 0);
    // The first read clears the peaks the last reads left; the second then reports 0 because
    // nothing is open, with zero peaks.
    eng_cap_level(g, o);  // whatever the last reads left
    EXPECT_EQ(eng_cap_level(g, o), 0);
    EXPECT_EQ(std::vector<double>(o, o + 5), (std::vector<double>{0, 0, 0, FMT_S16_LE, SR}));
}

// ---- settings change: fade-out, close, reopen ----

TEST_F(Card, NewSettingsFadeOutCloseAndReopen) {
    // 16384 / 32768 = 0.5 and 8192 / 32768 = 0.25 on both sides.
    dev::spit(path("a.raw"), pattern(FMT_S16_LE, {{16384, 16384}}).raw);  // 0.5
    dev::spit(path("b.raw"), pattern(FMT_S16_LE, {{8192, 8192}}).raw);    // 0.25
    config(R"(
pcm.a { type paced infile "@DIR@/a.raw" }
pcm.b { type paced infile "@DIR@/b.raw" }
)");
    Eng *g = dev::engine(SR, BLOCK);
    eng_tap(g, 1);
    std::vector<float> got;
    // The tap is read in pieces while the test waits, so each read is appended to what came
    // before.
    auto drain = [&] {
        std::vector<float> t = tap_all(g);
        got.insert(got.end(), t.begin(), t.end());
    };
    ASSERT_EQ(eng_cap_open(g, "a", 2), 1);
    // Two fade lengths give a past its fade-in and into steady frames before the switch.
    ASSERT_TRUE(wait_for([&] { drain(); return got.size() >= 2 * FN; }));
    ASSERT_EQ(eng_cap_open(g, "b", 2), 1);
    ASSERT_TRUE(wait_for([&] { return count(err(), "capture: closed") == 1 && g->input.cap_open.load() == 1; }));
    size_t mark = got.size();
    ASSERT_TRUE(wait_for([&] { drain(); return got.size() >= mark + 3 * FN; }));
    // An empty name closes the capture just as a null one does.
    ASSERT_EQ(eng_cap_open(g, "", 2), 1);
    ASSERT_TRUE(wait_for([&] { drain(); return count(err(), "capture: closed") == 2; }));
    drain();
    EXPECT_EQ(g->input.cap_open.load(), 0);
    EXPECT_EQ(g->input.cap_step.load(), 1.0);

    // The ring got the same frames as the tap (mode 2, equal inputs).
    std::vector<float> ring = ring_frames(g);
    // The ring holds both sides of exactly the frames the tap got.
    ASSERT_EQ(ring.size(), 2 * got.size());
    for (size_t k = 0; k < got.size(); k++) ASSERT_EQ(ring[2 * k], got[k]) << k;

    // a: fade-in, steady, fade-out, then silence until b fades in.
    size_t k = 0;
    for (; k < (size_t)FN; k++) ASSERT_NEAR(got[k], 0.5f * fade_in((int)k), 1e-6) << k;
    while (k < got.size() && got[k] == 0.5f) k++;
    ASSERT_LT(k, got.size());
    // 1 - fade_in(0) = 1, so the fade's first frame is still 0.5 and the scan already went past
    // it; one step back.
    size_t out = k - 1;  // the first fade-out frame still has full weight
    for (int j = 0; j < FN; j++) ASSERT_NEAR(got[out + j], 0.5f * (1 - fade_in(j)), 1e-6) << j;
    k = out + FN;
    while (k < got.size() && got[k] == 0.0f) k++;
    ASSERT_LT(k, got.size());
    // b's fade starts at fade_in(0) = 0, a frame that looks like silence, so the scan stops one
    // past it and the check starts from j = 1.
    size_t in = k - 1;  // b's first frame is silent
    for (int j = 1; j < FN; j++) ASSERT_NEAR(got[in + j], 0.25f * fade_in(j), 1e-6) << j;
    for (k = in + FN; k < got.size() && got[k] == 0.25f;) k++;
    // ... and b fades out the same way before it closes.
    out = k - 1;
    ASSERT_LE(out + FN, got.size());
    for (int j = 0; j < FN; j++) ASSERT_NEAR(got[out + j], 0.25f * (1 - fade_in(j)), 1e-6) << j;
    // After b's fade-out only silence may follow until it closes.
    for (k = out + FN; k < got.size(); k++) ASSERT_EQ(got[k], 0.0f) << k;

    std::vector<std::string> lines = cap_lines(err());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("capture: opened a, ", 0), 0u);
    EXPECT_EQ(lines[1], "capture: closed");
    EXPECT_EQ(lines[2].rfind("capture: opened b, ", 0), 0u);
    EXPECT_EQ(lines[3], "capture: closed");
}

// ---- a card that disappears and comes back ----

TEST_F(Card, UnpluggedCardIsReportedOnceAndReopenedWhenBack) {
    // While the file named by gone exists, the test card acts as unplugged.
    config(R"(pcm.card { type paced gone "@DIR@/gone" log "@DIR@/card.log" })");
    Eng *g = dev::engine(SR, BLOCK);
    ASSERT_EQ(eng_cap_open(g, "card", 2), 1);
    ASSERT_TRUE(wait_for([&] { return g->card.cap_reads.load() >= 3; }));
    // Creating the file unplugs the card while it is reading.
    dev::spit(path("gone"), "");
    ASSERT_TRUE(wait_for([&] { return g->input.cap_open.load() == 0; }));
    EXPECT_EQ(g->input.cap_step.load(), 1.0);
    // Two refused attempts: the reason is printed once.
    ASSERT_TRUE(wait_for([&] { return dev::lines(log("card.log"), "refused").size() >= 2; }));
    EXPECT_STREQ(eng_cap_error(g), "card: No such device");
    // Removing the file brings the card back, and the retry loop reopens it.
    unlink(path("gone").c_str());
    ASSERT_TRUE(wait_for([&] { return g->input.cap_open.load() == 1; }));
    std::vector<std::string> lines = cap_lines(err());
    // Opened, read failed, can't open once though at least two attempts were refused, opened
    // again.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("capture: opened card, ", 0), 0u);
    // A reader that the loaded machine made late sees the overrun first and
    // the missing card only in the recovery; either reason is the read's own.
    EXPECT_TRUE(lines[1] == "capture: read failed: No such device (unplugged?)" ||
                lines[1] == "capture: read failed: Broken pipe (unplugged?)")
        << lines[1];
    EXPECT_EQ(lines[2], "capture: can't open (card: No such device), retrying every second");
    // The reopened card gets the same settings, so its line matches the first.
    EXPECT_EQ(lines[3], lines[0]);
}

// ---- racing first calls ----

TEST_F(Card, RacingFirstCallsStartOneThreadEach) {
    std::string conf;
    // Each round gets its own playback and capture cards with their own logs, so open and close
    // can be counted per round.
    for (int i = 0; i < 3; i++) {
        std::string n = std::to_string(i);
        conf += "pcm.play" + n + " { type paced log \"@DIR@/play" + n + ".log\" }\n";
        conf += "pcm.cap" + n + " { type paced log \"@DIR@/cap" + n + ".log\" }\n";
    }
    config(conf);
    for (int i = 0; i < 3; i++) {
        const std::string n = std::to_string(i);
        // A fresh engine per round, so each round's first calls race again.
        Eng *g = dev::engine(SR, BLOCK);
        std::atomic<int> go{0};
        int res[2][2] = {};
        auto both = [&](int t) {
            // Both threads spin until go is set, so their calls overlap as closely as possible.
            while (!go.load()) {
            }
            res[t][0] = eng_start(g, ("play" + n).c_str(), 256);
            res[t][1] = eng_cap_open(g, ("cap" + n).c_str(), 2);
        };
        std::thread a(both, 0), b(both, 1);
        go.store(1);  // the first round also binds the sound library from both threads
        a.join();
        b.join();
        // All four calls report success.
        EXPECT_EQ(res[0][0] + res[1][0] + res[0][1] + res[1][1], 4) << i;
        ASSERT_TRUE(wait_for([&] { return g->card.cap_reads.load() >= 3 && g->blocks.load() >= 3; }));
        // The second eng_cap_open is a new generation, so the one capture
        // thread may close and reopen its card; two threads would hold it
        // open twice.
        dev::sleep_ms(100);
        for (const std::string card : {"play" + n, "cap" + n}) {
            std::string l = log(card + ".log");
            EXPECT_EQ(dev::lines(l, "open ").size() - dev::lines(l, "close ").size(), 1u) << card;
        }
        // Playback is opened once, though eng_start was called from both threads.
        EXPECT_EQ(count(log("play" + n + ".log"), "open playback"), 1) << i;
    }
    EXPECT_EQ(alsa_done(), 1);
}

}  // namespace
