// Loops that persist: a set saved at the end of a render, loaded back by a
// session and by the path live --load takes, plays frame for frame the same.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/names.h"
#include "media/loopset.h"
#include "media/wav.h"
#include "run/render.h"
#include "session/session.h"

namespace {

constexpr int SR = 48000, N = 240;

struct TmpDir {
    std::string path;
    TmpDir() {
        char t[] = "/tmp/loopset_test_XXXXXX";
        path = mkdtemp(t);
    }
    ~TmpDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void write_text(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

bool render_text(const std::string &text, const std::string &path, const RenderOpts &o,
                 RenderResult *r, std::string *err) {
    Session s;
    return session_parse(text, path, &s, err) && session_load_files(&s, err) &&
           render_session(s, o, r, err);
}

// Frames [from, from + n) of an interleaved output.
std::vector<float> part(const std::vector<float> &st, long long from, long long n) {
    return std::vector<float>(st.begin() + 2 * from, st.begin() + 2 * (from + n));
}

// Two tracks, the second two master loops long and started a loop later
// (its phase differs), a track volume and the filter: stopped at 7 s,
// started again from the top at 8 s.
const char *SESSION_A =
    "rate 48000\nblock 240\nset LP2_V2 0.5 P_FLTON 1 P_CUTOFF 3000\n"
    "0.5 input pluck 220,330 0.5 0.25\n0.5 recdub 0\n1.5 recdub 0\n"
    "1.5 input sine 550 0.3\n2.5 recdub 1\n4.5 recdub 1\n4.5 input silence\n"
    "7 all\n8 all\n12 end\n";

// The same with the second track three master loops long, started one master
// loop after the master's origin came round: saved, it is turned by a third
// of its length (neither none nor half), so the way it turns shows.
const char *SESSION_TURNED =
    "rate 48000\nblock 240\nset LP2_V2 0.5 P_FLTON 1 P_CUTOFF 3000\n"
    "0.5 input pluck 220,330 0.5 0.25\n0.5 recdub 0\n1.5 recdub 0\n"
    "1.5 input sine 550 0.3\n2.5 recdub 1\n5.5 recdub 1\n5.5 input silence\n"
    "7 all\n8 all\n12 end\n";

}  // namespace

TEST(LoopSet, SavedAndLoadedSetPlaysFrameIdentical) {
    for (auto [session, loops] : {std::pair{SESSION_A, 2}, std::pair{SESSION_TURNED, 3}}) {
        SCOPED_TRACE(loops);
        TmpDir tmp;
        std::string err;
        std::vector<float> a;
        RenderOpts o;
        o.every = 0;
        o.keep = &a;
        o.save = tmp / "set";
        RenderResult ra;
        ASSERT_TRUE(render_text(session, tmp / "a.tsn", o, &ra, &err)) << err;
        const long long len0 = (long long)trk(ra.last, 0, TRK_LEN), len1 = (long long)trk(ra.last, 1, TRK_LEN);
        ASSERT_GT(len0, 0);
        ASSERT_EQ(len1, loops * len0);
        const long long restart_a = 8 * SR, span = 4 * SR - N;

        // Through session lines: the master track first.
        std::vector<float> b;
        o.keep = &b;
        o.save.clear();
        RenderResult rb;
        ASSERT_TRUE(render_text("rate 48000\nblock 240\nset LP2_V2 0.5 P_FLTON 1 P_CUTOFF 3000\n"
                                "load 0 set/track0.wav\nload 1 set/track1.wav\n1 all\n5 end\n",
                                tmp / "b.tsn", o, &rb, &err))
            << err;
        EXPECT_EQ(trk(rb.last, 1, TRK_LEN), len1);
        EXPECT_EQ(rb.last.ls[0], len0);
        EXPECT_TRUE(part(a, restart_a, span) == part(b, SR, span)) << "session load plays differently";

        // Through the whole set, as live --load does: vectors from set.txt.
        LoopSet set;
        ASSERT_TRUE(loopset_read(tmp / "set", SR, 60LL * SR, &set, &err)) << err;
        ASSERT_EQ(set.tracks.size(), 2u);
        EXPECT_EQ(set.master, len0);
        EXPECT_EQ(set.lp[LP2_V1 + 1], 0.5f);
        EXPECT_EQ(set.fx[P_CUTOFF], 3000.0f);
        Eng *g = host_engine(SR, N);
        float lp[LP2_COUNT], fxp[P_COUNT];
        loop_defaults(lp);
        fx_defaults(fxp);
        loopset_apply(g, set, lp, fxp);
        eng_loop_params(g, lp);
        eng_set_fx(g, fxp);
        std::vector<float> c, blk(2 * N);
        for (int k = 0; k < 200; k++) eng_render(g, blk.data());  // idle first, as the others were
        eng_loop(g, LC_ALL_TRACKS, 0);
        for (long long f = 0; f < span; f += N) {
            eng_render(g, blk.data());
            c.insert(c.end(), blk.begin(), blk.end());
        }
        EXPECT_TRUE(part(a, restart_a, span) == part(c, 0, span)) << "the set's path plays differently";
    }
}

TEST(LoopSet, NothingSavedWhileATakeRuns) {
    TmpDir tmp;
    RenderOpts o;
    o.every = 0;
    o.save = tmp / "set";
    RenderResult r;
    std::string err;
    EXPECT_FALSE(render_text("0.5 input sine 300 0.4\n0.5 recdub 0\n2 end\n", tmp / "a.tsn", o, &r, &err));
    EXPECT_EQ(err, "not saved: track 0 is still recording its take");
    write_text(tmp / "file", "x");
    o.save = tmp / "file";
    EXPECT_FALSE(render_text("1 end\n", tmp / "a.tsn", o, &r, &err));
    EXPECT_EQ(err, "cannot save into '" + (tmp / "file") + "': not a folder");
}

// A set that cannot be restored as it was is refused, saying why.
TEST(LoopSet, SetsThatDoNotFitAreRefused) {
    TmpDir tmp;
    std::vector<float> two(2 * 2000, 0.25f);
    std::string err;
    ASSERT_TRUE(wav_write(tmp / "t2000.wav", two.data(), 2000, SR, true, &err)) << err;
    ASSERT_TRUE(wav_write(tmp / "t44k.wav", two.data(), 2000, 44100, true, &err)) << err;
    const std::string head = "rate 48000\nmaster 1000\n";
    struct Case {
        std::string text;
        long long max;
        std::string msg;
    } cases[] = {
        {"rate 44100\nmaster 1000\n", 60LL * SR, "was saved at 44100 Hz but the engine runs at 48000 Hz"},
        {head + "track 0 1000 t2000.wav\n", 60LL * SR, "t2000.wav' has 2000 frames; set.txt says 1000"},
        {"rate 48000\nmaster 1500\ntrack 0 2000 t2000.wav\n", 60LL * SR,
         "has 2000 frames, not a whole number of master loops (1500 frames)"},
        {head + "track 0 2000 t2000.wav\n", 1500, "t2000.wav' has 2000 frames; a track holds 1500"},
        {head + "track 0 2000 t44k.wav\n", 60LL * SR, "t44k.wav' is at 44100 Hz, the set at 48000 Hz"},
        {head + "track 0 2000 ../t2000.wav\n", 60LL * SR, "set.txt:3: track file '../t2000.wav' is not a file name"},
        {head + "track 0 2000 none.wav\n", 60LL * SR, "cannot read '"},
        {head + "track 5 2000 t2000.wav\n", 60LL * SR, "set.txt:3: bad track line"},
        {head + "track 0 2000 t2000.wav\ntrack 0 2000 t2000.wav\n", 60LL * SR, "set.txt:4: track 0 is given twice"},
        {head + "looper LP2_WOBBLE 1\n", 60LL * SR, "set.txt:3: unknown looper entry 'LP2_WOBBLE'"},
        {head + "effects P_DRIVE loud\n", 60LL * SR, "set.txt:3: bad value 'loud' for P_DRIVE"},
        {head + "wobble\n", 60LL * SR, "set.txt:3: unknown line 'wobble'"},
        {"rate 48000\n", 60LL * SR, "lacks its master line"},
    };
    for (const Case &c : cases) {
        write_text(tmp / "set.txt", c.text);
        LoopSet set;
        EXPECT_FALSE(loopset_read(tmp.path, SR, c.max, &set, &err)) << c.text;
        EXPECT_NE(err.find(c.msg), std::string::npos) << c.text << " gave: " << err;
    }
    LoopSet set;
    EXPECT_FALSE(loopset_read(tmp / "none", SR, 60LL * SR, &set, &err));
    EXPECT_NE(err.find("no saved set in '" + (tmp / "none") + "'"), std::string::npos) << err;
}

// Session load lines: what can be judged before the render, and a length
// that does not fit the master once the render has one.
TEST(LoopSet, SessionLoadRefusals) {
    TmpDir tmp;
    std::string err;
    std::vector<float> st(2 * 3000, 0.1f);
    ASSERT_TRUE(wav_write(tmp / "l3000.wav", st.data(), 3000, SR, true, &err));
    ASSERT_TRUE(wav_write(tmp / "l44.wav", st.data(), 3000, 44100, true, &err));
    ASSERT_TRUE(wav_write(tmp / "l1.wav", st.data(), 1, SR, true, &err));
    struct Case {
        const char *text, *msg;
    } cases[] = {
        {"load 0 l44.wav\n", "t.tsn:1: '" "%/l44.wav' is at 44100 Hz but the session runs at 48000 Hz"},
        {"load 0 l1.wav\n", "t.tsn:1: '%/l1.wav' holds no loop"},
        {"load 0 none.wav\n", "t.tsn:1: cannot read '%/none.wav'"},
        {"load 0 .\n", "t.tsn:1: cannot read '%/.': not a regular file"},
        {"load 5 l3000.wav\n", "t.tsn:1: track 5 is out of range (0 to 4)"},
        {"load 0\n", "t.tsn:1: load needs a track (0 to 4) and a sound file"},
    };
    for (const Case &c : cases) {
        std::string want = c.msg;
        size_t pct = want.find('%');
        if (pct != std::string::npos) want.replace(pct, 1, tmp.path);
        Session s;
        bool ok = session_parse(c.text, tmp / "t.tsn", &s, &err) && session_load_files(&s, &err);
        EXPECT_FALSE(ok) << c.text;
        EXPECT_NE(err.find(want), std::string::npos) << c.text << " gave: " << err;
    }
}

// Loads judged when they come up, against the looper as it will be: what
// no saved set could restore is refused with a line in the timeline and the
// render goes on; a load onto a recording track says what became of the
// take. Whatever the render then saves restores.
TEST(LoopSet, LoadsAndTakesAgree) {
    TmpDir tmp;
    std::string err;
    std::vector<float> st(2 * 72000, 0.1f);
    ASSERT_TRUE(wav_write(tmp / "l2000.wav", st.data(), 2000, SR, true, &err));
    ASSERT_TRUE(wav_write(tmp / "l3000.wav", st.data(), 3000, SR, true, &err));
    ASSERT_TRUE(wav_write(tmp / "l1s.wav", st.data(), 48000, SR, true, &err));
    const std::string take = "0 input sine 220 0.5\n0 recdub 0\n";
    struct Case {
        std::string text, line;
        long long master;
        size_t tracks;
    } cases[] = {
        {"load 0 l2000.wav\n1 load 1 l3000.wav\n2 end\n",
         "> load 1 l3000.wav refused: 3000 frames, not a whole number of master loops (2000 frames)", 2000, 1},
        // The take that is running sets the master at 1.5 s, not the file.
        {take + "0.5 load 1 l1s.wav\n1.5 recdub 0\n3 end\n",
         "> load 1 l1s.wav refused: track 0 is recording the first take, which sets the master "
         "loop's length; the take goes on", 72000, 1},
        {take + "0.5 load 0 l1s.wav\n1.5 recdub 0\n3 end\n",
         "> load 0 l1s.wav refused: track 0 is recording the first take", 72000, 1},
        {take + "1 recdub 0\n1.5 recdub 1\n2 load 1 l1s.wav\n3 end\n",
         "> load 1 l1s.wav: the take track 1 was recording is discarded: the file takes its place", 48000, 2},
        {take + "1 recdub 0\n1.5 recdub 0\n2 load 0 l1s.wav\n3 end\n",
         "> load 0 l1s.wav: the overdub on track 0 is discarded with the loop under it: the file "
         "takes its place", 48000, 1},
    };
    int k = 0;
    for (const Case &c : cases) {
        char *text = nullptr;
        size_t size = 0;
        RenderOpts o;
        o.every = 0;
        o.log = open_memstream(&text, &size);
        o.save = tmp / ("set" + std::to_string(k++));
        RenderResult r;
        EXPECT_TRUE(render_text(c.text, tmp / "t.tsn", o, &r, &err)) << c.text << ": " << err;
        std::fclose(o.log);
        std::string log(text, size);
        std::free(text);
        EXPECT_NE(log.find(c.line), std::string::npos) << c.text << " gave:\n" << log;
        EXPECT_EQ(log.find("take finished"), log.rfind("take finished")) << "one take at most: " << log;
        LoopSet set;
        EXPECT_TRUE(loopset_read(o.save, SR, 60LL * SR, &set, &err)) << c.text << ": " << err;
        EXPECT_EQ(set.master, c.master) << c.text;
        EXPECT_EQ(set.tracks.size(), c.tracks) << c.text;
    }
}
