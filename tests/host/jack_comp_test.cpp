// The latency compensation of `live --jack`, without a server: the graph's
// port latencies are answered here, in place of the JACK library's call,
// and the client's own code turns them into LP2_COMPE and LP2_COMPI.
#include <gtest/gtest.h>

#include "run/jacklive.cpp"

namespace {

const JL *graph;  // whose ports the answers below are for
int lat_cap, lat_play, lat_midi;

}  // namespace

extern "C" void jack_port_get_latency_range(jack_port_t *port, jack_latency_callback_mode_t mode,
                                            jack_latency_range_t *r) {
    int v = 0;
    if (mode == JackCaptureLatency && (port == graph->in[0] || port == graph->in[1])) v = lat_cap;
    if (mode == JackPlaybackLatency && (port == graph->out[0] || port == graph->out[1])) v = lat_play;
    if (mode == JackCaptureLatency && port == graph->midi_in) v = lat_midi;
    r->min = r->max = (jack_nframes_t)v;
}

// Input reaches the looper after the capture latency, the input ring and the
// cycle queue, and its player heard the engine a playback latency earlier;
// a MIDI pedal is late by its own capture latency instead of the ring.
TEST(JackComp, ExternalCompensationCountsTheInputRing) {
    struct Case {
        int block, cycle, ring, cap, play, midi;
        int compe, compi;
    } cases[] = {
        {256, 256, 512, 200, 300, 0, 1012, 300},    // the graph of the server test
        {256, 100, 512, 200, 300, 40, 1267, 595},   // cycles through the queues: 255 more
        {1024, 1024, 1024, 0, 0, 0, 1024, 0},       // no latency in the graph: the ring alone
    };
    int tags[5];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.compe);
        auto j = std::make_unique<JL>();
        j->in[0] = (jack_port_t *)&tags[0];
        j->in[1] = (jack_port_t *)&tags[1];
        j->out[0] = (jack_port_t *)&tags[2];
        j->out[1] = (jack_port_t *)&tags[3];
        j->midi_in = (jack_port_t *)&tags[4];
        j->block = c.block;
        j->ring = c.ring;
        j->nframes.store(c.cycle);
        graph = j.get();
        lat_cap = c.cap;
        lat_play = c.play;
        lat_midi = c.midi;
        update_comp(j.get());
        EXPECT_EQ(j->compe.load(), c.compe);
        EXPECT_EQ(j->compi.load(), c.compi);
        const std::string text = latency_text(j.get());
        EXPECT_NE(text.find("LP2_COMPE " + std::to_string(c.compe) + ","), std::string::npos) << text;
    }
}
