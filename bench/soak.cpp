// Soak run: minutes of dense random MIDI on all sixteen channels through the
// plug-in at block size 64, entered through VSTPluginMain like a host. A
// second output device is fed the same messages at the same frames, so the
// plug-in's output can be compared sample for sample and the engine's own
// note lists watched. Reports NaN or infinity, output that differs from the
// device's, notes that appear without a note-on, notes left after everything
// was released, heap allocations inside the processing calls, more notes
// than the default polyphony has room for, resident memory at 1, 5 and 10
// minutes of audio, and speed.
//
//   ./build/bench/soak [--minutes N] [--seed S]
//
// A program that prints figures, not a test; it exits non-zero when a check
// fails.
#include "fmout.hpp"
#include "heap_calls.hpp"
#include "test_host.hpp"
#include "vorlan.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr VstInt32 block = 64;
constexpr float rate = 44100.0f;

// Bytes of heap in use, apart from what the allocator keeps for reuse.
long heap_kib() { return static_cast<long>(mallinfo2().uordblks / 1024); }

long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct midi_event {
    int offset;
    std::uint8_t bytes[3];
};

struct held_note {
    long end_block;
    std::uint8_t channel, key;
};

// Dense random MIDI: a note-on in most blocks on a random channel (drums on
// channel 10), each held for 10 ms to 2 s; controllers, pitch bend, pedals,
// program changes, and now and then a system message.
class generator {
public:
    explicit generator(unsigned seed) : rng_(seed) {}

    void next_block(long index, std::vector<midi_event>& midi, std::vector<std::vector<std::uint8_t>>& sysex)
    {
        midi.clear();
        sysex.clear();
        if (chance(0.0004)) {
            static const std::vector<std::uint8_t> messages[] = {
                {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
                {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
                {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x60, 0xF7},
                {0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x10, 0x48, 0xF7},
            };
            sysex.push_back(messages[pick(5)]);
        }
        std::vector<midi_event> raw;
        for (std::size_t i = 0; i < held_.size();) {
            if (held_[i].end_block == index) {
                raw.push_back({pick(block), {static_cast<std::uint8_t>(0x80 | held_[i].channel), held_[i].key, 64}});
                held_[i] = held_.back();
                held_.pop_back();
            } else {
                ++i;
            }
        }
        const int ons = chance(0.22) ? 1 + (chance(0.2) ? pick(3) : 0) : 0;
        for (int k = 0; k < ons; ++k) {
            const std::uint8_t ch = static_cast<std::uint8_t>(chance(0.15) ? 9 : pick(16));
            const std::uint8_t key = static_cast<std::uint8_t>(ch == 9 ? 35 + pick(47) : 24 + pick(84));
            raw.push_back({pick(block), {static_cast<std::uint8_t>(0x90 | ch), key, static_cast<std::uint8_t>(1 + pick(127))}});
            held_.push_back({index + 1 + pick(1378), ch, key});
        }
        if (chance(0.08)) {
            const std::uint8_t ch = static_cast<std::uint8_t>(pick(16));
            static const std::uint8_t controls[] = {1, 7, 10, 11, 64, 66, 67, 71, 91, 93, 0, 32, 101, 100, 6, 126, 127};
            std::uint8_t c = controls[pick(sizeof controls)];
            std::uint8_t v = static_cast<std::uint8_t>(pick(128));
            if (c == 64 || c == 66)
                v = chance(0.5) ? 127 : 0;
            if (c == 126 || c == 127)
                c = 121; // mono mode stays rare: reset controllers instead
            raw.push_back({pick(block), {static_cast<std::uint8_t>(0xB0 | ch), c, v}});
        }
        if (chance(0.05)) {
            const std::uint8_t ch = static_cast<std::uint8_t>(pick(16));
            raw.push_back({pick(block), {static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(pick(128)),
                                         static_cast<std::uint8_t>(pick(128))}});
        }
        if (chance(0.01)) {
            const std::uint8_t ch = static_cast<std::uint8_t>(pick(16));
            raw.push_back({pick(block), {static_cast<std::uint8_t>(0xD0 | ch), static_cast<std::uint8_t>(pick(128)), 0}});
        }
        if (chance(0.004)) {
            const std::uint8_t ch = static_cast<std::uint8_t>(pick(16));
            raw.push_back({pick(block), {static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(pick(128)), 0}});
        }
        // In list order with rising offsets, as hosts send them.
        for (const midi_event& e : raw) {
            auto at = midi.begin();
            while (at != midi.end() && at->offset <= e.offset)
                ++at;
            midi.insert(at, e);
        }
    }

    std::size_t held() const { return held_.size(); }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::mt19937 rng_;
    std::vector<held_note> held_;
};

struct totals {
    long failures = 0;
    long note_ons = 0;
    long segments = 0; // device renderings the plug-in makes
    std::size_t max_notes = 0;
    double note_blocks = 0;
};

void fail(totals& t, long block_index, const char* what)
{
    if (t.failures++ < 10)
        std::printf("FAIL at block %ld (%.3f s): %s\n", block_index, block_index * block / rate, what);
}

std::size_t notes_in(fmOut& device, std::size_t* per_channel)
{
    std::size_t n = 0;
    for (int i = 0; i < midisynth::NUM_CHANNELS; ++i) {
        per_channel[i] = device.synth()->channels[i]->notes.size();
        n += per_channel[i];
    }
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    double minutes = 10.0;
    unsigned seed = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
            minutes = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--minutes N] [--seed S]\n", argv[0]);
            return 2;
        }
    }
    if (!(minutes > 0.0)) {
        std::fprintf(stderr, "--minutes must be positive\n");
        return 2;
    }

    testhost::TestHost plug(testhost::HostConfig::quiet(true));
    if (!plug.load(VSTPluginMain)) {
        std::fprintf(stderr, "the plug-in refused to load\n");
        return 1;
    }
    plug.start(rate, block);
    fmOut device; // fed alike, for the comparison and the note lists
    device.reset();
    heapcalls::reset();

    const long blocks = static_cast<long>(minutes * 60.0 * rate / block);
    // Figures at 1, 5 and 10 minutes of audio, then every 10 minutes of a longer run.
    std::vector<long> marks = {static_cast<long>(60.0 * rate / block), static_cast<long>(300.0 * rate / block)};
    for (double m = 10.0; m <= minutes; m += 10.0)
        marks.push_back(static_cast<long>(m * 60.0 * rate / block));
    generator gen(seed);
    totals t;
    std::vector<midi_event> midi;
    std::vector<std::vector<std::uint8_t>> sysex;
    testhost::EventList list;
    std::vector<float> left(block), right(block);
    std::vector<std::int16_t> pcm(2 * block);
    std::size_t before[midisynth::NUM_CHANNELS], after[midisynth::NUM_CHANNELS];
    long ons[midisynth::NUM_CHANNELS];

    std::printf("soak: %.2f minutes of audio at %.0f Hz, block %d, seed %u\n", minutes, rate, block, seed);
    std::printf("after set-up: resident %ld KiB, heap in use %ld KiB\n", resident_kib(), heap_kib());
    const auto started = std::chrono::steady_clock::now();

    // The run proper, then a release tail: pedals up, all notes off, 30 s.
    const long tail = static_cast<long>(30.0 * rate / block);
    for (long b = 0; b < blocks + tail; ++b) {
        const bool releasing = b >= blocks;
        if (!releasing) {
            gen.next_block(b, midi, sysex);
        } else {
            midi.clear();
            sysex.clear();
            if (b == blocks)
                for (std::uint8_t ch = 0; ch < 16; ++ch)
                    for (std::uint8_t c : {64, 66, 123})
                        midi.push_back({0, {static_cast<std::uint8_t>(0xB0 | ch), c, 0}});
        }

        list.clear();
        for (auto& s : sysex)
            list.rawSysex(0, reinterpret_cast<char*>(s.data()), static_cast<int>(s.size()));
        for (const midi_event& e : midi)
            list.midi(e.offset, e.bytes[0], e.bytes[1], e.bytes[2]);
        plug.send(list);
        {
            heapcalls::Counting counting;
            plug.processInto(left.data(), right.data(), block);
        }

        // The device, alike: System Exclusive at once, MIDI at its frames.
        for (const auto& s : sysex)
            device.sysex_message(0, s.data(), static_cast<unsigned>(s.size()));
        notes_in(device, before);
        std::fill(std::begin(ons), std::end(ons), 0);
        int pos = 0;
        for (const midi_event& e : midi) {
            if (e.offset > pos) {
                device.synthesize(pcm.data() + 2 * pos, static_cast<unsigned>(e.offset - pos), rate);
                pos = e.offset;
            }
            device.midi_message(0, e.bytes[0] | (e.bytes[1] & 0x7Fu) << 8 | (e.bytes[2] & 0x7Fu) << 16);
            if ((e.bytes[0] & 0xF0) == 0x90 && (e.bytes[2] & 0x7F) != 0) {
                ++ons[e.bytes[0] & 0x0F];
                ++t.note_ons;
            }
        }
        if (pos < block)
            device.synthesize(pcm.data() + 2 * pos, static_cast<unsigned>(block - pos), rate);
        {
            // The plug-in splits the block at each event offset inside it.
            int last = 0;
            for (const midi_event& e : midi)
                if (e.offset > last) {
                    ++t.segments;
                    last = e.offset;
                }
            ++t.segments;
        }
        const std::size_t alive = notes_in(device, after);

        for (int c = 0; c < midisynth::NUM_CHANNELS; ++c)
            if (after[c] > before[c] + static_cast<std::size_t>(ons[c]))
                fail(t, b, "more notes on a channel than were there plus its note-ons");
        for (int i = 0; i < block; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
                fail(t, b, "NaN or infinity in the output");
                break;
            }
            if (left[i] != static_cast<float>(pcm[2 * i] / 32768.0) ||
                right[i] != static_cast<float>(pcm[2 * i + 1] / 32768.0)) {
                fail(t, b, "the plug-in's output differs from the device's");
                break;
            }
        }
        if (alive > t.max_notes)
            t.max_notes = alive;
        t.note_blocks += static_cast<double>(alive);

        for (long m : marks)
            if (b + 1 == m)
                std::printf("%5.1f min of audio: resident %ld KiB, heap in use %ld KiB, %zu notes in the lists, "
                            "%.1f s elapsed\n",
                            (b + 1) * block / rate / 60.0, resident_kib(), heap_kib(), alive,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (b + 1 == blocks)
            std::printf("end of the run: resident %ld KiB, heap in use %ld KiB, %zu notes in the lists\n",
                        resident_kib(), heap_kib(), alive);
        if (b + 1 == blocks + tail) {
            std::printf("after 30 s of release: %zu notes left, resident %ld KiB, heap in use %ld KiB\n", alive,
                        resident_kib(), heap_kib());
            if (alive != 0)
                fail(t, b, "notes left after every note was released");
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("note-ons: %ld; notes in the lists: at most %zu, on average %.1f\n", t.note_ons, t.max_notes,
                t.note_blocks / static_cast<double>(blocks + tail));
    std::printf("time: %.1f s for %.1f s of audio (%.1f x real time, plug-in and device together)\n", elapsed,
                (blocks + tail) * block / rate, (blocks + tail) * block / rate / elapsed);
    const long allocations = heapcalls::counts().allocations;
    std::printf("heap allocations inside the processing calls: %ld in %ld blocks (device renderings %ld, "
                "note-ons %ld)\n",
                allocations, blocks + tail, t.segments, t.note_ons);
    // Notes come from a pool and the mix buffer is the synthesizer's own.
    if (allocations != 0)
        fail(t, blocks + tail, "the processing calls allocated");
    if (t.max_notes > static_cast<std::size_t>(midisynth::synthesizer::note_capacity(
                          midisynth::synthesizer::default_polyphony)))
        fail(t, blocks + tail, "more notes than the polyphony's room");
    std::printf("%s: %ld failed checks\n", t.failures ? "FAILED" : "passed", t.failures);
    return t.failures ? 1 : 0;
}
