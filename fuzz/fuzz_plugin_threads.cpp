// The plug-in driven from two threads at once, as a DAW does: its audio
// thread renders blocks and delivers MIDI while another thread (the user
// interface, automation, project saving) changes parameters, names, state,
// bypass, and suspends and reconfigures the instance. The first input byte
// splits the rest in two command streams, one per thread; both threads
// start together and run their commands without waiting for each other.
// Fails on any sanitizer report, NaN or infinity in the output, a write past
// a block, and a parameter that does not hold the value the other thread
// last set. effClose during rendering is a host fault and is not sent. The
// host is the shared test host (tests/support), which records nothing here.
#include "fuzz_input.hpp"
#include "test_host.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_plugin_threads: %s\n", what);
        std::abort();
    }
}

// Finite values only: the plug-in ignores NaN and infinity, and the check
// of the parameters' last values wants every set to count.
float value(FuzzInput& in)
{
    static const float table[] = {0.0f, 1.0f, 0.5f, 0.25f, 0.75f, 0.49999f, 2.0f, 10.0f, -1.0f, 1e-30f, 0.1f};
    const std::uint8_t k = in.u8();
    return k < 200 ? table[k % (sizeof table / sizeof *table)] : float(in.u16()) / 65535.0f;
}

// An event list of up to eight MIDI messages and one System Exclusive
// message, all inside a block of `frames`; one per thread, its storage
// reused from list to list.
class Lists {
public:
    VstEvents* build(FuzzInput& in, VstInt32 frames)
    {
        list_.clear();
        const unsigned count = in.u8() % 9;
        for (unsigned i = 0; i < count; ++i) {
            const VstInt32 delta = frames > 0 ? VstInt32(in.u16() % unsigned(frames)) : 0;
            const int status = 0x80 | in.u8();
            const int data1 = in.u8() & 0x7F;
            list_.midi(delta, status, data1, in.u8() & 0x7F);
        }
        if (in.u8() < 32) {
            // GM, GS and XG resets, and master volume, by the first byte.
            static const unsigned char messages[][11] = {
                {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
                {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
                {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x20, 0xF7},
            };
            static const int lengths[] = {6, 11, 9, 8};
            const unsigned k = in.u8() % 4;
            std::memcpy(dump_, messages[k], sizeof messages[k]);
            list_.rawSysex(0, dump_, lengths[k]);
        }
        return list_.get();
    }

private:
    testhost::EventList list_;
    char dump_[16] = {};
};

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr v = 0, void* ptr = nullptr,
                   float opt = 0.0f)
{
    return e->dispatcher(e, opcode, index, v, ptr, opt);
}

// The audio thread: blocks of varying length in both precisions, with MIDI.
void audioThread(AEffect* e, FuzzInput in)
{
    Lists list;
    std::vector<float> fl(1025), fr(1025);
    std::vector<double> dl(1025), dr(1025);
    long budget = 1 << 15; // frames per input, to keep each run short
    while (!in.empty() && budget > 0) {
        const std::uint8_t command = in.u8();
        const VstInt32 frames = VstInt32(in.u16() % 1025);
        budget -= frames + 1;
        if (command & 1)
            dispatch(e, effProcessEvents, 0, 0, list.build(in, frames));
        fl[std::size_t(frames)] = fr[std::size_t(frames)] = 0.0f;
        dl[std::size_t(frames)] = dr[std::size_t(frames)] = 0.0;
        if (command & 2) {
            double* outputs[2] = {dl.data(), dr.data()};
            double* inputs[2] = {nullptr, nullptr};
            e->processDoubleReplacing(e, inputs, outputs, frames);
            for (VstInt32 i = 0; i < frames; ++i)
                require(std::isfinite(dl[std::size_t(i)]) && std::isfinite(dr[std::size_t(i)]),
                        "NaN or infinity in the output");
            require(dl[std::size_t(frames)] == 0.0 && dr[std::size_t(frames)] == 0.0, "written past the block");
        } else {
            float* outputs[2] = {fl.data(), fr.data()};
            float* inputs[2] = {nullptr, nullptr};
            e->processReplacing(e, inputs, outputs, frames);
            for (VstInt32 i = 0; i < frames; ++i)
                require(std::isfinite(fl[std::size_t(i)]) && std::isfinite(fr[std::size_t(i)]),
                        "NaN or infinity in the output");
            require(fl[std::size_t(frames)] == 0.0f && fr[std::size_t(frames)] == 0.0f, "written past the block");
        }
    }
}

// What the settings thread last made each parameter; unknown after a
// request that sets it by another way (state, text), and for good once it
// was automated, since the audio thread applies automation when it comes to it.
struct Expected {
    bool known[4] = {};
    bool automated[4] = {};
    float value[4] = {};
};

// The settings thread: the requests a host's other threads send.
void settingsThread(AEffect* e, FuzzInput in, Expected& expected)
{
    Lists list;
    std::vector<unsigned char> saved;
    char text[64];
    for (int step = 0; step < 256 && !in.empty(); ++step) {
        const std::uint8_t command = in.u8();
        const VstInt32 index = VstInt32(in.u8() % 5); // 4 is out of range
        switch (command % 12) {
        case 0: {
            const float v = value(in);
            e->setParameter(e, index, v);
            // Transpose is stored in semitones and clamped, so only the others are compared.
            if (index < 4 && index != 2 && !expected.automated[index]) {
                expected.known[index] = true;
                expected.value[index] = v;
            }
            break;
        }
        case 1:
            require(std::isfinite(e->getParameter(e, index)), "a parameter that is not a number");
            dispatch(e, effGetParamDisplay, index, 0, text);
            dispatch(e, effGetParamLabel, index, 0, text);
            dispatch(e, effGetParamName, index, 0, text);
            break;
        case 2: {
            std::memset(text, 0, sizeof text);
            in.bytes(text, in.u8() % 24);
            dispatch(e, effSetProgramName, 0, 0, text);
            dispatch(e, effGetProgramName, 0, 0, text);
            break;
        }
        case 3: {
            void* chunk = nullptr;
            const VstIntPtr size = dispatch(e, effGetChunk, 0, 0, &chunk);
            if (chunk && size > 0 && size <= 4096)
                saved.assign(static_cast<unsigned char*>(chunk), static_cast<unsigned char*>(chunk) + size);
            break;
        }
        case 4: {
            std::vector<unsigned char> record = saved;
            if (record.empty() || (command & 0x80)) {
                record.resize(in.u8() % 2 ? 64 : in.u8() % 80);
                in.bytes(record.data(), record.size());
            }
            dispatch(e, effSetChunk, 0, VstIntPtr(record.size()), record.empty() ? nullptr : record.data());
            for (bool& known : expected.known)
                known = false;
            break;
        }
        case 5: // automation, applied by the audio thread at its sample offset
            dispatch(e, effVendorSpecific, 26, index, reinterpret_cast<void*>(VstIntPtr(in.u8())), value(in));
            if (index < 4)
                expected.known[index] = false, expected.automated[index] = true;
            break;
        case 6:
            dispatch(e, effSetBypass, 0, in.u8() & 1);
            break;
        case 7: {
            // Suspended, reconfigured, resumed: what a host does on a device change.
            static const VstIntPtr blocks[] = {64, 256, 1024, 17, 1, 4096, 512, 128};
            static const float rates[] = {44100.0f, 48000.0f, 22050.0f, 96000.0f};
            dispatch(e, effMainsChanged, 0, 0);
            if (command & 0x80)
                dispatch(e, effSetSampleRate, 0, 0, nullptr, rates[in.u8() % 4]);
            if (command & 0x40)
                dispatch(e, effSetBlockSize, 0, blocks[in.u8() % 8]);
            dispatch(e, effMainsChanged, 0, 1);
            break;
        }
        case 8: {
            static const char* const texts[] = {"-6", "+20", "50", "12", "ON", "0", "junk"};
            std::strcpy(text, texts[in.u8() % 7]);
            dispatch(e, effString2Parameter, index, 0, text);
            if (index < 4)
                expected.known[index] = false;
            break;
        }
        case 9: // some hosts deliver MIDI from a thread of their own
            dispatch(e, effProcessEvents, 0, 0, list.build(in, 256));
            break;
        case 10:
            dispatch(e, effGetProgramNameIndexed, in.u8() % 3, 0, text);
            dispatch(e, effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent"));
            break;
        default:
            dispatch(e, effSetProgram, 0, in.u8() % 2);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t split = 1 + (size - 1) * data[0] / 255;
    FuzzInput audio(data + 1, split - 1), settings(data + split, size - split);

    // The shared test host, recording nothing: both threads call it at once.
    testhost::TestHost host(testhost::HostConfig::quiet(true));
    AEffect* e = host.load(VSTPluginMain);
    require(e != nullptr, "no instance");
    host.start(44100.0f, 1024);

    Expected expected;
    std::atomic<int> ready{0};
    auto together = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
    };
    std::thread other([&] {
        together();
        settingsThread(e, settings, expected);
    });
    together();
    audioThread(e, audio);
    other.join();

    for (int i = 0; i < 4; ++i)
        if (expected.known[i])
            require(e->getParameter(e, i) == expected.value[i], "a parameter lost the value last set");

    host.finish();
    return 0;
}
