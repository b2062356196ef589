/*
 * Takes the place of the C library's lock-wait and memory-mapping functions and counts the calls a
 * thread makes while it holds an Inside object. Each wrapper adds to one of two process-wide
 * totals if the calling thread's flag is set, then forwards to the real function and returns its
 * result. Heap totals come from heapcalls, which Inside starts and stops along with the flag. A
 * measurement calls reset, runs the marked calls and then reads counts; the totals add up over all
 * marked threads.
 */
#include "realtime_probe.hpp"

#include "heap_calls.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A flag, not a depth: marks must not nest, because the inner destructor would end the outer one's
// counting.
thread_local bool inside = false;
std::atomic<long> waits{0}, mappings{0};

inline void count(std::atomic<long>& n)
{
    if (inside)
        n.fetch_add(1, std::memory_order_relaxed);
}

// RTLD_NEXT skips this object's own definitions; an ordinary lookup could return the wrapper,
// which would then call itself without end.
template <typename F> F next(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

// Looked up before main, so that no lookup runs inside a measured call.
struct Real {
    int (*mutex_lock)(pthread_mutex_t*) = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    int (*rdlock)(pthread_rwlock_t*) = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    int (*wrlock)(pthread_rwlock_t*) = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    int (*cond_wait)(pthread_cond_t*, pthread_mutex_t*) =
        next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    int (*sem_wait)(sem_t*) = next<int (*)(sem_t*)>("sem_wait");
    void* (*mmap)(void*, std::size_t, int, int, int, off_t) =
        next<void* (*)(void*, std::size_t, int, int, int, off_t)>("mmap");
    int (*munmap)(void*, std::size_t) = next<int (*)(void*, std::size_t)>("munmap");
    int (*brk)(void*) = next<int (*)(void*)>("brk");
    void* (*sbrk)(intptr_t) = next<void* (*)(intptr_t)>("sbrk");
};

Real& real()
{
    // Built on first use, so a wrapper called from an earlier static initializer still finds its
    // pointers.
    static Real r;
    return r;
}
const bool ready = (real(), true);

} // namespace

namespace probe {

Counts counts()
{
    const heapcalls::Counts heap = heapcalls::counts();
    Counts c;
    c.allocations = heap.allocations;
    c.frees = heap.frees;
    c.waits = waits.load();
    c.mappings = mappings.load();
    return c;
}

void reset()
{
    heapcalls::reset();
    waits = 0;
    mappings = 0;
}

Inside::Inside()
{
    inside = true;
    heapcalls::startCounting();
}

Inside::~Inside()
{
    heapcalls::stopCounting();
    inside = false;
}

} // namespace probe

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m)
{
    count(waits);
    return real().mutex_lock(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    count(waits);
    return real().rdlock(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    count(waits);
    return real().wrlock(l);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    count(waits);
    return real().cond_wait(c, m);
}

int sem_wait(sem_t* s)
{
    count(waits);
    return real().sem_wait(s);
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    count(mappings);
    return real().mmap(address, length, protection, flags, fd, offset);
}

int munmap(void* address, std::size_t length)
{
    count(mappings);
    return real().munmap(address, length);
}

int brk(void* address)
{
    count(mappings);
    return real().brk(address);
}

void* sbrk(intptr_t increment)
{
    count(mappings);
    return real().sbrk(increment);
}

} // extern "C"
