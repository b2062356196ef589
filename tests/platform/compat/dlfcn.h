// The part of <dlfcn.h> the test hosts use, on LoadLibrary and
// GetProcAddress, so that the same host code loads vorlan.dll on Windows.
// Only the Windows test builds have this folder on their include path.
#ifndef VORLAN_TESTS_WINDOWS_DLFCN_H
#define VORLAN_TESTS_WINDOWS_DLFCN_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdio.h>
#include <string.h>

#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_LOCAL 0x0
#define RTLD_GLOBAL 0x100

namespace vorlan_dlfcn {
inline char* lastError()
{
    static thread_local char text[512];
    return text;
}
inline void setError(const char* what, const char* name)
{
    snprintf(lastError(), 512, "%s %s: Windows error %lu", what, name ? name : "(null)",
             static_cast<unsigned long>(GetLastError()));
}
} // namespace vorlan_dlfcn

// Paths come from the build as Unix paths ("/work/.../vorlan.dll"); Wine
// maps the Unix root to drive Z:, which the second try names explicitly.
inline void* dlopen(const char* path, int)
{
    if (!path)
        return GetModuleHandleA(nullptr);
    HMODULE module = LoadLibraryA(path);
    if (!module && path[0] == '/') {
        char drive[MAX_PATH + 3];
        snprintf(drive, sizeof drive, "Z:%s", path);
        module = LoadLibraryA(drive);
    }
    if (!module)
        vorlan_dlfcn::setError("cannot load", path);
    else
        vorlan_dlfcn::lastError()[0] = '\0';
    return reinterpret_cast<void*>(module);
}

inline void* dlsym(void* handle, const char* name)
{
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (!proc)
        vorlan_dlfcn::setError("no symbol", name);
    return reinterpret_cast<void*>(proc);
}

inline int dlclose(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : -1; }

// Null once the last error has been read, as on POSIX.
inline char* dlerror()
{
    char* text = vorlan_dlfcn::lastError();
    if (!text[0])
        return nullptr;
    static thread_local char reported[512];
    memcpy(reported, text, sizeof reported);
    text[0] = '\0';
    return reported;
}

#endif
