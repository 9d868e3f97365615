#include "kitdir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sample.h"

bool kit_dir_read(const std::string &dir, int sr, std::vector<KitPad> *pads, int *more,
                  std::string *err) {
    pads->clear();
    *more = 0;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        *err = "cannot read the kit folder '" + dir + "': " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    for (const std::string &n : names) {
        struct stat sb;
        std::string path = base + n;
        if (stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
        KitPad p;
        std::string e;
        // A kit folder may hold notes or scripts beside its sounds.
        if (!sample_load(path, sr, &p.mono, &e)) continue;
        if (pads->size() == 16) {
            (*more)++;
            continue;
        }
        p.name = n;
        pads->push_back(std::move(p));
    }
    if (pads->empty()) {
        *err = "the kit folder '" + dir + "' holds no sound file that can be read";
        return false;
    }
    return true;
}
