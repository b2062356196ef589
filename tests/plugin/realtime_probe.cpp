/*
 * Defines the C library's allocation, waiting and mapping functions under their own names, so that
 * calls from the whole process land here, are counted and then go on to the real function. Whether
 * a call counts depends on a flag of the calling thread, which probe::Inside sets and clears. The
 * totals are shared by all threads: a test calls reset(), runs its marked calls and then reads
 * counts().
 */
#include "realtime_probe.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

// glibc's own allocator under its internal names.
extern "C" {
// The allocator is reached by these names and not through dlsym, which may itself allocate and
// would come back into malloc before the real one was known.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// One flag per thread, so that work on other threads goes uncounted while the audio thread is
// marked.
thread_local bool inside = false;
// Set up at compile time, so the counters are valid even for allocations made before other static
// objects are constructed.
std::atomic<long> allocations{0}, frees{0}, waits{0}, mappings{0};

// Relaxed order is enough, since only the totals matter and no other data is published through
// them.
inline void count(std::atomic<long>& n)
{
    if (inside)
        n.fetch_add(1, std::memory_order_relaxed);
}

// RTLD_NEXT skips the definitions in this program. A plain lookup by name could find the
// replacement again, which would then call itself without end.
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

// A local static, so that a replaced function called early in start-up fills the table on first
// use instead of reading null pointers.
Real& real()
{
    static Real r;
    return r;
}
const bool ready = (real(), true);

} // namespace

namespace probe {

// The four totals are read one after another and not as one snapshot, so read them when no marked
// call is running.
Counts counts()
{
    Counts c;
    c.allocations = allocations.load();
    c.frees = frees.load();
    c.waits = waits.load();
    c.mappings = mappings.load();
    return c;
}

void reset()
{
    allocations = 0;
    frees = 0;
    waits = 0;
    mappings = 0;
}

// A flag and not a depth: marks must not nest on a thread, as the inner destructor would end the
// outer one too.
Inside::Inside() { inside = true; }
Inside::~Inside() { inside = false; }

} // namespace probe

extern "C" {

void* malloc(std::size_t n)
{
    count(allocations);
    return __libc_malloc(n);
}

void* calloc(std::size_t n, std::size_t size)
{
    count(allocations);
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t n)
{
    // Counted as one allocation even when the block moves and the old one is released.
    count(allocations);
    return __libc_realloc(p, n);
}

void free(void* p)
{
    // Freeing null does nothing, so it is not held against the caller.
    if (p)
        count(frees);
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t n)
{
    count(allocations);
    return __libc_memalign(alignment, n);
}

void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    count(allocations);
    return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    count(allocations);
    void* p = __libc_memalign(alignment, n);
    // This function reports failure by its return value and leaves *out unwritten.
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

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
