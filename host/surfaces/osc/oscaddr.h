// The /tarvo/ address space: what an incoming OSC message asks for, apart
// from the network, so the table can be read (and tested) in one place.
// README.md lists the same table for surface authors.
#pragma once
#include <string>

#include <lo/lo.h>

#include "../../control/cmd.h"

enum OscReqKind {
    OQ_BAD = 0,  // why says what is wrong
    OQ_CMD,      // post cmd
    OQ_NONE,     // a button's release (a 0 argument): nothing to do
    OQ_GET,      // reply with the value of entry `name`
    OQ_PING,
    OQ_SUB,      // subscribe, every `ms` milliseconds
    OQ_UNSUB,
};

struct OscReq {
    int kind = OQ_BAD;
    Cmd cmd;
    std::string name;  // OQ_GET: the entry's full name
    int ms = 50;       // OQ_SUB
    std::string url;   // where replies go, when the message names it
    std::string why;   // OQ_BAD: the reason, in words
};

constexpr int OSC_SUB_MIN_MS = 10, OSC_SUB_MAX_MS = 60000;

// Reads one message. Numbers may come as i, h, f, d or T/F (tablet apps send
// floats for everything); a number argument must be finite.
OscReq osc_parse(const char *path, const char *types, lo_arg **argv, int argc);
