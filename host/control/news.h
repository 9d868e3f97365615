// News for the player from the host's own threads (never the audio
// thread): a save's result, a new JACK buffer size, the latencies. The
// screen shows each as its last line, or prints it in a log.
#pragma once
#include <deque>
#include <mutex>
#include <string>

struct News {
    std::mutex m;
    std::deque<std::string> lines;
};

// [any non-audio thread] Adds a line; the oldest go once 256 wait.
void news_post(News *n, const std::string &line);
// [the screen's thread] The oldest line not taken yet; false when none.
bool news_take(News *n, std::string *line);
