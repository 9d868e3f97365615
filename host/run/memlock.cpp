/*
 * Locks all of the process's memory for live play after checking that RLIMIT_MEMLOCK leaves room
 * for it. memlock_all reads the mapped size and capabilities from /proc/self/status, adds what the
 * run will still map, and then either returns early with a reason or times mlockall. memlock_live
 * prints the outcome.
 */
#include "memlock.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "../base/shown.h"

namespace {

// Decimal megabytes: sizes are divided by 1e6, not 2^20.
constexpr double MB = 1e6;
constexpr int CAP_IPC_LOCK_BIT = 14;

// A "Name:  value" line of /proc/self/status, as text.
std::string status_field(const char *name) {
    // The name matches only when a colon follows it directly, so a longer field with the same
    // start is passed over; returns the text after the colon, or empty when the field is absent.
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(name);
    while (std::getline(f, line))
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') return line.substr(n + 1);
    return "";
}

double mapped_mb() {
    // strtod skips the spaces and stops at " kB": 204800 kB gives 209.7 MB, and an absent field
    // reads as 0.
    return std::strtod(status_field("VmSize").c_str(), nullptr) * 1024 / MB;  // given in kB
}

// With CAP_IPC_LOCK (root, usually) the limit does not apply.
bool may_lock_beyond_limit() {
    // CapEff is a hexadecimal mask of the effective capabilities.
    const unsigned long long eff = std::strtoull(status_field("CapEff").c_str(), nullptr, 16);
    return (eff >> CAP_IPC_LOCK_BIT) & 1;
}

double now_mono() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string mb_text(double mb) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f MB", mb);
    return b;
}

const char *RAISE =
    "to raise it, put the line '@audio - memlock unlimited' in a file in /etc/security/limits.d/, "
    "add the user to the audio group and log in again";

}  // namespace

// One 2 counts buffer and undo layer, the other the two channels: 16 bytes a frame with 4-byte
// floats, so a track of 1,000,000 frames adds 16 MB.
double memlock_tracks_mb(Eng *g) {
    // Each track has its buffer and its undo layer.
    return 2.0 * (int)TARVO_TRACKS * (double)eng_loop_max(g) * 2 * sizeof(float) / MB;
}

MemLock memlock_all(Eng *g, int sr, void (*announce)(const std::string &line)) {
    MemLock m;
    m.tracks_mb = memlock_tracks_mb(g);
    m.mapped_mb = mapped_mb();
    struct rlimit rl;
    // limit_mb stays -1 when the limit is unlimited or getrlimit fails.
    if (getrlimit(RLIMIT_MEMLOCK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) m.limit_mb = (double)rl.rlim_cur / MB;
    char b[320];
    std::snprintf(b, sizeof b,
                  "memory: locking all %s the process maps (the %d tracks of %.0f s and their undo layers "
                  "take %s) so that no page fault reaches the audio thread; --no-lock leaves it",
                  mb_text(m.mapped_mb).c_str(), (int)TARVO_TRACKS, (double)eng_loop_max(g) / sr,
                  mb_text(m.tracks_mb).c_str());
    if (announce) announce(b);
    // Whatever live maps later is locked too and counts against the limit:
    // the audio thread's stack and malloc arena and, when saving, a track's
    // worth of buffer.
    const double later_mb = 64 + m.tracks_mb / (int)TARVO_TRACKS;
    // Locking is skipped only when a finite limit is below mapped plus later and CAP_IPC_LOCK is
    // absent: a 64 MB limit against 200 MB mapped plus 80 MB later.
    if (m.limit_mb >= 0 && m.limit_mb < m.mapped_mb + later_mb && !may_lock_beyond_limit()) {
        std::snprintf(b, sizeof b,
                      "memory not locked: this user may lock %s (RLIMIT_MEMLOCK) and live needs about %s; ",
                      mb_text(m.limit_mb).c_str(), mb_text(m.mapped_mb + later_mb).c_str());
        m.why = std::string(b) + RAISE + "; playing on unlocked";
        return m;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Locking would fault in the sanitizer's shadow memory: terabytes.
    m.why = "memory not locked: this is a sanitizer build, whose shadow memory is terabytes";
    m.sanitizer = true;
    return m;
#endif
    const double t0 = now_mono();
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        const int e = errno;
        m.why = std::string("memory not locked: ") + std::strerror(e) + "; " +
                (e == ENOMEM || e == EPERM || e == EAGAIN ? std::string(RAISE) + "; " : "") + "playing on unlocked";
        return m;
    }
    // Measured around mlockall alone, which faults in every page.
    m.seconds = now_mono() - t0;
    m.locked = true;
    return m;
}

void memlock_live(Eng *g, int sr) {
    MemLock m = memlock_all(g, sr, [](const std::string &line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (m.locked) {
        std::printf("memory: locked in %.2f s\n", m.seconds);
        std::fflush(stdout);
    } else if (m.sanitizer) {
        std::printf("%s\n", m.why.c_str());
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "tarvo-host live: %s\n", shown(m.why).c_str());
    }
}
