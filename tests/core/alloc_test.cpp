// Rendering allocates nothing: this process's allocator counts every call made
// while a block renders, with every kind of event posted between blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

#include "util.h"

namespace {
// The counter ignores every call unless this flag is up. The tests raise it only around the call
// being measured, so allocations made by the test itself or by setup between blocks never count.
// Relaxed ordering is enough because only the totals matter, not their order against other memory.
std::atomic<bool> counting{false};
std::atomic<long> allocs{0};
// Each interposed allocation entry calls this first. Frees never call it, so only acquisitions
// count.
inline void note() {
    if (counting.load(std::memory_order_relaxed)) allocs.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// Sanitizers bring allocators of their own; the count runs in normal builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TARVO_COUNT_NEW 1
#endif

#if defined(__GLIBC__) && defined(TARVO_COUNT_NEW)
// Gates the direct malloc check in CounterSeesAllocations; the C interposition exists only on
// glibc.
#define TARVO_COUNT_MALLOC 1
// Interpose the C allocator: catches malloc from C code and from the C++
// runtime alike.
extern "C" {
// glibc's own allocator entry points. Forwarding to them, and not to malloc, keeps the overrides
// below from calling themselves.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
void *malloc(size_t n) { note(); return __libc_malloc(n); }
void *calloc(size_t a, size_t b) { note(); return __libc_calloc(a, b); }
void *realloc(void *p, size_t n) { note(); return __libc_realloc(p, n); }
void *memalign(size_t a, size_t n) { note(); return __libc_memalign(a, n); }
// aligned_alloc is served by memalign, so it is counted once like the others.
void *aligned_alloc(size_t a, size_t n) { note(); return __libc_memalign(a, n); }
// Failure is reported POSIX-style, returning ENOMEM with *p left null, and not by setting errno.
int posix_memalign(void **p, size_t a, size_t n) {
    note();
    *p = __libc_memalign(a, n);
    return *p ? 0 : ENOMEM;
}
void free(void *p) { __libc_free(p); }
}
#endif

#ifdef TARVO_COUNT_NEW
// On glibc, std::malloc is the counting override above, so one new counts twice. The tests only
// compare against zero, so the double count does no harm. A zero-size request becomes one byte so
// each call gets its own pointer, and failure throws as operator new must.
void *operator new(size_t n) {
    note();
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Array new goes through scalar new, so it is counted the same way.
void *operator new[](size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
// The sized deletes ignore the size because std::free does not need it.
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
#endif

namespace {

// Proves the counter actually fires; without this, RenderingAllocatesNothing could pass because
// nothing was ever counted.
TEST(Alloc, CounterSeesAllocations) {
#ifndef TARVO_COUNT_NEW
    GTEST_SKIP() << "allocation counting needs the normal allocator";
#endif
    counting = true;
    long before = allocs.load();
    int *p = new int(3);
    counting = false;
    EXPECT_GT(allocs.load(), before);
    delete p;
#ifdef TARVO_COUNT_MALLOC
    counting = true;
    before = allocs.load();
    // Calls malloc directly, so the C-level interposition is exercised and not just operator new.
    void *q = malloc(64);
    counting = false;
    EXPECT_GT(allocs.load(), before);
    free(q);
#endif
}

TEST(Alloc, RenderingAllocatesNothing) {
#ifndef TARVO_COUNT_NEW
    GTEST_SKIP() << "allocation counting needs the normal allocator";
#endif
    const int sr = 48000, n = 128;
    EngPtr g = make_eng(sr, n);
    std::vector<float> out(2 * n), in(2 * n), slot(4800);
    for (size_t i = 0; i < slot.size(); i++) slot[i] = std::sin(0.01f * (float)i);
    eng_set_slot_data(g.get(), 0, slot.data(), (int)slot.size());
    float sp[SP_COUNT] = {};
    // A looping slot with a short release, so held notes keep sounding across blocks.
    sp[SP_END] = 1;
    sp[SP_LOOP] = 1;
    sp[SP_RELEASE] = 0.1f;
    eng_set_slot_params(g.get(), 0, sp);

    float fx[P_COUNT];
    std::copy(g->fxp, g->fxp + P_COUNT, fx);
    // All four stages are switched on so their render paths run under the counter.
    fx[P_DRVON] = fx[P_FLTON] = fx[P_DLYON] = fx[P_REVON] = 1;
    fx[P_DRIVE] = 0.5f;
    fx[P_DTIME] = 0.3f;
    fx[P_DFB] = 0.5f;
    fx[P_DMIX] = 0.3f;
    fx[P_VSIZE] = 0.7f;
    fx[P_VMIX] = 0.3f;
    fx[P_RESO] = 0.5f;
    eng_set_fx(g.get(), fx);
    float lp[LP2_COUNT];
    std::copy(g->loop.lp, g->loop.lp + LP2_COUNT, lp);
    // The metronome keeps the engine awake, so rendering never falls into the idle path for the
    // whole run.
    lp[LP2_MET] = 1;
    lp[LP2_BPM] = 140;
    lp[LP2_CLICK] = 0.5f;
    eng_loop_params(g.get(), lp);

    long total = 0;
    for (int b = 0; b < 4000; b++) {
        for (int i = 0; i < 2 * n; i++) in[i] = 0.3f * std::sin(0.002f * (float)(b * n + i));
        eng_in_push(g.get(), in.data(), n);
        // Every kind of event, and loop commands that start, close, overdub,
        // undo, stop and clear takes on several tracks.
        switch (b % 50) {
        case 0: eng_note_on(g.get(), 60 + b % 12, 100); break;
        case 5: eng_note_off(g.get(), 60 + (b - 5) % 12); break;
        case 7: eng_cc(g.get(), 64, b % 100 < 50 ? 127 : 0); break;
        case 9: eng_bend(g.get(), b % 16384); break;
        case 11: eng_cc(g.get(), 1, 64); break;
        // Fires only when b % 400 == 13, once every eighth pass of this switch.
        case 13: if (b % 400 == 13) eng_all_off(g.get()); break;
        default: break;
        }
        // Per 700-block cycle one track, (b / 700) % 5, gets four LC_RECDUB commands, then two
        // undos and a stop. For example, block 710 targets track 1.
        switch (b % 700) {
        case 10: eng_loop(g.get(), LC_RECDUB, (b / 700) % 5); break;
        case 200: eng_loop(g.get(), LC_RECDUB, (b / 700) % 5); break;
        case 300: eng_loop(g.get(), LC_RECDUB, (b / 700) % 5); break;
        case 400: eng_loop(g.get(), LC_RECDUB, (b / 700) % 5); break;
        case 450: eng_loop(g.get(), LC_UNDO, (b / 700) % 5); break;
        case 500: eng_loop(g.get(), LC_UNDO, (b / 700) % 5); break;
        case 550: eng_loop(g.get(), LC_STOP, (b / 700) % 5); break;
        case 600: eng_loop(g.get(), LC_ALL_TRACKS, 0); break;
        // Fires only at block 3450; the next match, 4150, lies past the loop.
        case 650: if (b > 3000) eng_loop(g.get(), LC_CLEAR, 0); break;
        default: break;
        }
        if (b == 3500) eng_loop(g.get(), LC_CLEARALL, 0);
        // Counting covers eng_render alone, so the event posting and eng_in_push above may
        // allocate without failing the test.
        counting = true;
        long before = allocs.load();
        eng_render(g.get(), out.data());
        counting = false;
        long got = allocs.load() - before;
        total += got;
        ASSERT_EQ(got, 0) << "block " << b;
    }
    EXPECT_EQ(total, 0);
}

}  // namespace
