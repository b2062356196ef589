// Construction of the output device when memory runs out: whichever
// allocation fails, the failure reaches the caller and everything built
// until then has been given back. A program of its own, because it replaces
// the global allocation functions to count and to fail them.
#include "fmout.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

// Only allocations made while armed are counted or failed, so the test
// framework's own bookkeeping stays out of the figures.
bool armed = false;
long fail_after = -1; // allocations still allowed before one fails; -1: none fails
long allocated = 0;
long released = 0;

void arm(long allowed)
{
    fail_after = allowed;
    allocated = released = 0;
    armed = true;
}

} // namespace

// Kept out of line: inlined into their callers, the compiler would pair
// malloc and free across them and warn about mismatched functions.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (armed) {
        if (fail_after == 0) {
            fail_after = -1;
            throw std::bad_alloc();
        }
        if (fail_after > 0)
            --fail_after;
        ++allocated;
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    if (p && armed)
        ++released;
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

TEST(FmOutConstruction, EveryAllocationFailureIsCleanedUpAndPassedOn)
{
    // How many allocations a whole device takes.
    arm(-1);
    {
        fmOut device;
    }
    armed = false;
    const long total = allocated;
    ASSERT_GT(total, 149); // at least the factory, the synthesizer, its channels and the bank's entries
    EXPECT_EQ(released, allocated);

    for (long n = 0; n < total; ++n) {
        bool failed = false;
        arm(n);
        try {
            fmOut device;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        armed = false;
        EXPECT_TRUE(failed) << "allocation " << n;
        EXPECT_EQ(released, allocated) << "allocation " << n << " failed: blocks left behind";
    }
}

TEST(FmOutConstruction, ADeviceAfterAFailureIsWhole)
{
    arm(20);
    EXPECT_THROW(fmOut(), std::bad_alloc);
    armed = false;
    fmOut device;
    EXPECT_EQ(device.factory()->programs.size(), 129u);
    EXPECT_EQ(device.factory()->drums.size(), 62u);
}
