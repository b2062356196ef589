// Anonymous page mappings of <sys/mman.h>, on VirtualAlloc and
// VirtualProtect, for the tests that place data next to an unreadable
// guard page. Only the Windows test builds have this folder on their path.
#ifndef VORLAN_TESTS_WINDOWS_SYS_MMAN_H
#define VORLAN_TESTS_WINDOWS_SYS_MMAN_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stddef.h>
#include <sys/types.h>

#define PROT_NONE 0x0
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define MAP_PRIVATE 0x02
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED (reinterpret_cast<void*>(-1))

namespace vorlan_mman {
inline DWORD protection(int prot)
{
    if (prot & PROT_WRITE)
        return PAGE_READWRITE;
    if (prot & PROT_READ)
        return PAGE_READONLY;
    return PAGE_NOACCESS;
}
} // namespace vorlan_mman

// Anonymous mappings only; a file mapping answers MAP_FAILED.
inline void* mmap(void*, size_t length, int prot, int flags, int fd, off_t)
{
    if (!(flags & MAP_ANONYMOUS) || fd != -1)
        return MAP_FAILED;
    void* p = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, vorlan_mman::protection(prot));
    return p ? p : MAP_FAILED;
}

inline int mprotect(void* address, size_t length, int prot)
{
    DWORD old = 0;
    return VirtualProtect(address, length, vorlan_mman::protection(prot), &old) ? 0 : -1;
}

// Releases the whole mapping that starts at `address`.
inline int munmap(void* address, size_t) { return VirtualFree(address, 0, MEM_RELEASE) ? 0 : -1; }

// The page size, as sysconf(_SC_PAGESIZE) gives it on POSIX.
#ifndef _SC_PAGESIZE
#define _SC_PAGESIZE 30
inline long sysconf(int name)
{
    if (name != _SC_PAGESIZE)
        return -1;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<long>(info.dwPageSize);
}
#endif

#endif
