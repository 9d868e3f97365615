#include "loopset.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../base/files.h"
#include "../base/words.h"
#include "../engine/names.h"
#include "../engine/timeline.h"
#include "wav.h"

namespace {

const char *SET_FILE = "set.txt";

long long lmod(long long a, long long m) {
    long long r = a % m;
    return r < 0 ? r + m : r;
}

std::string join(const std::string &dir, const std::string &name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool make_dir(const std::string &dir, std::string *err) {
    struct stat sb;
    if (stat(dir.c_str(), &sb) == 0) {
        if (S_ISDIR(sb.st_mode)) return true;
        *err = "cannot save into '" + dir + "': not a folder";
        return false;
    }
    if (mkdir(dir.c_str(), 0777) != 0) {
        *err = "cannot make the folder '" + dir + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// Written whole under a temporary name and renamed into place, so an
// existing file is only ever replaced by a complete new one.
bool put_file(const std::string &path, const std::string &text, std::string *err) {
    OutTmp o;
    if (!out_begin(&o, path, err)) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(o.fd, text.data() + done, text.size() - done);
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
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

}  // namespace

std::vector<std::string> loopset_files(const std::string &dir) {
    std::vector<std::string> r;
    for (int i = 0; i < TARVO_TRACKS; i++) r.push_back(join(dir, "track" + std::to_string(i) + ".wav"));
    r.push_back(join(dir, SET_FILE));
    return r;
}

bool loopset_check_dir(const std::string &dir, std::string *err) {
    if (!make_dir(dir, err)) return false;
    for (const std::string &f : loopset_files(dir))
        if (!out_check(f, err)) return false;
    return true;
}

bool loopset_ready(const Snap &s, std::string *why) {
    for (int i = 0; i < TARVO_TRACKS; i++) {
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

bool loopset_save(Eng *g, int sr, const std::string &dir, const float *lp, const float *fxp,
                  int *saved, std::string *err) {
    *saved = 0;
    Snap s;
    snap_take(g, &s);
    if (!loopset_ready(s, err)) return false;
    if (!make_dir(dir, err)) return false;
    const long long om = (long long)s.ls[LST_OM];
    std::string text =
        "# tarvo-host loop set. Restore with \"tarvo-host live --load FOLDER\", or track by\n"
        "# track with \"load TRACK FILE\" in a session (the master track first).\n";
    text += "rate " + std::to_string(sr) + "\n";
    text += "master " + std::to_string((long long)s.ls[LST_L0]) + "\n";
    text += "tempo " + fnum(lp[LP2_BPM]) + " " + std::to_string((int)std::fmax(0, std::fmin(64, lp[LP2_BEATS]))) + "\n";
    auto entries = [&](const char *what, ParamVec vec, const float *v, int n) {
        text += what;
        for (int i = 0; i < n; i++) {
            text += ' ';
            text += param_name(vec, i);
            text += ' ';
            text += fnum(v[i]);
        }
        text += '\n';
    };
    entries("looper", PV_LOOP, lp, LP2_COUNT);
    entries("effects", PV_FX, fxp, P_COUNT);
    std::vector<float> buf;
    for (int i = 0; i < TARVO_TRACKS; i++) {
        const long long len = (long long)trk(s, i, TRK_LEN);
        if (trk(s, i, TRK_ST) == TST_EMPTY || len <= 0) continue;
        const long long ph = (long long)trk(s, i, TRK_PH);
        const long long r = lmod(om - ph, len);
        const float *d = eng_loop_data(g, i);
        buf.resize(2 * (size_t)len);
        // Frame j of the file is what plays j frames after the master's origin.
        for (long long j = 0; j < len; j++) {
            long long k = j + r < len ? j + r : j + r - len;
            buf[2 * j] = d[2 * k];
            buf[2 * j + 1] = d[2 * k + 1];
        }
        Snap again;
        snap_take(g, &again);
        if (trk(again, i, TRK_VER) != trk(s, i, TRK_VER)) {
            *err = "not saved: track " + std::to_string(i) + " changed while it was being read";
            return false;
        }
        std::string name = "track" + std::to_string(i) + ".wav";
        if (!wav_write(join(dir, name), buf.data(), len, sr, true, err)) return false;
        text += "track " + std::to_string(i) + " " + std::to_string(len) + " " + name + "\n";
        (*saved)++;
    }
    return put_file(join(dir, SET_FILE), text, err);
}

bool loopset_read(const std::string &dir, int sr, long long max_frames, LoopSet *set,
                  std::string *err) {
    *set = LoopSet{};
    loop_defaults(set->lp);
    fx_defaults(set->fx);
    const std::string path = join(dir, SET_FILE);
    struct stat sb;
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
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string x; in >> x;) w.push_back(x);
        if (w.empty()) continue;
        long long v;
        if (w[0] == "rate") {
            if (w.size() != 2 || !whole(w[1], 8000, 192000, &v)) return fail("bad rate");
            set->sr = (int)v;
            have_rate = true;
        } else if (w[0] == "master") {
            if (w.size() != 2 || !whole(w[1], 0, 1LL << 40, &v)) return fail("bad master length");
            set->master = v;
            have_master = true;
        } else if (w[0] == "tempo") {
            double t;
            if (w.size() != 3 || !number(w[1], &t) || !whole(w[2], 0, 64, &v)) return fail("bad tempo");
            set->tempo = t;
            set->beats = (int)v;
        } else if (w[0] == "looper" || w[0] == "effects") {
            const ParamVec want = w[0] == "looper" ? PV_LOOP : PV_FX;
            if (w.size() % 2 != 1) return fail(w[0] + " needs NAME VALUE pairs");
            for (size_t i = 1; i + 1 < w.size(); i += 2) {
                ParamRef p = param_lookup(w[i]);
                double x;
                if (p.vec != want) return fail("unknown " + w[0] + " entry '" + w[i] + "'");
                if (!number(w[i + 1], &x) || std::fabs(x) > 1e9)
                    return fail("bad value '" + w[i + 1] + "' for " + w[i]);
                (want == PV_LOOP ? set->lp : set->fx)[p.idx] = (float)x;
            }
        } else if (w[0] == "track") {
            long long t, len;
            if (w.size() != 4 || !whole(w[1], 0, 4, &t) || !whole(w[2], 2, 1LL << 40, &len))
                return fail("bad track line (track NUMBER FRAMES FILE)");
            if (w[3].find('/') != std::string::npos || w[3] == "." || w[3] == "..")
                return fail("track file '" + w[3] + "' is not a file name inside the set's folder");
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
        if (set->master <= 0 || tr.len % set->master != 0) {
            *err = "'" + wp + "' has " + std::to_string(tr.len) +
                   " frames, not a whole number of master loops (" + std::to_string(set->master) +
                   " frames)";
            return false;
        }
        tr.st = std::move(au.st);
    }
    return true;
}

void loopset_apply(Eng *g, const LoopSet &set, float *lp, float *fxp) {
    eng_loop_reset(g);
    for (const LoopSet::Track &tr : set.tracks)
        eng_loop_load(g, tr.track, tr.st.data(), tr.len, set.master);
    for (int i = 0; i < LP2_COUNT; i++)
        if (i != LP2_COMPI && i != LP2_COMPE) lp[i] = set.lp[i];
    for (int i = 0; i < P_COUNT; i++) fxp[i] = set.fx[i];
}
