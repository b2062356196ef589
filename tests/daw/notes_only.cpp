// A faulty instrument for checking that the DAW stage can fail: a VST 2.4
// plug-in that loads the real Vorlan and forwards every call to it, but
// passes on only the note-on and note-off messages of the event lists its
// host sends. Program changes, controllers, pitch bend, pressures and
// System Exclusive never reach the synthesizer, so a song that uses them
// plays audibly wrong while the notes themselves are right.
//
// The real plug-in is the file named by VORLAN_WRAPPED_PLUGIN, or else the
// one this fixture was built beside. For seeing what a host delivers: with
// VORLAN_WRAPPER_LOG set to a file name, every event, parameter change and
// processing call of the host is written there, one line each (on the audio
// thread), and with VORLAN_WRAPPER_PASS=1 every event is passed on.
#include "vst_abi.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifndef VORLAN_WRAPPED_DEFAULT
#error "VORLAN_WRAPPED_DEFAULT names the real plug-in"
#endif

namespace {

typedef AEffect* (*Entry)(audioMasterCallback);

// One host loads at most a few instances; each keeps its real dispatcher.
constexpr int maxInstances = 16;
struct Instance {
    AEffect* effect = nullptr;
    AEffectDispatcherProc dispatcher = nullptr;
    AEffectSetParameterProc setParameter = nullptr;
    AEffectProcessProc processReplacing = nullptr;
};
Instance instances[maxInstances];
std::mutex instancesLock;

// Room for the notes of one list; the host's lists hold at most a few
// hundred events a block.
constexpr int maxEvents = 4096;
struct Filtered {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[maxEvents];
};

std::FILE* logFile()
{
    static std::FILE* file = [] {
        const char* name = std::getenv("VORLAN_WRAPPER_LOG");
        return name && *name ? std::fopen(name, "w") : nullptr;
    }();
    return file;
}

void logEvents(const VstEvents* list)
{
    std::FILE* f = logFile();
    if (!f || !list)
        return;
    for (VstInt32 i = 0; i < list->numEvents; ++i) {
        const VstEvent* e = list->events[i];
        if (!e)
            continue;
        if (e->type == kVstMidiType) {
            const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
            std::fprintf(f, "midi %d %02x %02x %02x\n", e->deltaFrames, m->midiData[0] & 0xFF,
                         m->midiData[1] & 0xFF, m->midiData[2] & 0xFF);
        } else if (e->type == kVstSysExType) {
            const auto* s = reinterpret_cast<const VstSysExEvent*>(e);
            std::fprintf(f, "sysex %d", e->deltaFrames);
            for (VstInt32 b = 0; b < s->dumpBytes; ++b)
                std::fprintf(f, " %02x", s->sysexDump[b] & 0xFF);
            std::fprintf(f, "\n");
        } else {
            std::fprintf(f, "type %d %d\n", e->type, e->deltaFrames);
        }
    }
    std::fprintf(f, "end of list\n");
    std::fflush(f);
}

bool isNote(const VstEvent* e)
{
    if (!e || e->type != kVstMidiType)
        return false;
    const int kind = reinterpret_cast<const VstMidiEvent*>(e)->midiData[0] & 0xF0;
    return kind == 0x80 || kind == 0x90;
}

bool passAll()
{
    static const bool pass = [] {
        const char* value = std::getenv("VORLAN_WRAPPER_PASS");
        return value && *value == '1';
    }();
    return pass;
}

Instance find(AEffect* effect)
{
    std::lock_guard<std::mutex> guard(instancesLock);
    for (const Instance& i : instances)
        if (i.effect == effect)
            return i;
    return Instance();
}

AEffectDispatcherProc realDispatcher(AEffect* effect) { return find(effect).dispatcher; }

void VSTCALL setParameter(AEffect* effect, VstInt32 index, float value)
{
    if (std::FILE* f = logFile()) {
        std::fprintf(f, "parameter %d %.6f\n", index, value);
        std::fflush(f);
    }
    if (AEffectSetParameterProc real = find(effect).setParameter)
        real(effect, index, value);
}

void VSTCALL processReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    if (std::FILE* f = logFile()) {
        std::fprintf(f, "process %d\n", frames);
        std::fflush(f);
    }
    if (AEffectProcessProc real = find(effect).processReplacing)
        real(effect, inputs, outputs, frames);
}

VstIntPtr VSTCALL dispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                             float opt)
{
    AEffectDispatcherProc real = realDispatcher(effect);
    if (!real)
        return 0;
    if (opcode == effProcessEvents && ptr) {
        const auto* list = static_cast<const VstEvents*>(ptr);
        logEvents(list);
        static thread_local Filtered notes;
        notes.numEvents = 0;
        notes.reserved = list->reserved;
        for (VstInt32 i = 0; i < list->numEvents && notes.numEvents < maxEvents; ++i)
            if (passAll() || isNote(list->events[i]))
                notes.events[notes.numEvents++] = list->events[i];
        return real(effect, opcode, index, value, &notes, opt);
    }
    VstIntPtr result = real(effect, opcode, index, value, ptr, opt);
    if (opcode == effClose) {
        std::lock_guard<std::mutex> guard(instancesLock);
        for (Instance& i : instances)
            if (i.effect == effect)
                i = Instance();
    }
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    const char* path = std::getenv("VORLAN_WRAPPED_PLUGIN");
    if (!path || !*path)
        path = VORLAN_WRAPPED_DEFAULT;
    static void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "notes-only wrapper: cannot load %s: %s\n", path, dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
    AEffect* effect = entry ? entry(host) : nullptr;
    if (!effect)
        return nullptr;
    std::lock_guard<std::mutex> guard(instancesLock);
    for (Instance& i : instances) {
        if (!i.effect) {
            i.effect = effect;
            i.dispatcher = effect->dispatcher;
            effect->dispatcher = dispatcher;
            if (logFile()) {
                i.setParameter = effect->setParameter;
                effect->setParameter = setParameter;
                i.processReplacing = effect->processReplacing;
                effect->processReplacing = processReplacing;
            }
            return effect;
        }
    }
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) AEffect* MAIN(audioMasterCallback host)
{
    return VSTPluginMain(host);
}
