// The loader of the built plug-in (VORLAN_PLUGIN_PATH), as a DAW loads it;
// under mingw, dlopen comes from the POSIX shims of the Windows tests.
#include "test_host.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testhost {

Library& Library::get()
{
    // The static local runs the loader once, on the first call, and later calls return the same
    // handle and entry points. The handle is not closed here, so the library stays mapped while
    // effects made from it are in use.
    static Library lib = [] {
        Library l;
        l.handle = dlopen(VORLAN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) {
            const char* why = dlerror();
            std::fprintf(stderr, "cannot load %s: %s\n", VORLAN_PLUGIN_PATH, why ? why : "?");
            std::abort();
        }
        // dlsym gives null for a symbol the library does not export, and TestHost::load turns a
        // null entry point into a null effect.
        l.vstPluginMain = reinterpret_cast<EntryProc>(dlsym(l.handle, "VSTPluginMain"));
        l.main = reinterpret_cast<EntryProc>(dlsym(l.handle, "MAIN"));
        l.createEffectInstance = dlsym(l.handle, "createEffectInstance");
        l.getCPUTime = reinterpret_cast<TimeProc>(dlsym(l.handle, "GetCPUTime"));
        l.getCPUFrequency = reinterpret_cast<TimeProc>(dlsym(l.handle, "GetCPUFrequency"));
        return l;
    }();
    return lib;
}

AEffect* TestHost::load(bool legacyEntry)
{
    Library& lib = Library::get();
    return load(legacyEntry ? lib.main : lib.vstPluginMain);
}

StartedHost::StartedHost(VstInt32 block, HostConfig c, float rate) : TestHost(std::move(c)), block_(block)
{
    if (!load())
        throw std::runtime_error("the plug-in did not load");
    start(rate, block);
}

StartedHost::~StartedHost()
{
    // The base destructor sends only effClose, so stop and suspend have to happen here. finish()
    // clears effect_, which keeps the base from closing twice.
    if (effect())
        finish();
}

} // namespace testhost
