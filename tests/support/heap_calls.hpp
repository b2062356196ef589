// Heap calls counted where they are made. A program, or a library preloaded
// into one, that links heap_calls.cpp replaces the heap's entry points for
// the whole process, every library in it included (a loaded plug-in too),
// and counts the calls made on a thread while that thread counts:
//
//  - with glibc, the C allocator's: malloc, calloc, realloc, free and the
//    aligned forms, which operator new and delete end in;
//  - in sanitizer builds, whose runtime owns the C allocator, and on other
//    C libraries: operator new and delete (the plain and nothrow forms), so
//    the C++ heap calls only.
//
// Threads that do not count are neither counted nor slowed. A count can
// also make an allocation fail, to test what happens when memory runs out.
#ifndef VORLAN_TESTS_HEAP_CALLS_HPP
#define VORLAN_TESTS_HEAP_CALLS_HPP

namespace heapcalls {

struct Counts {
    long allocations = 0; // that succeeded; realloc counts as one when it returns a block
    long frees = 0;       // of a block (free of null is no call); realloc of a block counts as one
};

// Since the last reset, over all threads.
Counts counts();
void reset();

// Whether the heap's entry points are the C allocator's (true) or operator
// new and delete (false); see above.
bool countsTheCAllocator();

// The current thread counts from now on, or one level less; calls nest.
void startCounting();
void stopCounting();

// The current thread counts while one of these lives.
class Counting {
public:
    Counting();
    ~Counting();
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
};

// After `allowed` more counted allocations, the next one fails (null, or
// std::bad_alloc from operator new) and the count is off again; -1, the
// default, fails none.
void failAfter(long allowed);

// Called for every counted call, after it is counted (true: an
// allocation), for a caller that wants to know more of it, such as whose
// call it was. Heap calls it makes itself are not counted. Null: none.
using Observer = void (*)(bool allocation);
void observe(Observer observer);

} // namespace heapcalls

#endif
