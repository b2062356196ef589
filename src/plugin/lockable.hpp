// The plug-in's re-entrant lock, and its two scope guards: one that takes it
// waiting, one that adopts it after a tryAcquire that succeeded.
#ifndef VORLAN_PLUGIN_LOCKABLE_HPP
#define VORLAN_PLUGIN_LOCKABLE_HPP

#include "os/os.hpp"

class LockableObject {
public:
    LockableObject();
    ~LockableObject();

    LockableObject(const LockableObject&) = delete;
    LockableObject& operator=(const LockableObject&) = delete;

    // Without a section (its creation failed) these do nothing and
    // tryAcquire answers false, so rendering passes audio through.
    void acquire();
    void release();
    bool tryAcquire();
    // False when the section could not be created.
    bool isValid() const { return section != nullptr; }

private:
    os::CriticalSection* section;
};

// Holds the lock for a scope, released also when an exception leaves it.
class LockGuard {
public:
    explicit LockGuard(LockableObject& lock) : lock_(lock) { lock_.acquire(); }
    ~LockGuard() { lock_.release(); }

    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    LockableObject& lock_;
};

// Releases, at the end of its scope (also when an exception leaves it), a
// lock that its owner already holds: taken with tryAcquire, or by acquire
// on a path that chose to wait.
class AdoptedLock {
public:
    explicit AdoptedLock(LockableObject& lock) : lock_(lock) {}
    ~AdoptedLock() { lock_.release(); }

    AdoptedLock(const AdoptedLock&) = delete;
    AdoptedLock& operator=(const AdoptedLock&) = delete;

private:
    LockableObject& lock_;
};

#endif
