/*
 * Plays the host's side of the plug-in interface: it loads an effect, sends it requests and audio,
 * and answers what the effect asks back. load() puts the TestHost into the effect's user field,
 * where the static callback finds it and passes the request to answer(), which replies from
 * config. With config.record set, calls and event lists are kept under a mutex for the tests to
 * read. Dispatching and processing need a loaded effect, so load() comes first and nothing may
 * follow close(). EventList builds the event lists to send, with entries that point into its own
 * vectors.
 */
#include "test_host.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace testhost {

namespace {
// The effect does not exist yet during the entry point's version query.
thread_local TestHost* loading = nullptr;
} // namespace

// The last entry of a list read back, kept so that the read stays; one per
// thread, as plug-ins may pass lists back from two threads at once.
thread_local std::array<char, 32> TestHost::lastThru{};

// With answersOnlyVersion set, answer() returns before it reads the texts or canDo, so requests
// other than the version get 0.
HostConfig HostConfig::versionOnly()
{
    HostConfig c;
    c.vendor.clear();
    c.product.clear();
    c.vendorVersion = 0;
    c.canDo.clear();
    c.canDoOther = 0;
    c.record = false;
    c.answersOnlyVersion = true;
    return c;
}

// Turning record off also keeps answer() from taking the mutex. With takesEvents the two MIDI
// questions get 1; others get canDoOther, here 0.
HostConfig HostConfig::quiet(bool takesEvents)
{
    HostConfig c;
    c.canDo.clear();
    if (takesEvents)
        c.canDo = {"receiveVstEvents", "receiveVstMidiEvent"};
    c.canDoOther = 0;
    c.record = false;
    return c;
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
    // An entry holds a kind (0 MIDI, 1 SysEx, 2 null), an index into that kind's vector and the
    // index of an owned dump. Indices stay right when push_back moves the vectors; pointers would
    // not.
    order_.push_back({0, midi_.size() - 1, kNotOwned});
    return *this;
}

EventList& EventList::event(const VstEvent& e)
{
    // Copies the size of a VstMidiEvent whatever type e claims, so the object behind e must be at
    // least that large. Its type and byteSize go through unchanged.
    VstMidiEvent copy;
    std::memcpy(&copy, &e, sizeof copy);
    midi_.push_back(copy);
    order_.push_back({0, midi_.size() - 1, kNotOwned});
    return *this;
}

EventList& EventList::sysex(int delta, std::vector<unsigned char> bytes)
{
    // The bytes move in first, so the length below has to come from dumps_.back(); the parameter
    // no longer holds them.
    dumps_.push_back(std::move(bytes));
    VstSysExEvent e{};
    e.type = kVstSysExType;
    e.byteSize = sizeof(VstSysExEvent);
    e.deltaFrames = delta;
    e.dumpBytes = static_cast<VstInt32>(dumps_.back().size());
    e.sysexDump = nullptr; // bound in get(), after the vectors stop moving
    sysex_.push_back(e);
    order_.push_back({1, sysex_.size() - 1, dumps_.size() - 1});
    return *this;
}

// Pointer and length go through as given, even if they disagree. The dump stays the caller's and
// must outlive the list's use; kNotOwned stops get() from replacing the pointer.
EventList& EventList::rawSysex(int delta, char* dump, int dumpBytes)
{
    VstSysExEvent e{};
    e.type = kVstSysExType;
    e.byteSize = sizeof(VstSysExEvent);
    e.deltaFrames = delta;
    e.dumpBytes = dumpBytes;
    e.sysexDump = dump;
    sysex_.push_back(e);
    order_.push_back({1, sysex_.size() - 1, kNotOwned});
    return *this;
}

EventList& EventList::null()
{
    order_.push_back({2, 0, kNotOwned});
    return *this;
}

// A list obtained from get() earlier must not be used after this, since its entries point into the
// vectors emptied here.
void EventList::clear()
{
    midi_.clear();
    sysex_.clear();
    dumps_.clear();
    order_.clear();
}

VstEvents* EventList::get() { return get(static_cast<VstInt32>(order_.size())); }

// numEvents is written as given and may differ from the entries really present. The result points
// into this object and holds until the next get(), clear() or added event.
VstEvents* EventList::get(VstInt32 numEvents)
{
    // With one entry there are still two slots, the second left null by the zero fill; with five
    // there are five.
    const std::size_t entries = order_.size() < 2 ? 2 : order_.size();
    // The header declares two entries; hosts allocate as many as they link.
    storage_.assign(offsetof(VstEvents, events) + entries * sizeof(VstEvent*), 0);
    VstEvents* list = reinterpret_cast<VstEvents*>(storage_.data());
    list->numEvents = numEvents;
    VstEvent** slots = list->events;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const Entry& e = order_[i];
        if (e.kind == 1 && e.dump != kNotOwned)
            sysex_[e.slot].sysexDump = reinterpret_cast<char*>(dumps_[e.dump].data());
        slots[i] = e.kind == 0   ? reinterpret_cast<VstEvent*>(&midi_[e.slot])
                   : e.kind == 1 ? reinterpret_cast<VstEvent*>(&sysex_[e.slot])
                                 : nullptr;
    }
    return list;
}

// The channel fills the low four bits of the status byte and so must be 0 to 15: channel 2 gives
// 0x92.
void noteOn(EventList& list, int delta, int channel, int key, int velocity)
{
    list.midi(delta, 0x90 | channel, key, velocity);
}

// ---------------------------------------------------------------------------
// TestHost

TestHost::TestHost(HostConfig c) : config(std::move(c)) {}

// finish() and close() leave effect_ null, so an effect closed earlier does not get effClose
// twice.
TestHost::~TestHost()
{
    if (effect_)
        close();
}

AEffect* TestHost::load(EntryProc entry)
{
    // Calls made inside the entry point cannot be traced through the effect's user field yet, so
    // callback() falls back on this pointer. It is per thread and cleared right after, so a later
    // call without an effect gets 0.
    loading = this;
    effect_ = entry ? entry(callback) : nullptr;
    loading = nullptr;
    // The effect's own user value is saved before the host's pointer overwrites it.
    userAtLoad_ = effect_ ? effect_->user : nullptr;
    if (effect_)
        effect_->user = this;
    return effect_;
}

void* TestHost::effectObject() const { return effect_ ? effect_->object : nullptr; }

VstIntPtr TestHost::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

// Rate and block size are set while the effect is still suspended; effMainsChanged with 1 then
// resumes it. finish() undoes the steps in reverse.
void TestHost::start(float rate, VstInt32 block)
{
    dispatch(effOpen);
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

// The effect may free itself on effClose, so the pointer is dropped at once and must not be used
// again.
VstIntPtr TestHost::close()
{
    VstIntPtr answer = dispatch(effClose);
    effect_ = nullptr;
    return answer;
}

std::string TestHost::text(VstInt32 opcode, VstInt32 index)
{
    char field[64];
    std::memset(field, 0, sizeof field);
    dispatch(opcode, index, 0, field);
    // The bounded length lets a reply that fills the field without a terminator come back as 64
    // characters.
    return std::string(field, strnlen(field, sizeof field));
}

// The effect hands out a pointer to memory of its own, so the bytes are copied before another
// request can change them. A null pointer or a size of zero or less gives an empty vector.
std::vector<unsigned char> TestHost::chunk()
{
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
    if (!data || size <= 0)
        return {};
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(bytes, bytes + size);
}

VstIntPtr TestHost::restore(const void* data, VstIntPtr count)
{
    return dispatch(effSetChunk, 0, count, const_cast<void*>(data));
}

VstIntPtr TestHost::restore(const std::vector<unsigned char>& record)
{
    return restore(record.data(), static_cast<VstIntPtr>(record.size()));
}

void TestHost::process(float** inputs, float** outputs, VstInt32 frames)
{
    effect_->processReplacing(effect_, inputs, outputs, frames);
}

void TestHost::process(double** inputs, double** outputs, VstInt32 frames)
{
    effect_->processDoubleReplacing(effect_, inputs, outputs, frames);
}

namespace {
// T selects the float or double process(). A missing input becomes a null channel pointer, and a
// given one must hold at least frames samples. A negative frames gives empty outputs but still
// reaches the effect unchanged.
template <typename T, typename Out>
Out renderInto(TestHost& host, int frames, const std::vector<T>* inLeft, const std::vector<T>* inRight)
{
    Out out;
    out.left.assign(frames > 0 ? frames : 0, T(0));
    out.right.assign(frames > 0 ? frames : 0, T(0));
    T* in[2] = {inLeft ? const_cast<T*>(inLeft->data()) : nullptr, inRight ? const_cast<T*>(inRight->data()) : nullptr};
    T* o[2] = {out.left.data(), out.right.data()};
    host.process(in, o, frames);
    return out;
}
} // namespace

Stereo TestHost::render(int frames, const std::vector<float>* inLeft, const std::vector<float>* inRight)
{
    return renderInto<float, Stereo>(*this, frames, inLeft, inRight);
}

StereoD TestHost::renderDouble(int frames, const std::vector<double>* inLeft, const std::vector<double>* inRight)
{
    return renderInto<double, StereoD>(*this, frames, inLeft, inRight);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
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
    // answer() has released the mutex by now, so a duringThru that blocks does not hold up other
    // threads' calls or the reading of records.
    if (opcode == audioMasterProcessEvents && host->config.duringThru)
        host->config.duringThru();
    return result;
}

VstIntPtr TestHost::answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr)
{
    // A host that records nothing answers without a lock of its own, so
    // that a plug-in's call from its audio thread waits for nothing here.
    std::unique_lock<std::mutex> guard(mutex_, std::defer_lock);
    if (config.record)
        guard.lock();
    if (config.record) {
        HostCall call{effect, opcode, index, value, std::string()};
        // ptr is read as text for this opcode alone; for others it may point to an event list or a
        // field to be filled.
        if (opcode == audioMasterCanDo && ptr)
            call.text = static_cast<const char*>(ptr);
        calls_.push_back(call);
    }
    // A null effect marks a query from inside the entry point, which gets entryVersion; later
    // queries get version.
    if (config.answersOnlyVersion)
        return opcode == audioMasterVersion ? (effect ? config.version : config.entryVersion) : 0;

    auto writeText = [&](const std::string& text) -> VstIntPtr {
        char* field = static_cast<char*>(ptr);
        if (!field)
            return 0;
        if (config.fillWholeTextField) {
            // A careless host: 64 bytes of text and no terminator.
            std::memset(field, 'X', 64);
            return 1;
        }
        // Cuts longer text to 63 characters and a terminator.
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
    case audioMasterGetCurrentProcessLevel:
        return config.processLevel;
    case audioMasterCanDo:
        if (!ptr)
            return 0;
        return config.canDo.count(static_cast<const char*>(ptr)) ? 1 : config.canDoOther;
    case audioMasterProcessEvents: {
        // Every entry is read as a host would, so that a stale list shows up
        // under the sanitizers even when nothing is recorded.
        const VstEvents* list = static_cast<const VstEvents*>(ptr);
        ThruList t{list, list ? list->numEvents : 0, {}, {}};
        // The list holds numEvents pointers, whatever the two its header declares.
        VstEvent* const* entries = list ? list->events : nullptr;
        if (list)
            for (VstInt32 i = 0; i < list->numEvents; ++i) {
                const VstEvent* e = entries[i];
                // Cleared first, so that a null entry is recorded as zeros and not as the bytes of
                // the entry before it.
                lastThru.fill(0);
                if (e)
                    std::memcpy(lastThru.data(), e, 32);
                if (config.record) {
                    // The address shows which event was passed; the bytes are kept beside it
                    // because the event may be changed or gone once this call returns. A SysEx
                    // event's dump is not copied.
                    t.entries.push_back(e);
                    t.records.push_back(lastThru);
                }
            }
        if (config.record)
            thru_.push_back(std::move(t));
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace testhost
