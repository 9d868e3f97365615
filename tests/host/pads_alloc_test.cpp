// The pads' audio-thread calls allocate nothing: this process's allocator
// counts every call made while events are posted and blocks are flushed and
// rendered, slot changes and dropped records included.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/engine.h"
#include "engine/pads.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocs{0};
inline void note() {
    if (counting.load(std::memory_order_relaxed)) allocs.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// Sanitizers bring allocators of their own; the count runs in normal builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
#define COUNTING 1
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
void *malloc(size_t n) { note(); return __libc_malloc(n); }
void *calloc(size_t a, size_t b) { note(); return __libc_calloc(a, b); }
void *realloc(void *p, size_t n) { note(); return __libc_realloc(p, n); }
void *memalign(size_t a, size_t n) { note(); return __libc_memalign(a, n); }
void *aligned_alloc(size_t a, size_t n) { note(); return __libc_memalign(a, n); }
int posix_memalign(void **p, size_t a, size_t n) {
    note();
    *p = __libc_memalign(a, n);
    return *p ? 0 : ENOMEM;
}
void free(void *p) { __libc_free(p); }
}
#endif

TEST(PadsAlloc, FlushAndRenderAllocateNothing) {
#ifndef COUNTING
    GTEST_SKIP() << "allocation counting needs the normal allocator";
#endif
    const int sr = 48000, n = 128;
    Eng *g = host_engine(sr, n);
    Pads *p = pads_create(g, sr, n);
    ASSERT_NE(p, nullptr);
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); i++) tone[i] = 0.2f * std::sin(0.05f * (float)i);
    float sp[SP_COUNT];
    pads_slot_defaults(sp);
    sp[SP_LOOP] = 1;
    sp[SP_ATTACK] = 0.01f;
    sp[SP_DECAY] = 0.05f;
    sp[SP_SUSTAIN] = 0.5f;
    for (int s = 0; s < 3; s++) ASSERT_TRUE(pads_slot(p, s, tone, sp));
    std::vector<float> out(2 * n);
    pads_flush(p);
    eng_render(g, out.data());
    pads_render(p, out.data(), n);
    // A replacement made before counting: the first counted flush installs
    // it and drops the old slot's records.
    ASSERT_TRUE(pads_slot(p, 0, tone, sp));
    pads_note_on(p, 60, 100);

    counting = true;
    long before = allocs.load();
    void *probe = malloc(16);  // the counter sees what it should
    EXPECT_EQ(allocs.load() - before, 1);
    free(probe);
    before = allocs.load();
    for (int b = 0; b < 4000; b++) {
        if (b % 3 == 0) pads_note_on(p, 40 + b % 40, 100);
        if (b % 5 == 0) pads_note_off(p, 40 + (b + 20) % 40);
        if (b % 97 == 0) pads_cc(p, 64, (b / 97) % 2 ? 127 : 0);
        if (b % 211 == 0) pads_bend(p, (b * 37) % 16384);
        if (b % 500 == 0) pads_all_off(p);
        if (b % 700 == 0) pads_config(p, (b / 700) % 2, 1 + b % 8, 36, 2);
        pads_flush(p);
        eng_render(g, out.data());
        pads_render(p, out.data(), n);
    }
    long got = allocs.load() - before;
    counting = false;
    EXPECT_EQ(got, 0);
    PadsInfo i;
    pads_info(p, &i);
    EXPECT_GT(i.discarded, 0);  // dropped records took the fading path
    pads_free(p);
}
