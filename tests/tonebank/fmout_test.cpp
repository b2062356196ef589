// The output device: message unpacking, hand-over to the synthesizer,
// power-on programs, panic against reset, and repeated construction.
#include "fmout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using midisynth::channel;
using midisynth::fm_note;

namespace {

constexpr float rate = 44100.0f;

// Advances the device by the given number of frames and returns them as interleaved left and right
// samples, so the vector holds twice as many values as frames. Playing time in these tests passes
// only through such calls: 4410 frames are 0.1 s at this rate.
std::vector<std::int16_t> render(fmOut& device, unsigned frames)
{
    std::vector<std::int16_t> out(2 * frames, 0);
    device.synthesize(out.data(), frames, rate);
    return out;
}

bool silent(const std::vector<std::int16_t>& pcm)
{
    return std::all_of(pcm.begin(), pcm.end(), [](std::int16_t s) { return s == 0; });
}

// Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. With no note,
// at(0) throws, and a note of another type makes the cast throw, so the test fails instead of
// reading a wrong object. The reference points into the device's own note and must not be used
// once that note or the device is gone.
const fm_note& only_note(fmOut& device, int ch)
{
    const channel* c = device.synth()->get_channel(ch);
    EXPECT_EQ(c->notes.size(), 1u);
    return dynamic_cast<const fm_note&>(*c->notes.at(0).note);
}

} // namespace

struct packed_case {
    int port;
    std::uint32_t message;
    int key;
    int velocity;
};

class FmOutUnpacking : public ::testing::TestWithParam<packed_case> {};

// Status in the low byte, the data bytes above it, each cut to seven bits;
// the top byte and the port play no part.
TEST_P(FmOutUnpacking, StartsTheNoteTheDataBytesName)
{
    const packed_case& c = GetParam();
    fmOut device;
    device.midi_message(c.port, c.message);
    const channel* ch = device.synth()->get_channel(0);
    ASSERT_EQ(ch->notes.size(), 1u);
    EXPECT_EQ(ch->notes[0].key, c.key);
    // The note holds the velocity one higher than the message's data byte, so 127 is expected as
    // 128.
    EXPECT_EQ(dynamic_cast<const fm_note&>(*ch->notes[0].note).velocity, c.velocity + 1);
    // The status byte names channel 0 in each case, so a note elsewhere would mean that the port
    // or the top byte had leaked into the choice of channel.
    for (int other = 1; other < midisynth::NUM_CHANNELS; ++other)
        EXPECT_TRUE(device.synth()->get_channel(other)->notes.empty()) << other;
}

// 0x7F3C90 splits into status 0x90, key 0x3C = 60 and velocity 0x7F = 127. The last two cases set
// the eighth bit of the data bytes: 0xBC is cut to 0x3C = 60, 0x80 to 0 and 0xFF to 127.
INSTANTIATE_TEST_SUITE_P(Messages, FmOutUnpacking,
                         ::testing::Values(packed_case{0, 0x7F3C90u, 60, 127},
                                           packed_case{5, 0x7F3C90u, 60, 127},
                                           packed_case{-1, 0x7F3C90u, 60, 127},
                                           packed_case{0, 0xFFBCBC90u, 60, 60},
                                           packed_case{3, 0x12FF8090u, 0, 127}));

TEST(FmOut, VelocityZeroIsANoteOff)
{
    fmOut device;
    device.midi_message(0, 0x643C90u);
    device.midi_message(0, 0x003C90u);
    const channel* ch = device.synth()->get_channel(0);
    ASSERT_EQ(ch->notes.size(), 1u);
    // Nothing has been rendered since the note-off, so the note is still in the list, marked as
    // released.
    EXPECT_EQ(ch->notes[0].status, channel::released);
}

TEST(FmOut, StatusByteKeepsItsChannel)
{
    fmOut device;
    device.midi_message(0, 0x40309Au); // note-on, channel 11
    EXPECT_EQ(device.synth()->get_channel(10)->notes.size(), 1u);
    EXPECT_TRUE(device.synth()->get_channel(0)->notes.empty());
}

TEST(FmOut, PowerOnPrograms)
{
    fmOut device;
    for (int ch = 0; ch < midisynth::NUM_CHANNELS; ++ch)
        EXPECT_EQ(device.get_program(ch), ch == 9 ? 15360 << 7 : 15488 << 7) << ch;
}

TEST(FmOut, ProgramChangeShowsInGetProgram)
{
    fmOut device;
    device.midi_message(0, 0x28C5u); // channel 6, program 40
    // The shift binds tighter than the bitwise or, so this is the power-on bank with program 40 in
    // the low seven bits: a program change alone leaves the bank as it was.
    EXPECT_EQ(device.get_program(5), 15488 << 7 | 40);
    device.midi_message(0, 0x0000B5u); // bank select MSB 0 ...
    device.midi_message(0, 0x28C5u);   // ... takes effect at the next program change
    EXPECT_EQ(device.get_program(5), 40);
}

TEST(FmOut, RegistersTheWholeBank)
{
    fmOut device;
    EXPECT_EQ(device.factory()->programs.size(), 129u);
    EXPECT_EQ(device.factory()->drums.size(), 62u);
}

TEST(FmOut, SystemExclusiveReachesTheSynthesizer)
{
    fmOut device;
    const std::uint8_t gm_on[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    device.sysex_message(0, gm_on, sizeof gm_on);
    EXPECT_EQ(device.synth()->system_mode, midisynth::system_mode_gm);
    const std::uint8_t xg_on[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    device.sysex_message(7, xg_on, sizeof xg_on);
    EXPECT_EQ(device.synth()->system_mode, midisynth::system_mode_xg);
}

TEST(FmOut, SetModeReachesTheSynthesizer)
{
    fmOut device;
    device.set_mode(midisynth::system_mode_gs);
    EXPECT_EQ(device.synth()->system_mode, midisynth::system_mode_gs);
    device.reset();
    EXPECT_EQ(device.synth()->system_mode, midisynth::system_mode_default);
}

TEST(FmOut, SynthesizeWritesExactlyTheFramesAsked)
{
    fmOut device;
    device.midi_message(0, 0x7F3C90u);
    // The buffer has room for 300 frames but only 256 are asked for. The fill value marks
    // untouched samples: the first 512 must change somewhere, the remaining 88 nowhere.
    std::vector<std::int16_t> out(2 * 300, 0x5A5A);
    device.synthesize(out.data(), 256, rate);
    EXPECT_TRUE(std::any_of(out.begin(), out.begin() + 512, [](std::int16_t s) { return s != 0x5A5A; }));
    EXPECT_TRUE(std::all_of(out.begin() + 512, out.end(), [](std::int16_t s) { return s == 0x5A5A; }));
}

TEST(FmOut, SilentWithoutNotes)
{
    fmOut device;
    EXPECT_TRUE(silent(render(device, 1024)));
}

// panic keys notes off and lets them ring out; reset drops them at once.
TEST(FmOut, PanicReleasesNotes)
{
    fmOut device;
    device.midi_message(0, 0x28C0u); // Violin: a release of a good fraction of a second
    device.midi_message(0, 0x643C90u);
    device.midi_message(0, 0x644090u);
    render(device, 4410);
    device.panic();
    const channel* ch = device.synth()->get_channel(0);
    ASSERT_EQ(ch->notes.size(), 2u);
    for (const channel::NOTE& n : ch->notes)
        EXPECT_EQ(n.status, channel::released);
    EXPECT_FALSE(silent(render(device, 1024)));
    // Released notes leave the list only as rendering goes on. The limit of 200 blocks, about 4.6
    // s of sound, keeps a note that never ends from hanging the test; the check after the loop
    // then fails.
    for (int block = 0; block < 200 && !ch->notes.empty(); ++block)
        render(device, 1024);
    EXPECT_TRUE(ch->notes.empty());
    EXPECT_TRUE(silent(render(device, 1024)));
}

TEST(FmOut, ResetCutsNotesAndRestoresPrograms)
{
    fmOut device;
    // Moves the channel off its power-on program, so that the last check can tell a restored
    // program from one that never changed.
    device.midi_message(0, 0x28C0u);
    device.midi_message(0, 0x643C90u);
    device.midi_message(0, 0x643C99u); // a drum too
    render(device, 4410);
    device.reset();
    EXPECT_TRUE(device.synth()->get_channel(0)->notes.empty());
    EXPECT_TRUE(device.synth()->get_channel(9)->notes.empty());
    EXPECT_TRUE(silent(render(device, 1024)));
    EXPECT_EQ(device.get_program(0), 15488 << 7);
}

TEST(FmOut, ResetKeepsTheBank)
{
    fmOut device;
    device.reset();
    // The same counts as after construction: a reset clears the playing state but must leave the
    // registered programs and drums in place.
    EXPECT_EQ(device.factory()->programs.size(), 129u);
    EXPECT_EQ(device.factory()->drums.size(), 62u);
}

// Devices built one after another start from the same state: the same
// notes render the same samples. Run under a leak checker this also shows
// that destruction returns everything, sounding notes included.
TEST(FmOut, RepeatedConstructionIsClean)
{
    std::vector<std::int16_t> first;
    for (int round = 0; round < 100; ++round) {
        auto device = std::make_unique<fmOut>();
        device->midi_message(0, 0x643C90u);
        device->midi_message(0, 0x644399u);
        std::vector<std::int16_t> pcm = render(*device, 512);
        if (round == 0)
            first = pcm;
        else
            ASSERT_EQ(pcm, first) << "round " << round;
        // destroyed with both notes still sounding
    }
    // Without this, rounds of nothing but zeros would compare equal and the test would pass
    // without a note having sounded.
    EXPECT_FALSE(silent(first));
}

TEST(FmOut, DrumChannelPlaysTheKit)
{
    fmOut device;
    device.midi_message(0, 0x642699u); // note 38 on channel 10
    const fm_note& n = only_note(device, 9);
    // Key 0x26 is 38, and the drum's note carries that same number; 8192 is the middle of the pan
    // range.
    EXPECT_EQ(n.assign, 38);
    EXPECT_EQ(n.panpot, 8192);
}
