// No clicks from a player's actions: around each action the largest
// sample-to-sample step of the output stays near the steady steps of the
// signal before and after it. A loop of a 220 Hz sine at 0.5 plays (largest
// step 0.0144 at 48 kHz); overdubs record a 330 Hz sine at 0.3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "looper/loop_int.h"
#include "looper/work.h"
#include "util.h"

namespace {

constexpr int SR = 48000;
constexpr long long LEN = SR / 2;  // 110 periods of 220 Hz, 165 of 330 Hz: no seam
constexpr long long MS = SR / 1000;

float loop_wave(long long i) { return 0.5f * (float)std::sin(2 * std::numbers::pi * 220.0 * (double)i / SR); }
float in_wave(long long t) { return 0.3f * (float)std::sin(2 * std::numbers::pi * 330.0 * (double)t / SR); }

struct Ear {
    EngPtr e;
    Eng *g;
    int n;
    float lp[LP2_COUNT], fx[P_COUNT];
    std::vector<float> out, L, R;  // L, R: the whole output by engine time

    explicit Ear(int block) : e(make_eng(SR, block)), g(e.get()), n(block), out(2 * (size_t)block) {
        for (int i = 0; i < LP2_COUNT; i++) lp[i] = g->loop.lp[i];
        for (int i = 0; i < P_COUNT; i++) fx[i] = g->fxp[i];
        lp[LP2_COMPE] = 512;
        lp[LP2_MON] = 0;
        eng_loop_params(g, lp);
        std::vector<float> a(2 * LEN);
        for (long long i = 0; i < LEN; i++) a[2 * i] = a[2 * i + 1] = loop_wave(i);
        eng_loop_load(g, 0, a.data(), LEN, 0);
        eng_loop(g, LC_STOP, 0);  // plays from the top
        run(200 * MS);
    }
    void set(int i, float v) {
        lp[i] = v;
        eng_loop_params(g, lp);
    }
    void setfx(int i, float v) {
        fx[i] = v;
        eng_set_fx(g, fx);
    }
    void block() {
        for (int k = 0; k < n; k++) g->input.inL[k] = g->input.inR[k] = in_wave(g->loop.G + k);
        g->input.mic_direct = 1;
        eng_render(g, out.data());
        for (int k = 0; k < n; k++) {
            L.push_back(out[2 * k]);
            R.push_back(out[2 * k + 1]);
        }
    }
    void run(long long frames) {
        for (long long f = 0; f < frames; f += n) block();
    }
    // Runs until the next block holds loop position `at` (0: the seam).
    void to_pos(long long at) {
        for (;;) {
            long long p = lmod(g->loop.G - g->loop.t[0].ph, LEN);
            if ((p <= at && at < p + n) || (at == 0 && p + n > LEN)) return;
            block();
        }
    }
    double step_max(long long t0, long long t1) const {
        double m = 0;
        t0 = std::max<long long>(t0, 1);
        t1 = std::min<long long>(t1, (long long)L.size());
        for (long long t = t0; t < t1; t++)
            m = std::max({m, (double)std::fabs(L[t] - L[t - 1]), (double)std::fabs(R[t] - R[t - 1])});
        return m;
    }
};

// An overdub of the input from now for a quarter of a second, written
// through to the end of the layer.
void overdub(Ear &E, long long *ds, long long *de) {
    *ds = t_int(&E.g->loop);
    eng_loop(E.g, LC_RECDUB, 0);
    E.run(250 * MS);
    *de = t_int(&E.g->loop);
    eng_loop(E.g, LC_RECDUB, 0);
    E.run(50 * MS);
}

struct Row {
    std::string name;
    // Does the action (and what it needs first) once the loop plays, with
    // the action's block next; returns the time to listen at.
    std::function<long long(Ear &)> act;
};

long long now(Ear &E) { return E.g->loop.G; }

std::vector<Row> rows() {
    std::vector<Row> r;
    for (int replace : {0, 1}) {
        std::string mode = replace ? " (replacing)" : "";
        // The punch points are heard where the next pass plays them.
        r.push_back({"punch-in" + mode, [replace](Ear &E) {
                         E.set(LP2_REPLACE, (float)replace);
                         long long ds, de;
                         overdub(E, &ds, &de);
                         E.run(ds + LEN - now(E) - 300 * MS);
                         return ds + LEN;
                     }});
        r.push_back({"punch-out" + mode, [replace](Ear &E) {
                         E.set(LP2_REPLACE, (float)replace);
                         long long ds, de;
                         overdub(E, &ds, &de);
                         E.run(de + LEN - now(E) - 300 * MS);
                         return de + LEN;
                     }});
    }
    r.push_back({"undo", [](Ear &E) {
                     eng_loop(E.g, LC_RECDUB, 0);
                     E.run(LEN + 100 * MS);  // more than one pass: the layer is everywhere
                     eng_loop(E.g, LC_RECDUB, 0);
                     E.run(300 * MS);
                     eng_loop(E.g, LC_UNDO, 0);
                     return now(E);
                 }});
    r.push_back({"redo", [](Ear &E) {
                     eng_loop(E.g, LC_RECDUB, 0);
                     E.run(LEN + 100 * MS);
                     eng_loop(E.g, LC_RECDUB, 0);
                     E.run(300 * MS);
                     eng_loop(E.g, LC_UNDO, 0);
                     E.run(300 * MS);
                     eng_loop(E.g, LC_UNDO, 0);
                     return now(E);
                 }});
    auto setting = [&r](std::string name, int idx, float from, float to, bool mon) {
        r.push_back({name, [=](Ear &E) {
                         E.set(LP2_MON, mon ? 1.0f : 0.0f);
                         E.set(idx, from);
                         E.run(300 * MS);
                         E.set(idx, to);
                         return now(E);
                     }});
    };
    setting("track volume 1 -> 0.2", LP2_V1, 1, 0.2f, false);
    setting("track volume 0.2 -> 1", LP2_V1, 0.2f, 1, false);
    setting("output volume 1 -> 0.3", LP2_OUTVOL, 1, 0.3f, false);
    setting("output volume 0.3 -> 1", LP2_OUTVOL, 0.3f, 1, false);
    setting("input gain 1 -> 0.2", LP2_INGAIN, 1, 0.2f, true);
    setting("input gain 0.2 -> 1", LP2_INGAIN, 0.2f, 1, true);
    r.push_back({"stop", [](Ear &E) {
                     eng_loop(E.g, LC_STOP, 0);
                     return now(E);
                 }});
    r.push_back({"restart", [](Ear &E) {
                     eng_loop(E.g, LC_STOP, 0);
                     E.run(300 * MS);
                     eng_loop(E.g, LC_STOP, 0);  // nothing sounds: from the top
                     return now(E);
                 }});
    r.push_back({"clear", [](Ear &E) {
                     eng_loop(E.g, LC_CLEAR, 0);
                     return now(E);
                 }});
    r.push_back({"clear all", [](Ear &E) {
                     eng_loop(E.g, LC_CLEARALL, 0);
                     return now(E);
                 }});
    struct Fx {
        const char *name;
        int on;
        std::vector<std::pair<int, float>> set;
    } stages[] = {
        {"drive", P_DRVON, {{P_DRIVE, 0.6f}}},
        {"filter", P_FLTON, {{P_FTYPE, 0}, {P_CUTOFF, 800}, {P_RESO, 0.3f}}},
        {"delay", P_DLYON, {{P_DTIME, 0.2f}, {P_DFB, 0.4f}, {P_DMIX, 0.4f}, {P_DTONE, 0.7f}}},
        {"reverb", P_REVON, {{P_VSIZE, 0.7f}, {P_VDAMP, 0.4f}, {P_VMIX, 0.3f}}},
    };
    for (const Fx &f : stages) {
        for (int on : {1, 0}) {
            r.push_back({std::string(f.name) + (on ? " on" : " off"), [f, on](Ear &E) {
                             for (auto [i, v] : f.set) E.setfx(i, v);
                             E.setfx(f.on, on ? 0.0f : 1.0f);
                             E.run(600 * MS);
                             E.setfx(f.on, (float)on);
                             return now(E);
                         }});
        }
    }
    return r;
}

TEST(Clicks, PlayersActionsStayWithinTheSteadySteps) {
    for (int n : {16, 128, 1024}) {
        for (long long at : {0LL, LEN / 2}) {
            for (const Row &row : rows()) {
                SCOPED_TRACE(row.name + " at " + (at ? "mid-loop" : "the seam") + ", block " + std::to_string(n));
                Ear E(n);
                E.to_pos(at);
                const long long t = row.act(E);
                E.run(t + 300 * MS - now(E));
                const double before = E.step_max(t - 250 * MS, t - 60 * MS);
                const double after = E.step_max(t + 60 * MS, t + 250 * MS);
                const double around = E.step_max(t - 50 * MS, t + 50 * MS);
                EXPECT_GT(std::max(before, after), 0.005);  // something steady sounds
                EXPECT_LE(around, 1.5 * std::max(before, after))
                    << "steady " << before << " before, " << after << " after";
            }
        }
    }
}

// The stored loop: no step at the punch points of an overdub of a steady
// input, and undo gives back the audio before it.
TEST(Clicks, StoredPunchesAreFadedAndUndoRestores) {
    for (int replace : {0, 1}) {
        SCOPED_TRACE(replace ? "replacing" : "adding");
        Ear E(128);
        std::vector<float> before(E.g->loop.t[0].d, E.g->loop.t[0].d + 2 * LEN);
        E.set(LP2_REPLACE, (float)replace);
        long long ds, de;
        overdub(E, &ds, &de);
        Track &tr = E.g->loop.t[0];
        work_flush(&E.g->loop, &tr);
        const long long p_in = lmod(ds - tr.ph, LEN), p_out = lmod(de - tr.ph, LEN);
        auto step = [&](long long from, long long to) {
            double m = 0;
            for (long long i = from; i < to; i++) {
                long long a = lmod(i, LEN), b = lmod(i + 1, LEN);
                for (int c = 0; c < 2; c++) m = std::max(m, (double)std::fabs(tr.d[2 * b + c] - tr.d[2 * a + c]));
            }
            return m;
        };
        // Steady steps inside the layer and outside it, away from the punch
        // points; a hard punch would step by up to 0.3 at either.
        const double inside = step(p_in + 50 * MS, p_in + 200 * MS);
        const double outside = step(p_out + 50 * MS, p_out + 200 * MS);
        EXPECT_LE(step(p_in - 20 * MS, p_in + 20 * MS), 1.5 * std::max(inside, outside)) << "punch-in";
        EXPECT_LE(step(p_out - 20 * MS, p_out + 20 * MS), 1.5 * std::max(inside, outside)) << "punch-out";
        EXPECT_NE(tr.d[2 * lmod(p_in + 200, LEN)], before[2 * lmod(p_in + 200, LEN)]);
        EXPECT_EQ(tr.d[2 * lmod(p_out + 1, LEN)], before[2 * lmod(p_out + 1, LEN)]);

        eng_loop(E.g, LC_UNDO, 0);
        E.block();
        work_flush(&E.g->loop, &tr);
        for (long long i = 0; i < 2 * LEN; i++) ASSERT_NEAR(tr.d[i], before[i], 1e-6) << i;
    }
}

// Undo pressed while the redo's crossfade still runs goes on from where that
// crossfade is; started over, it would jump to the removed layer at full
// level. Against an engine that never got the redo and the undo, the
// difference moves no faster than the crossfade's slope on the layer, and
// both in one block leave the output bit for bit as it was.
TEST(Clicks, UndoDuringARedosCrossfadeGoesOnFromIt) {
    for (int n : {16, 64, 128}) {
        for (int gap : {0, 1}) {
            SCOPED_TRACE(std::to_string(gap) + " blocks apart, block " + std::to_string(n));
            Ear A(n), B(n);
            for (Ear *E : {&A, &B}) {
                eng_loop(E->g, LC_RECDUB, 0);
                E->run(LEN + 100 * MS);
                eng_loop(E->g, LC_RECDUB, 0);
                E->run(300 * MS);
                eng_loop(E->g, LC_UNDO, 0);
                E->run(300 * MS);
            }
            const long long t = now(A);
            eng_loop(A.g, LC_UNDO, 0);
            for (int k = 0; k < gap; k++) {
                A.block();
                B.block();
            }
            eng_loop(A.g, LC_UNDO, 0);
            A.run(100 * MS);
            B.run(100 * MS);
            ASSERT_EQ(A.L.size(), B.L.size());
            EXPECT_EQ(A.g->loop.t[0].undo, UndoSt::can_redo);
            if (gap == 0) {
                long long differs = -1;
                for (long long i = t; i < (long long)A.L.size() && differs < 0; i++)
                    if (A.L[i] != B.L[i] || A.R[i] != B.R[i]) differs = i;
                EXPECT_EQ(differs, -1) << "heard the layer " << differs - t << " frames after the pair";
                continue;
            }
            // The layer is the 330 Hz input at 0.3; its own largest step at
            // full level, plus the crossfade's slope.
            const double bound = 0.3 * 2 * std::numbers::pi * 330 / SR + 0.3 / A.g->loop.xfl;
            double step = 0, level = 0;
            for (long long i = t; i < (long long)A.L.size(); i++) {
                const double d = A.L[i] - B.L[i], prev = A.L[i - 1] - B.L[i - 1];
                step = std::max(step, std::fabs(d - prev));
                level = std::max(level, std::fabs(d));
            }
            EXPECT_GT(level, 0.005) << "the redo was never heard";
            EXPECT_LE(step, bound);
        }
    }
}

}  // namespace

namespace {

// The slewing changes nothing but the frames inside its windows: against an
// engine with every slew switched off, with delay, reverb and filter off,
// output frames outside the ramp windows (and the stored punch windows, on
// every pass) are bit for bit the same, and so are the track buffers.
TEST(Clicks, OutsideTheirWindowsSlewsChangeNothing) {
    for (int n : {16, 256}) {
        SCOPED_TRACE(n);
        Ear A(n), B(n);
        B.g->loop.pf = B.g->loop.xfl = B.g->loop.rampf = 0;
        const long long F = A.g->loop.pf;
        std::vector<std::pair<long long, long long>> spans;  // masked times
        std::vector<std::pair<long long, long long>> punches;  // masked loop positions
        const long long ph = A.g->loop.t[0].ph;
        auto both = [&](const std::function<void(Ear &)> &f) {
            f(A);
            f(B);
        };
        auto run = [&](long long frames) { both([&](Ear &E) { E.run(frames); }); };
        auto slewed = [&](long long len) { spans.push_back({A.g->loop.G, A.g->loop.G + len}); };
        auto dub = [&](float replace, float src) {
            both([&](Ear &E) {
                E.set(LP2_REPLACE, replace);
                E.set(LP2_SRC, src);
            });
            long long ds = t_int(&A.g->loop);
            both([](Ear &E) { eng_loop(E.g, LC_RECDUB, 0); });
            slewed(F + n);
            run(150 * MS);
            long long de = t_int(&A.g->loop);
            both([](Ear &E) { eng_loop(E.g, LC_RECDUB, 0); });
            slewed(F + n);
            run(150 * MS);
            punches.push_back({lmod(ds - ph, LEN), lmod(ds - ph, LEN) + F});
            punches.push_back({lmod(de - ph, LEN) - F, lmod(de - ph, LEN)});
        };
        both([](Ear &E) { E.set(LP2_MON, 1); });
        run(100 * MS);
        dub(0, 2);
        dub(1, 2);
        dub(1, 0);
        for (int k = 0; k < 2; k++) {  // undo, redo
            both([](Ear &E) { eng_loop(E.g, LC_UNDO, 0); });
            slewed(A.g->loop.xfl + n);
            run(200 * MS);
        }
        for (auto [i, v] : std::vector<std::pair<int, float>>{
                 {LP2_V1, 0.3f}, {LP2_OUTVOL, 0.5f}, {LP2_INGAIN, 0.4f}, {LP2_V1, 1.0f}, {LP2_OUTVOL, 1.0f}}) {
            both([&](Ear &E) { E.set(i, v); });
            slewed(A.g->loop.rampf + n);
            run(100 * MS);
        }
        run(LEN);

        auto masked_pos = [&](long long p) {
            for (auto [a, b] : punches)
                if (lmod(p - a, LEN) < b - a) return true;
            return false;
        };
        const long long first = spans.front().first;
        long long compared = 0;
        for (long long t = 0; t < (long long)A.L.size(); t++) {
            bool skip = false;
            for (auto [a, b] : spans) skip = skip || (t >= a && t < b);
            if (t >= first && masked_pos(t - ph)) skip = true;
            if (skip) continue;
            compared++;
            ASSERT_EQ(A.L[t], B.L[t]) << "time " << t;
            ASSERT_EQ(A.R[t], B.R[t]) << "time " << t;
        }
        EXPECT_GT(compared, (long long)A.L.size() * 9 / 10);
        Track &x = A.g->loop.t[0], &y = B.g->loop.t[0];
        work_flush(&A.g->loop, &x);
        work_flush(&B.g->loop, &y);
        for (long long p = 0; p < LEN; p++) {
            if (masked_pos(p)) continue;
            ASSERT_EQ(x.d[2 * p], y.d[2 * p]) << p;
            ASSERT_EQ(x.d[2 * p + 1], y.d[2 * p + 1]) << p;
        }
    }
}

}  // namespace
