// An engine with something in every table, so that a call that should change
// nothing has plenty it could wrongly change.
#pragma once
#include "hostile.h"
#include "input/input.h"

namespace hostile {

struct Busy {
    EngPtr e;
    Eng *g;
    std::vector<float> slot_data;
    std::vector<float> loop_audio;
    long long fed = 0;  // input frames pushed so far

    static constexpr int LOOP = 4000;  // frames of each loaded track

    explicit Busy(int sr = 4000, int block = 64) : e(make_eng(sr, block)), g(e.get()) {
        slot_data.resize(1000);
        for (size_t i = 0; i < slot_data.size(); i++) slot_data[i] = (float)std::sin(i * 0.05);
        loop_audio = tone(LOOP, 0, 0.4f);

        // Voices on the melodic slot; a pad slot with data too.
        eng_set_slot_data(g, 0, slot_data.data(), (int)slot_data.size());
        eng_set_slot_data(g, 5, slot_data.data(), 500);
        std::vector<float> sp(SP_COUNT, 0.0f);
        sp[SP_START] = 0.1f;
        sp[SP_END] = 0.9f;
        sp[SP_RELEASE] = 0.2f;
        eng_set_slot_params(g, 0, sp.data());
        for (int note : {60, 64, 67}) eng_note_on(g, note, 100);
        eng_note_off(g, 64);

        // Track 0 stopped, 1 playing, 3 overdubbing, 2 recording a take
        // against the master, 4 empty.
        for (int t : {0, 1, 3}) eng_loop_load(g, t, loop_audio.data(), LOOP, 0);
        eng_loop(g, LC_STOP, 1);
        eng_loop(g, LC_STOP, 3);
        eng_loop(g, LC_RECDUB, 3);
        eng_loop(g, LC_RECDUB, 2);
        run(20);

        // Input waiting in the ring beyond what the reader takes per block,
        // and samples waiting in the tap.
        std::vector<float> extra = tone(700, 12345);
        eng_in_push(g, extra.data(), 700);
        eng_tap(g, 1);
        std::vector<float> tapx(300, 0.25f);
        tap_push(&g->input, tapx.data(), 300);
    }

    // Renders blocks with one block of input pushed before each.
    void run(int blocks) {
        std::vector<float> out(2 * (size_t)g->block);
        for (int b = 0; b < blocks; b++) {
            std::vector<float> x = tone(g->block, fed);
            eng_in_push(g, x.data(), g->block);
            fed += g->block;
            eng_render(g, out.data());
        }
    }
};

}  // namespace hostile
