// A kit folder for live: its sound files, in the order of their names, on
// pads 1 to 16.
#pragma once
#include <string>
#include <vector>

struct KitPad {
    std::string name;
    std::vector<float> mono;  // at the engine's rate
};

// Reads the sound files of dir (any format libsndfile reads; hidden files,
// folders and files it cannot read as sound are passed over) at sr Hz, at
// most 16 in the order of their names. False with the reason in err when
// the folder cannot be read or holds no sound. *more counts the sounds left
// out beyond the sixteenth.
bool kit_dir_read(const std::string &dir, int sr, std::vector<KitPad> *pads, int *more,
                  std::string *err);
