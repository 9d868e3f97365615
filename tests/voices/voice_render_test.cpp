/*
 * Tests voice_render, which reads frames s..e of a buffer at a fractional position. It steps the
 * position by inc each frame, interpolates linearly, and can wrap the range when looping and play
 * it reversed. It scales by a gain ramp from e0 to e1 and by amp, then adds the result times gl
 * and gr into the left and right buffers. It returns whether the voice ended and moves the
 * position on. Fixed examples and edge cases come first, then 3000 random voices compared with a
 * plain per-frame reference.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "tarvo.h"

namespace {

struct Out {
    std::vector<float> L, R;
    double pos;
    int ended;
};

// Renders into buffers that start at 0.
Out run(const std::vector<float> &d, int s, int e, double pos, double inc, int loop, int rev, int n,
        float e0 = 1, float e1 = 1, float amp = 1, float gl = 1, float gr = 1) {
    // A frame count of zero or less gives empty buffers, so calls with a negative n can still be
    // made.
    const size_t m = n > 0 ? (size_t)n : 0;
    Out o{std::vector<float>(m), std::vector<float>(m), pos, 0};
    o.ended = voice_render(d.data(), s, e, &o.pos, inc, loop, rev, e0, e1, amp, gl, gr, o.L.data(),
                           o.R.data(), n);
    return o;
}

// Frame i holds i, so each interpolated output equals the position that was read.
std::vector<float> ramp(int n) {
    std::vector<float> d((size_t)n);
    for (int i = 0; i < n; i++) d[i] = (float)i;
    return d;
}

}  // namespace

TEST(VoiceRender, Examples) {
    const std::vector<float> d = ramp(10);
    struct Case {
        double pos, inc;
        int loop, rev;
        std::vector<float> want;
        double pos_after;
        int ended;
    } cases[] = {
        {0, 0.5, 0, 0, {0, 0.5f, 1.0f, 1.5f}, 2.0, 0},
        {0, 0.5, 0, 1, {9, 8.5f, 8, 7.5f}, 2.0, 0},
        {8, 1, 0, 0, {8, 0, 0, 0}, 12.0, 1},  // x = 9 reaches the last frame
        {9.5, 1, 1, 0, {4.5f, 0.5f, 1.5f, 2.5f}, 3.5, 0},  // 9 -> 0 across the wrap
        {9.5, 1, 1, 1, {4.5f, 8.5f, 7.5f, 6.5f}, 3.5, 0},
        {0.5, -1, 1, 0, {0.5f, 4.5f, 8.5f, 7.5f}, -3.5, 0},  // negative remainder kept
    };
    for (const Case &c : cases) {
        Out o = run(d, 0, 10, c.pos, c.inc, c.loop, c.rev, 4);
        EXPECT_EQ(o.L, c.want) << c.pos << " " << c.inc << " " << c.loop << c.rev;
        EXPECT_EQ(o.R, c.want);
        EXPECT_EQ(o.pos, c.pos_after);
        EXPECT_EQ(o.ended, c.ended);
    }
}

TEST(VoiceRender, GainRampAmpAndPanAddToTheBuffers) {
    const std::vector<float> d(8, 1.0f);
    std::vector<float> L(4, 1.0f), R(4, 2.0f);
    double pos = 0;
    // The ramp from 0 to 1 over 4 frames gives (k + 1) / 4. Times amp 2 and gl 0.5 this adds
    // 0.25..1 to the left buffer's 1. Times gr 0.25 it adds 0.125..0.5 to the right buffer's 2.
    EXPECT_EQ(voice_render(d.data(), 0, 8, &pos, 1, 0, 0, 0, 1, 2, 0.5f, 0.25f, L.data(), R.data(), 4), 0);
    EXPECT_EQ(L, (std::vector<float>{1.25f, 1.5f, 1.75f, 2.0f}));
    EXPECT_EQ(R, (std::vector<float>{2.125f, 2.25f, 2.375f, 2.5f}));
}

TEST(VoiceRender, ShortRangesAndNoFramesTouchNothing) {
    const std::vector<float> d = ramp(10);
    struct Case {
        int s, e;
    } shorts[] = {{5, 6}, {5, 5}, {6, 5}, {1, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}};
    for (const Case &c : shorts) {
        for (int loop : {0, 1}) {
            Out o = run(d, c.s, c.e, 3.25, 1, loop, 0, 4);
            EXPECT_EQ(o.ended, 1) << c.s << " " << c.e;
            EXPECT_EQ(o.pos, 3.25);
            EXPECT_EQ(o.L, std::vector<float>(4, 0.0f));
        }
    }
    // No frames: the position still moves, wrapped when looping.
    Out o = run(d, 0, 10, 3, 2, 1, 0, -4);
    // 3 + (-4) * 2 = -5, and fmod(-5, 10) leaves -5.
    EXPECT_EQ(o.pos, -5.0);
    EXPECT_EQ(o.ended, 0);
    o = run(d, 0, 10, 3, 2, 0, 0, 0);
    EXPECT_EQ(o.pos, 3.0);
    EXPECT_EQ(o.ended, 0);
}

TEST(VoiceRender, LoopNeverReadsPastTheRange) {
    // The range ends with the buffer, so a read one past it is an overflow.
    std::vector<float> d = ramp(10);
    d[0] = 7;
    for (int rev : {0, 1}) {
        // -1e-17 + 10 rounds to 10 itself: that is frame 0 of the range again.
        Out o = run(d, 0, 10, -1e-17, 0, 1, rev, 2);
        // Reversed, range frame 0 is buffer frame 9. With inc 0, both output frames read the same
        // place.
        const float first = rev ? d[9] : d[0];
        EXPECT_EQ(o.L, (std::vector<float>{first, first})) << rev;
    }
}

TEST(VoiceRender, WithoutLoopPositionsBeforeTheRangeAreSilent) {
    const std::vector<float> d = ramp(10);
    Out o = run(d, 0, 10, -2, 1, 0, 0, 5);
    // Positions -2 and -1 are silent, and positions 0..2 read 0..2.
    EXPECT_EQ(o.L, (std::vector<float>{0, 0, 0, 1, 2}));
    EXPECT_EQ(o.ended, 0);
    EXPECT_EQ(o.pos, 3.0);
    // Reverse over frames 9..2, moving back past position 0: silent, not ended.
    o = run(d, 2, 10, 1.5, -1, 0, 1, 4);
    // The range is 2..10, so reversed, 1.5 reads between buffer frames 8 and 7, giving 7.5. Then
    // 0.5 gives 8.5, and -0.5 and -1.5 are silent.
    EXPECT_EQ(o.L, (std::vector<float>{7.5f, 8.5f, 0, 0}));
    EXPECT_EQ(o.ended, 0);
}

TEST(VoiceRender, NonFinitePositionsEndTheVoice) {
    const std::vector<float> d = ramp(10);
    const double bad[] = {NAN, INFINITY, -INFINITY};
    for (double b : bad) {
        for (int loop : {0, 1}) {
            Out o = run(d, 0, 10, b, 1, loop, 0, 4);
            EXPECT_EQ(o.ended, 1);
            EXPECT_EQ(o.L, std::vector<float>(4, 0.0f));
            // A bad position is left as it was. A bad step leaves the position at 1.
            EXPECT_TRUE(std::isnan(b) ? std::isnan(o.pos) : o.pos == b);
            o = run(d, 0, 10, 1, b, loop, 0, 4);
            EXPECT_EQ(o.ended, 1);
            EXPECT_EQ(o.L, std::vector<float>(4, 0.0f));
            EXPECT_EQ(o.pos, 1.0);
        }
    }
    // Finite steps that overflow within the block: frames up to there play.
    Out o = run(d, 0, 10, 0, 1e308, 1, 0, 4);
    EXPECT_EQ(o.ended, 1);
    EXPECT_EQ(o.L[0], 0.0f);
    EXPECT_TRUE(std::isfinite(o.L[1]));
    EXPECT_EQ(o.L[2], 0.0f);
    EXPECT_EQ(o.L[3], 0.0f);
}

namespace {

// Plain per-frame rendering straight from the description: a remainder per
// frame, bounds-checked reads.
Out reference(const std::vector<float> &d, int s, int e, double pos, double inc, int loop, int rev,
              float e0, float e1, float amp, float gl, float gr, int n) {
    Out o{std::vector<float>((size_t)n), std::vector<float>((size_t)n), pos, 0};
    const int len = e - s;
    // The gain ramp rises by de each frame and reaches e1 on the last frame.
    const float de = (e1 - e0) / (float)n;
    auto at = [&](int i) {
        // The reversed index mirrors the range. Reads outside s..e fail the expectation, and d.at
        // throws past the buffer.
        int j = rev ? e - 1 - i : s + i;
        EXPECT_TRUE(j >= s && j < e);
        return d.at((size_t)j);
    };
    for (int k = 0; k < n; k++) {
        // Each frame's position is computed afresh from pos, not accumulated.
        double x = pos + k * inc;
        int i0, i1;
        if (loop) {
            x = std::fmod(x, (double)len);
            if (x < 0) x += len;
            // A tiny negative position plus len can round up to len itself. That case is taken as
            // frame 0.
            if (x >= len) x = 0;
            i0 = (int)x;
            i1 = i0 + 1 >= len ? 0 : i0 + 1;
        } else {
            // Without a loop the voice ends before reading the last frame, since that frame has no
            // next frame to interpolate with. Positions before the range are skipped and stay
            // silent.
            if (x >= len - 1) {
                o.ended = 1;
                break;
            }
            if (x < 0) continue;
            i0 = (int)x;
            i1 = i0 + 1;
        }
        float fr = (float)(x - std::floor(x));
        float y = at(i0) + (at(i1) - at(i0)) * fr;
        float v = (e0 + de * (float)(k + 1)) * y * amp;
        o.L[k] = gl * v;
        o.R[k] = v * gr;
    }
    o.pos = pos + n * inc;
    // When looping, the end position is fmod of the total, so it keeps the sign of the total.
    if (loop) o.pos = std::fmod(o.pos, (double)len);
    return o;
}

}  // namespace

TEST(VoiceRender, MatchesAPlainInterpolatorForRandomVoices) {
    // A fixed seed makes each failing trial number repeatable.
    std::mt19937 rng(1234);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    for (int t = 0; t < 3000; t++) {
        const int e = pick(2, 200);
        const int s = pick(0, e - 2);
        const int len = e - s;
        std::vector<float> d((size_t)e);  // ends with the range: over-reads are caught
        for (float &x : d) x = (float)uni(-1, 1);
        const int loop = pick(0, 1), rev = pick(0, 1);
        const int n = pick(1, 300);
        double inc;
        switch (pick(0, 3)) {
        case 0: inc = uni(0, 2); break;
        case 1: inc = uni(-2, 2); break;
        case 2: inc = uni(-3, 3) * len; break;  // jumps of whole ranges
        default: inc = pick(0, 4) * 0.25; break;
        }
        double pos = loop ? uni(-4, 4) * len : uni(-2, len);
        // Every seventh trial puts the position on a whole frame, or at 0 without a loop, so the
        // fraction is exactly 0.
        if (t % 7 == 0) pos = loop ? std::floor(pos) : 0;
        const float e0 = (float)uni(0, 1), e1 = (float)uni(0, 1), amp = (float)uni(0, 2);
        const float gl = (float)uni(0, 1), gr = (float)uni(0, 1);
        Out want = reference(d, s, e, pos, inc, loop, rev, e0, e1, amp, gl, gr, n);
        Out got = run(d, s, e, pos, inc, loop, rev, n, e0, e1, amp, gl, gr);
        ASSERT_EQ(got.ended, want.ended) << t;
        // The positions must match exactly, so the end position must come from pos + n * inc as in
        // the reference. The samples only need to match within a few float steps.
        ASSERT_EQ(got.pos, want.pos) << t;
        for (int k = 0; k < n; k++) {
            ASSERT_FLOAT_EQ(got.L[k], want.L[k]) << t << " frame " << k;
            ASSERT_FLOAT_EQ(got.R[k], want.R[k]) << t << " frame " << k;
        }
    }
}
