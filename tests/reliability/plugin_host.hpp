// A minimal in-process host for the reliability checks (leak test, fuzzers,
// soak): it enters the plug-in through VSTPluginMain and talks to it only
// through the AEffect record, answering the few callbacks a host must.
#ifndef VORLAN_TESTS_RELIABILITY_PLUGIN_HOST_HPP
#define VORLAN_TESTS_RELIABILITY_PLUGIN_HOST_HPP

#include "vst_abi.hpp"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace reliability {

// How the host answers; one host per process is enough here.
struct host_settings {
    bool accepts_events = true;
    VstIntPtr events_seen = 0; // entries of the lists passed back to the host (MIDI thru)
};

inline host_settings& host() {
    static host_settings settings;
    return settings;
}

inline VstIntPtr VSTCALL host_callback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    switch (opcode) {
    case audioMasterVersion: return 2400;
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
        if (ptr)
            std::strcpy(static_cast<char*>(ptr), "Reliability");
        return 1;
    case audioMasterGetVendorVersion: return 1;
    case audioMasterCanDo:
        if (!ptr)
            return 0;
        return host().accepts_events && (std::strcmp(static_cast<const char*>(ptr), "receiveVstEvents") == 0 ||
                                         std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0)
                   ? 1
                   : 0;
    case audioMasterProcessEvents:
        // Touch every entry as a host would, so a stale list shows up under the sanitizers.
        if (const VstEvents* list = static_cast<const VstEvents*>(ptr)) {
            // The list really holds numEvents pointers, whatever its declared length.
            VstEvent* const* entries = list->events;
            for (VstInt32 i = 0; i < list->numEvents; ++i)
                if (const VstEvent* e = entries[i]) {
                    volatile VstInt32 type = e->type;
                    (void)type;
                    ++host().events_seen;
                }
        }
        return 1;
    default: return 0;
    }
}

// An event list the way hosts build it: a header with numEvents pointers.
class event_list {
public:
    explicit event_list(std::size_t capacity)
        : storage_(new unsigned char[sizeof(VstEvents) + capacity * sizeof(VstEvent*)]()),
          events_(capacity)
    {
        list()->numEvents = 0;
    }

    VstEvents* list() { return reinterpret_cast<VstEvents*>(storage_.get()); }

    void clear() { list()->numEvents = 0; }
    std::size_t size() const { return static_cast<std::size_t>(reinterpret_cast<const VstEvents*>(storage_.get())->numEvents); }
    std::size_t capacity() const { return events_.size(); }

    // The next slot, zeroed, already linked into the list; null when full.
    // A slot has room for the larger SysEx record.
    VstEvent* add()
    {
        VstEvents* l = list();
        if (static_cast<std::size_t>(l->numEvents) >= events_.size())
            return nullptr;
        slot* at = &events_[static_cast<std::size_t>(l->numEvents)];
        std::memset(at, 0, sizeof *at);
        VstEvent* e = reinterpret_cast<VstEvent*>(at);
        VstEvent** entries = l->events; // numEvents pointers, whatever the declared length
        entries[l->numEvents++] = e;
        return e;
    }

    void midi(int delta, unsigned char status, unsigned char d1, unsigned char d2)
    {
        if (VstEvent* e = add()) {
            VstMidiEvent* m = reinterpret_cast<VstMidiEvent*>(e);
            m->type = kVstMidiType;
            m->byteSize = sizeof(VstMidiEvent);
            m->deltaFrames = delta;
            m->midiData[0] = static_cast<char>(status);
            m->midiData[1] = static_cast<char>(d1);
            m->midiData[2] = static_cast<char>(d2);
        }
    }

private:
    struct alignas(8) slot {
        unsigned char bytes[sizeof(VstSysExEvent) > sizeof(VstEvent) ? sizeof(VstSysExEvent) : sizeof(VstEvent)];
    };
    std::unique_ptr<unsigned char[]> storage_;
    std::vector<slot> events_;
};

class plugin {
public:
    plugin() : effect_(VSTPluginMain(host_callback)) {}
    ~plugin() { close(); }
    plugin(const plugin&) = delete;
    plugin& operator=(const plugin&) = delete;

    AEffect* effect() const { return effect_; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
    }

    // What a DAW does before the first block.
    void start(float rate, VstInt32 block)
    {
        dispatch(effOpen);
        dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(effSetBlockSize, 0, block);
        dispatch(effMainsChanged, 0, 1);
        dispatch(effStartProcess);
    }

    void process(float* left, float* right, VstInt32 frames)
    {
        float* outputs[2] = {left, right};
        float* inputs[2] = {nullptr, nullptr};
        effect_->processReplacing(effect_, inputs, outputs, frames);
    }

    void process(double* left, double* right, VstInt32 frames)
    {
        double* outputs[2] = {left, right};
        double* inputs[2] = {nullptr, nullptr};
        effect_->processDoubleReplacing(effect_, inputs, outputs, frames);
    }

    void close()
    {
        if (effect_)
            effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
        effect_ = nullptr;
    }

private:
    AEffect* effect_;
};

} // namespace reliability

#endif
