// The engine's locks: a priority-inheriting pthread mutex on Linux, a critical
// section on Windows. Never taken recursively.
#pragma once
#if defined(_WIN32)
#include <windows.h>
struct elock_t { CRITICAL_SECTION cs; };
inline void elock_init(elock_t *l) { InitializeCriticalSection(&l->cs); }
inline void elock_lock(elock_t *l) { EnterCriticalSection(&l->cs); }
inline void elock_unlock(elock_t *l) { LeaveCriticalSection(&l->cs); }
inline void elock_free(elock_t *l) { DeleteCriticalSection(&l->cs); }
#else
#include <pthread.h>
struct elock_t { pthread_mutex_t m; };
// Priority inheritance: a host thread holding the lock while the real-time
// render thread waits for it runs at the render thread's priority meanwhile.
inline void elock_init(elock_t *l) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&l->m, &a);
    pthread_mutexattr_destroy(&a);
}
inline void elock_lock(elock_t *l) { pthread_mutex_lock(&l->m); }
inline void elock_unlock(elock_t *l) { pthread_mutex_unlock(&l->m); }
inline void elock_free(elock_t *l) { pthread_mutex_destroy(&l->m); }
#endif

// Scoped holder for the render path and setters.
struct elock_guard {
    elock_t *l;
    explicit elock_guard(elock_t *x) : l(x) { elock_lock(l); }
    ~elock_guard() { elock_unlock(l); }
    elock_guard(const elock_guard &) = delete;
    elock_guard &operator=(const elock_guard &) = delete;
};
