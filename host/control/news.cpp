/*
 * A mutex-guarded queue of screen lines; it holds at most 256 and drops the oldest to make room.
 */
#include "news.h"

void news_post(News *n, const std::string &line) {
    std::lock_guard<std::mutex> lk(n->m);
    if (n->lines.size() >= 256) n->lines.pop_front();
    n->lines.push_back(line);
}

bool news_take(News *n, std::string *line) {
    std::lock_guard<std::mutex> lk(n->m);
    if (n->lines.empty()) return false;
    *line = std::move(n->lines.front());
    n->lines.pop_front();
    return true;
}
