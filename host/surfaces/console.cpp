#include "console.h"

#include <unistd.h>

#include <cstdio>

#include "../base/clock.h"
#include "../control/origin.h"
#include "keys.h"
#include "screen.h"

namespace {

struct Console {
    SurfaceEnv env;
    bool tty = false;
    bool input_open = true;
    int reader = -1;
    uint64_t cursor = 0;  // the change log read so far
    std::string last = "ready";
    double start = 0, next_draw = 0;
};

void say(Console *c, const std::string &line) {
    c->last = line;
    if (!c->tty) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

// What was done since the last look, and the host's news.
void take_lines(Console *c) {
    Control *ctl = c->env.ctl;
    Applied a;
    while (feed_changes(&ctl->feed, &c->cursor, &a, 1))
        // A save reports its own result as news; a quit needs no word.
        if (a.cmd.kind != CMD_SAVE && a.cmd.kind != CMD_QUIT) say(c, applied_line(a));
    std::string line;
    while (news_take(&ctl->news, &line)) say(c, line);
}

void show(Console *c, const FeedState &f) {
    const int sr = f.sr > 0 ? f.sr : 48000;
    const Snap s = feed_snap(f);
    const std::string head = c->env.head ? c->env.head(c->env.ctx, f, c->tty) : std::string();
    const std::string others = c->env.status ? *c->env.status : std::string();
    char b[320];
    if (!c->tty) {
        // A log, not a screen: one compact line.
        std::snprintf(b, sizeof b, "%7.2f s  %s  out %.2f  in %.2f  %s", now_s() - c->start, head.c_str(), f.out_peak,
                      f.in_peak, c->last.c_str());
        std::printf("%s%s%s%s\n", b, log_tracks(s, sr).c_str(), others.empty() ? "" : "  ", others.c_str());
        std::fflush(stdout);
        return;
    }
    // Every line within SCREEN_COLS (the head's lines too): what varies in
    // length comes last and is cut.
    std::string o = "\033[H\033[J" + head;
    if (!others.empty()) o += screen_line(others);
    std::snprintf(b, sizeof b, "metronome %s  %.1f bpm, %d beats  count-in %s  %s", f.met ? "on " : "off", f.bpm,
                  f.beats, f.countin ? "on " : "off", screen_master(s, sr).c_str());
    o += screen_line(b) + "\r\n";
    o += screen_tracks(s, f.sel, sr);
    o += "\r\nkeys: r/space record-overdub  s stop  u undo/redo  c clear  a all  x clear all\r\n";
    o += std::string("      0-4 select  m metronome  +/- tempo  t tap  k count-in") +
         (c->env.can_save ? "  w save" : "") + "  q quit\r\n";
    o += screen_line("last: " + c->last);
    std::fputs(o.c_str(), stdout);
    std::fflush(stdout);
}

void *open_console(const SurfaceEnv &env, std::string *) {
    Console *c = new Console;
    c->env = env;
    c->tty = isatty(STDOUT_FILENO) != 0;
    c->reader = feed_reader(&env.ctl->feed);
    c->start = now_s();
    term_raw();
    return c;
}

int fds(void *s, struct pollfd *p, int max) {
    Console *c = (Console *)s;
    if (!c->input_open || max < 1) return 0;
    p[0] = {STDIN_FILENO, POLLIN, 0};
    return 1;
}

void poll_keys(void *s, const struct pollfd *p, int n) {
    Console *c = (Console *)s;
    if (n < 1 || !c->input_open || !(p[0].revents & (POLLIN | POLLHUP))) return;
    char k;
    Cmd cmd;
    switch (key_read(&c->input_open, &k)) {
    case KEY_NONE: return;
    case KEY_QUIT: key_cmd('q', &cmd); break;
    case KEY_GOT:
        if (!key_cmd((unsigned char)k, &cmd)) return;
        break;
    }
    if (!control_post(c->env.ctl, cmd)) say(c, key_tag_text(cmd.tag) + ": refused: " + refusal_text(REF_FULL));
}

void feedback(void *s) {
    Console *c = (Console *)s;
    take_lines(c);
    const double t = now_s();
    FeedState f;
    if (t < c->next_draw || !feed_read(&c->env.ctl->feed, c->reader, &f)) return;  // with the peaks held since the last
    // Ten screens a second on a terminal, one line a second in a log.
    c->next_draw = t + (c->tty ? 0.1 : 1.0);
    show(c, f);
}

void close_console(void *s) {
    Console *c = (Console *)s;
    take_lines(c);
    term_restore();
    if (c->tty) std::printf("\n");
    feed_reader_close(&c->env.ctl->feed, c->reader);
    delete c;
}

}  // namespace

const SurfaceKind CONSOLE_SURFACE = {"console", open_console, fds, poll_keys, feedback, close_console, nullptr};
