#include "files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string why(int e) { return std::strerror(e); }

// Where the bytes of an output really go: writing through a symbolic link
// to an existing file replaces that file and keeps the link.
std::string target_of(const std::string &path) {
    struct stat sb;
    if (lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode)) {
        char *r = realpath(path.c_str(), nullptr);
        if (r) {
            std::string t = r;
            std::free(r);
            return t;
        }
    }
    return path;
}

// A name for the temporary file: hidden, beside the target, and short
// enough for the file system even when the target's name is long.
std::string tmp_pattern(const std::string &path) {
    std::string base = base_of(path);
    if (base.size() > 200) base.resize(200);
    std::string dir = folder_of(path);
    return (dir == "/" ? "" : dir) + "/." + base + ".part-XXXXXX";
}

bool check_target(const std::string &path, std::string *err) {
    struct stat sb;
    if (path.empty() || path.back() == '/') {
        *err = "cannot write '" + path + "': not a file name";
        return false;
    }
    if (stat(path.c_str(), &sb) != 0) {
        // A link to nothing: replacing it with a file would lose the link,
        // following it would write somewhere the user may not expect.
        if (lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode)) {
            *err = "cannot write '" + path + "': a symbolic link to a file that does not exist";
            return false;
        }
        return true;  // a new file
    }
    if (!S_ISREG(sb.st_mode)) {
        *err = "cannot write '" + path + "': not a regular file";
        return false;
    }
    // Renaming over a file needs no permission on the file itself; a file
    // its owner made read-only is still not ours to replace.
    if (access(path.c_str(), W_OK) != 0) {
        *err = "cannot write '" + path + "': " + why(errno);
        return false;
    }
    return true;
}

mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

int in_open(const std::string &path, std::string *err) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot read '" + path + "': " + why(errno);
        return -1;
    }
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        *err = "cannot read '" + path + "': not a regular file";
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
    if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ea || eb) return false;
    if (base_of(a) != base_of(b)) return false;
    std::string da = folder_of(a), db = folder_of(b);
    if (stat(da.c_str(), &sa) == 0 && stat(db.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return da == db;
}

// The temporary file for path0 (resolved to *path), created and open; -1
// with the reason in err when the target cannot be written.
static int tmp_create(const std::string &path0, std::string *path, std::string *tmp, std::string *err) {
    *path = target_of(path0);
    if (!check_target(*path, err)) return -1;
    std::string pat = tmp_pattern(*path);
    std::vector<char> name(pat.begin(), pat.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *err = "cannot write '" + path0 + "': " + why(errno);
        return -1;
    }
    *tmp = name.data();
    return fd;
}

bool out_check(const std::string &path0, std::string *err) {
    std::string path, tmp;
    int fd = tmp_create(path0, &path, &tmp, err);
    if (fd < 0) return false;
    close(fd);
    unlink(tmp.c_str());
    return true;
}

double out_room(const std::string &path) {
    struct statvfs v;
    if (statvfs(folder_of(target_of(path)).c_str(), &v) != 0) return -1;
    return (double)v.f_bavail * (double)v.f_frsize;
}

std::string size_text(double bytes) {
    char b[48];
    if (bytes < 1000) std::snprintf(b, sizeof b, "%.0f bytes", bytes);
    else if (bytes < 999.95e3) std::snprintf(b, sizeof b, "%.1f kB", bytes / 1e3);
    else if (bytes < 999.95e6) std::snprintf(b, sizeof b, "%.1f MB", bytes / 1e6);
    else std::snprintf(b, sizeof b, "%.2f GB", bytes / 1e9);
    return b;
}

std::string path_folder(const std::string &path) { return folder_of(path); }
std::string path_base(const std::string &path) { return base_of(path); }

// dir without trailing slashes ("/" stays).
static std::string trimmed(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

bool dir_check(const std::string &dir0, std::string *err) {
    std::string dir = trimmed(dir0);
    if (dir.empty()) {
        *err = "cannot save into '': not a folder name";
        return false;
    }
    // The first part of the path that exists must be a folder we may add to.
    std::string at = dir;
    struct stat sb;
    while (stat(at.c_str(), &sb) != 0) {
        // ENOTDIR: a file further up, found on the way.
        if (errno != ENOENT && errno != ENOTDIR) {
            *err = "cannot make the folder '" + dir0 + "': " + why(errno);
            return false;
        }
        struct stat lb;
        if (lstat(at.c_str(), &lb) == 0) {
            *err = "cannot make the folder '" + dir0 + "': '" + at + "' is a symbolic link to nothing";
            return false;
        }
        std::string up = folder_of(at);
        if (up == at) {
            *err = "cannot make the folder '" + dir0 + "': " + why(ENOENT);
            return false;
        }
        at = up;
    }
    if (!S_ISDIR(sb.st_mode)) {
        *err = at == dir ? "cannot save into '" + dir0 + "': not a folder"
                         : "cannot make the folder '" + dir0 + "': '" + at + "' is not a folder";
        return false;
    }
    if (access(at.c_str(), W_OK | X_OK) != 0) {
        *err = (at == dir ? "cannot write into '" + dir0 + "': " : "cannot make the folder '" + dir0 + "': '" + at + "': ") + why(errno);
        return false;
    }
    return true;
}

bool dir_make(const std::string &dir0, std::vector<std::string> *made, std::string *err) {
    std::string dir = trimmed(dir0);
    struct stat sb;
    if (stat(dir.c_str(), &sb) == 0) {
        if (S_ISDIR(sb.st_mode)) return true;
        *err = "cannot save into '" + dir0 + "': not a folder";
        return false;
    }
    std::string up = folder_of(dir);
    if (up != dir && !dir_make(up, made, err)) return false;
    if (mkdir(dir.c_str(), 0777) != 0) {
        *err = "cannot make the folder '" + dir0 + "': " + why(errno);
        return false;
    }
    made->push_back(dir);
    return true;
}

void dir_unmake(const std::vector<std::string> &made) {
    for (size_t i = made.size(); i-- > 0;) rmdir(made[i].c_str());
}

void out_no_xfsz() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool out_begin(OutTmp *o, const std::string &path0, std::string *err) {
    out_drop(o);
    std::string path, tmp;
    int fd = tmp_create(path0, &path, &tmp, err);
    if (fd < 0) return false;
    o->path = path;
    o->tmp = tmp;
    o->fd = fd;
    return true;
}

bool out_finish(OutTmp *o, std::string *err) {
    if (o->fd < 0) {
        *err = "cannot write '" + o->path + "': the file is not open";
        return false;
    }
    struct stat old;
    mode_t mode = new_file_mode();
    bool replacing = stat(o->path.c_str(), &old) == 0;
    if (replacing) mode = old.st_mode & 07777;
    // Only the owner or root can hand the file back to the old owner;
    // anyone else writes a file of their own, as with any new file.
    if (replacing && (old.st_uid != geteuid() || old.st_gid != getegid()))
        (void)!fchown(o->fd, old.st_uid, old.st_gid);
    // Some file systems keep no permissions; that is no reason to fail.
    (void)!fchmod(o->fd, mode);
    int rc = fsync(o->fd);
    int e = errno;
    int rc2 = close(o->fd);
    if (rc == 0 && rc2 != 0) rc = -1, e = errno;
    o->fd = -1;
    if (rc == 0 && rename(o->tmp.c_str(), o->path.c_str()) != 0) rc = -1, e = errno;
    if (rc != 0) {
        unlink(o->tmp.c_str());
        o->tmp.clear();
        *err = "writing '" + o->path + "' failed: " + why(e);
        return false;
    }
    o->tmp.clear();
    return true;
}

void out_drop(OutTmp *o) {
    if (o->fd >= 0) close(o->fd);
    o->fd = -1;
    if (!o->tmp.empty()) unlink(o->tmp.c_str());
    o->tmp.clear();
}

OutTmp::~OutTmp() { out_drop(this); }
