// One record that one thread writes and any number of threads read, without
// a lock and without the writer ever waiting (a sequence lock). Every word
// is a relaxed atomic, so a read that overlaps a write is seen by its
// changed sequence and tried again, never as a torn record.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T>
struct SeqBox {
    static_assert(std::is_trivially_copyable_v<T>, "a SeqBox holds plain records");
    static constexpr size_t W = (sizeof(T) + 7) / 8;
    std::atomic<uint32_t> seq{0};  // odd while a write is under way
    std::atomic<uint64_t> w[W] = {};
};

// [the one writer] Never waits.
template <typename T>
void seqbox_write(SeqBox<T> *b, const T &v) {
    const char *p = reinterpret_cast<const char *>(&v);
    const uint32_t s = b->seq.load(std::memory_order_relaxed);
    b->seq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    constexpr size_t whole = sizeof(T) / 8;
    for (size_t i = 0; i < whole; i++) {
        uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);
        b->w[i].store(w, std::memory_order_relaxed);
    }
    if constexpr (sizeof(T) % 8 != 0) {
        uint64_t w = 0;
        std::memcpy(&w, p + 8 * whole, sizeof(T) % 8);
        b->w[whole].store(w, std::memory_order_relaxed);
    }
    b->seq.store(s + 2, std::memory_order_release);
}

// [any thread] The record as last written whole; false when a writer kept
// changing it through `tries` attempts (or nothing was written yet), and
// *v is then left as it was.
template <typename T>
bool seqbox_read(const SeqBox<T> *b, T *v, int tries = 64) {
    uint64_t buf[SeqBox<T>::W];
    for (int k = 0; k < tries; k++) {
        const uint32_t s1 = b->seq.load(std::memory_order_acquire);
        if (s1 == 0) return false;
        if (s1 & 1) continue;
        for (size_t i = 0; i < SeqBox<T>::W; i++) buf[i] = b->w[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (b->seq.load(std::memory_order_relaxed) == s1) {
            std::memcpy(v, buf, sizeof(T));
            return true;
        }
    }
    return false;
}
