// Interrupts during a render: SIGINT, SIGTERM and SIGHUP only raise a flag,
// which the block loop reads before each block, so the files of what was
// rendered are finished properly before the program exits.
#pragma once
#include <atomic>

// Installs the handlers (leaving alone a signal that was ignored when the
// program started) and ignores SIGPIPE: a closed pipe on the timeline must
// not kill a render in the middle of its files.
void stop_catch();
// 0, or the first of the three signals received since stop_catch.
const std::atomic<int> &stop_flag();
// "SIGINT", "SIGTERM", "SIGHUP".
const char *stop_name(int sig);
// The conventional exit status for a program ended by sig: 128 + sig.
inline int stop_status(int sig) { return 128 + sig; }
