/*
 * Tests how the engine's voice records answer note, controller, configuration and slot events.
 * Each VoicesFix helper posts an event and renders one block, and the test then reads the records
 * and the voice state straight from g->voices. The tests cover discarding the oldest record and
 * the voice limit, the sustain pedal, release slopes and their floor, the all-off events,
 * one-shots, kit pad cuts, the playing range worked out from start and end, the status output and
 * the controller values. A last test checks that records leave the audio output at zero.
 */
#include <climits>
#include <cmath>

#include "voices_fix.h"

using Records = VoicesFix;

// One note-on per block with no note-offs: the newest min(count, limit)
// records are held (a limit of 0 or less still keeps the newest one), and the
// array keeps the newest 12 in order.
TEST_F(Records, VoiceLimitAndDiscardOfTheOldest) {
    for (int limit : {8, 20, 3, 1, 0, -3}) {
        g->voices.nv = 0;
        melodic(limit);
        // The test's own clamp of the limit into 1..8: 20 becomes 8, and 0 and -3 become 1.
        const int lim = limit > 8 ? 8 : (limit < 1 ? 1 : limit);
        for (int i = 0; i < 15; i++) {
            on(100 + i);
            // The array grows by one record per note until it holds NVOICE records, and then stays
            // at that size.
            const int nv = i + 1 < NVOICE ? i + 1 : NVOICE;
            ASSERT_EQ(g->voices.nv, nv) << limit << " " << i;
            const int heldn = i + 1 < lim ? i + 1 : lim;
            for (int k = 0; k < nv; k++) {
                // Records run from oldest to newest. With limit 3 at i = 4, nv is 5 and records
                // 0..4 hold notes 100..104. Only the last three records are held, and records 0
                // and 1 have been released.
                EXPECT_EQ(rec(k).note, 100 + i - (nv - 1 - k)) << limit << " " << i << " " << k;
                const bool want = k >= nv - heldn;
                EXPECT_EQ(held(k), want) << limit << " " << i << " " << k;
                // A record pushed out by the limit gets the fast slope. No block has raised its
                // level, so the slope is FAST_RATE.
                if (!want) EXPECT_FLOAT_EQ(rec(k).rel_rate, FAST_RATE);
            }
        }
    }
}

TEST_F(Records, DiscardTakesRecordZeroWhateverItsState) {
    // Note 60 stays held. Notes 61 onward are started and released, which fills the array with
    // NVOICE records.
    on(60);
    for (int i = 1; i < NVOICE; i++) {
        on(60 + i);
        off(60 + i);
    }
    ASSERT_EQ(g->voices.nv, NVOICE);
    EXPECT_TRUE(held(0));
    on(90);  // record 0 is still held and goes all the same
    ASSERT_EQ(g->voices.nv, NVOICE);
    // Each record shifts down by one: note 61 moves into record 0, and the newest released note,
    // 71, moves into record NVOICE - 2.
    EXPECT_EQ(rec(0).note, 61);
    EXPECT_EQ(rec(NVOICE - 2).note, 71);
    // The new record starts clean, not from the released one it overwrote.
    EXPECT_EQ(rec(NVOICE - 1).note, 90);
    // Stage 0 and a slope of 1.0 are a fresh record's values. They are not the stage 3 and the
    // slot slope of the released record that held this place.
    EXPECT_EQ(rec(NVOICE - 1).stage, 0);
    EXPECT_EQ(rec(NVOICE - 1).rel_rate, 1.0f);
}

TEST_F(Records, SustainPedalDefersNormalReleaseUntilPedalUp) {
    on(60);
    on(62);
    // The pedal counts as down from 64 up, so the 63 below counts as up.
    cc(64, 64);  // 64 is down
    EXPECT_EQ(g->voices.sustain, 1);
    off(60);
    EXPECT_TRUE(held(0));
    EXPECT_EQ(rec(0).sustained, 1);
    EXPECT_EQ(rec(1).sustained, 0);

    // The slot's release time is read at pedal-up, not at note-off.
    sp[SP_RELEASE] = 0.25f;
    eng_set_slot_params(g.get(), 0, sp);
    cc(64, 63);  // 63 is up
    EXPECT_EQ(g->voices.sustain, 0);
    EXPECT_FALSE(held(0));
    EXPECT_EQ(rec(0).sustained, 0);
    // The slot's release time of 0.25 s gives a slope of 0.0001 / 0.25 = 0.0004 per frame.
    EXPECT_FLOAT_EQ(rec(0).rel_rate, 0.0001f / 0.25f);
    EXPECT_TRUE(held(1));  // no note-off came for it
}

TEST_F(Records, PedalUpLeavesFastReleasedRecordsAlone) {
    on(60);
    cc(64, 127);
    off(60);
    // Controller 120 fast-releases the record even while the pedal is down.
    cc(120, 0);
    EXPECT_FALSE(held(0));
    EXPECT_EQ(rec(0).sustained, 1);  // all sound off leaves the flag
    cc(64, 0);
    EXPECT_EQ(rec(0).sustained, 0);
    // Pedal-up clears the flag but keeps the fast slope. It does not replace it with the slot's
    // slower slope.
    EXPECT_FLOAT_EQ(rec(0).rel_rate, FAST_RATE);
}

TEST_F(Records, ReleaseTimesHaveAFloor) {
    struct Case {
        float rel, rate;
    } cases[] = {{0.5f, 0.0002f}, {0.002f, 0.05f}, {0.0005f, 0.05f}, {-1.0f, 0.05f},
                 {NAN, 0.05f},    {INFINITY, 0.0f}};
    for (const Case &c : cases) {
        g->voices.nv = 0;
        sp[SP_RELEASE] = c.rel;
        eng_set_slot_params(g.get(), 0, sp);
        on(60);
        off(60);
        EXPECT_FLOAT_EQ(rec(0).rel_rate, c.rate) << c.rel;
        EXPECT_EQ(rec(0).stage, 3);
    }
}

TEST_F(Records, AllNotesOffKeepsPedalAndFlags) {
    on(60);
    on(61);
    cc(64, 127);
    off(60);
    // Controller 123 releases held and sustained notes alike, at the slot's slope (0.0001 / 0.5
    // for record 1). It leaves the pedal down and the sustained flag set.
    cc(123, 0);
    EXPECT_FALSE(held(0));
    EXPECT_FALSE(held(1));
    EXPECT_FLOAT_EQ(rec(1).rel_rate, 0.0001f / 0.5f);
    EXPECT_EQ(g->voices.sustain, 1);
    EXPECT_EQ(rec(0).sustained, 1);

    // A fast release shortens a release already under way; 123 does not.
    cc(120, 0);
    EXPECT_FLOAT_EQ(rec(1).rel_rate, FAST_RATE);
    sp[SP_RELEASE] = 2.0f;
    eng_set_slot_params(g.get(), 0, sp);
    // Record 1 keeps its fast slope even though the slot's release is now 2 s.
    cc(123, 0);
    EXPECT_FLOAT_EQ(rec(1).rel_rate, FAST_RATE);

    eng_all_off(g.get());
    // A block runs before the check, as for the other posted events. eng_all_off lifts the pedal
    // but leaves each record's sustained flag.
    block();
    EXPECT_EQ(g->voices.sustain, 0);
    EXPECT_EQ(rec(0).sustained, 1);
}

TEST_F(Records, OneShotsIgnoreNoteOffButNotTheReleaseEvents) {
    sp[SP_TRIGGER] = 1;
    sp[SP_LOOP] = 1;
    eng_set_slot_params(g.get(), 0, sp);
    for (int ev = 0; ev < 3; ev++) {
        g->voices.nv = 0;
        on(60);
        ASSERT_EQ(g->voices.nv, 1);
        EXPECT_EQ(rec(0).oneshot, 1);
        // The slot's loop setting does not reach a one-shot record.
        EXPECT_EQ(rec(0).loop, 0);
        off(60);
        EXPECT_TRUE(held(0));
        // Each pass releases the record a different way: controller 120, controller 123, or
        // eng_all_off followed by a block.
        if (ev == 0) cc(120, 0);
        if (ev == 1) cc(123, 0);
        if (ev == 2) {
            eng_all_off(g.get());
            block();
        }
        EXPECT_FALSE(held(0)) << ev;
    }
}

TEST_F(Records, KitPadCutsOnlyItsOwnEarlierHits) {
    load(1);
    load(2);
    // Kit base 36: note 36 plays slot 1 and note 37 plays slot 2.
    kit(36);
    on(36);
    on(37);
    on(36);
    ASSERT_EQ(g->voices.nv, 3);
    // The second hit on pad 36 fast-releases only the first hit on that pad. The hit on pad 37
    // stays held.
    EXPECT_FALSE(held(0));
    EXPECT_FLOAT_EQ(rec(0).rel_rate, FAST_RATE);
    EXPECT_TRUE(held(1));
    EXPECT_TRUE(held(2));
    // Kit records are matched by note number too.
    off(37);
    EXPECT_FALSE(held(1));
    EXPECT_TRUE(held(2));
}

TEST_F(Records, NoteOnAndOffInOneBlockAreHandledInOrder) {
    eng_note_on(g.get(), 60, 100);
    eng_note_off(g.get(), 60);
    // Events are handled in the order they were posted. This note-off comes before any record for
    // 61 exists, so it finds nothing, and the later note-on leaves 61 held.
    eng_note_off(g.get(), 61);
    eng_note_on(g.get(), 61, 0);  // velocity 0 is a note-on
    block();
    ASSERT_EQ(g->voices.nv, 2);
    EXPECT_EQ(rec(0).note, 60);
    EXPECT_FALSE(held(0));
    EXPECT_EQ(rec(1).note, 61);
    EXPECT_TRUE(held(1));
}

TEST_F(Records, RangeFromStartAndEnd) {
    struct Case {
        int n;
        float start, end;
        int s, e;
    } cases[] = {
        {1000, 0.25f, 0.75f, 250, 750},
        {100, 0.5f, 0.5f, 50, 52},
        {100, 0, 0, 0, 2},
        {100, 1, 1, 98, 100},
        {100, 2, 3, 98, 100},
        {100, 0.9f, 0.1f, 90, 92},
        {100, -1, -1, 0, -97},  // outside 0..1 nothing more is clamped
        {100, NAN, NAN, 0, 2},
        {100, INFINITY, INFINITY, 98, 100},
        {100, -INFINITY, INFINITY, 0, 100},
        {100, 1e30f, 0.5f, 98, 100},
        {100, -INFINITY, -INFINITY, 0, INT_MIN},
        {INT_MAX, 1, 1, INT_MAX - 2, INT_MAX},  // s + 2 past the int range
        {INT_MAX, 0.5f, 2, 1073741823, INT_MAX},
    };
    // Each case starts from an empty array, so the note's record is always record 0.
    for (const Case &c : cases) {
        g->voices.nv = 0;
        sp[SP_START] = c.start;
        sp[SP_END] = c.end;
        // The records never read the data, so a short buffer may claim any length.
        load(0, c.n);
        on(60);
        ASSERT_EQ(g->voices.nv, 1);
        EXPECT_EQ(rec(0).s, c.s) << c.n << " " << c.start << " " << c.end;
        EXPECT_EQ(rec(0).e, c.e) << c.n << " " << c.start << " " << c.end;
    }
}

TEST_F(Records, StatusReportsSlotAndStartOfRange) {
    sp[SP_START] = 0.25f;
    sp[SP_END] = 0.75f;
    load(0);
    on(60);
    sp[SP_REVERSE] = 1;
    eng_set_slot_params(g.get(), 0, sp);
    on(61);
    sp[SP_START] = sp[SP_END] = 0.5f;
    sp[SP_LOOP] = 1;
    load(3);
    kit(36);
    // With load(3) the slot took the current parameters, so reverse and loop are both on.
    on(38);  // slot 3, reverse, range 500..502
    std::vector<float> o(20, -1.0f);
    // Three records give 18 values: o[0] is the record count, and from index 12 come pairs of slot
    // and position.
    ASSERT_EQ(eng_status(g.get(), o.data(), 20), 18);
    EXPECT_EQ(o[0], 3.0f);
    // The position is the range's first frame played, over the slot length. Forward play starts at
    // 250 / 1000 = 0.25. Reverse play starts at e - 1, so 749 / 1000 = 0.749 and 501 / 1000 =
    // 0.501.
    const float want[] = {0, 0.25f, 0, 0.749f, 3, 0.501f};
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(o[12 + i], want[i]) << i;

    // Whole pairs only.
    o.assign(20, -1.0f);
    // Room for 16 values fits the first two pairs. With 17 the odd last place is left untouched.
    EXPECT_EQ(eng_status(g.get(), o.data(), 16), 16);
    EXPECT_EQ(eng_status(g.get(), o.data(), 17), 16);
    EXPECT_EQ(o[16], -1.0f);
}

TEST_F(Records, StatusPositionOfOutlandishRangesStaysFinite) {
    // A start and end of -INFINITY give a range ending at INT_MIN, and slot 1 claims INT_MAX
    // frames with reverse on. The positions must stay finite all the same.
    sp[SP_START] = -INFINITY;
    sp[SP_END] = -INFINITY;
    load(0, 100);
    on(60);
    sp[SP_REVERSE] = 1;
    load(1, INT_MAX);
    kit(36);
    on(36);
    float o[16];
    ASSERT_EQ(eng_status(g.get(), o, 16), 16);
    EXPECT_TRUE(std::isfinite(o[13]));
    EXPECT_TRUE(std::isfinite(o[15]));
}

TEST_F(Records, ControllerValuesAndBend) {
    struct Case {
        int a;
        float bend;
    } bends[] = {{8192, 0.0f}, {0, -2.0f}, {16383, 2.0f * 8191 / 8192}, {16384, 2.0f},
                 {INT_MIN, -524290.0f}, {INT_MAX, 524286.0f}};
    for (const Case &c : bends) {
        eng_bend(g.get(), c.a);
        block();
        EXPECT_EQ(g->voices.bend, c.bend) << c.a;
    }
    // The last argument sets the bend range, so a bend of 0 now gives -12.
    eng_config(g.get(), 0, 8, 36, 12.0f);
    eng_bend(g.get(), 0);
    block();
    EXPECT_EQ(g->voices.bend, -12.0f);

    cc(1, 127);
    EXPECT_EQ(g->voices.mw, 1.0f);
    // The mod wheel is the value over 127 with no clamp: 254 gives 2.
    cc(1, 254);
    EXPECT_EQ(g->voices.mw, 2.0f);
    cc(1, 0);
    EXPECT_EQ(g->voices.mw, 0.0f);

    // Other controller numbers touch nothing.
    on(60);
    cc(65, 127);
    cc(-64, 127);
    cc(7, 0);
    EXPECT_EQ(g->voices.sustain, 0);
    EXPECT_TRUE(held(0));
}

// Loads a looping sine at full gain and sets all seven LFO values. It then starts four notes,
// moves the wheel and bends.
TEST_F(Records, RecordsAddNoAudioAndNeverMove) {
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); i++) tone[i] = std::sin(0.05f * (float)i);
    sp[SP_LOOP] = 1;
    sp[SP_GAIN] = 1;
    eng_set_slot_params(g.get(), 0, sp);
    eng_set_slot_data(g.get(), 0, tone.data(), (int)tone.size());
    const float lfo[LP_COUNT] = {1, 2, 3, 4, 5, 6, 7};
    eng_set_lfo(g.get(), lfo);
    for (int i = 0; i < LP_COUNT; i++) EXPECT_EQ(g->voices.lfop[i], lfo[i]);
    for (int i = 0; i < 4; i++) eng_note_on(g.get(), 60 + i, 127);
    eng_cc(g.get(), 1, 100);
    eng_bend(g.get(), 12000);
    // Well inside the half second before the engine falls idle.
    for (int b = 0; b < 100; b++) {
        std::vector<float> out = render_blocks(g.get(), 1);
        for (float x : out) ASSERT_EQ(x, 0.0f) << b;
    }
    ASSERT_EQ(g->voices.nv, 4);
    for (int k = 0; k < 4; k++) {
        // Position, level, stage and done stay at their starting values through every block.
        EXPECT_EQ(rec(k).pos, 0.0);
        EXPECT_EQ(rec(k).level, 0.0f);
        EXPECT_EQ(rec(k).stage, 0);
        EXPECT_EQ(rec(k).done, 0);
    }
}
