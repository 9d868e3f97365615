// Sound files for the sample slots: any format libsndfile reads, mixed down
// to mono and converted to the rate the engine runs at.
#pragma once
#include <string>
#include <vector>

// Reads PATH as mono at sr Hz: channels are averaged; a file at another rate
// goes through libsamplerate's best converter. PATH must be a regular file,
// as for every input (files.h). Samples that are not numbers read as 0 and
// samples beyond +-WAV_IN_LIMIT are clamped (wav.h); fixed, if given, says
// how many ("" when none). Off the audio thread only. On failure returns
// false with one line in err.
bool sample_load(const std::string &path, int sr, std::vector<float> *mono, std::string *err,
                 std::string *fixed = nullptr);
