// A kit folder for live: its sound files, in the natural order of their
// names (1-, 2-, 10-), on pads 1 to 16.
#pragma once
#include <string>
#include <vector>

struct KitPad {
    std::string name;
    std::vector<float> mono;  // at the engine's rate
};

// Reads the sound files of dir (any format libsndfile reads) at sr Hz, at
// most 16, in the natural order of their names: runs of digits compare as
// numbers. Hidden entries and folders are passed over; every other entry
// that gets no pad (not a sound file, unreadable, empty, or beyond the
// sixteenth) is named in left_out with the reason, since it moves every
// later sound to another pad. False with the reason in err when the folder
// cannot be read or holds no sound.
bool kit_dir_read(const std::string &dir, int sr, std::vector<KitPad> *pads,
                  std::vector<std::string> *left_out, std::string *err);
// a before b in natural order ("2-snare" before "10-tom").
bool kit_name_less(const std::string &a, const std::string &b);
