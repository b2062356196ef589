/*
 * Owns one OS section for the object's lifetime; each successful entry, nested ones included,
 * needs its own release.
 */
#include "lockable.hpp"

LockableObject::LockableObject() : section(nullptr) { section = os::createCriticalSection(); }

LockableObject::~LockableObject()
{
    if (section)
        os::deleteCriticalSection(section);
    section = nullptr;
}

void LockableObject::acquire()
{
    if (section)
        os::enterCriticalSection(section);
}

void LockableObject::release()
{
    if (section)
        os::leaveCriticalSection(section);
}

// The null test short-circuits, so a missing section is never entered.
bool LockableObject::tryAcquire() { return section && os::tryEnterCriticalSection(section); }
