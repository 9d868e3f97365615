/*
 * Tests how the slot calls affect slots and voice records. Indices outside the slots are ignored.
 * A slot needs data and at least two frames before a note starts a record. In kit mode, a note's
 * distance from the kit base picks the slot. Replacing a slot's data drops that slot's records and
 * keeps the rest in order. Slot parameters are copied into a record when it starts, except the
 * release time, which is read when the note is released.
 */
#include <climits>
#include <cmath>

#include "voices_fix.h"

using Slots = VoicesFix;

TEST_F(Slots, IndicesOutsideTheSlotsChangeNothing) {
    std::vector<float> other(100, 1.0f);
    float p[SP_COUNT];
    for (int i = 0; i < SP_COUNT; i++) p[i] = 7.0f;
    on(60);
    for (int idx : {17, -1, INT_MIN, INT_MAX}) {
        eng_set_slot_data(g.get(), idx, other.data(), 100);
        eng_set_slot_params(g.get(), idx, p);
    }
    EXPECT_EQ(g->voices.nv, 1);
    for (int s = 0; s < NSLOT; s++) {
        // Only slot 0 holds the fixture's data. No slot took the 7.0 parameters.
        EXPECT_EQ(g->voices.slot[s].d, s == 0 ? data.data() : nullptr) << s;
        for (int i = 0; i < SP_COUNT; i++) EXPECT_NE(g->voices.slot[s].p[i], 7.0f);
    }
}

TEST_F(Slots, EmptyAndShortSlotsIgnoreNotes) {
    kit(36);
    // Null data leaves the slot at 0 frames whatever count is given.
    eng_set_slot_data(g.get(), 3, nullptr, 500);
    EXPECT_EQ(g->voices.slot[3].n, 0);
    on(38);  // pad 2 plays slot 3
    EXPECT_EQ(g->voices.nv, 0);

    // One frame is too short to play. Two frames give a record with e = 2.
    load(3, 1);
    on(38);
    EXPECT_EQ(g->voices.nv, 0);
    load(3, 2);
    on(38);
    ASSERT_EQ(g->voices.nv, 1);
    EXPECT_EQ(rec(0).slot, 3);
    EXPECT_EQ(rec(0).e, 2);

    melodic();
    // Even with a negative count, note 60 still starts a record on slot 0.
    eng_set_slot_data(g.get(), 0, data.data(), -5);
    on(60);
    EXPECT_EQ(g->voices.nv, 1);
}

TEST_F(Slots, KitPadsFollowKitBase) {
    for (int s = 1; s < NSLOT; s++) load(s);
    struct Case {
        int base, note, slot;  // slot -1: ignored
    } cases[] = {
        {60, 59, -1}, {60, 60, 1}, {60, 75, 16}, {60, 76, -1}, {36, 51, 16}, {36, 35, -1},
        // 32-bit note - base would wrap to pad 3 here
        {INT_MAX - 2, INT_MIN, -1}, {INT_MIN, INT_MAX, -1}, {INT_MIN, INT_MIN + 4, 5},
    };
    for (const Case &c : cases) {
        g->voices.nv = 0;
        kit(c.base);
        on(c.note);
        if (c.slot < 0) {
            EXPECT_EQ(g->voices.nv, 0) << c.base << " " << c.note;
        } else {
            ASSERT_EQ(g->voices.nv, 1) << c.base << " " << c.note;
            EXPECT_EQ(rec(0).slot, c.slot);
            EXPECT_EQ(rec(0).keytrack, 0);
        }
    }
    melodic();
    // In melodic mode every note number plays slot 0 with key tracking, and the record keeps the
    // note as given.
    for (int note : {INT_MIN, -1, 0, 200, INT_MAX}) {
        g->voices.nv = 0;
        on(note);
        ASSERT_EQ(g->voices.nv, 1) << note;
        EXPECT_EQ(rec(0).slot, 0);
        EXPECT_EQ(rec(0).keytrack, 1);
        EXPECT_EQ(rec(0).note, note);
    }
}

TEST_F(Slots, ReplacingDataDropsOnlyItsRecordsInOrder) {
    load(5);
    const int pad5 = 40;  // kit_base 36: pad 4 plays slot 5
    on(60);
    kit(36);
    on(pad5);
    melodic();
    on(61);
    on(62);
    kit(36);
    on(pad5);  // cuts the earlier slot-5 hit
    ASSERT_EQ(g->voices.nv, 5);

    std::vector<float> fresh(300, 0.5f);
    eng_set_slot_data(g.get(), 0, fresh.data(), 300);
    // Records for notes 60, 61 and 62 on slot 0 go. The two slot-5 records stay in their order.
    ASSERT_EQ(g->voices.nv, 2);
    EXPECT_EQ(rec(0).slot, 5);
    EXPECT_FALSE(held(0));  // the cut hit first, the new one after
    EXPECT_EQ(rec(1).slot, 5);
    EXPECT_TRUE(held(1));
    EXPECT_EQ(g->voices.slot[0].d, fresh.data());
    EXPECT_EQ(g->voices.slot[0].n, 300);

    eng_set_slot_data(g.get(), 5, nullptr, 10);
    EXPECT_EQ(g->voices.nv, 0);
    EXPECT_EQ(g->voices.slot[5].n, 0);
}

TEST_F(Slots, ParameterChangesReachOnlyNewRecordsExceptRelease) {
    on(60);
    sp[SP_REVERSE] = 1;
    sp[SP_LOOP] = 1;
    sp[SP_START] = 0.5f;
    sp[SP_RELEASE] = 1.0f;
    eng_set_slot_params(g.get(), 0, sp);
    on(61);
    // Record 0 started before the change and keeps the old reverse, loop and start.
    EXPECT_EQ(rec(0).reverse, 0);
    EXPECT_EQ(rec(0).loop, 0);
    EXPECT_EQ(rec(0).s, 0);
    EXPECT_EQ(rec(1).reverse, 1);
    EXPECT_EQ(rec(1).loop, 1);
    EXPECT_EQ(rec(1).s, 500);
    off(60);  // the release time is read from the slot now
    EXPECT_FLOAT_EQ(rec(0).rel_rate, 0.0001f / 1.0f);
}
