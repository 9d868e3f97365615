// An engine with slot 0 loaded, and helpers that post events and let one
// block handle them.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "util.h"

struct VoicesFix : ::testing::Test {
    EngPtr g = make_eng(48000, 64);
    std::vector<float> data = std::vector<float>(1000, 0.25f);
    float sp[SP_COUNT] = {};

    void SetUp() override {
        sp[SP_END] = 1;
        sp[SP_RELEASE] = 0.5f;
        load(0);
    }
    void load(int idx, int n = 1000) {
        eng_set_slot_params(g.get(), idx, sp);
        eng_set_slot_data(g.get(), idx, data.data(), n);
    }
    void block() { render_blocks(g.get(), 1); }
    void on(int note) {
        eng_note_on(g.get(), note, 100);
        block();
    }
    void off(int note) {
        eng_note_off(g.get(), note);
        block();
    }
    void cc(int num, int val) {
        eng_cc(g.get(), num, val);
        block();
    }
    void kit(int base, int max_voices = 8) { eng_config(g.get(), 1, max_voices, base, 2.0f); }
    void melodic(int max_voices = 8) { eng_config(g.get(), 0, max_voices, 36, 2.0f); }

    const EVoice &rec(int k) const { return g->voices.v[k]; }
    bool held(int k) const { return g->voices.v[k].stage < 3; }
};

// Release slopes from a record whose level is still 0 (so 0.0001 / time).
constexpr float FAST_RATE = 0.0001f / 0.004f;
