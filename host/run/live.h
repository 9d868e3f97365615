// The live subcommand: the engine on the sound card, played from the keyboard.
#pragma once

// argv holds the words after "live". Returns the process exit code.
int live_main(int argc, char **argv);
