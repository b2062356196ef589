// Construction of the output device when memory runs out: whichever
// allocation fails, the failure reaches the caller and everything built
// until then has been given back. A program of its own, because it replaces
// the heap's entry points (heap_calls.hpp) to count and to fail them.
#include "fmout.hpp"
#include "heap_calls.hpp"

#include <gtest/gtest.h>

#include <new>

namespace {

// Only allocations made while armed, on this thread, are counted or failed,
// so the test framework's own bookkeeping stays out of the figures.
struct Armed {
    // The allocation after `allowed` more fails; -1: none fails.
    explicit Armed(long allowed)
    {
        heapcalls::reset();
        heapcalls::failAfter(allowed);
    }
    ~Armed() { heapcalls::failAfter(-1); }
    long allocated() const { return heapcalls::counts().allocations; }
    long released() const { return heapcalls::counts().frees; }
    heapcalls::Counting counting;
};

} // namespace

TEST(FmOutConstruction, EveryAllocationFailureIsCleanedUpAndPassedOn)
{
    // How many allocations a whole device takes.
    long total, totalReleased;
    {
        Armed armed(-1);
        {
            fmOut device;
        }
        total = armed.allocated();
        totalReleased = armed.released();
    }
    ASSERT_GT(total, 149); // at least the factory, the synthesizer, its channels and the bank's entries
    EXPECT_EQ(totalReleased, total);

    for (long n = 0; n < total; ++n) {
        bool failed = false;
        long allocated, released;
        {
            Armed armed(n);
            try {
                fmOut device;
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            allocated = armed.allocated();
            released = armed.released();
        }
        EXPECT_TRUE(failed) << "allocation " << n;
        EXPECT_EQ(released, allocated) << "allocation " << n << " failed: blocks left behind";
    }
}

TEST(FmOutConstruction, ADeviceAfterAFailureIsWhole)
{
    bool failed = false;
    {
        Armed armed(20);
        try {
            fmOut device;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    fmOut device;
    EXPECT_EQ(device.factory()->programs.size(), 129u);
    EXPECT_EQ(device.factory()->drums.size(), 62u);
}
