// Sound files for the sample slots: any format libsndfile reads, mixed down
// to mono and converted to the rate the engine runs at.
#pragma once
#include <string>
#include <vector>

// Reads PATH as mono at sr Hz: channels are averaged; a file at another rate
// goes through libsamplerate's best converter. Off the audio thread only.
// On failure returns false with one line in err.
bool sample_load(const std::string &path, int sr, std::vector<float> *mono, std::string *err);

// Whether PATH is a file a reader can open without waiting (a FIFO or a
// device would block): false with "cannot read 'PATH': not a regular file"
// or the system's reason in err.
bool sample_regular(const std::string &path, std::string *err);
