// Note census: plays Standard MIDI Files straight into the output device and
// prints, per song, the most notes alive at once across the synthesizer, the
// most entries one key held on one channel, the CPU time of the synthesis and
// a digest of the 16-bit output. It is how the default polyphony was chosen
// (it must lie above every real song's peak) and how a change is shown to
// leave the songs' output alone (same digests).
//
//   ./build/bench/note_census [--damper] [--polyphony N] FILE.mid...
//   ./build/bench/note_census --flood N [--polyphony N]
//
// --damper holds the damper pedal down on all sixteen channels for the whole
// song (the file's own pedal messages are dropped): the worst case of real
// material. --flood plays N note-ons with the damper down, 1024 per 64-frame
// block, and then 200 more blocks, and reports heap in use and the time per
// block. A program that prints figures; it asserts nothing.
#include "fmout.hpp"
#include "smf.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t rate = 44100;
constexpr unsigned maxSegment = 512;

using clock_type = std::chrono::steady_clock;

struct census {
    std::size_t peakNotes = 0;
    std::size_t peakSameKey = 0;
    double cpuSeconds = 0.0;
    std::uint64_t digest = 14695981039346656037ull; // FNV-1a over the samples
    std::uint64_t frames = 0;
};

std::size_t notesIn(fmOut& device)
{
    std::size_t n = 0;
    for (midisynth::channel* c : device.synth()->channels)
        n += c->notes.size();
    return n;
}

// Renders frames in segments of at most maxSegment; answers whether any
// sample was not zero.
bool render(fmOut& device, std::uint64_t frames, census& out)
{
    static std::int16_t pcm[2 * maxSegment];
    bool sound = false;
    while (frames > 0) {
        const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(frames, maxSegment));
        const auto start = clock_type::now();
        device.synthesize(pcm, n, static_cast<float>(rate));
        out.cpuSeconds += std::chrono::duration<double>(clock_type::now() - start).count();
        for (unsigned i = 0; i < 2 * n; ++i) {
            const std::uint16_t s = static_cast<std::uint16_t>(pcm[i]);
            out.digest = (out.digest ^ (s & 0xFF)) * 1099511628211ull;
            out.digest = (out.digest ^ (s >> 8)) * 1099511628211ull;
            sound = sound || s != 0;
        }
        frames -= n;
        out.frames += n;
    }
    return sound;
}

void holdDamper(fmOut& device)
{
    for (std::uint32_t ch = 0; ch < 16; ++ch)
        device.midi_message(0, 0xB0 | ch | 64u << 8 | 127u << 16);
}

void setPolyphony(fmOut& device, int polyphony)
{
    if (polyphony > 0)
        device.set_polyphony(polyphony);
}

bool playSong(const char* path, bool damper, int polyphony, census& out)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    smf::ParseResult parsed = smf::parse(bytes.data(), bytes.size());
    if (!parsed.ok) {
        std::fprintf(stderr, "%s: %s\n", path, parsed.error.c_str());
        return false;
    }
    const smf::Song& song = parsed.song;
    const smf::TempoMap map(song, rate);
    fmOut device;
    setPolyphony(device, polyphony);
    if (damper)
        holdDamper(device);

    std::uint64_t pos = 0;
    for (const smf::Event& e : song.events) {
        const std::uint64_t frame = map.frameAt(e.tick);
        if (frame > pos) {
            render(device, frame - pos, out);
            pos = frame;
        }
        if (e.kind != smf::EventKind::Midi) {
            device.sysex_message(0, song.sysexData.data() + e.dataOffset, e.dataSize);
            if (damper)
                holdDamper(device); // a reset lets the pedal up
            continue;
        }
        const int status = e.midi[0];
        const int data1 = e.size > 1 ? e.midi[1] : 0;
        const int data2 = e.size > 2 ? e.midi[2] : 0;
        if (damper && (status & 0xF0) == 0xB0 && (data1 == 64 || data1 == 121))
            continue;
        device.midi_message(0, static_cast<std::uint32_t>(status | data1 << 8 | data2 << 16));
        out.peakNotes = std::max(out.peakNotes, notesIn(device));
        if ((status & 0xF0) == 0x90 && data2 != 0) {
            std::size_t same = 0;
            for (const midisynth::channel::NOTE& n : device.synth()->channels[status & 15]->notes)
                same += n.key == data1;
            out.peakSameKey = std::max(out.peakSameKey, same);
        }
    }
    const std::uint64_t end = map.frameAt(song.endTick);
    if (end > pos)
        render(device, end - pos, out);
    // The release tail, as the renderer plays it: until a silent block, at most 10 s.
    for (std::uint64_t tail = 0; tail < 10 * rate; tail += maxSegment)
        if (!render(device, maxSegment, out))
            break;
    return true;
}

// Bytes in use from the heap and from large blocks mapped on their own.
long heapKiB()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

int flood(long count, int polyphony)
{
    constexpr unsigned block = 64;
    constexpr int perBlock = 1024;
    const long before = heapKiB();
    fmOut device;
    setPolyphony(device, polyphony);
    holdDamper(device);
    census out;
    double worstBlock = 0.0;
    long played = 0;
    int key = 0, channel = 0;
    while (played < count) {
        const auto start = clock_type::now();
        for (int i = 0; i < perBlock && played < count; ++i, ++played) {
            device.midi_message(0, static_cast<std::uint32_t>(0x90 | channel) | static_cast<std::uint32_t>(key) << 8 |
                                       100u << 16);
            key = (key + 7) % 128;
            if (key == 0)
                channel = (channel + 1) % 16;
        }
        render(device, block, out);
        worstBlock = std::max(worstBlock, std::chrono::duration<double>(clock_type::now() - start).count());
    }
    const std::size_t alive = notesIn(device);
    const long heap = heapKiB() - before;
    const double cpuBefore = out.cpuSeconds;
    constexpr int after = 200;
    for (int i = 0; i < after; ++i)
        render(device, block, out);
    const double perBlockMs = (out.cpuSeconds - cpuBefore) / after * 1e3;
    // Pedal up and all notes off: what is left must die away.
    for (std::uint32_t ch = 0; ch < 16; ++ch) {
        device.midi_message(0, 0xB0 | ch | 64u << 8);
        device.midi_message(0, 0xB0 | ch | 123u << 8);
    }
    for (int i = 0; i < after; ++i)
        render(device, block, out);
    std::printf("flood %ld note-ons, damper down, polyphony %s: %zu notes alive, heap %+ld KiB, worst block "
                "with 1024 note-ons %.3f ms, %.3f ms per 64-frame block after it (%.2f ms of real time), "
                "%zu notes left 200 blocks after pedal up and all notes off\n",
                count, polyphony > 0 ? std::to_string(polyphony).c_str() : "default", alive, heap,
                worstBlock * 1e3, perBlockMs, block * 1e3 / rate, notesIn(device));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool damper = false;
    int polyphony = 0;
    long floodCount = 0;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--damper") == 0)
            damper = true;
        else if (std::strcmp(argv[i], "--polyphony") == 0 && i + 1 < argc)
            polyphony = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--flood") == 0 && i + 1 < argc)
            floodCount = std::atol(argv[++i]);
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [--damper] [--polyphony N] FILE.mid... | --flood N\n", argv[0]);
            return 2;
        } else
            files.push_back(argv[i]);
    }
    if (floodCount > 0)
        return flood(floodCount, polyphony);

    std::size_t peak = 0, peakSameKey = 0;
    double cpu = 0.0, audio = 0.0;
    for (const char* path : files) {
        census c;
        if (!playSong(path, damper, polyphony, c))
            return 2;
        const char* name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
        std::printf("%-36s peak notes %5zu  same key %4zu  audio %7.1f s  cpu %8.3f s  digest %016llx\n", name,
                    c.peakNotes, c.peakSameKey, static_cast<double>(c.frames) / rate, c.cpuSeconds,
                    static_cast<unsigned long long>(c.digest));
        peak = std::max(peak, c.peakNotes);
        peakSameKey = std::max(peakSameKey, c.peakSameKey);
        cpu += c.cpuSeconds;
        audio += static_cast<double>(c.frames) / rate;
    }
    std::printf("%zu songs%s: peak notes %zu, same key %zu, audio %.1f s, cpu %.3f s\n", files.size(),
                damper ? " (damper held)" : "", peak, peakSameKey, audio, cpu);
    return 0;
}
