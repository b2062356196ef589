// Block times of processReplacing as an audio thread sees them: block 64 at
// 44.1 kHz with 128 held notes, once with nothing arriving and once with
// note-ons and note-offs arriving in every block. Prints p50, p99, p99.9 and
// the maximum of the call's time, each as a share of the block's real-time
// length too, and the heap allocations and frees made inside the calls
// (effProcessEvents and processReplacing), counted by the tests' heap
// counter. The plug-in is linked in and entered through VSTPluginMain by the
// test host (tests/support).
//
//   ./build/bench/latency_bench [--blocks N]
//
// A program that prints figures; it asserts nothing. Compare runs side by
// side on one machine: the figures depend on its load.
#include "heap_calls.hpp"
#include "test_host.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

constexpr float rate = 44100.0f;
constexpr VstInt32 block = 64;
constexpr int notes = 128;

int channelOf(int i)
{
    const int ch = i % 15;
    return ch + (ch >= 9);
}

void run(const char* name, int blocks, bool arrivals)
{
    testhost::TestHost host(testhost::HostConfig::quiet(false));
    if (!host.load(VSTPluginMain)) {
        std::fprintf(stderr, "the plug-in refused to load\n");
        std::exit(1);
    }
    host.start(rate, block);
    std::vector<float> left(block), right(block);

    // 128 notes held by the damper on the fifteen melodic channels.
    testhost::EventList start;
    for (int ch = 0; ch < 16; ++ch)
        start.midi(0, 0xB0 | ch, 64, 127);
    for (int i = 0; i < notes; ++i)
        start.midi(0, 0x90 | channelOf(i), 36 + (i / 15) * 5 + channelOf(i), 100);
    host.send(start);
    host.processInto(left.data(), right.data(), block);

    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(blocks));
    heapcalls::reset();
    testhost::EventList each;
    for (int b = 0; b < blocks; ++b) {
        if (arrivals) {
            // A note-on and a note-off on the same key: the count stays at 128.
            each.clear();
            const int ch = channelOf(b);
            const int key = 36 + (b % 8) * 5 + ch;
            each.midi((b * 13) % block, 0x80 | ch, key, 64);
            each.midi((b * 13) % block, 0x90 | ch, key, 100);
            VstEvents* list = each.get();
            heapcalls::Counting counting;
            host.send(list);
        }
        const auto t0 = std::chrono::steady_clock::now();
        {
            heapcalls::Counting counting;
            host.processInto(left.data(), right.data(), block);
        }
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    const heapcalls::Counts heap = heapcalls::counts();
    std::sort(times.begin(), times.end());
    auto at = [&](double q) {
        return times[std::min(times.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times.size())))];
    };
    const double budget = 1e6 * block / rate;
    std::printf("%-26s %6d blocks  p50 %7.1f us (%5.1f%%)  p99 %7.1f us (%5.1f%%)  p99.9 %7.1f us (%5.1f%%)  "
                "max %7.1f us (%5.1f%%)  allocations %.2f, frees %.2f per block\n",
                name, blocks, at(0.5), 100 * at(0.5) / budget, at(0.99), 100 * at(0.99) / budget, at(0.999),
                100 * at(0.999) / budget, times.back(), 100 * times.back() / budget,
                static_cast<double>(heap.allocations) / blocks, static_cast<double>(heap.frees) / blocks);
    host.finish();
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
