// What the page and the host say to each other, as JSON text: the state
// from the feed, a loop's waveform, and the page's commands.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../../control/cmd.h"
#include "../../control/feed.h"

// Counts the page shows beside the feed's.
struct WebCounts {
    uint64_t bad = 0;    // malformed or refused messages from pages
    int pages = 0;       // pages connected
};

// {"t":"state",...}: everything a page draws, from one snapshot.
std::string web_state_json(const FeedState &f, const WebCounts &n);

// A page's message. Returns false with *why for a malformed one. A command
// fills *cmd; a ping (*ping set) asks for a pong with the same id. *id is
// the page's number for the message (0 when it gave none).
bool web_parse(const char *data, size_t len, Cmd *cmd, bool *ping, uint32_t *id, std::string *why);

// The peak of each of `bins` equal stretches of the first `len` frames of a
// stereo interleaved buffer, 0..255 (full scale and louder: 255).
std::vector<uint8_t> web_wave(const float *d, long long len, int bins);
// {"t":"wave","k":track,"n":frames,"v":version,"w":[...]}.
std::string web_wave_json(int track, long long frames, double version, const std::vector<uint8_t> &w);
