// The fx subcommand: the effects chain alone over a sound file.
#pragma once

// argv holds the words after "fx". Returns the process exit code.
int fx_main(int argc, char **argv);
