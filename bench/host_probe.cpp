// What a hostile host gets from a plug-in library, as figures: any build of
// the product can be probed (the one built here by default), so that two
// builds can be set side by side.
//
//   ./build/bench/host_probe [--plugin PATH] whole-call
//       declares a block size (64, and none at all) and asks for one call of
//       4096 frames while an organ chord sounds: how many frames carry sound.
//   ./build/bench/host_probe [--plugin PATH] state-changes [--blocks N] [--notes N]
//       renders N blocks of 64 frames (default 450,000) as fast as it can, a
//       bounce with the host answering "offline" to the process-level query,
//       while another thread restores the state record (effSetChunk) at
//       1 kHz and 128 notes sound (damper down, one struck again per block):
//       how many blocks came out silent or passed through.
//
// A program that prints figures; it asserts nothing.
#include "test_host.hpp"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace testhost;

namespace {

constexpr float rate = 44100.0f;

EntryProc entryOf(const char* path)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        std::fprintf(stderr, "cannot load %s: %s\n", path, why ? why : "?");
        std::exit(1);
    }
    EntryProc entry = reinterpret_cast<EntryProc>(dlsym(library, "VSTPluginMain"));
    if (!entry) {
        std::fprintf(stderr, "%s has no VSTPluginMain\n", path);
        std::exit(1);
    }
    return entry;
}

// Opened, rate set, a block size declared (none when 0), resumed.
bool begin(TestHost& host, EntryProc entry, VstInt32 block)
{
    if (!host.load(entry))
        return false;
    host.dispatch(effOpen);
    host.dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    if (block > 0)
        host.dispatch(effSetBlockSize, 0, block);
    host.dispatch(effMainsChanged, 0, 1);
    host.dispatch(effStartProcess);
    return true;
}

// Note i of the held ones: the melodic channels in turn, keys spread.
void strike(EventList& list, int i)
{
    const int ch = i % 15 + (i % 15 >= 9);
    list.midi(0, 0x90 | ch, 36 + (i * 7) % 60, 100);
}

// Sustained notes on the melodic channels, an organ held by the damper.
void holdNotes(TestHost& host, int notes)
{
    EventList list;
    for (int ch = 0; ch < 16; ++ch)
        list.midi(0, 0xC0 | ch, 16, 0).midi(0, 0xB0 | ch, 64, 127);
    for (int i = 0; i < notes; ++i)
        strike(list, i);
    host.send(list);
}

int wholeCall(EntryProc entry)
{
    constexpr int frames = 4096;
    std::printf("one call of %d frames, an organ chord sounding from its first frame\n", frames);
    for (VstInt32 block : {64, 0}) {
        TestHost host(HostConfig::quiet(false));
        if (!begin(host, entry, block)) {
            std::fprintf(stderr, "the plug-in refused to load\n");
            return 1;
        }
        holdNotes(host, 3);
        std::vector<float> left(frames), right(frames);
        host.processInto(left.data(), right.data(), frames);
        int sounding = 0, last = -1;
        for (int i = 0; i < frames; ++i)
            if (left[i] != 0.0f || right[i] != 0.0f) {
                ++sounding;
                last = i;
            }
        std::printf("  declared block %-5s frames carrying sound: %4d of %d (last at frame %d)\n",
                    block ? std::to_string(block).c_str() : "none", sounding, frames, last);
        host.finish();
    }
    return 0;
}

int stateChanges(EntryProc entry, long blocks, int notes)
{
    constexpr VstInt32 block = 64;
    HostConfig config = HostConfig::quiet(false);
    config.processLevel = 4; // offline
    TestHost host(config);
    if (!begin(host, entry, block)) {
        std::fprintf(stderr, "the plug-in refused to load\n");
        return 1;
    }
    holdNotes(host, notes);
    std::vector<float> left(block), right(block);
    for (int i = 0; i < 8; ++i)
        host.processInto(left.data(), right.data(), block);

    // Two records that differ in the program name and the Volume, as a host
    // loading presets; restoring them keeps the notes sounding.
    std::vector<unsigned char> records[2];
    for (int k = 0; k < 2; ++k) {
        char name[24] = {};
        std::snprintf(name, sizeof name, "Preset %d", k + 1);
        host.dispatch(effSetProgramName, 0, 0, name);
        host.setParameter(0, k ? 0.8f : 0.9f);
        records[k] = host.chunk();
    }

    std::atomic<bool> stop{false};
    std::atomic<long> restores{0};
    std::thread setter([&] {
        auto next = std::chrono::steady_clock::now();
        for (long i = 0; !stop.load(); ++i) {
            host.restore(records[i & 1]);
            restores.fetch_add(1);
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });

    long silent = 0, kept = 0;
    VstIntPtr meter = host.dispatch(effGetVu);
    const auto started = std::chrono::steady_clock::now();
    EventList again;
    for (long b = 0; b < blocks; ++b) {
        // One held note struck again per block, so that none dies away.
        if (notes > 0) {
            again.clear();
            strike(again, static_cast<int>(b % notes));
            host.send(again);
        }
        host.processInto(left.data(), right.data(), block);
        bool zero = true;
        for (int i = 0; i < block && zero; ++i)
            zero = left[i] == 0.0f && right[i] == 0.0f;
        const VstIntPtr now = host.dispatch(effGetVu);
        // A passed-through block leaves the level meter as the last rendered
        // block left it; a rendered silent block sets it to its last frame, 0.
        if (zero && now != 0 && now == meter)
            ++kept;
        else if (zero)
            ++silent;
        meter = now;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    stop.store(true);
    setter.join();
    std::printf("%ld unpaced blocks of %d frames, %d notes, host answers offline, %ld restores "
                "(%.0f per second) in %.1f s\n",
                blocks, block, notes, restores.load(), restores.load() / seconds, seconds);
    std::printf("  silent: %ld, passed through: %ld, together %ld (%.2f%%)\n", silent, kept, silent + kept,
                100.0 * static_cast<double>(silent + kept) / static_cast<double>(blocks));
    host.finish();
    return 0;
}

int usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s [--plugin PATH] whole-call\n"
                 "       %s [--plugin PATH] state-changes [--blocks N] [--notes N]\n",
                 self, self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = VORLAN_PLUGIN_PATH;
    std::string mode;
    long blocks = 450000;
    int notes = 128;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc)
            path = argv[++i];
        else if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc)
            blocks = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--notes") == 0 && i + 1 < argc)
            notes = std::atoi(argv[++i]);
        else if (mode.empty() && argv[i][0] != '-')
            mode = argv[i];
        else
            return usage(argv[0]);
    }
    if (blocks < 1 || notes < 0)
        return usage(argv[0]);
    const EntryProc entry = entryOf(path);
    std::printf("plug-in: %s\n", path);
    if (mode == "whole-call")
        return wholeCall(entry);
    if (mode == "state-changes")
        return stateChanges(entry, blocks, notes);
    return usage(argv[0]);
}
