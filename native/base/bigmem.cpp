/*
 * Hands out large zeroed buffers straight from the system. big_zalloc reserves the size rounded up
 * to whole pages, plus one page on each side, opens only the middle for reading and writing, and
 * returns the address just past the first page. big_free steps back one page and, on POSIX,
 * recomputes the same rounding from the byte count, so it needs the size given at allocation.
 */
#include "bigmem.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

size_t page_size() {
#if defined(_WIN32)
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
#else
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? (size_t)p : 4096;
#endif
}

// Rounds up to whole pages: 5000 bytes with 4096-byte pages gives 8192.
size_t span(size_t bytes, size_t page) { return (bytes + page - 1) / page * page; }

}  // namespace

void *big_zalloc(size_t bytes) {
    const size_t page = page_size();
    if (bytes == 0 || bytes > SIZE_MAX / 2) return nullptr;
    const size_t body = span(bytes, page), total = body + 2 * page;
#if defined(_WIN32)
    char *base = (char *)VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS);
    if (!base) return nullptr;
    if (!VirtualAlloc(base + page, body, MEM_COMMIT, PAGE_READWRITE)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
#else
    char *base = (char *)mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    if (mprotect(base + page, body, PROT_READ | PROT_WRITE) != 0) {
        munmap(base, total);
        return nullptr;
    }
#if defined(MADV_NOHUGEPAGE)
    // A huge page would make one first touch zero-fill 2 MiB on the audio
    // thread. Only advice: a kernel without it still works.
    madvise(base + page, body, MADV_NOHUGEPAGE);
#endif
#endif
    return base + page;
}

void big_free(void *p, size_t bytes) {
    if (!p) return;
    const size_t page = page_size();
    char *base = (char *)p - page;
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, span(bytes, page) + 2 * page);
#endif
}
