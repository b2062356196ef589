// What the audio thread must never do, counted while a process call runs:
// the program that links realtime_probe.cpp replaces the waiting lock
// functions and the memory-mapping calls for every library in the process
// (the loaded plug-in included), counts the heap calls through the support
// library's counter (heap_calls.hpp), and counts each call made on a thread
// that is inside a call marked with Inside. Outside the marks nothing is
// counted, so the test framework and the host's own work stay out.
#ifndef VORLAN_TESTS_REALTIME_PROBE_HPP
#define VORLAN_TESTS_REALTIME_PROBE_HPP

namespace probe {

struct Counts {
    long allocations = 0; // malloc, calloc, realloc, aligned forms (operator new ends here)
    long frees = 0;
    long waits = 0;    // pthread_mutex_lock, rwlock locks, condition and semaphore waits
    long mappings = 0; // mmap, munmap, mremap, brk, sbrk
};

Counts counts();
void reset();

// Marks the current thread as inside a process call for its scope.
class Inside {
public:
    Inside();
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

} // namespace probe

#endif
