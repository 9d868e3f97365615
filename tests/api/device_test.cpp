// The sound-card calls of the Linux library with absurd arguments, on an
// engine whose playback and capture threads were never started: they only
// store requests, report empty texts and fail without a thread to answer.
#if !defined(_WIN32)
#include "hostile.h"

using namespace hostile;

TEST(Device, CallsWithoutAThreadStoreOrFailQuietly) {
    EngPtr e = make_eng(8000, 64);
    Eng *g = e.get();
    for (int f : {INT_MIN, -1, 0, INT_MAX}) {
        eng_set_buffer(g, f);
        EXPECT_EQ(g->card.want_frames.load(), f);
    }
    for (int fmt : {INT_MIN, -1, 4, INT_MAX})
        for (int rate : {INT_MIN, 0, INT_MAX}) eng_cap_format(g, fmt, rate);
    EXPECT_EQ(eng_period(g), 0);
    for (const char *t : {eng_device(g), eng_error(g), eng_cap_error(g)}) {
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, "");
    }
    double lv[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(eng_cap_level(g, lv), 0);
    EXPECT_EQ(first_nonfinite(lv, 5), -1);
    EXPECT_EQ(eng_pause(g, 0), 1);
    // Any non-zero value asks for a pause; no thread confirms it.
    EXPECT_EQ(eng_pause(g, INT_MIN), 0);
    EXPECT_EQ(eng_pause(g, 0), 1);
    std::vector<float> x = tone(64, 0);
    for (int b = 0; b < 50; b++) {
        eng_in_push(g, x.data(), 64);
        render_checked(g, 1, "after the device calls");
    }
    expect_finite_status(g, "after the device calls");
}
#endif
