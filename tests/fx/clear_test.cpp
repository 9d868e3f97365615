// Clearing in constant time: the chain marks its memories stale instead of
// zeroing them, and must then sound exactly as if it had zeroed them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "fxt.h"
#include "util.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// The clear as a plain wipe of every memory: the behaviour to match.
void wipe(FX *f) {
    for (int c = 0; c < 2; c++) {
        memset(f->dbuf[c], 0, sizeof(float) * DLY_LEN);
        for (Comb &k : f->comb[c]) {
            memset(k.buf, 0, sizeof(float) * (size_t)k.len);
            k.store = 0;
            k.stale = 0;
        }
        for (Allpass &a : f->ap[c]) {
            memset(a.buf, 0, sizeof(float) * (size_t)a.len);
            a.stale = 0;
        }
        f->z1[c] = f->z2[c] = 0;
        f->tone[c] = 0;
    }
    f->dfill = DLY_LEN;
    f->d_run = f->v_run = 0;
    f->d_quiet = f->v_quiet = 0;
    f->dcur = -1;
}

Params chain(float dtime, bool ping) {
    Params p;
    p[P_FTYPE] = 1;
    p[P_CUTOFF] = 5000;
    p[P_DTIME] = dtime;
    p[P_DFB] = 0.7f;
    p[P_DTONE] = 0.6f;
    p[P_DPING] = ping ? 1.0f : 0.0f;
    p[P_DMIX] = 0.5f;
    p[P_VSIZE] = 0.8f;
    p[P_VDAMP] = 0.3f;
    p[P_VMIX] = 0.3f;
    p[P_FLTON] = p[P_DLYON] = p[P_REVON] = 1;
    return p;
}

struct Twins {
    FxPtr a = make_fx(48000), b = make_fx(48000);
    // Both chains get the same input; returns whether their outputs match bit
    // for bit (and says where they first differ).
    ::testing::AssertionResult run(Stereo s, const Params &p, int block) {
        Stereo t = s;
        ::run(a.get(), s, p, block);
        ::run(b.get(), t, p, block);
        for (size_t i = 0; i < s.size(); i++)
            if (memcmp(&s.L[i], &t.L[i], 4) || memcmp(&s.R[i], &t.R[i], 4))
                return ::testing::AssertionFailure() << "frame " << i << ": " << s.L[i] << " vs " << t.L[i];
        return ::testing::AssertionSuccess();
    }
    void clear() {
        fx_clear(a.get());
        wipe(b.get());
    }
};

// Cases: delay times from the shortest to the longest line, whole and
// fractional, both routings; times that lengthen after the clear so the reads
// glide back across the clear point; a second clear while positions are
// still stale; a clear while the stages ring out after switch-off. Each runs
// past the time the writer needs to go round the line once (5.46 s).
TEST(Clear, SoundsLikeAFullWipe) {
    struct Case {
        const char *name;
        float t_before, t_after;
        bool ping, again, off;
        int block;
    } cases[] = {
        {"shortest line", 0.0f, 0.0f, false, false, false, 128},
        {"fractional time", 0.0123f, 0.0123f, true, false, false, 100},
        {"one second", 1.0f, 1.0f, false, false, false, 128},
        {"longest line", 6.0f, 6.0f, true, false, false, 1000},
        {"lengthened after the clear", 0.05f, 5.0f, false, false, false, 128},
        {"shortened after the clear", 4.0f, 0.2f, true, false, false, 64},
        {"cleared twice", 2.0f, 3.0f, false, true, false, 128},
        {"cleared while ringing out", 0.3f, 0.3f, true, false, true, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Twins tw;
        Params p = chain(c.t_before, c.ping);
        Stereo warm = noise(96000, 0.4f, 3);
        ASSERT_TRUE(tw.run(warm, p, c.block));
        if (c.off) {
            p[P_DLYON] = p[P_REVON] = 0;
            ASSERT_TRUE(tw.run(noise(4800, 0.4f, 4), p, c.block));
            ASSERT_EQ(tw.a->d_run, 1);  // still ringing
        }
        tw.clear();
        Params q = chain(c.t_after, c.ping);
        ASSERT_TRUE(tw.run(noise(48000, 0.4f, 5), q, c.block));
        if (c.again) {
            tw.clear();
            ASSERT_TRUE(tw.run(noise(24000, 0.4f, 6), q, c.block));
        }
        // Long enough for the writer to go round the line and for the
        // longest reads to reach back over the clear point.
        ASSERT_TRUE(tw.run(noise(300000, 0.4f, 7), q, c.block));
        // Once written out, the memories hold the same values too.
        fx_settle(tw.a.get());
        for (int ch = 0; ch < 2; ch++) {
            EXPECT_EQ(memcmp(tw.a->dbuf[ch], tw.b->dbuf[ch], sizeof(float) * DLY_LEN), 0);
            for (int j = 0; j < NCOMB; j++)
                EXPECT_EQ(memcmp(tw.a->comb[ch][j].buf, tw.b->comb[ch][j].buf, sizeof(float) * (size_t)tw.a->comb[ch][j].len), 0);
        }
    }
}

// The delay and the reverb stopping on their own after a tail mark their
// memories stale the same way; switched on again they start from silence,
// exactly as from zeroed memories.
TEST(Clear, TailStopSoundsLikeAFullWipe) {
    Twins tw;
    Params p = chain(0.25f, false);
    p[P_DFB] = 0;
    p[P_VSIZE] = 0.2f;
    ASSERT_TRUE(tw.run(noise(48000, 0.4f, 8), p, 128));
    p[P_DLYON] = p[P_REVON] = 0;
    int blocks = 0;
    while ((tw.a->d_run || tw.a->v_run) && blocks++ < 2000) ASSERT_TRUE(tw.run(Stereo(128), p, 128));
    ASSERT_EQ(tw.a->d_run + tw.a->v_run, 0);
    ASSERT_EQ(tw.b->d_run + tw.b->v_run, 0);
    wipe(tw.b.get());  // b: as if each stop had zeroed its memories
    p[P_DLYON] = p[P_REVON] = 1;
    p[P_DTIME] = 3.0f;
    ASSERT_TRUE(tw.run(noise(300000, 0.4f, 9), p, 128));
}

// The block in which the engine falls idle clears the chain: it must not
// touch the delay lines (2 MiB, pages the delay never used are not even
// mapped yet). Counted as the render thread's minor page faults in that
// block and as the lines' resident pages. Release build on Linux only: the
// sanitizers' shadow memory faults on its own.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
long faults() {
    rusage r;
    getrusage(RUSAGE_THREAD, &r);
    return r.ru_minflt;
}

long resident_pages(const float *line) {
    const long pg = sysconf(_SC_PAGESIZE);
    const uintptr_t lo = (uintptr_t)line / (uintptr_t)pg * (uintptr_t)pg;
    const uintptr_t hi = (uintptr_t)(line + DLY_LEN);
    std::vector<unsigned char> v((hi - lo + (uintptr_t)pg - 1) / (uintptr_t)pg);
    if (mincore((void *)lo, hi - lo, v.data()) != 0) return -1;
    long n = 0;
    for (unsigned char b : v) n += b & 1;
    return n;
}

TEST(Clear, FallingIdleTouchesNoDelayPage) {
    struct Case { const char *name; float delay_s; } cases[] = {
        {"delay never used", 0}, {"delay used for a second, then rang out", 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngPtr g = make_eng(48000, 128);
        std::vector<float> out(256);
        if (c.delay_s > 0) {
            float p[P_COUNT];
            std::copy(g->fxp, g->fxp + P_COUNT, p);
            p[P_DLYON] = 1;
            p[P_DTIME] = 0.1f;
            p[P_DFB] = 0.3f;
            p[P_DMIX] = 0.5f;
            eng_set_fx(g.get(), p);
            g->loop.lp[LP2_MET] = 1;  // awake while the delay writes
            for (int b = 0; b < (int)(c.delay_s * 375); b++) eng_render(g.get(), out.data());
            g->loop.lp[LP2_MET] = 0;
            p[P_DLYON] = 0;
            eng_set_fx(g.get(), p);
        }
        int blocks = 0;
        long before = 0, res_before[2] = {0, 0};
        for (;;) {
            ASSERT_LT(blocks++, 20000);
            for (int ch = 0; ch < 2; ch++) res_before[ch] = resident_pages(g->fx->dbuf[ch]);
            before = faults();
            eng_render(g.get(), out.data());
            if (g->idle) break;
        }
        const long in_block = faults() - before;
        printf("%s: %ld minor faults in the falling-idle block; delay pages resident %ld + %ld of %d\n", c.name,
               in_block, res_before[0], res_before[1], 2 * DLY_LEN * 4 / 4096);
        EXPECT_LE(in_block, 2) << "minor faults in the falling-idle block";
        for (int ch = 0; ch < 2; ch++) {
            EXPECT_EQ(resident_pages(g->fx->dbuf[ch]), res_before[ch]);
            EXPECT_LT(res_before[ch], DLY_LEN * 4 / 4096) << "some pages were never used";
        }
        EXPECT_EQ(g->fx->d_run, 0);
        EXPECT_EQ(g->fx->dfill, 0);
    }
}
#else
TEST(Clear, FallingIdleTouchesNoDelayPage) {
    GTEST_SKIP() << "page faults are counted in the Linux release build only (sanitizer shadow "
                    "memory faults on its own)";
}
#endif

}  // namespace
