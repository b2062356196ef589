// Block times of processReplacing as an audio thread sees them: block 64 at
// 44.1 kHz with 128 held notes, once with nothing arriving and once with
// note-ons and note-offs arriving in every block. Prints p50, p99, p99.9 and
// the maximum of the call's time, each as a share of the block's real-time
// length too, and the heap allocations and frees made inside the calls.
//
//   ./build/bench/latency_bench [--blocks N]
//
// A program that prints figures; it asserts nothing. Compare runs side by
// side on one machine: the figures depend on its load.
#include "vorlan.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// Heap use inside the measured calls. Kept out of line, so that the compiler
// does not pair a visible malloc or free with new and delete.
static bool counting = false;
static long allocations = 0, frees = 0;

__attribute__((noinline)) void* operator new(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) { return operator new(size); }
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting)
        ++allocations;
    return std::malloc(size ? size : 1);
}
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    if (p && counting)
        ++frees;
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept { operator delete(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr float rate = 44100.0f;
constexpr VstInt32 block = 64;
constexpr int notes = 128;

VstIntPtr VSTCALL quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

struct List {
    std::vector<VstMidiEvent> events;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(sizeof(VstEvents) + 256 * sizeof(VstEvent*));

    void add(int delta, int status, int key, int velocity)
    {
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof m;
        m.deltaFrames = delta;
        m.midiData[0] = static_cast<char>(status);
        m.midiData[1] = static_cast<char>(key);
        m.midiData[2] = static_cast<char>(velocity);
        events.push_back(m);
    }
    VstEvents* get()
    {
        VstEvents* l = reinterpret_cast<VstEvents*>(bytes.data());
        l->numEvents = static_cast<VstInt32>(events.size());
        for (std::size_t i = 0; i < events.size(); ++i)
            l->events[i] = reinterpret_cast<VstEvent*>(&events[i]);
        return l;
    }
};

int channelOf(int i)
{
    const int ch = i % 15;
    return ch + (ch >= 9);
}

void run(const char* name, int blocks, bool arrivals)
{
    std::unique_ptr<Vorlan> plugin(new Vorlan(quietHost));
    AEffect* e = plugin->getAeffect();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rate);
    e->dispatcher(e, effSetBlockSize, 0, block, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    std::vector<float> inL(block), inR(block), outL(block), outR(block);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};

    // 128 notes held by the damper on the fifteen melodic channels.
    List start;
    for (int ch = 0; ch < 16; ++ch)
        start.add(0, 0xB0 | ch, 64, 127);
    for (int i = 0; i < notes; ++i)
        start.add(0, 0x90 | channelOf(i), 36 + (i / 15) * 5 + channelOf(i), 100);
    e->dispatcher(e, effProcessEvents, 0, 0, start.get(), 0.0f);
    e->processReplacing(e, ins, outs, block);

    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(blocks));
    allocations = frees = 0;
    List each;
    for (int b = 0; b < blocks; ++b) {
        if (arrivals) {
            // A note-on and a note-off on the same key: the count stays at 128.
            each.events.clear();
            const int ch = channelOf(b);
            const int key = 36 + (b % 8) * 5 + ch;
            each.add((b * 13) % block, 0x80 | ch, key, 64);
            each.add((b * 13) % block, 0x90 | ch, key, 100);
            VstEvents* l = each.get();
            counting = true;
            e->dispatcher(e, effProcessEvents, 0, 0, l, 0.0f);
            counting = false;
        }
        const auto t0 = std::chrono::steady_clock::now();
        counting = true;
        e->processReplacing(e, ins, outs, block);
        counting = false;
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    auto at = [&](double q) {
        return times[std::min(times.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times.size())))];
    };
    const double budget = 1e6 * block / rate;
    std::printf("%-26s %6d blocks  p50 %7.1f us (%5.1f%%)  p99 %7.1f us (%5.1f%%)  p99.9 %7.1f us (%5.1f%%)  "
                "max %7.1f us (%5.1f%%)  allocations %.2f, frees %.2f per block\n",
                name, blocks, at(0.5), 100 * at(0.5) / budget, at(0.99), 100 * at(0.99) / budget, at(0.999),
                100 * at(0.999) / budget, times.back(), 100 * times.back() / budget,
                static_cast<double>(allocations) / blocks, static_cast<double>(frees) / blocks);
}

} // namespace

int main(int argc, char** argv)
{
    int blocks = 20000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc) {
            blocks = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--blocks N]\n", argv[0]);
            return 2;
        }
    }
    if (blocks < 1)
        blocks = 1;
    std::printf("processReplacing, block %d at %.0f Hz (%.0f us of audio), %d held notes\n", block, rate,
                1e6 * block / rate, notes);
    run("held notes", blocks, false);
    run("held notes + arrivals", blocks, true);
    return 0;
}
