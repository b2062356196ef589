// No request from another thread makes rendering give up a block, seen from
// outside: one thread sends a request again and again while this one renders
// with notes sounding. Requests that change settings or state hand their
// work to the audio thread, so not one block passes through, in real time
// or offline. Requests that replace the memory rendering uses (block size,
// polyphony) swap it under the lock in a moment; a real-time block that
// meets the moment may pass through, so they are run against a host that
// renders offline, which must get every block rendered. Every request must
// also finish while rendering goes on.
#include "conformance.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

using namespace conformance;

namespace {

struct LockCase {
    const char* name;
    std::function<void(Plug&, long)> request; // the request's n-th sending
    bool swapsMemory;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

// Storage that the requests below write into; one set per case, used only
// by the requesting thread.
struct Scratch {
    char text[128] = "12";
    char other[128] = "0.5";
    VstParameterProperties properties{};
    VstPinProperties pin{};
    MidiProgramName program{};
    MidiProgramCategory category{};
    double range[2] = {0, 0};
    char* name = nullptr;
    void* chunk = nullptr;
    std::vector<unsigned char> records[2];
};

// At namespace scope because the lambdas in the table capture nothing and are built before any
// test body runs; they read these fields only when called.
Scratch scratch;

constexpr int kBlock = 64;

class Lock : public ::testing::TestWithParam<LockCase> {};

// A passed-through block is its input unchanged and leaves the level meter
// as the last rendered block left it. The input alternates between two
// levels, so a rendered block moves the meter even when it is silent.
TEST_P(Lock, NoBlockIsGivenUp)
{
    const LockCase& c = GetParam();
    HostConfig config = HostConfig::quiet(true);
    config.processLevel = c.swapsMemory ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
    Plug plug(kBlock, config);
    scratch = Scratch();
    for (int k = 0; k < 2; ++k) {
        char name[24] = {};
        std::snprintf(name, sizeof name, "Record %d", k);
        plug.dispatch(effSetProgramName, 0, 0, name);
        plug.set(kVolume, k ? 0.9f : 0.8f);
        scratch.records[k] = plug.chunk();
    }
    plug.set(kVolume, 1.0f);

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    // Up to eight requests a block, each a chance to meet one; kept in step
    // with the blocks, so that a slow build is loaded as a fast one.
    std::atomic<long> rendered{0};
    std::thread requester([&] {
        for (long n = 0; !stop.load(); ++n) {
            while (!stop.load() && n >= 8 * (rendered.load() + 1))
                std::this_thread::yield();
            c.request(plug, n);
            sent.fetch_add(1);
        }
    });

    int given = 0, blocks = 0;
    VstIntPtr meter = plug.dispatch(effGetVu);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((blocks < 600 || sent.load() < 50) && std::chrono::steady_clock::now() < deadline) {
        // A note struck, the one before released.
        EventList notes;
        notes.midi(0, 0x80 | blocks % 8, 40 + (blocks + 39) % 40, 64);
        testhost::noteOn(notes, 0, (blocks + 1) % 8, 40 + blocks % 40, 110);
        plug.send(notes);
        const double level = blocks % 2 ? 0.25 : 0.125;
        const std::vector<double> in(kBlock, level);
        const StereoD out = plug.render(kBlock, in, in);
        const VstIntPtr now = plug.dispatch(effGetVu);
        given += out.left == in && out.right == in && now == meter;
        meter = now;
        rendered.store(++blocks);
    }
    stop.store(true);
    requester.join();
    EXPECT_GE(sent.load(), 50) << "the request did not finish while rendering went on";
    EXPECT_EQ(given, 0) << "of " << blocks << " blocks, with " << sent.load() << " requests";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Lock,
    ::testing::Values(
        // Requests that change settings, state or the device.
        LockCase{"restore_record", [](Plug& p, long n) { p.restore(scratch.records[n & 1]); }, false},
        LockCase{"set_program_zero", [](Plug& p, long) { p.dispatch(effSetProgram, 0, 0); }, false},
        LockCase{"set_program_name", [](Plug& p, long n) {
                     scratch.other[0] = static_cast<char>('a' + n % 26);
                     p.dispatch(effSetProgramName, 0, 0, scratch.other);
                 }, false},
        LockCase{"set_parameter", [](Plug& p, long n) { p.set(kVolume, n & 1 ? 0.5f : 1.0f); }, false},
        LockCase{"set_parameter_transpose", [](Plug& p, long n) { p.set(kTranspose, n & 1 ? 0.75f : 0.5f); }, false},
        LockCase{"string_to_parameter", [](Plug& p, long) { p.dispatch(effString2Parameter, kVolume, 0, scratch.other); }, false},
        LockCase{"automate", [](Plug& p, long n) { p.automate(kVolume, n & 1 ? 0.5f : 1.0f, static_cast<int>(n % kBlock)); }, false},
        LockCase{"disable_channel", [](Plug& p, long n) {
                     std::vector<unsigned char> record = scratch.records[0];
                     record[kChunkChannels + 3] = n & 1;
                     p.restore(record);
                 }, false},
        LockCase{"mains_off_on", [](Plug& p, long n) { p.dispatch(effMainsChanged, 0, n & 1); }, false},
        LockCase{"sample_rate", [](Plug& p, long n) { p.dispatch(effSetSampleRate, 0, 0, nullptr, n & 1 ? 48000.0f : 44100.0f); }, false},
        LockCase{"start_stop_process", [](Plug& p, long n) { p.dispatch(n & 1 ? effStopProcess : effStartProcess); }, false},
        LockCase{"process_events", [](Plug& p, long n) {
                     EventList more;
                     more.midi(static_cast<int>(n % kBlock), 0xB1, 1, static_cast<int>(n % 128))
                         .midi(static_cast<int>(n % kBlock), 0xE1, 0, static_cast<int>(n % 128));
                     p.send(more);
                 }, false},
        LockCase{"open", [](Plug& p, long) { p.dispatch(effOpen); }, false},
        // Reading requests.
        LockCase{"get_parameter", [](Plug& p, long) { p.get(kTranspose); }, false},
        LockCase{"parameter_texts", [](Plug& p, long) {
                     p.dispatch(effGetParamName, 1, 0, scratch.text);
                     p.dispatch(effGetParamLabel, 0, 0, scratch.text);
                     p.dispatch(effGetParamDisplay, 0, 0, scratch.text);
                 }, false},
        LockCase{"parameter_properties", [](Plug& p, long) { p.dispatch(effGetParameterProperties, 2, 0, &scratch.properties); }, false},
        LockCase{"program_names", [](Plug& p, long) {
                     p.dispatch(effGetProgram);
                     p.dispatch(effGetProgramName, 0, 0, scratch.text);
                     p.dispatch(effGetProgramNameIndexed, 0, 0, scratch.text);
                 }, false},
        LockCase{"midi_programs", [](Plug& p, long) {
                     p.dispatch(effGetMidiProgramName, 0, 0, &scratch.program);
                     p.dispatch(effGetCurrentMidiProgram, 0, 0, &scratch.program);
                     p.dispatch(effGetMidiProgramCategory, 0, 0, &scratch.category);
                     p.dispatch(effHasMidiProgramsChanged, 0);
                 }, false},
        LockCase{"save_state", [](Plug& p, long) { p.dispatch(effGetChunk, 0, 0, &scratch.chunk); }, false},
        LockCase{"identity", [](Plug& p, long) {
                     p.dispatch(effGetEffectName, 0, 0, scratch.text);
                     p.dispatch(effGetVendorString, 0, 0, scratch.text);
                     p.dispatch(effGetProductString, 0, 0, scratch.text);
                     p.dispatch(effGetVendorVersion);
                     p.dispatch(effGetPlugCategory);
                     p.dispatch(effGetNumMidiInputChannels);
                     p.dispatch(effGetNumMidiOutputChannels);
                     p.dispatch(effGetInputProperties, 0, 0, &scratch.pin);
                     p.dispatch(effGetOutputProperties, 1, 0, &scratch.pin);
                 }, false},
        LockCase{"can_do", [](Plug& p, long) {
                     char text[] = "bypass";
                     p.dispatch(effCanDo, 0, 0, text);
                 }, false},
        LockCase{"meters_and_errors", [](Plug& p, long) { p.dispatch(effGetErrorText, 0, 0, scratch.text); }, false},
        LockCase{"vendor_reads", [](Plug& p, long) {
                     p.dispatch(effVendorSpecific, 7, 0, scratch.text, 0.5f);
                     p.dispatch(effVendorSpecific, 8, 1, nullptr, 0.0f);
                     p.dispatch(effVendorSpecific, 27, 0, scratch.other, 0.0f);
                     p.dispatch(effVendorSpecific, static_cast<VstInt32>(0xDEADBEF0u), 0, scratch.range, 0.0f);
                     p.dispatch(effVendorSpecific, 45, 0x50, &scratch.name, 0.0f);
                     p.dispatch(effVendorSpecific, 23, reinterpret_cast<VstIntPtr>("abc"), scratch.text, 16.0f);
                 }, false},
        // Requests that replace memory rendering uses, against an offline host.
        LockCase{"block_size", [](Plug& p, long n) { p.dispatch(effSetBlockSize, 0, n & 1 ? 128 : kBlock); }, true},
        LockCase{"block_size_and_rate", [](Plug& p, long n) {
                     p.dispatch(effSetBlockSizeAndSampleRate, 0, n & 1 ? 32 : kBlock, nullptr, 44100.0f);
                 }, true},
        LockCase{"polyphony", [](Plug& p, long n) {
                     p.dispatch(effVendorSpecific, 0x56524C4E, n & 1 ? 64 : 256, nullptr, 0.0f);
                 }, true}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

} // namespace
