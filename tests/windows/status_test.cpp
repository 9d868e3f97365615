// The Windows library has no playback or capture thread: the status entries
// that only those threads fill stay 0 however the engine is driven.
#include <gtest/gtest.h>

#include <vector>

#include "util.h"

namespace {

TEST(WindowsStatus, DeviceEntriesStayZero) {
    EngPtr g = make_eng(48000, 256);
    ASSERT_TRUE(g);
    float lp[LP2_COUNT];
    for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
    lp[LP2_MET] = 1;  // keeps the engine out of idle
    lp[LP2_BPM] = 120;
    lp[LP2_CLICK] = 0.5f;
    eng_loop_params(g.get(), lp);
    eng_tap(g.get(), 1);

    // Input pushed at the engine's pace, a take opened and closed, notes posted.
    std::vector<float> in(2 * 256, 0.25f);
    for (int i = 0; i < 4; i++) eng_in_push(g.get(), in.data(), 256);
    eng_note_on(g.get(), 60, 100);
    eng_loop(g.get(), LC_RECDUB, 0);
    for (int b = 0; b < 600; b++) {
        if (b == 400) eng_loop(g.get(), LC_RECDUB, 0);
        eng_in_push(g.get(), in.data(), 256);
        render_blocks(g.get(), 1);
    }

    float st[40];
    ASSERT_GE(eng_status(g.get(), st, 40), 12);
    EXPECT_EQ(st[4], 0) << "engine went idle";
    for (int i : {3, 5, 6, 7, 8, 9}) EXPECT_EQ(st[i], 0) << "status entry " << i;

    double ls[80];
    ASSERT_EQ(eng_loop_status(g.get(), ls, 80), 80);
    EXPECT_EQ(ls[2], 600.0 * 256) << "engine time";
    for (int i : {5, 6, 12, 13, 14}) EXPECT_EQ(ls[i], 0) << "loop status entry " << i;

    // Nothing feeds the tap without a capture thread.
    float tap[64];
    EXPECT_EQ(eng_tap_read(g.get(), tap, 64), 0);
}

}  // namespace
