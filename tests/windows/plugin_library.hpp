// Loads the built plug-in (vorlan.so or vorlan.dll) the way a host does and
// drives one instance through its AEffect record only. Shared by the tests
// that run on Linux and, under Wine, on Windows.
#ifndef VORLAN_TESTS_WINDOWS_PLUGIN_LIBRARY_HPP
#define VORLAN_TESTS_WINDOWS_PLUGIN_LIBRARY_HPP

#include "vst_abi.hpp"

#include <dlfcn.h> // on Windows the compat shim beside this file

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace binary {

typedef AEffect*(VSTCALL* EntryProc)(audioMasterCallback);

struct PluginLibrary {
    void* handle = nullptr;
    EntryProc vstPluginMain = nullptr;

    // Loaded once per program; a library that does not load ends the program.
    static PluginLibrary& get()
    {
        static PluginLibrary lib = [] {
            PluginLibrary l;
            l.handle = dlopen(VORLAN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
            if (!l.handle) {
                const char* why = dlerror();
                std::fprintf(stderr, "cannot load %s: %s\n", VORLAN_PLUGIN_PATH, why ? why : "?");
                std::abort();
            }
            l.vstPluginMain = reinterpret_cast<EntryProc>(dlsym(l.handle, "VSTPluginMain"));
            return l;
        }();
        return lib;
    }
};

// A host that only says which VST version it speaks.
inline VstIntPtr VSTCALL plainHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// One instance, opened, configured and switched on like a DAW does it.
class Instance {
public:
    Instance(float rate, VstInt32 block) : block_(block)
    {
        EntryProc entry = PluginLibrary::get().vstPluginMain;
        effect_ = entry ? entry(plainHost) : nullptr;
        if (!effect_)
            return;
        dispatch(effOpen);
        dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(effSetBlockSize, 0, block);
        dispatch(effMainsChanged, 0, 1);
        dispatch(effStartProcess);
    }
    ~Instance()
    {
        if (!effect_)
            return;
        dispatch(effStopProcess);
        dispatch(effMainsChanged, 0, 0);
        dispatch(effClose);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* effect() const { return effect_; }
    VstInt32 block() const { return block_; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }

private:
    AEffect* effect_ = nullptr;
    VstInt32 block_;
};

} // namespace binary

#endif
