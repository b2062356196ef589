// A small VST 2.4 host for tests: it loads build/vorlan.so with dlopen,
// enters through VSTPluginMain like a DAW, answers the plug-in's callbacks
// from a configurable table and records what the plug-in asked of it.
#ifndef VORLAN_TESTS_TEST_HOST_HPP
#define VORLAN_TESTS_TEST_HOST_HPP

#include "audioeffect.hpp"

#include <array>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace testhost {

typedef AEffect* (*EntryProc)(audioMasterCallback);
typedef double (*TimeProc)();

// The product, loaded once per test program.
struct Library {
    static Library& get();
    void* handle = nullptr;
    EntryProc vstPluginMain = nullptr;
    EntryProc main = nullptr;
    void* createEffectInstance = nullptr;
    TimeProc getCPUTime = nullptr;
    TimeProc getCPUFrequency = nullptr;
};

// How the host answers.
struct HostConfig {
    VstIntPtr entryVersion = 2400; // answer to the entry point's version query
    VstIntPtr version = 2400;      // answer once the effect exists
    std::string vendor = "Test Vendor";
    std::string product = "Test Host";
    VstIntPtr vendorVersion = 4711;
    std::set<std::string> canDo = {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents",
                                   "sendVstMidiEvent"};
    VstIntPtr canDoOther = -1; // answer for texts not in canDo
    bool fillWholeTextField = false; // write 64 non-zero bytes for vendor/product
    std::function<void()> duringThru; // runs inside audioMasterProcessEvents, after recording
};

struct HostCall {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    std::string text; // for audioMasterCanDo
};

// A copy of one list the plug-in passed back, taken during the callback.
struct ThruList {
    const VstEvents* pointer;
    VstInt32 numEvents;
    std::vector<const VstEvent*> entries;
    std::vector<std::array<char, 32>> records; // zero for null entries
};

// Builds a VstEvents list with any number of entries, owning the storage.
class EventList {
public:
    EventList() = default;
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    EventList& midi(int delta, int status, int data1, int data2);
    EventList& sysex(int delta, std::vector<unsigned char> bytes);
    EventList& rawSysex(int delta, char* dump, int dumpBytes);
    EventList& event(const VstEvent& e); // any 32-byte record
    EventList& null();                   // a null entry

    // The list; numEvents defaults to the entries added.
    VstEvents* get();
    VstEvents* get(VstInt32 numEvents);
    int size() const { return static_cast<int>(order_.size()); }

private:
    struct Entry {
        int kind; // 0 midi/raw, 1 sysex, 2 null
        std::size_t slot;
    };
    std::vector<VstMidiEvent> midi_;
    std::vector<VstSysExEvent> sysex_;
    std::vector<std::vector<unsigned char>> dumps_;
    std::vector<Entry> order_;
    std::vector<unsigned char> storage_;
};

struct Stereo {
    std::vector<float> left, right;
};
struct StereoD {
    std::vector<double> left, right;
};

class TestHost {
public:
    explicit TestHost(HostConfig config = HostConfig());
    ~TestHost(); // closes an effect still open

    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Calls VSTPluginMain (or MAIN); the effect or null.
    AEffect* load(bool legacyEntry = false);
    AEffect* effect() const { return effect_; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    // open, sample rate, block size, resume, start: what a DAW does before playing.
    void start(float rate = 44100.0f, VstInt32 block = 256);
    // stop, suspend, close.
    void finish();
    // effClose only; the effect is gone afterwards.
    VstIntPtr close();

    VstIntPtr send(VstEvents* events) { return dispatch(effProcessEvents, 0, 0, events); }
    VstIntPtr send(EventList& list) { return send(list.get()); }
    void setParameter(VstInt32 index, float value) { effect_->setParameter(effect_, index, value); }
    float getParameter(VstInt32 index) { return effect_->getParameter(effect_, index); }

    // One processReplacing call with fresh output buffers; inputs optional.
    Stereo render(int frames, const std::vector<float>* inLeft = nullptr,
                  const std::vector<float>* inRight = nullptr);
    StereoD renderDouble(int frames, const std::vector<double>* inLeft = nullptr,
                         const std::vector<double>* inRight = nullptr);

    // The plug-in object behind the effect, for its added virtual operations.
    template <typename T> T* object() const
    {
        return static_cast<T*>(static_cast<AudioEffect*>(effectObject()));
    }

    HostConfig config;
    std::vector<HostCall> calls() const;
    std::vector<ThruList> thru() const;
    int countCalls(VstInt32 opcode) const;
    void clearRecords();

private:
    static VstIntPtr VSTCALL callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                      void* ptr, float opt);
    VstIntPtr answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr);
    void* effectObject() const;

    AEffect* effect_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<HostCall> calls_;
    std::vector<ThruList> thru_;
};

// A note on (0x90 | channel) as a list of one.
void noteOn(EventList& list, int delta, int channel, int key, int velocity = 100);

} // namespace testhost

#endif
