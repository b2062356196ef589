/*
 * Drives a VST 2.4 effect from the host side and logs what it asks for in return. load() calls the
 * library's entry procedure, and dispatch(), render() and renderDouble() go through the AEffect it
 * returns, so it must succeed first. Requests come back through the static callback(), which finds
 * its TestHost in the effect's user field or, before that is set, in the thread's loading pointer;
 * answer() then logs them under mutex_ and replies from config. EventList builds the event lists
 * sent in.
 */
#include "test_host.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testhost {

namespace {
// The effect does not exist yet during the entry point's version query.
thread_local TestHost* loading = nullptr;
} // namespace

// The static local is initialised once, even under concurrent first calls. A failed dlopen aborts
// the test program, while a name dlsym cannot find leaves its field null.
Library& Library::get()
{
    static Library lib = [] {
        Library l;
        l.handle = dlopen(VORLAN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) {
            std::fprintf(stderr, "cannot load %s: %s\n", VORLAN_PLUGIN_PATH, dlerror());
            std::abort();
        }
        l.vstPluginMain = reinterpret_cast<EntryProc>(dlsym(l.handle, "VSTPluginMain"));
        l.main = reinterpret_cast<EntryProc>(dlsym(l.handle, "MAIN"));
        l.createEffectInstance = dlsym(l.handle, "createEffectInstance");
        l.getCPUTime = reinterpret_cast<TimeProc>(dlsym(l.handle, "GetCPUTime"));
        l.getCPUFrequency = reinterpret_cast<TimeProc>(dlsym(l.handle, "GetCPUFrequency"));
        return l;
    }();
    return lib;
}

// ---------------------------------------------------------------------------
// EventList

EventList& EventList::midi(int delta, int status, int data1, int data2)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    midi_.push_back(e);
    order_.push_back({0, midi_.size() - 1});
    return *this;
}

// Reads sizeof(VstMidiEvent) bytes from e whatever its type, so the caller's record must be at
// least that long. The copy shares midi_ and kind 0 with real MIDI events.
EventList& EventList::event(const VstEvent& e)
{
    VstMidiEvent copy;
    std::memcpy(&copy, &e, sizeof copy);
    midi_.push_back(copy);
    order_.push_back({0, midi_.size() - 1});
    return *this;
}

EventList& EventList::sysex(int delta, std::vector<unsigned char> bytes)
{
    // Owned dumps are appended in the same order as their entries in sysex_; get() relies on that
    // to pair them.
    dumps_.push_back(std::move(bytes));
    VstSysExEvent e{};
    e.type = kVstSysExType;
    e.byteSize = sizeof(VstSysExEvent);
    e.deltaFrames = delta;
    e.dumpBytes = static_cast<VstInt32>(dumps_.back().size());
    e.sysexDump = nullptr; // bound in get(), after the vectors stop moving
    sysex_.push_back(e);
    order_.push_back({1, sysex_.size() - 1});
    return *this;
}

// The caller keeps ownership of dump and must keep it alive while the list is in use. dumpBytes is
// passed on unchecked.
EventList& EventList::rawSysex(int delta, char* dump, int dumpBytes)
{
    VstSysExEvent e{};
    e.type = kVstSysExType;
    e.byteSize = sizeof(VstSysExEvent);
    e.deltaFrames = delta;
    e.dumpBytes = dumpBytes;
    e.sysexDump = dump;
    e.resvd1 = -1; // marks a dump not owned by the list
    sysex_.push_back(e);
    order_.push_back({1, sysex_.size() - 1});
    return *this;
}

EventList& EventList::null()
{
    order_.push_back({2, 0});
    return *this;
}

VstEvents* EventList::get() { return get(static_cast<VstInt32>(order_.size())); }

// numEvents is stored as given and does not affect how many slots are filled, so a list can
// announce a count other than its size. The result points into this object's vectors: use it
// before adding events or calling get() again.
VstEvents* EventList::get(VstInt32 numEvents)
{
    // At least two slots, to cover the two-element events array VstEvents declares: one entry
    // still gets two, the spare one null, and five get five.
    const std::size_t entries = order_.size() < 2 ? 2 : order_.size();
    storage_.assign(offsetof(VstEvents, events) + entries * sizeof(VstEvent*), 0);
    VstEvents* list = reinterpret_cast<VstEvents*>(storage_.data());
    list->numEvents = numEvents;
    VstEvent** slots = list->events;
    // Counts owned dumps only. With an owned, a raw and another owned entry, sysex_[0] gets
    // dumps_[0], sysex_[1] keeps the caller's pointer and sysex_[2] gets dumps_[1].
    std::size_t dump = 0;
    for (std::size_t i = 0; i < sysex_.size(); ++i)
        if (sysex_[i].resvd1 != -1)
            sysex_[i].sysexDump = reinterpret_cast<char*>(dumps_[dump++].data());
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const Entry& e = order_[i];
        slots[i] = e.kind == 0   ? reinterpret_cast<VstEvent*>(&midi_[e.slot])
                   : e.kind == 1 ? reinterpret_cast<VstEvent*>(&sysex_[e.slot])
                                 : nullptr;
    }
    return list;
}

void noteOn(EventList& list, int delta, int channel, int key, int velocity)
{
    list.midi(delta, 0x90 | channel, key, velocity);
}

// ---------------------------------------------------------------------------
// TestHost

TestHost::TestHost(HostConfig c) : config(std::move(c)) {}

// Sends effClose while mutex_ and the records still exist, since the plug-in may call back during
// it. After finish() or close(), effect_ is null and nothing is sent.
TestHost::~TestHost()
{
    if (effect_)
        close();
}

AEffect* TestHost::load(bool legacyEntry)
{
    Library& lib = Library::get();
    // The entry call can run callback() before there is an effect to carry the host pointer. Being
    // thread_local, loading keeps apart hosts that load on different threads.
    loading = this;
    effect_ = (legacyEntry ? lib.main : lib.vstPluginMain)(callback);
    loading = nullptr;
    if (effect_)
        effect_->user = this;
    return effect_;
}

void* TestHost::effectObject() const { return effect_ ? effect_->object : nullptr; }

VstIntPtr TestHost::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void TestHost::start(float rate, VstInt32 block)
{
    dispatch(effOpen);
    // The rate travels in opt, the block size in value. Both come before effMainsChanged resumes
    // the plug-in, as VST hosts set them while it is suspended.
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(effSetBlockSize, 0, block);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
}

void TestHost::finish()
{
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    close();
}

VstIntPtr TestHost::close()
{
    VstIntPtr answer = dispatch(effClose);
    // Cleared after the call, which still needs it, so that the destructor does not close the
    // effect again.
    effect_ = nullptr;
    return answer;
}

Stereo TestHost::render(int frames, const std::vector<float>* inLeft, const std::vector<float>* inRight)
{
    Stereo out;
    // A zero or negative count gives empty outputs but still reaches the plug-in unchanged.
    out.left.assign(frames > 0 ? frames : 0, 0.0f);
    out.right.assign(frames > 0 ? frames : 0, 0.0f);
    float* in[2] = {inLeft ? const_cast<float*>(inLeft->data()) : nullptr,
                    inRight ? const_cast<float*>(inRight->data()) : nullptr};
    float* o[2] = {out.left.data(), out.right.data()};
    effect_->processReplacing(effect_, in, o, frames);
    return out;
}

StereoD TestHost::renderDouble(int frames, const std::vector<double>* inLeft, const std::vector<double>* inRight)
{
    StereoD out;
    out.left.assign(frames > 0 ? frames : 0, 0.0);
    out.right.assign(frames > 0 ? frames : 0, 0.0);
    double* in[2] = {inLeft ? const_cast<double*>(inLeft->data()) : nullptr,
                     inRight ? const_cast<double*>(inRight->data()) : nullptr};
    double* o[2] = {out.left.data(), out.right.data()};
    effect_->processDoubleReplacing(effect_, in, o, frames);
    return out;
}

std::vector<HostCall> TestHost::calls() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

std::vector<ThruList> TestHost::thru() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return thru_;
}

int TestHost::countCalls(VstInt32 opcode) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    int n = 0;
    for (const HostCall& c : calls_)
        n += c.opcode == opcode;
    return n;
}

void TestHost::clearRecords()
{
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
    thru_.clear();
}

VstIntPtr VSTCALL TestHost::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                     void* ptr, float)
{
    TestHost* host = effect && effect->user ? static_cast<TestHost*>(effect->user) : loading;
    if (!host)
        return 0;
    const VstIntPtr result = host->answer(effect, opcode, index, value, ptr);
    // Runs after answer() has released mutex_, so the hook may call thru() or trigger further
    // callbacks without deadlocking.
    if (opcode == audioMasterProcessEvents && host->config.duringThru)
        host->config.duringThru();
    return result;
}

VstIntPtr TestHost::answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr)
{
    std::lock_guard<std::mutex> guard(mutex_);
    HostCall call{effect, opcode, index, value, std::string()};
    if (opcode == audioMasterCanDo && ptr)
        call.text = static_cast<const char*>(ptr);
    // Logged before the switch, so requests that get the default 0 are recorded too.
    calls_.push_back(call);

    auto writeText = [&](const std::string& text) -> VstIntPtr {
        char* field = static_cast<char*>(ptr);
        if (!field)
            return 0;
        if (config.fillWholeTextField) {
            // A careless host: 64 bytes of text and no terminator.
            std::memset(field, 'X', 64);
            return 1;
        }
        std::snprintf(field, 64, "%s", text.c_str());
        return 1;
    };

    switch (opcode) {
    case audioMasterVersion:
        return effect ? config.version : config.entryVersion;
    case audioMasterGetVendorString:
        return writeText(config.vendor);
    case audioMasterGetProductString:
        return writeText(config.product);
    case audioMasterGetVendorVersion:
        return config.vendorVersion;
    case audioMasterCanDo:
        if (!ptr)
            return 0;
        return config.canDo.count(static_cast<const char*>(ptr)) ? 1 : config.canDoOther;
    case audioMasterProcessEvents: {
        const VstEvents* list = static_cast<const VstEvents*>(ptr);
        ThruList t{list, list ? list->numEvents : 0, {}, {}};
        if (list)
            for (VstInt32 i = 0; i < list->numEvents; ++i) {
                const VstEvent* e = list->events[i];
                // The bytes are copied now because the plug-in may reuse the event once the
                // callback returns.
                std::array<char, 32> record{};
                if (e)
                    std::memcpy(record.data(), e, 32);
                t.entries.push_back(e);
                t.records.push_back(record);
            }
        thru_.push_back(std::move(t));
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace testhost
