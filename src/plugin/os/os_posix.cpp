// POSIX implementation of the OS layer.
#include "os.hpp"

#include <ctime>
#include <mutex>
#include <new>

// Generated at build time from resources/vstxml.xml.
extern const char vorlan_vstxml_data[];
extern const std::size_t vorlan_vstxml_size;

namespace os {

// Recursive because the interface lets the owning thread enter again, which is undefined for a
// plain std::mutex.
struct CriticalSection {
    std::recursive_mutex mutex;
};

// With nothrow, a failed allocation gives the null the interface promises.
CriticalSection* createCriticalSection() { return new (std::nothrow) CriticalSection; }

void deleteCriticalSection(CriticalSection* section) { delete section; }

void enterCriticalSection(CriticalSection* section) { section->mutex.lock(); }

// Can also succeed for the thread that already owns the mutex, which then owes one more leave.
bool tryEnterCriticalSection(CriticalSection* section) { return section->mutex.try_lock(); }

void leaveCriticalSection(CriticalSection* section) { section->mutex.unlock(); }

std::int64_t performanceCounter()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Must match the nanosecond unit that performanceCounter returns.
std::int64_t performanceFrequency() { return 1000000000; }

const char* vstxmlText() { return vorlan_vstxml_data; }

std::size_t vstxmlSize() { return vorlan_vstxml_size; }

} // namespace os
