/*
 * Lists a kit folder, sorts the names so runs of digits compare by value, and loads each regular
 * file as a mono sample at the engine's rate, giving out pads in that order up to sixteen. Entries
 * that get no pad are recorded with their reason; hidden names and subfolders are skipped without
 * a note.
 */
#include "kitdir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sample.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Walks both names together. Where both have digits, the runs are compared without leading zeros,
// first by length and then digit by digit, so "2-snare" comes before "10-tom" and "007" ties with
// "7" at that point. Other characters compare as unsigned bytes.
bool kit_name_less(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t i0 = i, j0 = j;
            while (i0 < a.size() && a[i0] == '0') i0++;
            while (j0 < b.size() && b[j0] == '0') j0++;
            size_t i1 = i0, j1 = j0;
            while (i1 < a.size() && digit(a[i1])) i1++;
            while (j1 < b.size() && digit(b[j1])) j1++;
            // Without leading zeros, a longer run is a larger number.
            if (i1 - i0 != j1 - j0) return i1 - i0 < j1 - j0;
            const int c = a.compare(i0, i1 - i0, b, j0, j1 - j0);
            if (c != 0) return c < 0;
            i = i1;
            j = j1;
        } else {
            if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
            i++;
            j++;
        }
    }
    // One name ran out first while the rest matched, and that one comes first.
    if (i < a.size() || j < b.size()) return j < b.size();
    // Reached only when every part ties; the plain comparison settles it.
    return a < b;  // "01" and "1": some fixed order
}

bool kit_dir_read(const std::string &dir, int sr, std::vector<KitPad> *pads,
                  std::vector<std::string> *left_out, std::string *err) {
    pads->clear();
    left_out->clear();
    DIR *d = opendir(dir.c_str());
    if (!d) {
        *err = "cannot read the kit folder '" + dir + "': " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end(), kit_name_less);
    const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    for (const std::string &n : names) {
        struct stat sb;
        std::string path = base + n;
        if (stat(path.c_str(), &sb) != 0) {
            left_out->push_back("'" + path + "': " + std::strerror(errno));
            continue;
        }
        // Subfolders are passed over without being listed as left out.
        if (S_ISDIR(sb.st_mode)) continue;
        if (!S_ISREG(sb.st_mode)) {
            left_out->push_back("'" + path + "': not a regular file");
            continue;
        }
        // Once the pads are full, every later file is still named, so the user can see each sound
        // that was dropped.
        if (pads->size() == 16) {
            left_out->push_back("'" + path + "': the 16 pads are taken");
            continue;
        }
        KitPad p;
        std::string e;
        // A kit folder may hold notes or scripts beside its sounds.
        if (!sample_load(path, sr, &p.mono, &e)) {
            left_out->push_back(e);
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
