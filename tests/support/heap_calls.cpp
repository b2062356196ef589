/*
 * Puts wrappers in front of the heap's entry points, at malloc or at operator new and delete
 * depending on the build. An allocation first asks allow(), which may refuse it, then goes to the
 * real allocator and is reported through allocated(); a release is reported through freed(). These
 * helpers act only when the calling thread's depth is above zero and it is not inside the
 * observer. The totals, the failure countdown and the observer are atomics shared by all threads.
 */
#include "heap_calls.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEAP_CALLS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define HEAP_CALLS_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(HEAP_CALLS_SANITIZED)
#define HEAP_CALLS_AT_MALLOC 1
#endif

namespace {

// Plain zero-initialised data: the allocator runs before any constructor.
thread_local int depth = 0;          // Counting scopes alive on this thread
thread_local bool inObserver = false; // the observer's own calls are not counted
std::atomic<long> allocations{0}, frees{0};
// Counted allocations still let through before one fails; negative means off.
std::atomic<long> failIn{-1};
std::atomic<heapcalls::Observer> observer{nullptr};

inline bool counted() { return depth > 0 && !inObserver; }

void tell(bool allocation)
{
    const heapcalls::Observer o = observer.load(std::memory_order_acquire);
    if (!o)
        return;
    // An observer that allocates comes back into these wrappers on the same thread. With the flag
    // set counted() is false, so that call is not reported again and cannot recurse without end.
    inObserver = true;
    o(allocation);
    inObserver = false;
}

// Before an allocation: false when it is the one to fail.
inline bool allow()
{
    if (!counted())
        return true;
    long left = failIn.load(std::memory_order_relaxed);
    while (left >= 0) {
        // After failAfter(2) two calls see 2 and 1 and pass; the third sees 0, leaves -1 behind
        // and fails. A lost exchange reloads left, so two threads cannot take the same number, and
        // the loop ends once another thread has reached -1.
        if (failIn.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left > 0;
    }
    return true;
}

inline void allocated(const void* p)
{
    if (p && counted()) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        tell(true);
    }
}

inline void freed(const void* p)
{
    if (p && counted()) {
        frees.fetch_add(1, std::memory_order_relaxed);
        tell(false);
    }
}

} // namespace

namespace heapcalls {

Counts counts()
{
    Counts c;
    c.allocations = allocations.load();
    c.frees = frees.load();
    return c;
}

void reset()
{
    allocations = 0;
    frees = 0;
}

#ifdef HEAP_CALLS_AT_MALLOC
bool countsTheCAllocator() { return true; }
#else
bool countsTheCAllocator() { return false; }
#endif

void startCounting() { ++depth; }
void stopCounting() { --depth; }

Counting::Counting() { startCounting(); }
Counting::~Counting() { stopCounting(); }

void failAfter(long allowed) { failIn.store(allowed < 0 ? -1 : allowed); }

void observe(Observer o) { observer.store(o, std::memory_order_release); }

} // namespace heapcalls

#ifdef HEAP_CALLS_AT_MALLOC

// glibc's own allocator under its internal names.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n)
{
    if (!allow())
        return nullptr;
    void* p = __libc_malloc(n);
    allocated(p);
    return p;
}

void* calloc(std::size_t n, std::size_t size)
{
    if (!allow())
        return nullptr;
    void* p = __libc_calloc(n, size);
    allocated(p);
    return p;
}

// With a null old block and a successful result this counts one allocation and no free.
void* realloc(void* old, std::size_t n)
{
    if (!allow())
        return nullptr; // the old block stays the caller's
    void* p = __libc_realloc(old, n);
    freed(old);
    allocated(p);
    return p;
}

void free(void* p)
{
    freed(p);
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t n)
{
    if (!allow())
        return nullptr;
    void* p = __libc_memalign(alignment, n);
    allocated(p);
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }

// Reports failure by its return value and leaves *out untouched. The counting happens in memalign,
// so it is not repeated here.
int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    void* p = memalign(alignment, n);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

} // extern "C"

#else

// Kept out of line: inlined into their callers, the compiler would pair
// malloc and free across them and warn about mismatched functions.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (!allow())
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory here, while operator new
    // must return a non-null pointer even for size 0. So one byte is requested.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    allocated(p);
    return p;
}

[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }

[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (!allow())
        return nullptr;
    void* p = std::malloc(size ? size : 1);
    allocated(p);
    return p;
}

[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    freed(p);
    std::free(p);
}

[[gnu::noinline]] void operator delete[](void* p) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

#endif
