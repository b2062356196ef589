// The send effects through the plug-in: the request that switches them on
// (index 'VRFX'), the output left exactly dry where nothing is sent, the
// reverb tail of a full send at each type's time with its two sides apart,
// the effect-type messages of a song, and the same output at every block size.
#include "../effects/measure.hpp"
#include "test_host.hpp"
#include "vorlan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace testhost;

namespace {

constexpr VstInt32 effectsRequest = 0x56524658; // 'VRFX'
constexpr float rate = 44100.0f;

VstIntPtr request(TestHost& host, VstIntPtr value)
{
    return host.dispatch(effVendorSpecific, effectsRequest, value, nullptr, 0.0f);
}

// A MIDI event or System Exclusive message at an absolute frame.
struct timed {
    int frame;
    std::vector<unsigned char> bytes;
};

std::vector<unsigned char> gm2_reverb(int parameter, int value)
{
    return {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01,
            static_cast<unsigned char>(parameter), static_cast<unsigned char>(value), 0xF7};
}

// Renders the events through a fresh instance in blocks of the given size.
// System Exclusive plays as it arrives, at the start of its block, so each
// block ends before the next one, as the renderer cuts them.
Stereo play(const std::vector<timed>& song, int frames, bool effects, VstInt32 block = 512)
{
    StartedHost host(block, HostConfig(), rate);
    EXPECT_EQ(request(host, effects ? 1 : 0), effects ? 1 : -1);
    Stereo out;
    out.left.resize(frames);
    out.right.resize(frames);
    EventList list;
    std::size_t next = 0;
    for (int at = 0, n = 0; at < frames; at += n) {
        n = std::min(block, frames - at);
        for (const timed& e : song)
            if (e.bytes[0] == 0xF0 && e.frame > at && e.frame < at + n)
                n = e.frame - at;
        list.clear();
        for (; next < song.size() && song[next].frame < at + n; ++next) {
            const timed& e = song[next];
            if (e.bytes[0] == 0xF0)
                list.sysex(e.frame - at, e.bytes);
            else
                list.midi(e.frame - at, e.bytes[0], e.bytes[1], e.bytes.size() > 2 ? e.bytes[2] : 0);
        }
        if (list.size())
            host.send(list);
        host.processInto(&out.left[at], &out.right[at], n);
    }
    return out;
}

// A short note on channel 1 with the given sends, and nothing else.
std::vector<timed> one_note(int reverb, int chorus, std::vector<timed> before = {})
{
    std::vector<timed> song = std::move(before);
    song.push_back({0, {0xB0, 91, static_cast<unsigned char>(reverb)}});
    song.push_back({0, {0xB0, 93, static_cast<unsigned char>(chorus)}});
    song.push_back({10, {0x90, 72, 110}});
    song.push_back({2205, {0x80, 72, 0}});
    return song;
}

// Where the dry output has ended: the first frame after its last sound.
int dry_end(const Stereo& dry)
{
    int last = 0;
    for (int i = 0; i < static_cast<int>(dry.left.size()); ++i)
        if (dry.left[i] != 0.0f || dry.right[i] != 0.0f)
            last = i;
    return last + 1;
}

bool same_bits(const Stereo& a, const Stereo& b)
{
    return a.left.size() == b.left.size() && a.right.size() == b.right.size() &&
           std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)) == 0 &&
           std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)) == 0;
}

std::vector<float> tail(const std::vector<float>& v, int from)
{
    return std::vector<float>(v.begin() + from, v.end());
}

} // namespace

TEST(EffectsRequest, SwitchesOnAndOffAndOutlivesAHardReset)
{
    StartedHost host(256);
    EXPECT_EQ(request(host, 7), -1); // off by default; 7 only asks
    EXPECT_EQ(request(host, 1), 1);
    EXPECT_EQ(request(host, -1), 1);
    host.object<Vorlan>()->hardReset();
    EXPECT_EQ(request(host, 2), 1);
    EXPECT_EQ(request(host, 0), -1);
    EXPECT_EQ(request(host, 2), -1);
    EXPECT_EQ(host.dispatch(effVendorSpecific, effectsRequest + 1, 1, nullptr, 0.0f), 0);
}

// The effects off, and on with nothing sent: the same output to the bit.
TEST(Effects, NothingSentLeavesTheOutputDry)
{
    const int frames = 3 * 44100;
    std::vector<timed> song = one_note(0, 0);
    song.push_back({20000, {0x99, 38, 100}});
    song.push_back({20000, {0xB9, 91, 0}});
    const Stereo dry = play(song, frames, false);
    const Stereo on = play(song, frames, true);
    EXPECT_GT(dry_end(dry), 20000);
    EXPECT_TRUE(same_bits(dry, on));
    // And by default, with the reset send of 40, there is a room.
    const Stereo room = play(one_note(40, 0), frames, true);
    EXPECT_GT(dry_end(room), dry_end(play(one_note(40, 0), frames, false)) + 22050);
}

struct type_case {
    const char* name;
    std::vector<timed> select; // messages before the note
    double rt60;
};

// A full send: after the dry note has ended, the output falls at the room's
// time, and its two sides are different rooms.
TEST(Effects, FullSendTailFallsAtTheTypesTime)
{
    const type_case cases[] = {
        {"default (Medium Hall)", {}, 1.8221},
        {"GM2 Small Room", {{0, gm2_reverb(0, 0)}}, 1.1052},
        {"GM2 Plate, time 80", {{0, gm2_reverb(0, 8)}, {0, gm2_reverb(1, 80)}}, 2.7183},
        {"GS Hall 2", {{0, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x04, 0x0B, 0xF7}}}, 1.8221},
        {"XG Room 3", {{0, {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x05, 0x00, 0xF7}}}, 1.4918},
        {"GM2 System On after a type: Medium Hall again",
         {{0, gm2_reverb(0, 0)}, {0, {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}}}, 1.8221},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = static_cast<int>((0.5 + 2.5 * c.rt60) * rate);
        const std::vector<timed> song = one_note(127, 0, c.select);
        const Stereo dry = play(song, frames, false);
        const Stereo wet = play(song, frames, true);
        const int from = dry_end(dry);
        ASSERT_LT(from, 44100);
        const std::vector<float> left = tail(wet.left, from), right = tail(wet.right, from);
        const double l = measure::rt60(measure::octave_band(left, 1000, rate), rate);
        const double r = measure::rt60(measure::octave_band(right, 1000, rate), rate);
        std::printf("%-48s RT60 stated %.3f s, measured %.3f s left, %.3f s right\n", c.name, c.rt60,
                    l, r);
        EXPECT_NEAR(l, c.rt60, 0.2 * c.rt60);
        EXPECT_NEAR(r, c.rt60, 0.2 * c.rt60);
        const double rho = measure::correlation(left, right, 0, left.size());
        EXPECT_LT(std::fabs(rho), 0.3) << "correlation " << rho;
    }
}

// The chorus alone: a wet signal while the note sounds, gone soon after.
TEST(Effects, ChorusSendAloneGivesAShortWetSignal)
{
    const int frames = 44100;
    const std::vector<timed> song = one_note(0, 127);
    const Stereo dry = play(song, frames, false);
    const Stereo wet = play(song, frames, true);
    const int end = dry_end(dry);
    double during = 0;
    for (int i = 0; i < end; ++i)
        during += std::fabs(wet.left[i] - dry.left[i]);
    EXPECT_GT(during, 1.0);
    EXPECT_LT(dry_end(wet), end + static_cast<int>(0.05 * rate));
}

// Effect messages, notes and sends at fixed frames, rendered in blocks of
// every size from 1 to 4096: the same samples.
TEST(Effects, EveryBlockSizeGivesTheSameOutput)
{
    const int frames = 5 * 44100;
    std::vector<timed> song = one_note(90, 60);
    song.push_back({3001, {0x91, 60, 100}});
    song.push_back({20000, gm2_reverb(0, 1)});
    song.push_back({20000, {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x05, 0xF7}});
    song.push_back({30011, {0xB1, 91, 127}});
    song.push_back({30011, {0x99, 40, 120}});
    song.push_back({61000, {0x81, 60, 0}});
    song.push_back({99999, gm2_reverb(1, 30)});
    song.push_back({100500, {0x90, 64, 90}});
    const Stereo reference = play(song, frames, true, 4096);
    for (VstInt32 block : {1, 2, 3, 64, 100, 128, 441, 512, 1000, 1024, 2048, 4095}) {
        SCOPED_TRACE(block);
        const Stereo out = play(song, frames, true, block);
        EXPECT_TRUE(same_bits(out, reference));
    }
}
