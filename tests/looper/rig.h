// Drives the looper's state machine the way the render cycle does: a block's
// commands first, then each track's clock-driven transitions, then time moves
// on. Take audio is written straight into the buffers where a test needs it.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "looper/loop_int.h"
#include "looper/looper.h"
#include "util.h"

struct Rig {
    EngPtr e;
    Eng *g;
    int n;

    // Queued loop work finishes in its command's block, so a test sees (and may
    // write) the buffers as the command leaves them.
    explicit Rig(int sr = 48000, int block = 128) : e(make_eng(sr, block)), g(e.get()), n(block) {
        g->loop.wsync = 1;
    }

    Track &t(int i) { return g->loop.t[i]; }
    long long now() const { return t_int(&g->loop); }

    void set(std::initializer_list<std::pair<int, float>> kv) {
        for (auto [i, v] : kv) g->loop.lp[i] = v;
    }
    // Metronome on with a bar grid of 96000 frames at 48 kHz.
    void grid(float bpm = 120, float beats = 4) {
        set({{LP2_MET, 1}, {LP2_BPM, bpm}, {LP2_BEATS, beats}});
    }

    // One block of `frames` frames (the engine's block by default).
    void block(std::initializer_list<std::pair<int, int>> cmds = {}, int frames = 0) {
        if (frames <= 0) frames = n;
        for (auto [c, i] : cmds) loop_cmd(&g->loop, c, i);
        long long ti = t_int(&g->loop), te = t_ext(&g->loop, g->input.mic_on != 0);
        for (Track &tr : g->loop.t) loop_tick(&g->loop, &tr, ti, te, frames);
        g->loop.G += frames;
    }
    void cmd(int c, int i = 0) { block({{c, i}}); }
    void run(long long blocks) {
        for (long long b = 0; b < blocks; b++) block();
    }
    // Runs blocks until the internal time is exactly `when`; the last block
    // is cut short to land on it.
    void to(long long when) {
        while (now() + n <= when) block();
        if (now() < when) block({}, (int)(when - now()));
        ASSERT_EQ(now(), when);
    }
    // Writes a stereo value into frame i of a track's buffer (and says so, as
    // the recorder does, so clearing knows the frame is no longer pristine).
    void put(int track, long long i, float l, float r) {
        t(track).d[2 * i] = l;
        t(track).d[2 * i + 1] = r;
        if (t(track).dlo <= i) t(track).dlo = i + 1;
    }
    float left(int track, long long i) { return t(track).d[2 * i]; }
    float right(int track, long long i) { return t(track).d[2 * i + 1]; }
};
