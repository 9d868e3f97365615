// A fixed single-producer single-consumer ring of small records, for handing
// keys to the audio thread and reports back from it without a lock.
#pragma once
#include <atomic>
#include <cstdint>

template <typename T, uint32_t N>
struct Spsc {
    static_assert((N & (N - 1)) == 0, "N must be a power of two");
    T q[N];
    std::atomic<uint32_t> head{0};  // written by the producer only
    std::atomic<uint32_t> tail{0};  // written by the consumer only
};

// [producer] false when the ring is full: the record is dropped.
template <typename T, uint32_t N>
bool spsc_put(Spsc<T, N> *r, const T &v) {
    const uint32_t h = r->head.load(std::memory_order_relaxed);
    if (h - r->tail.load(std::memory_order_acquire) >= N) return false;
    r->q[h & (N - 1)] = v;
    r->head.store(h + 1, std::memory_order_release);
    return true;
}

// [consumer] false when the ring is empty.
template <typename T, uint32_t N>
bool spsc_get(Spsc<T, N> *r, T *v) {
    const uint32_t t = r->tail.load(std::memory_order_relaxed);
    if (r->head.load(std::memory_order_acquire) == t) return false;
    *v = r->q[t & (N - 1)];
    r->tail.store(t + 1, std::memory_order_release);
    return true;
}
