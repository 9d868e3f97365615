// alsa-lib's own messages. On a machine without a sound card it prints
// dozens of lines of its configuration's failures ("ALSA lib conf.c:...")
// on stderr before the host's one line that says what failed.
#pragma once

// Sends alsa-lib's messages nowhere from now on, for the whole process:
// the engine loads libasound.so.2 at run time, and loading the same name
// again yields the same copy, so the handler set here is the one the
// engine's device code and the host's sequencer both reach, whether or not
// the host was built against ALSA. False when the library is not there
// (then nothing of it prints either).
bool alsa_quiet();
