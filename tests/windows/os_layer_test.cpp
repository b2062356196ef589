// The OS layer as the plug-in uses it: the lock through LockableObject, the
// counter through the exported timing functions, the parameter description
// through the layer. On Windows this is the Win32 critical section, the
// performance counter and the resource section; on Linux the POSIX layer.
#include "cpu_time.hpp"
#include "lockable.hpp"
#include "os/os.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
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

TEST(OsLock, IsReentrantAndHeldUntilTheLastRelease)
{
    LockableObject lock;
    ASSERT_TRUE(lock.isValid());
    EXPECT_TRUE(freeForOthers(lock));

    lock.acquire();
    EXPECT_TRUE(lock.tryAcquire()) << "the owner takes it again without waiting";
    lock.acquire();
    EXPECT_FALSE(freeForOthers(lock));
    lock.release();
    lock.release();
    EXPECT_FALSE(freeForOthers(lock)) << "one acquisition is still outstanding";
    lock.release();
    EXPECT_TRUE(freeForOthers(lock));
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

TEST(OsResource, ParameterDescriptionEqualsTheResourceFile)
{
    std::ifstream in(VORLAN_VSTXML_FILE, std::ios::binary);
    ASSERT_TRUE(in) << VORLAN_VSTXML_FILE;
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 585u) << "resources/vstxml.xml changed size";

    ASSERT_NE(os::vstxmlText(), nullptr);
    ASSERT_EQ(os::vstxmlSize(), file.size());
    EXPECT_EQ(std::string(os::vstxmlText(), os::vstxmlSize()), file);
}

} // namespace
