// The heap counter of the tests and benchmarks (tests/support/heap_calls):
// it counts the calls of the threads that count and of no other, fails the
// allocation it is told to, and tells an observer without counting the
// observer's own calls. Built like every other program, so a sanitizer build
// checks its operator-new form and a plain glibc build its C-allocator form.
#include "heap_calls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// Out of line and through a global, so that no call is elided.
void* volatile sink = nullptr;

[[gnu::noinline]] void allocateAndFree()
{
    sink = new char[24];
    delete[] static_cast<char*>(sink);
    sink = nullptr;
}

TEST(HeapCalls, CountsOnlyTheThreadsThatCount)
{
    std::atomic<int> step{0};
    std::thread other([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        allocateAndFree();
        step.store(2);
    });
    heapcalls::reset();
    allocateAndFree();
    {
        heapcalls::Counting counting;
        allocateAndFree();
        allocateAndFree();
        // The other thread's calls, made while this one counts, are not counted.
        step.store(1);
        while (step.load() != 2)
            std::this_thread::yield();
    }
    allocateAndFree();
    other.join();
    EXPECT_EQ(heapcalls::counts().allocations, 2);
    EXPECT_EQ(heapcalls::counts().frees, 2);
}

TEST(HeapCalls, ReallocIsAFreeAndAnAllocation)
{
    if (!heapcalls::countsTheCAllocator())
        GTEST_SKIP() << "this build counts operator new and delete only";
    void* p = std::malloc(16);
    heapcalls::reset();
    {
        heapcalls::Counting counting;
        p = std::realloc(p, 1 << 20);
        sink = p;
    }
    EXPECT_EQ(heapcalls::counts().allocations, 1);
    EXPECT_EQ(heapcalls::counts().frees, 1);
    std::free(p);
}

TEST(HeapCalls, FailsTheAllocationItIsToldTo)
{
    int failedAt = -1;
    {
        heapcalls::Counting counting;
        heapcalls::failAfter(2);
        for (int i = 0; i < 5 && failedAt < 0; ++i) {
            try {
                allocateAndFree();
            } catch (const std::bad_alloc&) {
                failedAt = i;
            }
        }
        // Once one has failed, the next succeed.
        EXPECT_NO_THROW(allocateAndFree());
    }
    EXPECT_EQ(failedAt, 2);
}

long observed = 0;

void observer(bool allocation)
{
    if (allocation)
        ++observed;
    // The observer's own calls are neither counted nor observed.
    sink = new char[8];
    delete[] static_cast<char*>(sink);
}

TEST(HeapCalls, TellsAnObserverWithoutCountingItsCalls)
{
    observed = 0;
    heapcalls::reset();
    heapcalls::observe(observer);
    {
        heapcalls::Counting counting;
        allocateAndFree();
        allocateAndFree();
    }
    heapcalls::observe(nullptr);
    EXPECT_EQ(observed, 2);
    EXPECT_EQ(heapcalls::counts().allocations, 2);
    EXPECT_EQ(heapcalls::counts().frees, 2);
}

} // namespace
