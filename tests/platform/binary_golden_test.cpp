// Golden render through the binary interface: a fixed MIDI score played into
// the built plug-in, block by block, and its output hashed (64-bit FNV-1a
// over the bytes of the host's samples, left then right per frame).
//
// The same digests are checked by the Linux build against vorlan.so and by
// the Windows build, under Wine, against vorlan.dll, so both builds give the
// same bits. Determinism: default parameters, events at fixed absolute frame
// positions cut into blocks by the test, no input signal. After an intended
// change of the output run with VORLAN_GOLDEN_PRINT=1 and paste the digests.
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct ScoreEvent {
    int frame; // absolute position in frames
    std::vector<unsigned char> bytes; // a channel message, or a SysEx starting with 0xF0
};

// Several channels, programs, drums, pedals, bend, modulation and the
// system resets, with events on block edges and inside blocks.
const std::vector<ScoreEvent>& score()
{
    static const std::vector<ScoreEvent> events = {
        {0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}, // GM System On
        {0, {0xC0, 0}},
        {0, {0xC1, 48}},
        {0, {0xC2, 33}},
        {0, {0xC3, 80}},
        {0, {0xB0, 7, 100}},
        {0, {0xB1, 10, 20}},
        {0, {0xB2, 10, 100}},
        {273, {0x90, 60, 100}},
        {273, {0x90, 64, 80}},
        {356, {0x91, 72, 70}},
        {456, {0x92, 36, 127}},
        {511, {0x99, 36, 100}},
        {512, {0x99, 38, 90}},
        {896, {0x99, 42, 80}},
        {1330, {0xE1, 0x00, 0x50}},
        {1340, {0xB0, 64, 127}},
        {2051, {0x80, 60, 0}},
        {2052, {0x80, 64, 64}},
        {2560, {0xB0, 1, 100}},
        {2637, {0x93, 84, 100}},
        {3000, {0xB3, 11, 90}},
        {5120, {0x81, 72, 0}},
        {5220, {0xB0, 64, 0}},
        {6430, {0x99, 49, 120}},
        {7000, {0x99, 56, 100}}, // hand percussion: cowbell, conga, maracas, and the GM2 shaker
        {7000, {0x99, 63, 90}},
        {7650, {0x99, 70, 80}},
        {8190, {0x99, 82, 110}},
        {10440, {0x83, 84, 0}},
        {10441, {0x82, 36, 0}},
        {15360, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}}, // GS Reset
        {15361, {0xC0, 16}},
        {15362, {0x90, 60, 100}},
        {15362, {0x90, 67, 100}},
        {19000, {0xE0, 0x7F, 0x7F}},
        {23040, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}}, // XG System On
        {23100, {0xC4, 24}},
        {23101, {0x94, 52, 127}},
        {25605, {0xB0, 123, 0}},
        {30000, {0x84, 52, 0}},
    };
    return events;
}

const int kScoreFrames = 35840;

// One block's events as the host hands them over: a VstEvents list whose
// records stay valid until the next block; null for a block without any.
VstEvents* blockEvents(testhost::EventList& list, int blockStart, int blockFrames)
{
    list.clear();
    for (const ScoreEvent& e : score()) {
        if (e.frame < blockStart || e.frame >= blockStart + blockFrames)
            continue;
        const int delta = e.frame - blockStart;
        if (e.bytes[0] == 0xF0)
            list.rawSysex(delta, reinterpret_cast<char*>(const_cast<unsigned char*>(e.bytes.data())),
                          static_cast<int>(e.bytes.size()));
        else
            list.midi(delta, e.bytes[0], e.bytes.size() > 1 ? e.bytes[1] : 0, e.bytes.size() > 2 ? e.bytes[2] : 0);
    }
    return list.size() ? list.get() : nullptr;
}

class Fnv1a {
public:
    void add(const void* data, std::size_t size)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            hash_ ^= p[i];
            hash_ *= 0x100000001b3ULL;
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

template <typename T> struct Render {
    std::uint64_t digest;
    double peak; // largest magnitude, so that silence cannot pass as a render
};

template <typename T> Render<T> renderScore(float rate, int block)
{
    // The plainest host: it answers only its version.
    testhost::StartedHost plugin(block, testhost::HostConfig::versionOnly(), rate);
    Render<T> result{0, 0.0};
    testhost::EventList events;
    std::vector<T> left(block), right(block);
    T* outputs[2] = {left.data(), right.data()};
    Fnv1a hash;
    for (int start = 0; start < kScoreFrames; start += block) {
        const int frames = kScoreFrames - start < block ? kScoreFrames - start : block;
        if (VstEvents* list = blockEvents(events, start, frames))
            plugin.send(list);
        std::fill(left.begin(), left.end(), T(7)); // anything not written shows
        std::fill(right.begin(), right.end(), T(7));
        plugin.process(static_cast<T**>(nullptr), outputs, frames);
        for (int i = 0; i < frames; ++i) {
            hash.add(&left[i], sizeof(T));
            hash.add(&right[i], sizeof(T));
            const double l = left[i] < 0 ? -double(left[i]) : double(left[i]);
            const double r = right[i] < 0 ? -double(right[i]) : double(right[i]);
            result.peak = std::max(result.peak, std::max(l, r));
        }
    }
    result.digest = hash.value();
    return result;
}

struct GoldenCase {
    const char* name;
    bool doublePrecision;
    float rate;
    int block;
    std::uint64_t digest;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class BinaryGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(BinaryGolden, ScoreRendersToTheGoldenDigest)
{
    const GoldenCase& c = GetParam();
    double peak;
    std::uint64_t digest;
    if (c.doublePrecision) {
        Render<double> r = renderScore<double>(c.rate, c.block);
        digest = r.digest;
        peak = r.peak;
    } else {
        Render<float> r = renderScore<float>(c.rate, c.block);
        digest = r.digest;
        peak = r.peak;
    }
    if (std::getenv("VORLAN_GOLDEN_PRINT"))
        std::printf("%s digest 0x%016llxULL\n", c.name, static_cast<unsigned long long>(digest));
    ASSERT_NE(testhost::Library::get().vstPluginMain, nullptr);
    EXPECT_GT(peak, 0.01) << "the score rendered (nearly) silent";
    EXPECT_LE(peak, 1.0) << "16-bit samples at volume 1 stay within one";
    EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;
}

INSTANTIATE_TEST_SUITE_P(
    Score, BinaryGolden,
    ::testing::Values(GoldenCase{"float44100", false, 44100.0f, 256, 0x83f1eca59cc7736dULL},
                      GoldenCase{"double44100", true, 44100.0f, 256, 0xedfc475624fc08bfULL},
                      GoldenCase{"float48000", false, 48000.0f, 100, 0x595de413580f7b61ULL}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

} // namespace
