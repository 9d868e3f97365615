// The control layer's inbox: a bounded queue of commands that any number of
// threads post to and one thread (the one that applies them) takes from.
//
// Posting never blocks, never allocates and takes no lock: a JACK process
// callback, a MIDI or network thread and the keyboard's thread may all post.
// A full inbox refuses the command and counts it. Commands from one thread
// are taken in the order that thread posted them; commands from two threads
// in the order they won their places, so a poster that is preempted between
// winning its place and filling it (a few instructions) holds back the
// commands behind it until it runs again.
#pragma once
#include <atomic>
#include <cstdint>

#include "cmd.h"

constexpr uint32_t INBOX_CAP = 256;  // a power of two

// The clock commands are stamped with when posted "now" (Cmd::at < 0), in
// frames: the JACK server's frame time, or the monotonic clock times the rate
// on the sound card. Callable from any thread.
typedef double (*InboxClock)(void *ctx);

struct Inbox {
    struct Cell {
        std::atomic<uint32_t> seq{0};
        Cmd cmd;
    };
    Cell cell[INBOX_CAP];
    alignas(64) std::atomic<uint32_t> tail{0};  // next place to claim, by the posters
    alignas(64) uint32_t head = 0;              // next place to take, by the taker only
    std::atomic<uint64_t> posted{0}, refused{0};
    InboxClock clock = nullptr;
    void *clock_ctx = nullptr;
};

// [setup, before anyone posts] Empties the inbox and sets its clock (null:
// commands posted "now" keep time 0).
void inbox_init(Inbox *q, InboxClock clock, void *ctx);
// [any thread] The clock's time now, in frames.
double inbox_now(const Inbox *q);
// [any thread] Posts c, stamped with the clock when c.at < 0. False when the
// inbox is full: the command is dropped and counted in `refused`.
bool inbox_post(Inbox *q, Cmd c);
// [taker] The oldest command, or null when there is none; it stays in the
// inbox until inbox_pop, so the taker can leave a command that is not due.
const Cmd *inbox_peek(Inbox *q);
void inbox_pop(Inbox *q);
