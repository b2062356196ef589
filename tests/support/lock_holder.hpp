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
        // Only the holder stays inside: a request's own list may be passed
        // on to the host without the lock, and must not stop there.
        base.duringThru = [this] {
            if (std::this_thread::get_id() != holderId_.load())
                return;
            inside_.store(true);
            while (!release_.load())
                std::this_thread::yield();
        };
        return base;
    }

    // Sends the list from the second thread; returns once the lock is held.
    void hold(TestHost& host, EventList& list)
    {
        thread_ = std::thread([this, &host, &list] {
            holderId_.store(std::this_thread::get_id());
            host.send(list);
        });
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
    std::atomic<std::thread::id> holderId_{};
    std::thread thread_;
};

} // namespace testhost

#endif
