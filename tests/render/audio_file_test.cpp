// The renderer's audio writers at the 4 GiB boundary of a RIFF file: the
// header at sizes no test could write for real, and the choice between WAV
// and RF64 made from the longest possible render.
#include "audio_file.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each byte is widened before its shift; otherwise it would promote to int, and a top byte of 0x80
// or more shifted by 24 would not fit.
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }

TEST(WavHeader, SizesOnBothSidesOfFourGibibytes)
{
    struct Case {
        AudioFormat format;
        WavLayout layout;
        std::uint64_t dataBytes;
        std::size_t headerSize;
    };
    // Past 32 bits, so a size cut to 32 bits would show. The extra 8 bytes are one float frame or
    // two 16-bit frames.
    const std::uint64_t huge = (std::uint64_t(5) << 30) + 8; // 5 GiB and a frame
    // 44 is 12 bytes of RIFF and WAVE, 24 of fmt and 8 of data head. Float adds 2 to fmt and a
    // 12-byte fact chunk, giving 58; RF64 adds a 36-byte ds64 chunk, giving 80 and 94.
    const Case cases[] = {
        {AudioFormat::Wav16, WavLayout::Riff, kMaxRiffDataBytes, 44},
        {AudioFormat::WavFloat, WavLayout::Riff, kMaxRiffDataBytes - 7, 58},
        {AudioFormat::Wav16, WavLayout::Rf64, huge, 80},
        {AudioFormat::WavFloat, WavLayout::Rf64, huge, 94},
        {AudioFormat::Wav16, WavLayout::Stream, 0, 44},
        {AudioFormat::WavFloat, WavLayout::Stream, 0, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.layout)) + "/" + std::to_string(int(c.format)));
        unsigned char h[96];
        ASSERT_EQ(wavHeader(h, c.format, 44100, c.dataBytes, c.layout), c.headerSize);
        const bool isFloat = c.format == AudioFormat::WavFloat;
        const std::uint64_t frames = c.dataBytes / (isFloat ? 8 : 4);
        // The RIFF size leaves out its own first 8 bytes but counts the pad byte after odd data.
        // For 16-bit RF64: 72 + 5368709128 = 5368709200.
        const std::uint64_t riffSize = c.headerSize - 8 + c.dataBytes + (c.dataBytes & 1);
        EXPECT_EQ(std::memcmp(h, c.layout == WavLayout::Rf64 ? "RF64" : "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(h + 8, "WAVE", 4), 0);
        const unsigned char* fmt = h + 12;
        if (c.layout == WavLayout::Rf64) {
            ASSERT_EQ(std::memcmp(h + 12, "ds64", 4), 0);
            EXPECT_EQ(le32(h + 16), 28u);
            EXPECT_EQ(le64(h + 20), riffSize);
            EXPECT_EQ(le64(h + 28), c.dataBytes);
            EXPECT_EQ(le64(h + 36), frames);
            // The ds64 table of further chunk sizes is empty, so fmt follows at 12 + 8 + 28 = 48.
            EXPECT_EQ(le32(h + 44), 0u);
            fmt = h + 48;
        }
        // RF64 puts this mark in the 32-bit fields because ds64 holds the real sizes; the stream
        // layout carries it with no sizes given anywhere.
        const std::uint32_t unknown = 0xFFFFFFFFu;
        const bool sized = c.layout == WavLayout::Riff;
        EXPECT_EQ(le32(h + 4), sized ? std::uint32_t(riffSize) : unknown);
        ASSERT_EQ(std::memcmp(fmt, "fmt ", 4), 0);
        EXPECT_EQ(le32(fmt + 12), 44100u);
        const unsigned char* data = fmt + 8 + (isFloat ? 18 : 16);
        if (isFloat) {
            ASSERT_EQ(std::memcmp(data, "fact", 4), 0);
            EXPECT_EQ(le32(data + 8), sized ? std::uint32_t(frames) : unknown);
            data += 12;
        }
        ASSERT_EQ(std::memcmp(data, "data", 4), 0);
        EXPECT_EQ(le32(data + 4), sized ? std::uint32_t(c.dataBytes) : unknown);
        // The walk must end exactly at the header's size, with no gap before the samples.
        EXPECT_EQ(std::size_t(data + 8 - h), c.headerSize);
    }
}

// libsndfile, given the longest render a song can make: RF64 exactly when
// the data could pass what a RIFF file describes.
TEST(AudioFileWriter, ChoosesRf64ExactlyPastTheRiffLimit)
{
    // A writable array, since mkdtemp replaces the X's in place.
    char folder[] = "/tmp/vorlan-audio-file-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::vector<float> samples = {0.5f, -0.25f, 0.125f, 1.0f, -1.0f, 0.0f};
    for (AudioFormat format : {AudioFormat::Wav16, AudioFormat::WavFloat}) {
        // Division rounds down to whole frames, so limit still fits and limit + 1 is the first
        // count that does not.
        const std::uint64_t limit = kMaxRiffDataBytes / wavFrameBytes(format);
        for (std::uint64_t maxFrames : {std::uint64_t(0), limit, limit + 1, std::uint64_t(1) << 40}) {
            SCOPED_TRACE(std::to_string(int(format)) + " at " + std::to_string(maxFrames));
            const std::string path = std::string(folder) + "/out.wav";
            AudioFileWriter writer;
            std::string error;
            ASSERT_TRUE(writer.open(path, format, 48000, error, maxFrames)) << error;
            // Three stereo frames in every case: the format must follow the announced maximum, not
            // the amount written.
            ASSERT_TRUE(writer.write(samples.data(), 3)) << writer.error();
            ASSERT_TRUE(writer.commit(error)) << error;
            // libsndfile wants format zeroed before opening for reading.
            SF_INFO info{};
            SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, maxFrames > limit ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
            EXPECT_EQ(info.frames, 3);
            std::vector<float> back(6);
            EXPECT_EQ(sf_read_float(f, back.data(), 6), 6);
            sf_close(f);
            // 1.0 is expected as 32767/32768, the highest 16-bit sample. A float file returning
            // 1.0 is exactly one step off, which the tolerance still admits.
            for (std::size_t i = 0; i < 6; ++i)
                EXPECT_NEAR(back[i], std::min(samples[i], 32767.0f / 32768), 1.0f / 32768) << i;
            unlink(path.c_str());
        }
    }
    // Works only on an empty folder, hence the unlink in each pass.
    rmdir(folder);
}

} // namespace
