// The few operating-system services the plug-in needs, behind one small
// platform-neutral interface: a re-entrant lock, a high-resolution counter,
// and the parameter description text that the library carries.
#ifndef VORLAN_PLUGIN_OS_HPP
#define VORLAN_PLUGIN_OS_HPP

#include <cstddef>
#include <cstdint>

namespace os {

struct CriticalSection; // opaque, one per lock

// Null when the section cannot be created.
CriticalSection* createCriticalSection();
void deleteCriticalSection(CriticalSection* section);
// Re-entrant: the owning thread may enter again and leaves as often.
void enterCriticalSection(CriticalSection* section);
// Enters only if that needs no waiting; says whether it did.
bool tryEnterCriticalSection(CriticalSection* section);
void leaveCriticalSection(CriticalSection* section);

// Monotonic high-resolution counter, in ticks, and its ticks per second.
std::int64_t performanceCounter();
std::int64_t performanceFrequency();

// The "VSTXML" parameter description: its bytes (not zero-terminated by
// contract) and its size; null and 0 when the library carries none.
const char* vstxmlText();
std::size_t vstxmlSize();

} // namespace os

#endif
