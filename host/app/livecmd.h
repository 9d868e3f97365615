// The live subcommand: the engine played live, on the sound card or as a
// JACK client (--jack).
#pragma once

// argv holds the words after "live". Returns the process exit code.
int live_main(int argc, char **argv);
