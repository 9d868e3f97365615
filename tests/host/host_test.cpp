// The host's session files and renderer, driven through the shared library.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "run/render.h"
#include "session/session.h"

namespace {

// Parses under the file name "t.tsn" so error messages carry that prefix; a failure is reported
// but not fatal, so the test goes on with whatever the parser left in the session.
Session parse_ok(const std::string &text) {
    Session s;
    std::string err;
    EXPECT_TRUE(session_parse(text, "t.tsn", &s, &err)) << err;
    return s;
}

// The Render tests read r.loop, so keep_loops stays on; keep is passed straight through to the
// renderer's options.
RenderResult render_ok(const std::string &text, std::vector<float> *keep = nullptr) {
    Session s = parse_ok(text);
    RenderOpts o;
    o.every = 0;
    o.keep = keep;
    o.keep_loops = true;
    RenderResult r;
    std::string err;
    // A render error fails the test through err, but the result is still returned, so later checks
    // report the damage instead of crashing here.
    EXPECT_TRUE(render_session(s, o, &r, &err)) << err;
    return r;
}

}  // namespace

// Each case must fail, and its message must contain the expected text rather than equal it, so
// messages may carry more text; the cases with a "t.tsn:N:" prefix also check line counting, blank
// lines included.
TEST(Session, BadFilesNameTheLineAndTheFault) {
    struct Case {
        const char *text;
        const char *msg;
    } cases[] = {
        {"1 jump 0\n", "t.tsn:1: unknown action 'jump'"},
        {"\n1 set P_WOBBLE 1\n", "t.tsn:2: unknown parameter 'P_WOBBLE'"},
        {"1 set LP2_BPM\n", "set needs NAME VALUE pairs"},
        {"1 set LP2_BPM fast\n", "bad value 'fast' for LP2_BPM"},
        {"2 stop 0\n1 stop 0\n", "t.tsn:2: time 1 (1.000 s) is before the previous action (2.000 s)"},
        {"1 recdub 5\n", "track 5 is out of range (0 to 4)"},
        {"1 recdub\n", "recdub needs more values"},
        {"1 all 2\n", "too many values for all"},
        {"2:1 recdub 0\n", "bar time '2:1' needs a tempo line"},
        {"tempo 120 3\n2:4 recdub 0\n", "bad bar time '2:4'"},
        {"rate 1000\n", "rate 1000 is out of range (8000 to 192000 Hz)"},
        {"rate 48000.5\n", "rate 48000.5 is not a whole number (8000 to 192000 Hz)"},
        {"block 7\n", "block 7 is out of range"},
        {"1 stop 0\nrate 44100\n", "rate must come before the first action"},
        {"rate 44100\nrate 48000\n", "rate is given twice"},
        // Every setting holds for the whole session: a second line is a mistake.
        {"kit\nkit 40\n", "t.tsn:2: kit is given twice"},
        {"voices 4\nvoices 5\n", "t.tsn:2: voices is given twice"},
        {"bendrange 2\nbendrange 12\n", "t.tsn:2: bendrange is given twice"},
        {"tempo 100\ntempo 120\n", "t.tsn:2: tempo is given twice"},
        {"1 set LP2_BPM 1e9\n", "LP2_BPM 1e9 is out of range (-1000000 to 1000000)"},
        {"slot 0 a.wav gain -5\n", "SP_GAIN -5 is out of range (0 to 16)"},
        {"slot 0 a.wav pan 2\n", "SP_PAN 2 is out of range (-1 to 1)"},
        {"slot 0 a.wav start inf\n", "bad value 'inf' for SP_START"},
        {"1 stop 0\nset P_DMIX 1\n", "set without a time must come before the first action"},
        {"stop 0\n", "'stop' needs a time in front"},
        {"volume 3\n", "unknown setting 'volume'"},
        {"1 end\n2 stop 0\n", "no action may follow 'end'"},
        {"1 input wobble\n", "unknown signal 'wobble'"},
        {"1 input sine\n", "sine needs a frequency"},
        {"1 input sine -5\n", "bad frequency '-5'"},
        {"1 input \"file.wav\n", "unterminated quote"},
        {"1 note 128\n", "bad note '128' (0 to 127)"},
        {"1 bend 20000\n", "bad bend '20000'"},
        {"-1 stop 0\n", "bad time '-1'"},
        {"1x stop 0\n", "bad time '1x'"},
        {"1\n", "a time needs an action after it"},
    };
    for (const Case &c : cases) {
        Session s;
        std::string err;
        EXPECT_FALSE(session_parse(c.text, "t.tsn", &s, &err)) << c.text;
        // The failing text and the full message are printed, since the case text alone identifies
        // which entry broke.
        EXPECT_NE(err.find(c.msg), std::string::npos) << c.text << " gave: " << err;
    }
}

// At 90 bpm and 48000 Hz a beat is 32000 frames and a 3/4 bar 96000, so: 0.5 s gives 24000, 750ms
// 36000, +0.25 s after that 48000, 2:1 one bar in 96000, 2:2.5 adds 1.5 beats for 144000, 3: gives
// 192000, and +1s gives 240000.
TEST(Session, TimesInSecondsBarsAndSteps) {
    Session s = parse_ok(
        "rate 48000\ntempo 90 3   # 3/4 at 90: a beat is 32000 frames\n"
        "0.5 say a\n750ms say b\n+0.25 say c\n2:1 say d\n2:2.5 say e\n3: say f\n+1s say g\n");
    // The tempo line puts LP2_BPM and LP2_BEATS in front of everything.
    ASSERT_EQ(s.acts.size(), 8u);
    EXPECT_EQ(s.acts[0].kind, A_SET);
    ASSERT_EQ(s.acts[0].sets.size(), 2u);
    EXPECT_EQ(s.acts[0].sets[0].p.idx, LP2_BPM);
    EXPECT_EQ(s.acts[0].sets[0].v, 90.0f);
    EXPECT_EQ(s.acts[0].sets[1].p.idx, LP2_BEATS);
    const long long want[] = {24000, 36000, 48000, 96000, 144000, 192000, 240000};
    // The index is shifted by one past the tempo's A_SET; the action text is printed to name a
    // wrong time.
    for (int i = 0; i < 7; i++) EXPECT_EQ(s.acts[i + 1].frame, want[i]) << s.acts[i + 1].text;
    // The last action sits at 240000 frames, which is 5 s, so the length is 7 s.
    EXPECT_DOUBLE_EQ(s.length(), 5.0 + 2.0);  // two seconds after the last action
}

TEST(Session, ParametersByFullOrShortNameAndCommandAliases) {
    // Covers a short name (dmix), a full one (LP2_V3) and a lowercase one (p_revon).
    Session s = parse_ok("0 set dmix 0.3 LP2_V3 0.5 p_revon 1\n1 LC_ALL\n2 LC_ALL_TRACKS\n3 redo 4\n");
    ASSERT_EQ(s.acts[0].sets.size(), 3u);
    EXPECT_EQ(s.acts[0].sets[0].p.vec, PV_FX);
    EXPECT_EQ(s.acts[0].sets[0].p.idx, P_DMIX);
    EXPECT_EQ(s.acts[0].sets[1].p.vec, PV_LOOP);
    // LP2_V3 resolves as the third entry counted from LP2_V1.
    EXPECT_EQ(s.acts[0].sets[1].p.idx, LP2_V1 + 2);
    EXPECT_EQ(s.acts[0].sets[2].p.idx, P_REVON);
    // LC_ALL here means the loop command, whatever <locale.h> defines.
    EXPECT_EQ(s.acts[1].a, LC_ALL_TRACKS);
    EXPECT_EQ(s.acts[2].a, LC_ALL_TRACKS);
    // "redo 4" is checked to yield LC_UNDO with 4 in b.
    EXPECT_EQ(s.acts[3].a, LC_UNDO);
    EXPECT_EQ(s.acts[3].b, 4);
}

// A free take of a sine: its length is the time between the two presses and
// its audio is the signal, sample for sample, apart from the 2 ms seam fades.
TEST(Render, TakeFromTestSignalHasTheLengthAndAudioPlayed) {
    // The sine and the first recdub both start at 0.5 s, so the take begins at the sine's phase
    // zero, which is what the comparison below assumes.
    RenderResult r = render_ok(
        "rate 48000\nblock 256\n"
        "0.5 input sine 441 0.5\n0.5 recdub 0\n"
        "2.5 recdub 0\n3.5 end\n");
    // 96000 frames is the 2 s between the presses at 48000 Hz.
    const long long len = 96000;  // 2.5 s and 0.5 s both round up by 64 frames
    EXPECT_EQ(r.last.ls[0], len);
    EXPECT_EQ(trk(r.last, 0, TRK_ST), TST_PLAYING);
    EXPECT_EQ(trk(r.last, 0, TRK_LEN), len);
    EXPECT_EQ(trk(r.last, 0, TRK_MASTER), 1);
    EXPECT_EQ(trk(r.last, 0, TRK_UNDO), UST_UNDO);
    // Loop audio is interleaved stereo, two floats for each frame.
    ASSERT_EQ(r.loop[0].size(), 2u * len);
    // 96 frames is 2 ms at 48000 Hz.
    const int fade = 96;
    double worst = 0;
    for (long long i = 0; i < len; i++) {
        float want = (float)(0.5 * std::sin(6.283185307179586 * 441.0 * (double)i / 48000.0));
        for (int c = 0; c < 2; c++) {
            float got = r.loop[0][2 * i + c];
            // Inside a seam fade the sample may only shrink toward zero; elsewhere it must match
            // the sine closely.
            if (i < fade || i >= len - fade)
                ASSERT_LE(std::fabs(got), std::fabs(want) + 1e-6f) << i;
            else
                worst = std::fmax(worst, std::fabs(got - want));
        }
    }
    EXPECT_LT(worst, 1e-5);
    // Only track 0 recorded, so tracks 1 to 4 hold no audio.
    for (int t = 1; t < 5; t++) EXPECT_TRUE(r.loop[t].empty());
}

// Overdub adds a layer to the loop; undo takes exactly that layer away and
// redo brings it back.
TEST(Render, OverdubUndoRedoChangeTheLoop) {
    // The first take is 1 s of a 0.4 sine at 300 Hz; an overdub of a 0.2 sine at 1200 Hz falls 2.5
    // to 3.5 s into the session.
    const std::string head =
        "rate 48000\nblock 240\n"
        "0.5 input sine 300 0.4\n0.5 recdub 0\n1.5 recdub 0\n1.5 input silence\n"
        "2.5 input sine 1200 0.2\n2.5 recdub 0\n3.5 recdub 0\n3.5 input silence\n";
    // The take alone is the reference that the undone loop must equal.
    RenderResult take = render_ok("rate 48000\nblock 240\n"
                                  "0.5 input sine 300 0.4\n0.5 recdub 0\n1.5 recdub 0\n"
                                  "1.5 input silence\n4 end\n");
    RenderResult dub = render_ok(head + "4 end\n");
    RenderResult undone = render_ok(head + "4 undo 0\n5 end\n");
    RenderResult redone = render_ok(head + "4 undo 0\n5 redo 0\n6 end\n");
    // 1 s at 48000 Hz in stereo is 96000 floats.
    ASSERT_EQ(take.loop[0].size(), 2u * 48000);
    ASSERT_EQ(dub.loop[0].size(), take.loop[0].size());
    ASSERT_EQ(undone.loop[0].size(), take.loop[0].size());
    ASSERT_EQ(redone.loop[0].size(), take.loop[0].size());
    double d_dub = 0, d_undo = 0, d_redo = 0;
    for (size_t i = 0; i < take.loop[0].size(); i++) {
        d_dub = std::fmax(d_dub, std::fabs(dub.loop[0][i] - take.loop[0][i]));
        d_undo = std::fmax(d_undo, std::fabs(undone.loop[0][i] - take.loop[0][i]));
        // Redo is measured against the dub rather than the take, so it must restore exactly the
        // overdub layer.
        d_redo = std::fmax(d_redo, std::fabs(redone.loop[0][i] - dub.loop[0][i]));
    }
    // 0.15 stays under the overdub's 0.2 amplitude, leaving room for where the two sines add and
    // cancel.
    EXPECT_GT(d_dub, 0.15);   // the 0.2 sine is in the loop
    EXPECT_LT(d_undo, 1e-6);  // and gone again
    EXPECT_LT(d_redo, 1e-6);  // and back
    // After an undo the track offers a redo, and after the redo it offers an undo again.
    EXPECT_EQ(trk(undone.last, 0, TRK_UNDO), UST_REDO);
    EXPECT_EQ(trk(redone.last, 0, TRK_UNDO), UST_UNDO);
}

// On a long loop an undo takes several blocks to reach every frame; the
// loops read at the end are the finished ones, however close to the end the
// undo came.
TEST(Render, LoopsReadAtTheEndAreFinished) {
    // The 20 s take gives a loop long enough that an undo spans many blocks of 256 frames.
    const std::string take = "block 256\n0 input sine 220 0.4\n0 recdub 0\n20 recdub 0\n20 input silence\n";
    const std::string dub = take + "21 input sine 330 0.3\n21 recdub 0\n43 recdub 0\n43 input silence\n";
    RenderResult before = render_ok(take + "45 end\n");
    // The undo comes only 0.05 s before the end, far less than the loop length, so the render must
    // finish it before the loops are read.
    RenderResult undone = render_ok(dub + "44.95 undo 0\n45 end\n");
    ASSERT_EQ(undone.loop[0].size(), before.loop[0].size());
    double worst = 0;
    for (size_t i = 0; i < before.loop[0].size(); i++)
        worst = std::fmax(worst, std::fabs(undone.loop[0][i] - before.loop[0][i]));
    // The undone loop must match the take-only render to within 1e-5 on every sample.
    EXPECT_LT(worst, 1e-5);
    EXPECT_EQ(trk(undone.last, 0, TRK_UNDO), UST_REDO);
}
