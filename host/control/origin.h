// Numbers for the surfaces that post commands, so a result or a log line can
// name where a command came from ("key 'r'", "midi note 60", "osc 127.0.0.1:9000").
#pragma once
#include <cstdint>
#include <string>

#include "cmd.h"

// How a surface turns a command's tag into words; null: the surface's name.
typedef std::string (*OriginText)(uint32_t tag);

// [a non-audio thread, before the surface posts] A number for a surface
// named `name` (kept, not copied: a string literal); the same number when
// the name was registered before. 0 when all 31 numbers are taken.
Origin origin_add(const char *name, OriginText text);
// [any thread] "key 'r'", or the surface's name, or "host" for origin 0.
std::string origin_text(Origin o, uint32_t tag);
// "key 'r': record/overdub on track 0": where a command came from and what
// it came to, as the screen and the log show it.
std::string applied_line(const Applied &a);
