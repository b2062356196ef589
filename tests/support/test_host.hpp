// The one VST 2.4 host of the tests, fuzz targets and benchmarks: it enters
// the plug-in through VSTPluginMain like a DAW (from the built vorlan.so,
// loaded with dlopen, or from entry points linked into the program), runs the
// start and stop sequence, answers the plug-in's callbacks from a
// configurable table and records what the plug-in asked of it.
//
// Two libraries: vorlan_host_support is the host alone, for programs that
// link the plug-in in (fuzz targets, soak, leak test, benchmarks);
// vorlan_test_host adds the loader of the built library (load(bool)).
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

typedef AEffect*(VSTCALL* EntryProc)(audioMasterCallback);
typedef double (*TimeProc)();

// The product, loaded once per test program; a library that does not load
// ends the program (vorlan_test_host only).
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
    // Keeps calls() and thru(); off for long or fuzzed runs, whose callbacks
    // then neither allocate nor grow.
    bool record = true;
    bool answersOnlyVersion = false; // every request but audioMasterVersion answered 0
    // Answer to audioMasterGetCurrentProcessLevel: 0 unknown, 2 real time,
    // 4 offline (a bounce or freeze, rendered faster than real time).
    VstIntPtr processLevel = 0;

    // A host that answers only its version (every other request 0) and
    // records nothing: the plainest host a plug-in meets.
    static HostConfig versionOnly();
    // A host that records nothing and says whether it takes the plug-in's
    // MIDI (receiveVstEvents, receiveVstMidiEvent); every other capability 0.
    static HostConfig quiet(bool takesEvents);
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
// After clear() the storage is reused: a list rebuilt every block stops
// allocating once it has reached its largest size.
class EventList {
public:
    EventList() = default;
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    EventList& midi(int delta, int status, int data1, int data2);
    EventList& sysex(int delta, std::vector<unsigned char> bytes);
    EventList& rawSysex(int delta, char* dump, int dumpBytes); // the caller keeps the dump
    EventList& event(const VstEvent& e); // any 32-byte record
    EventList& null();                   // a null entry

    // The list; numEvents defaults to the entries added.
    VstEvents* get();
    VstEvents* get(VstInt32 numEvents);
    int size() const { return static_cast<int>(order_.size()); }
    void clear();

private:
    static constexpr std::size_t kNotOwned = static_cast<std::size_t>(-1);
    struct Entry {
        int kind; // 0 midi/raw, 1 sysex, 2 null
        std::size_t slot;
        std::size_t dump; // index into dumps_ for an owned dump, else kNotOwned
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

    // Calls the built library's VSTPluginMain (or MAIN); the effect or null.
    AEffect* load(bool legacyEntry = false);
    // Calls an entry point linked into this program.
    AEffect* load(EntryProc entry);
    AEffect* effect() const { return effect_; }
    // The host's field (AEffect::user) as the entry point handed the record
    // over; this host fills it in afterwards.
    void* userFieldAtLoad() const { return userAtLoad_; }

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

    // A text the plug-in writes into a zeroed 64-byte field (names, displays).
    std::string text(VstInt32 opcode, VstInt32 index = 0);
    // The state record the plug-in hands out, copied; empty when it gives none.
    std::vector<unsigned char> chunk();
    VstIntPtr restore(const void* data, VstIntPtr count);
    VstIntPtr restore(const std::vector<unsigned char>& record);

    // One processReplacing (float) or processDoubleReplacing (double) call on
    // the caller's buffers, without allocating; inputs may be null, as hosts
    // pass them to an instrument.
    void process(float** inputs, float** outputs, VstInt32 frames);
    void process(double** inputs, double** outputs, VstInt32 frames);
    // The same with no inputs, into two output channels.
    template <typename T> void processInto(T* left, T* right, VstInt32 frames)
    {
        T* inputs[2] = {nullptr, nullptr};
        T* outputs[2] = {left, right};
        process(inputs, outputs, frames);
    }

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
    void* userAtLoad_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<HostCall> calls_;
    std::vector<ThruList> thru_;
    static thread_local std::array<char, 32> lastThru;
};

// A host whose instance is loaded from the built library and started (open,
// rate, block size, resume, start) as a DAW does before playing; stopped,
// suspended and closed at the end if still open. Throws when the plug-in does
// not load.
class StartedHost : public TestHost {
public:
    explicit StartedHost(VstInt32 block = 256, HostConfig config = HostConfig(), float rate = 44100.0f);
    ~StartedHost();
    VstInt32 blockSize() const { return block_; }

private:
    VstInt32 block_;
};

// A note on (0x90 | channel) as a list of one.
void noteOn(EventList& list, int delta, int channel, int key, int velocity = 100);

} // namespace testhost

#endif
