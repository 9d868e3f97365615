// The chain inside the render cycle: tails keep the engine awake while they
// ring out, and falling idle clears them. The mix has no source of its own
// here, so the tests feed the engine's chain directly where loop playback
// would.
#include <gtest/gtest.h>

#include "fxt.h"
#include "util.h"

namespace {

void feed(Eng *g, size_t frames) {
    Stereo s = noise(frames, 0.5f);
    fx_process(g->fx, s.L.data(), s.R.data(), (int)frames, g->fxp);
}

bool keep_alive(const std::vector<float> &out) {
    const float D = 1.01f / 32767.0f;
    for (size_t i = 0; i < out.size() / 2; i++)
        if (out[2 * i] != (i % 2 ? -D : D) || out[2 * i + 1] != out[2 * i]) return false;
    return true;
}

TEST(EngineFx, RingingOutKeepsTheEngineAwakeThenItIdles) {
    EngPtr g = make_eng(48000, 128);
    float p[P_COUNT];
    std::copy(g->fxp, g->fxp + P_COUNT, p);
    p[P_REVON] = 1;
    p[P_VSIZE] = 0.5f;
    p[P_VMIX] = 0.3f;
    eng_set_fx(g.get(), p);
    render_blocks(g.get(), 40);  // input gain fades in, wet level rises
    feed(g.get(), 24000);
    p[P_REVON] = 0;
    eng_set_fx(g.get(), p);
    int blocks = 0;
    float first_pk = 0;
    while (g->fx->v_run && blocks < 3000) {
        std::vector<float> out = render_blocks(g.get(), 1);
        ASSERT_EQ(g->idle, 0) << blocks;
        if (blocks == 0) first_pk = peak(out);
        blocks++;
    }
    ASSERT_EQ(g->fx->v_run, 0);
    EXPECT_GT(first_pk, 0.005f);  // the tail is heard through the engine
    EXPECT_GT(blocks, 100);
    // Now quiet: the engine idles once the 3 s reverb allowance has passed.
    const int allow = 1125;  // 3 s of 128-frame blocks at 48 kHz
    for (int b = 1; b <= allow; b++) {
        render_blocks(g.get(), 1);
        ASSERT_EQ(g->idle, 0) << b;
    }
    EXPECT_TRUE(keep_alive(render_blocks(g.get(), 1)));
    EXPECT_EQ(g->idle, 1);
}

// A delay left switched on does not keep the engine awake: at idle its lines
// are cleared, and on waking it runs on from silence.
TEST(EngineFx, IdleClearsTheTailAndWakingStartsSilent) {
    EngPtr g = make_eng(48000, 128);
    float p[P_COUNT];
    std::copy(g->fxp, g->fxp + P_COUNT, p);
    p[P_DLYON] = 1;
    p[P_DTIME] = 0.2f;
    p[P_DFB] = 0.9f;
    p[P_DMIX] = 0.5f;
    eng_set_fx(g.get(), p);
    render_blocks(g.get(), 20);
    feed(g.get(), 4800);
    float pk = 0;
    int blocks = 0;
    while (!g->idle && blocks < 1000) {
        pk = std::max(pk, peak(render_blocks(g.get(), 1)));
        blocks++;
    }
    ASSERT_EQ(g->idle, 1);
    EXPECT_GT(pk, 0.05f);  // echoes were heard before
    // The input fade-in kept it awake up to block 12; then 188 quiet blocks
    // pass the 0.5 s floor.
    EXPECT_EQ(blocks, 12 + 188 - 20);
    EXPECT_EQ(g->fx->d_run, 0);
    EXPECT_EQ(g->fx->dcur, -1.0f);
    fx_settle(g->fx);  // what the lines read as, written out
    EXPECT_TRUE(all_zero(g->fx->dbuf[0], DLY_LEN) && all_zero(g->fx->dbuf[1], DLY_LEN));

    g->loop.lp[LP2_MET] = 1;  // something active wakes the engine
    render_blocks(g.get(), 200);
    EXPECT_EQ(g->idle, 0);
    EXPECT_EQ(g->fx->d_run, 1);
    EXPECT_EQ(g->fx->dcur, 9600.0f);
    fx_settle(g->fx);
    EXPECT_TRUE(all_zero(g->fx->dbuf[0], DLY_LEN) && all_zero(g->fx->dbuf[1], DLY_LEN));
}

}  // namespace
