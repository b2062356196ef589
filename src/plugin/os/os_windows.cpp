// Windows implementation of the OS layer: a Win32 critical section, the
// performance counter, and the parameter description from the DLL's own
// resource section.
#include "os.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <new>

namespace os {

// A Win32 critical section is re-entrant for its owning thread, as the
// interface requires.
struct CriticalSection {
    CRITICAL_SECTION section;
};

CriticalSection* createCriticalSection()
{
    CriticalSection* s = new (std::nothrow) CriticalSection;
    if (s)
        InitializeCriticalSection(&s->section);
    return s;
}

void deleteCriticalSection(CriticalSection* section)
{
    if (!section)
        return;
    DeleteCriticalSection(&section->section);
    delete section;
}

void enterCriticalSection(CriticalSection* section) { EnterCriticalSection(&section->section); }

bool tryEnterCriticalSection(CriticalSection* section)
{
    return TryEnterCriticalSection(&section->section) != FALSE;
}

void leaveCriticalSection(CriticalSection* section) { LeaveCriticalSection(&section->section); }

std::int64_t performanceCounter()
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

std::int64_t performanceFrequency()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

namespace {

struct Resource {
    const char* text;
    std::size_t size;
};

// The module this code lives in: the DLL when a host loaded it, the
// executable when the layer is linked into a program directly. Any address
// inside it will do; this function's own is at hand.
HMODULE ownModule()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownModule), &module))
        return nullptr;
    return module;
}

// "VSTXML", identifier 1, English (United States). Loaded resources stay
// mapped as long as the module, so the pointer may be kept.
Resource findVstxml()
{
    Resource none = {nullptr, 0};
    HMODULE module = ownModule();
    if (!module)
        return none;
    HRSRC info = FindResourceExW(module, L"VSTXML", MAKEINTRESOURCEW(1),
                                 MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!info)
        return none;
    HGLOBAL data = LoadResource(module, info);
    if (!data)
        return none;
    const void* bytes = LockResource(data);
    DWORD size = SizeofResource(module, info);
    if (!bytes || size == 0)
        return none;
    Resource found = {static_cast<const char*>(bytes), static_cast<std::size_t>(size)};
    return found;
}

const Resource& vstxml()
{
    static const Resource resource = findVstxml();
    return resource;
}

} // namespace

const char* vstxmlText() { return vstxml().text; }

std::size_t vstxmlSize() { return vstxml().size; }

} // namespace os
