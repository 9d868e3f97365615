/*
 * Saves the looper's tracks, the looper parameters and the effect parameters as a folder of float
 * WAV files plus a set.txt that names them, and reads such a folder back. Saving snapshots the
 * engine, refuses while a track records or overdubs or when a length is not a whole number of
 * master loops, builds the whole set in a hidden folder beside the target, and then renames it
 * into place or exchanges it with the existing folder. Reading parses set.txt, checks every value
 * and file against the engine's rate and track capacity, and loopset_apply resets the engine
 * before loading the tracks.
 */
#include "loopset.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "../base/files.h"
#include "../base/words.h"
#include "../engine/names.h"
#include "../engine/timeline.h"
#include "wav.h"

namespace {

const char *SET_FILE = "set.txt";

// Remainder in [0, m) for m > 0: lmod(-3, 5) is 2, where % alone gives -3.
long long lmod(long long a, long long m) {
    long long r = a % m;
    return r < 0 ? r + m : r;
}

// One slash between folder and name, none added when the folder already ends in one or is empty.
std::string join(const std::string &dir, const std::string &name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Written whole under a temporary name and renamed into place, so an
// existing file is only ever replaced by a complete new one.
bool put_file(const std::string &path, const std::string &text, std::string *err) {
    OutTmp o;
    if (!out_begin(&o, path, err)) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(o.fd, text.data() + done, text.size() - done);
        // Interrupted writes are retried; a write of 0 bytes is reported as EIO instead of
        // looping.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            *err = "writing '" + path + "' failed: " + std::strerror(w < 0 ? errno : EIO);
            return false;
        }
        done += (size_t)w;
    }
    return out_finish(&o, err);
}

std::string fnum(double v) {
    char b[40];
    // Nine significant digits are enough for a float to read back as the same value, so saved
    // parameters round-trip.
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

void sync_dir(const std::string &dir) {
    // Syncing the folder makes the new entries and renames in it durable; a folder that cannot be
    // opened is passed over, and a failed fsync is ignored.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!fsync(fd);
    close(fd);
}

// The names in dir, without "." and "..".
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> r;
    DIR *d = opendir(dir.c_str());
    if (!d) return r;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") r.push_back(n);
    }
    closedir(d);
    return r;
}

// The files of the set in dir as its set.txt names them (set.txt too), read
// leniently: whatever the file says is part of the old set, nothing else.
std::set<std::string> set_members(const std::string &dir) {
    std::set<std::string> r;
    std::ifstream f(join(dir, SET_FILE));
    if (!f) return r;
    r.insert(SET_FILE);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string k, t, len, file;
        // Only lines whose first of four words is track count, and only names without a slash and
        // other than . and .., so no member lies outside dir.
        if (in >> k >> t >> len >> file && k == "track" && file.find('/') == std::string::npos &&
            file != "." && file != "..")
            r.insert(file);
    }
    return r;
}

// Removes the temporary folder of a save and what it holds (files only: it
// holds nothing else of ours).
void drop_tmp_dir(const std::string &tmp) {
    // Unlinking a hard-linked name leaves the file alive under its other name.
    for (const std::string &n : entries(tmp)) unlink(join(tmp, n).c_str());
    rmdir(tmp.c_str());
}

// The new set, complete in the folder tmp, takes the place of the set in
// the existing folder dir. The two folders are exchanged in one step, so
// dir holds the old set or the new one at every moment; files in dir that
// belong to no set were hard-linked into tmp beforehand (folders are moved
// across just after), so they stay where they were. Where the file system
// cannot exchange folders, the files are renamed into place one by one,
// set.txt last, and loading reads set.txt as the mark of a whole set.
bool swap_in(const std::string &tmp, const std::string &dir, const std::set<std::string> &fresh,
             std::string *err) {
    std::set<std::string> old = set_members(dir);
    std::vector<std::string> linked, moved;
    for (const std::string &n : entries(dir)) {
        // Names of the old or the new set are settled by the swap itself; every other entry is
        // carried across.
        if (old.count(n) || fresh.count(n)) continue;
        const std::string from = join(dir, n), to = join(tmp, n);
        struct stat sb;
        if (lstat(from.c_str(), &sb) != 0) continue;
        // Files are hard-linked, so the exchanged folder already holds them; folders, and files
        // whose link fails, are moved back after the exchange.
        if (!S_ISDIR(sb.st_mode) && link(from.c_str(), to.c_str()) == 0)
            linked.push_back(n);
        else
            moved.push_back(n);
    }
    struct stat db;
    // tmp takes dir's mode and owner, so the folder that ends up at dir's path keeps them;
    // failures here are ignored.
    if (stat(dir.c_str(), &db) == 0) {
        (void)!chmod(tmp.c_str(), db.st_mode & 07777);
        if (db.st_uid != geteuid() || db.st_gid != getegid()) (void)!chown(tmp.c_str(), db.st_uid, db.st_gid);
    }
    sync_dir(tmp);
    // RENAME_EXCHANGE swaps the two paths in one step: afterwards dir holds the new set, and tmp
    // holds the old folder with its extra files.
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
        // tmp now holds the old folder.
        for (const std::string &n : moved) rename(join(tmp, n).c_str(), join(dir, n).c_str());
        // Removes the old set's files and the second names of the linked files; those files live
        // on in dir.
        drop_tmp_dir(tmp);
        sync_dir(path_folder(dir));
        return true;
    }
    const int e = errno;
    // Only the errors meaning an exchange is not supported fall back to renaming file by file; any
    // other error fails the save and the caller drops tmp.
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) {
        *err = "saving into '" + dir + "' failed: " + std::strerror(e);
        return false;
    }
    // In this fallback the extra files never leave dir, so their links in tmp are removed.
    for (const std::string &n : linked) unlink(join(tmp, n).c_str());
    // std::set keeps names sorted, so set.txt is taken out and put back at the end of the order.
    std::vector<std::string> order(fresh.begin(), fresh.end());
    order.erase(std::remove(order.begin(), order.end(), std::string(SET_FILE)), order.end());
    order.push_back(SET_FILE);
    for (const std::string &n : order)
        if (rename(join(tmp, n).c_str(), join(dir, n).c_str()) != 0) {
            *err = "saving into '" + dir + "' failed: " + std::strerror(errno);
            return false;
        }
    sync_dir(dir);
    // Old members the new set lacks, such as a track file for a track that is now empty, are
    // removed after the new set.txt is in place.
    for (const std::string &n : old)
        if (!fresh.count(n)) unlink(join(dir, n).c_str());
    // Succeeds only if tmp is empty: its fresh files were renamed out and its links unlinked.
    rmdir(tmp.c_str());
    return true;
}

// dir as the folder it names: a symbolic link to a folder is followed, so
// the link stays and the folder it leads to takes the set.
std::string real_dir(const std::string &dir) {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    struct stat sb;
    const std::string base = path_base(d);
    // A link, ".", or ".." is resolved, since path_base and path_folder of such a name do not give
    // the folder's real place; if realpath fails, d stays as it is.
    if (lstat(d.c_str(), &sb) == 0 && (S_ISLNK(sb.st_mode) || base == "." || base == "..")) {
        if (char *r = realpath(d.c_str(), nullptr)) {
            d = r;
            std::free(r);
        }
    }
    return d;
}

}  // namespace

std::vector<std::string> loopset_files(const std::string &dir) {
    std::vector<std::string> r;
    // Names every track file, track0.wav upward, plus set.txt, whether or not they exist yet.
    for (int i = 0; i < TARVO_TRACKS; i++) r.push_back(join(dir, "track" + std::to_string(i) + ".wav"));
    r.push_back(join(dir, SET_FILE));
    return r;
}

bool loopset_check_dir(const std::string &dir0, std::string *err) {
    // Checks the resolved folder; when it differs from what was typed, the message names the typed
    // path too.
    const std::string dir = real_dir(dir0);
    if (!dir_check(dir, err)) {
        if (dir != dir0) *err = "cannot save into '" + dir0 + "': " + *err;
        return false;
    }
    struct stat sb;
    if (stat(dir.c_str(), &sb) != 0) return true;  // made at the save, with its parents
    // The new set is made beside the folder and exchanged with it, and the
    // old set's files must be ours to replace.
    if (!dir_check(path_folder(dir), err)) return false;
    for (const std::string &f : loopset_files(dir))
        if (!out_check(f, err)) return false;
    return true;
}

std::string loopset_said(int saved, const std::string &dir) {
    if (saved == 0)
        return "nothing saved: no track holds a loop; '" + dir + "' is left as it was";
    return "saved " + std::to_string(saved) + " track" + (saved == 1 ? "" : "s") + " and set.txt in " + dir;
}

bool loopset_ready(const Snap &s, std::string *why) {
    for (int i = 0; i < TARVO_TRACKS; i++) {
        // Empty tracks are not saved, so their state does not matter.
        if (trk(s, i, TRK_ST) == TST_EMPTY) continue;
        if (trk(s, i, TRK_FRESH) != 0) {
            *why = "not saved: track " + std::to_string(i) + " is still recording its take";
            return false;
        }
        if (trk(s, i, TRK_DUB) != 0) {
            *why = "not saved: track " + std::to_string(i) + " is still overdubbing";
            return false;
        }
    }
    return true;
}

bool loopset_save(Eng *g, int sr, const std::string &dir0, const float *lp, const float *fxp,
                  int *saved, std::string *err) {
    *saved = 0;
    Snap s;
    snap_take(g, &s);
    if (!loopset_ready(s, err)) return false;
    // master is the master loop's length in frames; maxf is the capacity of one track.
    const long long master = (long long)s.ls[LST_L0], maxf = eng_loop_max(g);
    int n = 0;
    for (int i = 0; i < TARVO_TRACKS; i++) {
        // Worked example: with a master of 48000 frames, a 96000-frame track passes and a
        // 72000-frame one is refused, as is any length above maxf, since loopset_read would reject
        // it.
        const long long len = (long long)trk(s, i, TRK_LEN);
        if (trk(s, i, TRK_ST) == TST_EMPTY || len <= 0) continue;
        // Written only if it can be read back as it was.
        if (master <= 0 || len % master != 0 || len > maxf) {
            *err = "not saved: track " + std::to_string(i) + " holds " + std::to_string(len) +
                   " frames, not a whole number of master loops (" + std::to_string(master) +
                   " frames), so the set could not be restored";
            return false;
        }
        n++;
    }
    // An empty looper leaves an existing set as it was.
    if (n == 0) return true;
    // From here on the resolved folder is used; the typed dir0 is kept for messages.
    const std::string dir = real_dir(dir0);
    struct stat sb;
    const bool existed = stat(dir.c_str(), &sb) == 0;
    if (existed && !S_ISDIR(sb.st_mode)) {
        *err = "cannot save into '" + dir0 + "': not a folder";
        return false;
    }
    // An existing folder must not hold a folder or other non-regular entry under any name the set
    // writes.
    if (existed)
        for (const std::string &f : loopset_files(dir))
            if (stat(f.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
                *err = "cannot write '" + f + "': not a regular file";
                return false;
            }
    std::vector<std::string> made;
    // made records the parent folders dir_make creates, so a failed save can remove them again;
    // the target folder itself comes from the final rename.
    if (!existed && !dir_make(path_folder(dir), &made, err)) return false;
    // The new set is made whole in a hidden folder beside its place.
    std::string base = path_base(dir);
    // The name is cut to 200 bytes before the dot, suffix and XXXXXX are added.
    if (base.size() > 200) base.resize(200);
    std::string pat = path_folder(dir) + "/." + base + ".part-XXXXXX";
    std::vector<char> name(pat.begin(), pat.end());
    name.push_back(0);
    // mkdtemp replaces the XXXXXX with a unique ending and creates the folder.
    if (!mkdtemp(name.data())) {
        *err = "cannot save into '" + dir0 + "': " + std::strerror(errno);
        dir_unmake(made);
        return false;
    }
    const std::string tmp = name.data();
    // Every failure after this point removes the hidden folder and any parents made, leaving the
    // target untouched.
    auto fail = [&] {
        drop_tmp_dir(tmp);
        dir_unmake(made);
        return false;
    };
    const long long om = (long long)s.ls[LST_OM];
    std::string text =
        "# tarvo-host loop set. Restore with \"tarvo-host live --load FOLDER\", or track by\n"
        "# track with \"load TRACK FILE\" in a session (the master track first).\n";
    text += "rate " + std::to_string(sr) + "\n";
    text += "master " + std::to_string(master) + "\n";
    // Beats are clamped to 0..64 and cut to a whole number, the range loopset_read accepts.
    text += "tempo " + fnum(lp[LP2_BPM]) + " " + std::to_string((int)std::fmax(0, std::fmin(64, lp[LP2_BEATS]))) + "\n";
    // Writes every parameter of the vector as NAME VALUE pairs, so loading finds each value by
    // name.
    auto entries_of = [&](const char *what, ParamVec vec, const float *v, int count) {
        text += what;
        for (int i = 0; i < count; i++) {
            text += ' ';
            text += param_name(vec, i);
            text += ' ';
            text += fnum(v[i]);
        }
        text += '\n';
    };
    entries_of("looper", PV_LOOP, lp, LP2_COUNT);
    entries_of("effects", PV_FX, fxp, P_COUNT);
    std::set<std::string> fresh = {SET_FILE};
    std::vector<float> buf;
    for (int i = 0; i < TARVO_TRACKS; i++) {
        const long long len = (long long)trk(s, i, TRK_LEN);
        if (trk(s, i, TRK_ST) == TST_EMPTY || len <= 0) continue;
        const long long ph = (long long)trk(s, i, TRK_PH);
        // r is the buffer frame the file starts from: with om 100, ph 30 and len 50, r is lmod(70,
        // 50) = 20, so file frame 0 takes buffer frame 20 and file frame 30 wraps to buffer frame
        // 0.
        const long long r = lmod(om - ph, len);
        const float *d = eng_loop_data(g, i);
        buf.resize(2 * (size_t)len);
        // Frame j of the file is what plays j frames after the master's origin.
        for (long long j = 0; j < len; j++) {
            // Wraps with one subtraction, which is enough since j and r are both below len.
            long long k = j + r < len ? j + r : j + r - len;
            buf[2 * j] = d[2 * k];
            buf[2 * j + 1] = d[2 * k + 1];
        }
        Snap again;
        snap_take(g, &again);
        // A TRK_VER that differs from the first snapshot means the copy may hold two versions of
        // the track, so the save fails.
        if (trk(again, i, TRK_VER) != trk(s, i, TRK_VER)) {
            *err = "not saved: track " + std::to_string(i) + " changed while it was being read";
            return fail();
        }
        std::string file = "track" + std::to_string(i) + ".wav";
        // Track files are written as 32-bit float.
        if (!wav_write(join(tmp, file), buf.data(), len, sr, true, err)) {
            // Said of the file the user will look for, not of the hidden folder.
            size_t at = err->find(join(tmp, file));
            if (at != std::string::npos) err->replace(at, join(tmp, file).size(), join(dir0, file));
            return fail();
        }
        // The same TRACK FRAMES FILE form loopset_read parses.
        text += "track " + std::to_string(i) + " " + std::to_string(len) + " " + file + "\n";
        fresh.insert(file);
        (*saved)++;
    }
    if (!put_file(join(tmp, SET_FILE), text, err)) {
        size_t at = err->find(join(tmp, SET_FILE));
        if (at != std::string::npos) err->replace(at, join(tmp, SET_FILE).size(), join(dir0, SET_FILE));
        return fail();
    }
    // A new folder has nothing to keep, so a plain rename puts the whole set in place.
    if (!existed) {
        sync_dir(tmp);
        if (rename(tmp.c_str(), dir.c_str()) != 0) {
            *err = "saving into '" + dir0 + "' failed: " + std::strerror(errno);
            return fail();
        }
        // Syncing the parent makes the rename durable.
        sync_dir(path_folder(dir));
        return true;
    }
    if (!swap_in(tmp, dir, fresh, err)) return fail();
    return true;
}

bool loopset_read(const std::string &dir, int sr, long long max_frames, LoopSet *set,
                  std::string *err) {
    *set = LoopSet{};
    // Defaults first, so values absent from set.txt keep them.
    loop_defaults(set->lp);
    fx_defaults(set->fx);
    const std::string path = join(dir, SET_FILE);
    struct stat sb;
    // stat tells a folder without a set apart from an unreadable set.txt.
    if (stat(path.c_str(), &sb) != 0) {
        *err = "no saved set in '" + dir + "': cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(sb.st_mode)) {
        *err = "cannot read '" + path + "': not a regular file";
        return false;
    }
    std::ifstream f(path);
    if (!f) {
        *err = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::string line;
    int ln = 0;
    bool have_rate = false, have_master = false;
    auto fail = [&](const std::string &m) {
        *err = path + ":" + std::to_string(ln) + ": " + m;
        return false;
    };
    while (std::getline(f, line)) {
        ln++;
        // Anything from '#' on is a comment.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string x; in >> x;) w.push_back(x);
        if (w.empty()) continue;
        long long v;
        if (w[0] == "rate") {
            // The rate must be a whole number from 8000 to 192000.
            if (w.size() != 2 || !whole(w[1], 8000, 192000, &v)) return fail("bad rate");
            set->sr = (int)v;
            have_rate = true;
        } else if (w[0] == "master") {
            // Master length from 0 to 2^40 frames; 0 is caught later by the track check.
            if (w.size() != 2 || !whole(w[1], 0, 1LL << 40, &v)) return fail("bad master length");
            set->master = v;
            have_master = true;
        } else if (w[0] == "tempo") {
            double t;
            // Any number for the tempo, a whole 0..64 for the beats per bar.
            if (w.size() != 3 || !number(w[1], &t) || !whole(w[2], 0, 64, &v)) return fail("bad tempo");
            set->tempo = t;
            set->beats = (int)v;
        } else if (w[0] == "looper" || w[0] == "effects") {
            const ParamVec want = w[0] == "looper" ? PV_LOOP : PV_FX;
            // An even word count leaves a name without a value: "looper a 1 b" has four words and
            // fails.
            if (w.size() % 2 != 1) return fail(w[0] + " needs NAME VALUE pairs");
            for (size_t i = 1; i + 1 < w.size(); i += 2) {
                ParamRef p = param_lookup(w[i]);
                double x;
                // A name from the other vector, or an unknown one, is refused.
                if (p.vec != want) return fail("unknown " + w[0] + " entry '" + w[i] + "'");
                if (!number(w[i + 1], &x) || std::fabs(x) > 1e9)
                    return fail("bad value '" + w[i + 1] + "' for " + w[i]);
                (want == PV_LOOP ? set->lp : set->fx)[p.idx] = (float)x;
            }
        } else if (w[0] == "track") {
            long long t, len;
            // Track numbers 0 to 4 and at least 2 frames.
            if (w.size() != 4 || !whole(w[1], 0, 4, &t) || !whole(w[2], 2, 1LL << 40, &len))
                return fail("bad track line (track NUMBER FRAMES FILE)");
            // The file must be a plain name inside the set's folder.
            if (w[3].find('/') != std::string::npos || w[3] == "." || w[3] == "..")
                return fail("track file '" + w[3] + "' is not a file name inside the set's folder");
            // Each track may appear once.
            for (const LoopSet::Track &o : set->tracks)
                if (o.track == t) return fail("track " + w[1] + " is given twice");
            LoopSet::Track tr;
            tr.track = (int)t;
            tr.len = len;
            tr.file = w[3];
            set->tracks.push_back(tr);
        } else {
            return fail("unknown line '" + w[0] + "'");
        }
    }
    ln = 0;
    // Both lines are required; when both are missing the message names the rate.
    if (!have_rate || !have_master) {
        *err = path + ": lacks its " + std::string(have_rate ? "master" : "rate") + " line";
        return false;
    }
    if (set->sr != sr) {
        *err = "the set in '" + dir + "' was saved at " + std::to_string(set->sr) +
               " Hz but the engine runs at " + std::to_string(sr) + " Hz";
        return false;
    }
    if (set->master > max_frames) {
        *err = "the set in '" + dir + "' has a master loop of " + std::to_string(set->master) +
               " frames; a track holds " + std::to_string(max_frames);
        return false;
    }
    for (LoopSet::Track &tr : set->tracks) {
        const std::string wp = join(dir, tr.file);
        // A folder or other non-regular entry is refused here; a missing file is left to
        // wav_read's own error.
        if (stat(wp.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
            *err = "cannot read '" + wp + "': not a regular file";
            return false;
        }
        Audio au;
        if (!wav_read(wp, &au, err)) return false;
        if (au.sr != set->sr) {
            *err = "'" + wp + "' is at " + std::to_string(au.sr) + " Hz, the set at " +
                   std::to_string(set->sr) + " Hz";
            return false;
        }
        if (au.frames() != tr.len) {
            *err = "'" + wp + "' has " + std::to_string(au.frames()) + " frames; set.txt says " +
                   std::to_string(tr.len);
            return false;
        }
        if (tr.len > max_frames) {
            *err = "'" + wp + "' has " + std::to_string(tr.len) + " frames; a track holds " +
                   std::to_string(max_frames);
            return false;
        }
        // Each track must be a whole number of master loops, and a master of 0 fails every track.
        if (set->master <= 0 || tr.len % set->master != 0) {
            *err = "'" + wp + "' has " + std::to_string(tr.len) +
                   " frames, not a whole number of master loops (" + std::to_string(set->master) +
                   " frames)";
            return false;
        }
        // The samples are moved, not copied, into the track.
        tr.st = std::move(au.st);
    }
    return true;
}

void loopset_apply(Eng *g, const LoopSet &set, float *lp, float *fxp) {
    // Reset first, so tracks the set does not name end up empty.
    eng_loop_reset(g);
    for (const LoopSet::Track &tr : set.tracks)
        eng_loop_load(g, tr.track, tr.st.data(), tr.len, set.master);
    for (int i = 0; i < LP2_COUNT; i++)
        if (i != LP2_COMPI && i != LP2_COMPE) lp[i] = set.lp[i];
    for (int i = 0; i < P_COUNT; i++) fxp[i] = set.fx[i];
}
