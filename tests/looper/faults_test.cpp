// First touches of fresh track memory stay few in every block, whatever the
// loop length: counted as the render thread's minor page faults per block
// around each loop action on loops near the one-minute capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "looper/loop_int.h"
#include "util.h"

namespace {

#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool COUNTABLE = false;  // sanitizer shadow memory faults in on its own
#else
constexpr bool COUNTABLE = true;
#endif

// The most minor faults any block may take: two pages of clearing or folding
// and the recorder's next page (3 seen).
constexpr long MAX_FAULTS = 4;

long faults() {
#if defined(_WIN32)
    return 0;
#else
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
#endif
}

struct Stage {
    EngPtr e = make_eng(48000, 128);
    Eng *g = e.get();
    std::vector<float> out = std::vector<float>(256);
    float lp[LP2_COUNT];
    long worst = 0;
    std::string where;

    Stage() {
        for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
        lp[LP2_COMPE] = 600;
        lp[LP2_MON] = 0;
        eng_loop_params(g, lp);
    }
    void set(int i, float v) {
        lp[i] = v;
        eng_loop_params(g, lp);
    }
    void block(bool count) {
        for (int k = 0; k < 128; k++) g->input.inL[k] = g->input.inR[k] = 0.3f * std::sin(0.05 * (double)(g->loop.G + k));
        g->input.mic_direct = 1;
        long f0 = faults();
        eng_render(g, out.data());
        long f = faults() - f0;
        if (count && f > worst) {
            worst = f;
            where = std::to_string(g->loop.G);
        }
    }
    // A command, then blocks until every queued pass is through.
    void act(int c, int tr, int after = 400) {
        eng_loop(g, c, tr);
        block(true);
        for (int k = 0; k < after; k++) block(true);
        while (busy()) block(true);
    }
    bool busy() const {
        for (const Track &t : g->loop.t)
            if (t.wn > 0) return true;
        return false;
    }
    // A loop of n frames on a track, playing; memory faulted in here, as a
    // host's load would.
    void loop(int tr, long long n) {
        std::vector<float> a(2 * (size_t)n);
        for (size_t i = 0; i < a.size(); i++) a[i] = 0.2f * std::sin(0.003 * (double)i);
        eng_loop_load(g, tr, a.data(), n, 0);
        eng_loop(g, LC_STOP, tr);
        for (int k = 0; k < 8; k++) block(false);
    }
};

TEST(Faults, FewFirstTouchesPerBlock) {
    if (!COUNTABLE) GTEST_SKIP() << "page faults are only meaningful in a build without sanitizers";
    const long long M = 48000LL * 58, H = 48000LL * 29;
    {
        SCOPED_TRACE("overdub on 58 s, undo, redo");
        Stage s;
        s.loop(0, M);
        s.act(LC_RECDUB, 0, 2000);
        s.act(LC_RECDUB, 0);
        s.act(LC_UNDO, 0);
        s.act(LC_UNDO, 0);
        EXPECT_LE(s.worst, MAX_FAULTS) << "at " << s.where;
    }
    {
        SCOPED_TRACE("replacing overdub on 29 s");
        Stage s;
        s.loop(0, H);
        s.set(LP2_REPLACE, 1);
        s.act(LC_RECDUB, 0, 2000);
        s.act(LC_RECDUB, 0);
        s.act(LC_UNDO, 0);
        EXPECT_LE(s.worst, MAX_FAULTS) << "at " << s.where;
    }
    for (long long at : {H / 2 - 4800, H / 2 + 4800}) {
        SCOPED_TRACE(at < H / 2 ? "late start against 29 s" : "pre-roll against 29 s");
        Stage s;
        s.loop(0, H);
        while (lmod(t_int(&s.g->loop) - s.g->loop.om, H) != at - at % 128) s.block(false);
        s.act(LC_RECDUB, 1);
        // Whole master lengths (two where there is room) with some overhang:
        // the folds run at the end.
        const long long k = at < H / 2 ? 2 : 1;
        while (t_int(&s.g->loop) < s.g->loop.t[1].base + k * H + 48000) s.block(true);
        s.act(LC_RECDUB, 1, 48000 / 128 + 10);
        EXPECT_EQ(s.g->loop.t[1].len, k * H);
        EXPECT_EQ(s.g->loop.t[1].fresh, 0);
        EXPECT_LE(s.worst, MAX_FAULTS) << "at " << s.where;
    }
}

}  // namespace
