// The OS layer as the plug-in uses it, beyond what the plug-in's unit tests
// cover (re-entrance, the try operation, the "VSTXML" text): a waiting
// acquire, independent sections, and the counter's rate against real time.
// On Windows this is the Win32 critical section and the performance
// counter; on Linux the POSIX layer.
#include "cpu_time.hpp"
#include "lockable.hpp"
#include "os/os.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Whether another thread could take the lock without waiting right now.
bool freeForOthers(LockableObject& lock)
{
    bool got = false;
    std::thread other([&] {
        got = lock.tryAcquire();
        if (got)
            lock.release();
    });
    other.join();
    return got;
}

TEST(OsLock, AcquireWaitsForTheOwner)
{
    LockableObject lock;
    lock.acquire();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        lock.acquire();
        entered = true;
        lock.release();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load()) << "entered while another thread held the lock";
    lock.release();
    waiter.join();
    EXPECT_TRUE(entered.load());
}

TEST(OsLock, SectionsAreIndependent)
{
    LockableObject a, b;
    a.acquire();
    EXPECT_FALSE(freeForOthers(a));
    EXPECT_TRUE(freeForOthers(b));
    a.release();
}

TEST(OsTiming, CounterRunsForwardAtItsFrequency)
{
    const double frequency = GetCPUFrequency();
    EXPECT_GT(frequency, 0.0);
    EXPECT_EQ(frequency, static_cast<double>(os::performanceFrequency()));

    const double first = GetCPUTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double second = GetCPUTime();
    EXPECT_GT(second, first);
    // At least the time slept, measured in the counter's own ticks.
    EXPECT_GE((second - first) / frequency, 0.015);
}

} // namespace
