// The built-in WAV writer that the renderer uses where libsndfile is missing
// (the Windows build): exact samples, a well-formed header, the file only
// under its name once finished. Where libsndfile is at hand (Linux), it
// reads the files back as an independent check.
#include "audio_file.hpp"
#include "scratch_path.hpp"
#include "wav_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#ifdef VORLAN_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

namespace fs = std::filesystem;

// Each test gets a fixture object of its own and so an own empty folder, named from the process id
// and the test's name. Several tests check that the folder holds nothing else, so whatever is
// written for a test has to be made through path() and nowhere near another test's files.
class WavWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = scratchPath("vorlan-wav-writer", name);
        // A folder left by an earlier run that had the same process id would break the checks for
        // an empty folder, so it goes first. A failure here throws and fails the test before its
        // body runs.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // With an error code passed in, remove_all reports a failure there instead of throwing, so
        // a file that can't be deleted doesn't turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Stereo frames: silence, full scale both ways, beyond full scale, a value
// between two 16-bit steps, a NaN, the smallest step.
const std::vector<float>& samples()
{
    // Fourteen interleaved values, left before right, make seven frames. The vector is static so
    // that the writer and the later byte comparisons see the same storage, the NaN's bits
    // included.
    static const std::vector<float> s = {
        0.0f,       -0.0f,       1.0f,         -1.0f,    1.5f, -1.5f, 0.5f, -0.25f,
        1.6f / 32768.0f, -2.5f / 32768.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f / 32768.0f,
        32767.0f / 32768.0f, -32767.0f / 32768.0f};
    return s;
}
// One entry for each value of samples(), scaled by 32768, rounded and limited. 1.0 would be 32768
// and stops at 32767, while -1.0 fits as -32768; 1.6 steps round to 2, the tie at -2.5 steps goes
// to -2, and the NaN becomes 0. A change to samples() needs the same change here.
const std::vector<short> expected16 = {0, 0, 32767, -32768, 32767, -32768, 16384, -8192, 2, -2, 0, 1, 32767, -32767};

// Runs the whole sequence of open, write and commit on a local writer. After a failed write it
// returns without commit, so the writer's destructor drops the unfinished file.
bool writeFile(const std::string& target, AudioFormat format, std::uint32_t rate, std::string& error)
{
    AudioFileWriter w;
    if (!w.open(target, format, rate, error))
        return false;
    // In two calls, as the renderer writes block by block.
    const std::vector<float>& s = samples();
    // The count is in frames but the pointer moves in floats: three frames take six floats, so the
    // second call starts at +6 and writes the remaining 14 / 2 - 3 = 4 frames. write() gives no
    // message of its own, hence the text set below.
    if (!w.write(s.data(), 3) || !w.write(s.data() + 6, s.size() / 2 - 3)) {
        error = "write failed";
        return false;
    }
    return w.commit(error);
}

TEST_F(WavWriter, Pcm16HoldsTheRoundedLimitedSamples)
{
    std::string error;
    ASSERT_TRUE(writeFile(path("a.wav"), AudioFormat::Wav16, 48000, error)) << error;
    const wav::File f = wav::read(path("a.wav"));
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.formatTag, 1u);
    EXPECT_EQ(f.channels, 2u);
    EXPECT_EQ(f.rate, 48000u);
    EXPECT_EQ(f.bits, 16u);
    // Two channels of two bytes make a frame of 4 bytes, and the byte rate is that times the frame
    // rate: 192000 at 48000 Hz.
    EXPECT_EQ(f.blockAlign, 4u);
    EXPECT_EQ(f.byteRate, 48000u * 4);
    // Must stop the test on a mismatch, since the loop below indexes the data by the expected
    // count: 14 samples, 28 bytes.
    ASSERT_EQ(f.data.size(), expected16.size() * 2);
    for (std::size_t i = 0; i < expected16.size(); ++i)
        EXPECT_EQ(short(wav::le16(&f.data[2 * i])), expected16[i]) << "sample " << i;
}

TEST_F(WavWriter, FloatKeepsEveryBit)
{
    std::string error;
    ASSERT_TRUE(writeFile(path("f.wav"), AudioFormat::WavFloat, 44100, error)) << error;
    const wav::File f = wav::read(path("f.wav"));
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.formatTag, 3u);
    EXPECT_EQ(f.bits, 32u);
    EXPECT_EQ(f.blockAlign, 8u);
    // A float file carries a fact chunk with its length in frames, here 7, not in single samples.
    ASSERT_TRUE(f.hasFact);
    EXPECT_EQ(f.factFrames, samples().size() / 2);
    ASSERT_EQ(f.data.size(), samples().size() * 4);
    // Bytes are compared, not floats: a NaN is unequal to itself, and -0.0 equals 0.0, so a
    // comparison by value would fail on the one and miss a lost sign on the other. The 1.5 and
    // -1.5 must also come through unlimited.
    EXPECT_EQ(std::memcmp(f.data.data(), samples().data(), f.data.size()), 0);
}

TEST_F(WavWriter, FileAppearsOnlyWhenCommitted)
{
    const std::string target = path("late.wav");
    {
        AudioFileWriter w;
        std::string error;
        ASSERT_TRUE(w.open(target, AudioFormat::Wav16, 44100, error)) << error;
        ASSERT_TRUE(w.write(samples().data(), 2));
        // The frames have been handed over by now, yet nothing may show under the final name
        // before commit().
        EXPECT_FALSE(fs::exists(target));
        w.discard();
    }
    // Looks at the whole folder rather than at the target alone, so a leftover under a temporary
    // name is found too.
    EXPECT_TRUE(fs::is_empty(dir_)) << "a discarded file leaves nothing behind";
    {
        AudioFileWriter w;
        std::string error;
        ASSERT_TRUE(w.open(target, AudioFormat::Wav16, 44100, error)) << error;
        ASSERT_TRUE(w.write(samples().data(), 2));
    } // destroyed unfinished
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(WavWriter, CommitReplacesAnOlderFile)
{
    const std::string target = path("again.wav");
    std::string error;
    ASSERT_TRUE(writeFile(target, AudioFormat::WavFloat, 44100, error)) << error;
    // Format and rate both differ from the first file's, so the checks below can tell the new
    // header from the old one.
    ASSERT_TRUE(writeFile(target, AudioFormat::Wav16, 22050, error)) << error;
    const wav::File f = wav::read(target);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.formatTag, 1u);
    EXPECT_EQ(f.rate, 22050u);
}

TEST_F(WavWriter, OpenFailsInAMissingFolderAndOnAFolder)
{
    AudioFileWriter w;
    std::string error;
    EXPECT_FALSE(w.open(path("no/such/folder/x.wav"), AudioFormat::Wav16, 44100, error));
    EXPECT_NE(error, "");

    // A folder already holds the wanted name. The refusal has to come from open(), before any
    // audio is rendered, and not as late as commit().
    fs::create_directory(dir_ / "taken.wav");
    // Otherwise the message of the first failed open could satisfy the check below.
    error.clear();
    EXPECT_FALSE(w.open(path("taken.wav"), AudioFormat::Wav16, 44100, error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
    // Counts the entries directly in the test's folder: just taken.wav, so neither failed open
    // left a temporary file or created the missing folders.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "nothing but the folder";
}

// Data that may outgrow a RIFF file: RF64 with the sizes in its ds64 chunk,
// chosen from the longest possible render, exactly past the RIFF limit.
TEST_F(WavWriter, Rf64ExactlyPastTheRiffLimit)
{
    for (AudioFormat format : {AudioFormat::Wav16, AudioFormat::WavFloat}) {
        // The division gives the most whole frames that still fit: a frame is 4 bytes for 16-bit
        // and 8 bytes for float samples.
        const std::uint64_t limit = kMaxRiffDataBytes / wavFrameBytes(format);
        // The length is only announced to open(); seven frames are written in each case. The
        // header kind thus follows the announced maximum, not the size reached, and the test needs
        // no file of gigabytes.
        for (std::uint64_t maxFrames : {limit, limit + 1}) {
            const std::string target = path("big.wav");
            AudioFileWriter w;
            std::string error;
            ASSERT_TRUE(w.open(target, format, 44100, error, maxFrames)) << error;
            ASSERT_TRUE(w.write(samples().data(), samples().size() / 2));
            ASSERT_TRUE(w.commit(error)) << error;
            std::ifstream in(target, std::ios::binary);
            const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Guards the fixed offsets read below, up to byte 35.
            ASSERT_GE(b.size(), 44u);
            const bool rf64 = maxFrames > limit;
            EXPECT_EQ(std::memcmp(b.data(), rf64 ? "RF64" : "RIFF", 4), 0) << maxFrames;
            if (rf64) {
                ASSERT_EQ(std::memcmp(b.data() + 12, "ds64", 4), 0);
                // In ds64 the chunk's name and length fill bytes 12 to 19 and the 64-bit RIFF size
                // bytes 20 to 27, so the data size starts at 28, low word first. The high word is
                // widened before the shift, which would overflow 32 bits.
                const std::uint64_t dataBytes = wav::le32(&b[28]) | std::uint64_t(wav::le32(&b[32])) << 32;
                // The size actually written, 28 or 56 bytes, and not the announced maximum.
                EXPECT_EQ(dataBytes, samples().size() * (format == AudioFormat::WavFloat ? 4 : 2));
            } else {
                EXPECT_EQ(wav::read(target).error, "");
            }
#ifdef VORLAN_HAVE_SNDFILE
            // sf_open expects the format field to be zero when it opens a file for reading.
            SF_INFO info{};
            SNDFILE* f = sf_open(target.c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
            EXPECT_EQ(info.frames, sf_count_t(samples().size() / 2));
            sf_close(f);
#endif
        }
    }
}

struct NameCase {
    const char* name;
    bool floatSamples;
    bool accepted;
    // Compared for accepted names only; in the refused rows it's a filler.
    AudioFormat format;
};

TEST(WavWriterFormats, OnlyWavNamesAreAccepted)
{
    // The rows cover an extension in capitals, a dot in a folder's name before a real extension,
    // and a .wav that belongs to the folder and must not count for the file.
    const NameCase cases[] = {
        {"out.wav", false, true, AudioFormat::Wav16},   {"OUT.WAV", true, true, AudioFormat::WavFloat},
        {"dir.x/out.wav", false, true, AudioFormat::Wav16}, {"out.flac", false, false, AudioFormat::Wav16},
        {"out.ogg", false, false, AudioFormat::Wav16},  {"out", false, false, AudioFormat::Wav16},
        {"dir.wav/out", false, false, AudioFormat::Wav16},
    };
    for (const NameCase& c : cases) {
        // Starts at a value that no row expects, so an accepted name passes only if the call
        // really set the format.
        AudioFormat format = AudioFormat::OggVorbis;
        std::string error;
        EXPECT_EQ(audioFormatFor(c.name, c.floatSamples, format, error), c.accepted) << c.name;
        if (c.accepted)
            EXPECT_EQ(format, c.format) << c.name;
        else
            EXPECT_NE(error, "") << c.name;
    }
}

#ifdef VORLAN_HAVE_SNDFILE
// libsndfile, an independent reader, sees the same samples.
TEST_F(WavWriter, LibsndfileReadsTheSameSamples)
{
    std::string error;
    ASSERT_TRUE(writeFile(path("a.wav"), AudioFormat::Wav16, 44100, error)) << error;
    ASSERT_TRUE(writeFile(path("f.wav"), AudioFormat::WavFloat, 44100, error)) << error;

    SF_INFO info{};
    SNDFILE* f = sf_open(path("a.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    // Two slots more than expected, so that surplus samples in the file would raise the count read
    // above 14. sf_read_short counts single samples, not frames.
    std::vector<short> pcm(expected16.size() + 2);
    EXPECT_EQ(sf_read_short(f, pcm.data(), sf_count_t(pcm.size())), sf_count_t(expected16.size()));
    pcm.resize(expected16.size());
    EXPECT_EQ(pcm, expected16);
    sf_close(f);

    // Cleared again because the first sf_open filled it in.
    info = SF_INFO{};
    f = sf_open(path("f.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.frames, sf_count_t(samples().size() / 2));
    std::vector<float> back(samples().size());
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    EXPECT_EQ(sf_read_float(f, back.data(), sf_count_t(back.size())), sf_count_t(back.size()));
    // Compared as bytes for the NaN's sake, which would make equal vectors compare unequal.
    EXPECT_EQ(std::memcmp(back.data(), samples().data(), back.size() * sizeof(float)), 0);
    sf_close(f);
}
#endif

} // namespace
