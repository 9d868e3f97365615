// The keyboard of `tarvo-host live`: one key, one command (see the README
// for the keys).
#pragma once
#include <cstdint>
#include <string>

#include "../control/cmd.h"

// The command of key k in *c, the key as its tag; false for a key that does
// nothing.
bool key_cmd(int k, Cmd *c);
// "key 'r'" for a key command's tag.
std::string key_tag_text(uint32_t tag);
// The keys' origin (origin.h), registered at the first call.
Origin key_origin();
