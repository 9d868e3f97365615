// `tarvo-host live --jack`: the engine as a JACK client, played from a MIDI
// controller and the keyboard, with the controller's lights fed back.
#pragma once

// argv holds the words after "live" (with --jack among them). Returns the
// process exit code.
int jack_live_main(int argc, char **argv);
