// Holds the plug-in's lock from a second thread, for the tests of what waits
// for it and what does not. The second thread sends a list through
// effProcessEvents; the plug-in passes the list on to the host (MIDI thru)
// with its lock held, and the host's callback stops there until release().
#ifndef VORLAN_TESTS_LOCK_HOLDER_HPP
#define VORLAN_TESTS_LOCK_HOLDER_HPP

#include "test_host.hpp"

#include <atomic>
#include <thread>

namespace testhost {

class LockHolder {
public:
    LockHolder() = default;
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { release(); }

    // The host configuration whose MIDI thru callback waits; for the host
    // that is built next.
    HostConfig config(HostConfig base = HostConfig())
    {
        base.duringThru = [this] {
            inside_.store(true);
            while (!release_.load())
                std::this_thread::yield();
        };
        return base;
    }

    // Sends the list from the second thread; returns once the lock is held.
    void hold(TestHost& host, EventList& list)
    {
        thread_ = std::thread([&host, &list] { host.send(list); });
        while (!inside_.load())
            std::this_thread::yield();
    }

    // Lets the second thread finish its request.
    void release()
    {
        release_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> inside_{false}, release_{false};
    std::thread thread_;
};

} // namespace testhost

#endif
