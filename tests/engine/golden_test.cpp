// Golden render of the engine.
//
// Determinism conditions: the synthesizer is driven only through midi_event
// and sysex_message at fixed sample positions, at 44100 Hz, with the test
// tones below (not the built-in bank, which may be retuned). The 16-bit
// output is hashed with 64-bit FNV-1a. Any change of the digest is a change
// of the engine's output: if it is intended, run this program with
// VORLAN_GOLDEN_PRINT=1, check why, and paste the new digest.
#include "midisynth.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace midisynth;

namespace {

constexpr std::uint64_t expected_digest = 0xda638a8f9616f007ULL;
constexpr unsigned total_frames = 3 * 44100;

struct event {
    unsigned frame;
    std::vector<unsigned char> bytes; // channel message (3 bytes) or SysEx
};

FMPARAMETER::OPERATOR op(int ar, int dr, int sr, int rr, int sl, int tl, int ks, int ml, int dt,
                         int ams)
{
    return {ar, dr, sr, rr, sl, tl, ks, ml, dt, ams};
}

void register_tones(fm_note_factory& f)
{
    const FMPARAMETER::OPERATOR off = op(31, 31, 31, 15, 0, 127, 0, 1, 0, 0);
    f.set_program(0, {4, 3, 0, {op(26, 10, 1, 0, 0, 2, 0, 1, 3, 0), op(26, 10, 2, 7, 2, 0, 0, 2, 3, 0),
                                op(26, 10, 2, 0, 0, 4, 0, 1, 7, 0), op(18, 6, 1, 6, 4, 2, 1, 1, 7, 0)}});
    f.set_program(1, {0, 6, 2, {op(31, 4, 2, 5, 2, 12, 2, 3, 1, 1), op(25, 8, 3, 6, 1, 8, 1, 1, 2, 0),
                                op(22, 5, 0, 7, 3, 6, 0, 2, 5, 0), op(20, 3, 1, 8, 1, 0, 1, 1, 0, 2)}});
    f.set_program(2, {7, 5, 0, {op(28, 0, 0, 12, 0, 4, 0, 0, 0, 0), op(28, 0, 0, 12, 0, 6, 0, 4, 0, 0),
                                op(28, 0, 0, 12, 0, 4, 0, 2, 0, 0), op(28, 0, 0, 12, 0, 3, 0, 1, 0, 0)}});
    f.set_program(3, {5, 7, 6, {op(18, 0, 4, 5, 0, 10, 0, 1, 0, 3), op(14, 2, 4, 5, 0, 1, 1, 2, 1, 0),
                                op(12, 0, 4, 6, 0, 2, 2, 4, 2, 1), op(16, 0, 4, 6, 0, 6, 3, 8, 3, 0)}});
    f.set_program(4, {2, 3, 0, {op(28, 10, 0, 15, 1, 2, 0, 2, 0, 0), op(26, 22, 0, 6, 1, 1, 0, 2, 0, 0),
                                op(28, 8, 8, 8, 1, 1, 0, 1, 0, 0), op(22, 14, 0, 7, 1, 0, 0, 1, 0, 0)}});
    f.set_program(5, {6, 4, 0, {op(31, 0, 0, 15, 0, 4, 0, 2, 0, 0), op(31, 0, 0, 15, 0, 1, 0, 1, 0, 0), off, off}});
    DRUMPARAMETER kick{};
    static_cast<FMPARAMETER&>(kick) = {5, 0, 0, {op(31, 0, 15, 7, 0, 0, 0, 3, 0, 0), op(31, 0, 15, 7, 0, 0, 0, 1, 0, 0),
                                                 op(31, 0, 15, 7, 0, 0, 0, 1, 0, 0), op(31, 0, 15, 7, 0, 0, 0, 1, 0, 0)}};
    kick.key = 14;
    kick.panpot = 8192;
    kick.assign = 36;
    f.set_drum_program(36, kick);
    DRUMPARAMETER hat{};
    static_cast<FMPARAMETER&>(hat) = {6, 7, 0, {op(31, 0, 0, 0, 0, 0, 0, 2, 0, 0), op(31, 0, 21, 10, 0, 0, 0, 1, 0, 0), off, off}};
    hat.key = 99;
    hat.panpot = 10752;
    hat.assign = 42;
    f.set_drum_program(42, hat);
    hat.key = 100;
    f.set_drum_program(46, hat);
    DRUMPARAMETER snare{};
    static_cast<FMPARAMETER&>(snare) = {5, 7, 0, {op(31, 0, 0, 0, 0, 0, 0, 15, 0, 0), op(31, 24, 17, 8, 0, 0, 0, 1, 0, 0),
                                                  op(31, 24, 17, 8, 0, 0, 0, 1, 0, 0), op(31, 24, 17, 8, 0, 0, 0, 1, 0, 0)}};
    snare.key = 48;
    snare.panpot = 6000;
    snare.assign = 38;
    f.set_drum_program(38, snare);
}

std::vector<event> sequence()
{
    std::vector<event> e;
    auto msg = [&](unsigned frame, int a, int b, int c) {
        e.push_back({frame, {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                             static_cast<unsigned char>(c)}});
    };
    const unsigned beat = 11025;
    // Programs, levels and pans per channel.
    msg(0, 0xB0, 0, 0);
    msg(0, 0xC0, 0, 0);
    msg(0, 0xC1, 1, 0);
    msg(0, 0xB1, 10, 20);
    msg(0, 0xC2, 2, 0);
    msg(0, 0xB2, 7, 90);
    msg(0, 0xB2, 10, 110);
    msg(0, 0xC3, 3, 0);
    msg(0, 0xC4, 4, 0);
    msg(0, 0xC5, 5, 0);
    msg(0, 0xB5, 11, 80);
    for (unsigned b = 0; b < 12; ++b) {
        const unsigned t = b * beat;
        msg(t, 0x99, 36, 110);
        msg(t + beat / 2, 0x99, b % 3 == 2 ? 46 : 42, 80);
        if (b % 2 == 1)
            msg(t, 0x99, 38, 100);
        msg(t, 0x94, 36 + (b % 4) * 5, 100);
        msg(t + beat - 700, 0x84, 36 + (b % 4) * 5, 40);
    }
    // A piano chord held by the damper, then released.
    msg(100, 0x90, 60, 100);
    msg(120, 0x90, 64, 90);
    msg(140, 0x90, 67, 80);
    msg(5000, 0xB0, 64, 127);
    msg(9000, 0x80, 60, 0);
    msg(9000, 0x80, 64, 0);
    msg(9000, 0x80, 67, 0);
    msg(30000, 0xB0, 64, 40);
    msg(40000, 0xB0, 64, 0);
    // A lead with bend range 12 via RPN, bends and modulation.
    msg(2000, 0xB1, 101, 0);
    msg(2000, 0xB1, 100, 0);
    msg(2000, 0xB1, 6, 12);
    msg(2000, 0xB1, 38, 0);
    msg(2500, 0x91, 72, 110);
    for (unsigned i = 0; i < 40; ++i)
        msg(3000 + i * 500, 0xE1, (i * 37) & 0x7F, 64 + (i % 20) - 10);
    msg(8000, 0xB1, 1, 100);
    msg(26000, 0x81, 72, 64);
    // Organ with sostenuto, pressure, and a mono passage.
    msg(1000, 0x92, 48, 90);
    msg(1200, 0xB2, 66, 127);
    msg(1500, 0x92, 55, 90);
    msg(6000, 0x82, 48, 0);
    msg(6500, 0xD2, 90, 0);
    msg(20000, 0xB2, 66, 0);
    msg(22000, 0x82, 55, 0);
    msg(23000, 0xB2, 126, 1);
    msg(23500, 0x92, 50, 100);
    msg(26000, 0x92, 53, 100);
    msg(29000, 0x92, 57, 100);
    msg(33000, 0xB2, 127, 0);
    msg(33000, 0x92, 60, 70);
    msg(50000, 0xB2, 123, 0);
    // Pad with AM and freeze.
    msg(10000, 0x93, 57, 100);
    msg(10000, 0x93, 64, 100);
    msg(15000, 0xB3, 69, 127);
    msg(16000, 0x83, 57, 0);
    msg(25000, 0xB3, 69, 0);
    msg(60000, 0xB3, 120, 0);
    // Square lead on a fine-tuned channel with expression moves.
    msg(44100, 0xB5, 101, 0);
    msg(44100, 0xB5, 100, 1);
    msg(44100, 0xB5, 6, 70);
    msg(44200, 0x95, 76, 120);
    for (unsigned i = 0; i < 20; ++i)
        msg(45000 + i * 1000, 0xB5, 11, 127 - i * 4);
    msg(70000, 0x95, 76, 0);
    // System messages: master volume and coarse tuning, then back.
    e.push_back({66150, {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x60, 0xF7}});
    e.push_back({80000, {0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x42, 0xF7}});
    e.push_back({80000, {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x30, 0xF7}});
    msg(80100, 0x90, 62, 100);
    msg(80100, 0x91, 74, 100);
    msg(100000, 0x80, 62, 0);
    msg(100000, 0x81, 74, 0);
    e.push_back({110000, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}});
    msg(110500, 0x90, 67, 90);
    msg(125000, 0xB0, 121, 0);
    msg(125000, 0xB0, 123, 0);
    std::stable_sort(e.begin(), e.end(),
                     [](const event& a, const event& b) { return a.frame < b.frame; });
    return e;
}

// Renders the whole sequence in blocks whose sizes come from next_block.
std::vector<std::int16_t> render(const std::function<unsigned(unsigned)>& next_block)
{
    fm_note_factory factory;
    register_tones(factory);
    synthesizer synth(&factory);
    const std::vector<event> events = sequence();
    std::vector<std::int16_t> out(2 * static_cast<std::size_t>(total_frames));
    std::size_t next = 0;
    unsigned pos = 0;
    unsigned n = 0;
    while (pos < total_frames) {
        while (next < events.size() && events[next].frame <= pos) {
            const auto& b = events[next].bytes;
            if (b[0] == 0xF0)
                synth.sysex_message(b.data(), b.size());
            else
                synth.midi_event(b[0], b[1], b[2]);
            ++next;
        }
        unsigned block = next_block(n++);
        if (next < events.size() && events[next].frame - pos < block)
            block = events[next].frame - pos;
        if (pos + block > total_frames)
            block = total_frames - pos;
        synth.synthesize(out.data() + 2 * static_cast<std::size_t>(pos), block, 44100.0f);
        pos += block;
    }
    return out;
}

std::uint64_t fnv1a(const std::vector<std::int16_t>& samples)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::int16_t s : samples) {
        const std::uint16_t u = static_cast<std::uint16_t>(s);
        for (int byte = 0; byte < 2; ++byte) {
            h ^= (u >> (8 * byte)) & 0xFF;
            h *= 0x100000001b3ULL;
        }
    }
    return h;
}

} // namespace

TEST(GoldenRender, DigestOfTheFixedSequence)
{
    const std::vector<std::int16_t> out = render([](unsigned) { return 512u; });
    const std::uint64_t digest = fnv1a(out);
    if (std::getenv("VORLAN_GOLDEN_PRINT"))
        std::printf("digest 0x%016llxULL\n", static_cast<unsigned long long>(digest));
    long long energy = 0;
    for (std::int16_t s : out)
        energy += std::abs(static_cast<int>(s));
    EXPECT_GT(energy, 0);
    EXPECT_EQ(digest, expected_digest) << std::hex << digest;
}

// Gains and rates are fixed per block but only change at events, so the
// block partition must not change a single sample.
TEST(GoldenRender, BlockSizesDoNotChangeTheOutput)
{
    const std::vector<std::int16_t> reference = render([](unsigned) { return 512u; });
    const std::function<unsigned(unsigned)> patterns[] = {
        [](unsigned) { return 1u; },
        [](unsigned) { return 64u; },
        [](unsigned n) { return 1u + (n * 7919u) % 1500u; },
        [](unsigned n) { return n % 3 == 0 ? 0u : 4096u; },
    };
    for (const auto& p : patterns)
        ASSERT_EQ(render(p), reference);
}
