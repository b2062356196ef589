// The renderer with the real instrument, build/vorlan.so, found next to the
// program as a user runs it: the demo, and a fixture whose notes must start
// on their frames whatever the block size.
#include "midi_bytes.hpp"
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace midi_bytes;
using run_tool::Result;
using run_tool::ScratchDir;

namespace {

// Format 1 at 96 ticks per quarter: tempo 500000, 250000 from tick 192,
// 1000000 from tick 384; GM System On, then notes that the fixture expects
// at known frames (44100 Hz):
//   tick  96 (22050)  note 60 on          tick 144 (33075)  note 60 off
//   tick 240 (49612)  all sound off       tick 288 (55125)  note 67 on
//   tick 300 (56502)  note 67 off         tick 420 (82687)  all sound off
//   tick 480 (110250) end
Bytes onsetSong()
{
    Bytes t0 = tempo(0, 500000) + tempo(192, 250000) + tempo(192, 1000000) + endOfTrack(96);
    Bytes t1 = ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) + ev(0, {0xC0, 0x00}) +
               ev(96, {0x90, 60, 110}) + ev(48, {60, 0}) + ev(96, {0xB0, 120, 0}) + ev(48, {0x90, 67, 110}) +
               ev(12, {67, 0}) + ev(120, {0xB0, 120, 0}) + endOfTrack(60);
    return header(1, 2, 96) + track(t0) + track(t1);
}

std::size_t firstSound(const run_tool::Audio& a, std::size_t from)
{
    for (std::size_t i = from; i < a.frames(); ++i)
        if (a.at(i, 0) != 0.0f || a.at(i, 1) != 0.0f)
            return i;
    return a.frames();
}

} // namespace

TEST(RealPlugin, DemoIsMusicWithoutClipping)
{
    ScratchDir dir;
    Result r = run_tool::run({"-o", "demo.wav"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(", 0 clipped samples"), std::string::npos) << r.out;
    run_tool::Audio a = run_tool::readAudio(dir / "demo.wav");
    ASSERT_TRUE(a.ok);
    const double seconds = double(a.frames()) / a.rate;
    EXPECT_GE(seconds, 30.0);
    EXPECT_LE(seconds, 60.0);

    // Sound in every second of the piece itself (the last ones are its
    // close and tail), below full scale everywhere.
    float peak = 0;
    for (float s : a.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_LT(peak, 32767.0f / 32768);
    EXPECT_GT(peak, 0.25f); // louder than -12 dBFS somewhere
    for (std::size_t second = 0; second + 4 < std::size_t(seconds); ++second) {
        double energy = 0;
        for (std::size_t i = second * 44100; i < (second + 1) * 44100; ++i)
            energy += double(a.at(i, 0)) * a.at(i, 0) + double(a.at(i, 1)) * a.at(i, 1);
        const double rmsDb = 10 * std::log10(energy / (2 * 44100) + 1e-30);
        EXPECT_GT(rmsDb, -45.0) << "second " << second;
    }
    // Both sides carry music, and they differ: the mix is panned.
    double left = 0, right = 0, diff = 0;
    for (std::size_t i = 0; i < a.frames(); ++i) {
        left += std::fabs(a.at(i, 0));
        right += std::fabs(a.at(i, 1));
        diff += std::fabs(a.at(i, 0) - a.at(i, 1));
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    EXPECT_GT(diff, 0.05 * (left + right));
}

TEST(RealPlugin, NotesStartOnTheirFramesAtAnyBlockSize)
{
    ScratchDir dir;
    dir.write("onset.mid", onsetSong());
    run_tool::Audio reference;
    for (const char* block : {"512", "100", "1", "4096"}) {
        SCOPED_TRACE(std::string("block ") + block);
        Result r = run_tool::run({"--block", block, "onset.mid"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        run_tool::Audio a = run_tool::readAudio(dir / "onset.wav");
        ASSERT_TRUE(a.ok);
        // Song end at 2.5 s, silent by then: the first tail window of 512
        // frames ends it, whatever the block size.
        EXPECT_EQ(a.frames(), 110250u + 512u);

        // Silence up to each note-on, sound within a few frames after it.
        EXPECT_LE(firstSound(a, 0), 22050u + 4);
        EXPECT_GE(firstSound(a, 0), 22050u);
        std::size_t quiet = 55125 - 2000;
        EXPECT_GE(firstSound(a, quiet), 55125u) << "sound off did not silence";
        EXPECT_LE(firstSound(a, quiet), 55125u + 4);
        EXPECT_GE(firstSound(a, 100000), a.frames()) << "silent at the end";

        // The output does not depend on how the host cut the blocks.
        if (!reference.ok) {
            reference = a;
            continue;
        }
        const std::size_t common = std::min(a.frames(), reference.frames());
        for (std::size_t i = 0; i < common; ++i) {
            ASSERT_EQ(a.at(i, 0), reference.at(i, 0)) << "frame " << i;
            ASSERT_EQ(a.at(i, 1), reference.at(i, 1)) << "frame " << i;
        }
    }
}

TEST(RealPlugin, DoublePrecisionAndFloatOutputMatchTheSixteenBitRender)
{
    ScratchDir dir;
    dir.write("onset.mid", onsetSong());
    ASSERT_EQ(run_tool::run({"onset.mid", "-o", "pcm.wav"}, dir.path()).status, 0);
    ASSERT_EQ(run_tool::run({"--double", "--float", "onset.mid", "-o", "double.wav"}, dir.path()).status, 0);
    run_tool::Audio pcm = run_tool::readAudio(dir / "pcm.wav"), dbl = run_tool::readAudio(dir / "double.wav");
    ASSERT_TRUE(pcm.ok && dbl.ok);
    ASSERT_EQ(pcm.frames(), dbl.frames());
    // The instrument makes 16-bit samples; both roads carry them exactly.
    for (std::size_t i = 0; i < pcm.samples.size(); ++i) {
        ASSERT_EQ(pcm.samples[i], dbl.samples[i]) << "sample " << i;
        ASSERT_EQ(dbl.samples[i] * 32768, std::round(dbl.samples[i] * 32768)) << "sample " << i;
    }
}
