// vorlan-render as users run it, with the real instrument beside it: a small
// MIDI file rendered to 16-bit and to float WAV files. The sample data
// is hashed (64-bit FNV-1a of the data chunk); the Linux build (libsndfile
// output) and the Windows build (built-in WAV writer, under Wine) check the
// same digests, so both programs write the same samples. After an intended
// change of the output run with VORLAN_GOLDEN_PRINT=1 and paste the digests.
#include "wav_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The build hands over Unix paths; a cross build run under Wine finds the
// Unix root on drive Z:.
std::string nativePath(std::string path)
{
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}
#endif

// Runs the program with `args`, its output silenced; the exit status.
int runRenderer(const std::string& args)
{
#ifdef _WIN32
    // cmd.exe strips one outer pair of quotes from what it is given.
    const std::string command = "\"\"" + nativePath(VORLAN_RENDER_EXE) + "\" " + args + " > NUL 2>&1\"";
#else
    const std::string command = "'" + std::string(VORLAN_RENDER_EXE) + "' " + args + " > /dev/null 2>&1";
#endif
    const int status = std::system(command.c_str());
#ifdef _WIN32
    return status;
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

class RenderProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name)
            if (ch == '/')
                ch = '_';
        dir_ = fs::temp_directory_path() / ("vorlan-render-program-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

// A format-0 MIDI file of a few seconds: a piano chord, a string line with
// a pitch bend, drums, at 120 beats per minute and 480 ticks per beat.
std::vector<std::uint8_t> song()
{
    struct Event {
        unsigned delta;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Event> events = {
        {0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
        {0, {0xC0, 0}},
        {0, {0xC1, 48}},
        {0, {0x90, 60, 100}},
        {0, {0x90, 64, 90}},
        {0, {0x90, 67, 80}},
        {0, {0x99, 36, 110}},
        {240, {0x99, 42, 70}},
        {240, {0x80, 60, 0}},
        {0, {0x80, 64, 0}},
        {0, {0x80, 67, 0}},
        {0, {0x91, 72, 90}},
        {0, {0x99, 38, 100}},
        {480, {0xE1, 0x00, 0x50}},
        {480, {0xB1, 7, 60}},
        {480, {0x81, 72, 0}},
        {0, {0x99, 49, 100}},
        {960, {0xFF, 0x2F, 0x00}},
    };
    std::vector<std::uint8_t> track;
    for (const Event& e : events) {
        std::uint8_t vlq[4];
        int n = 0;
        unsigned v = e.delta;
        vlq[n++] = std::uint8_t(v & 0x7F);
        while (v >>= 7)
            vlq[n++] = std::uint8_t(0x80 | (v & 0x7F));
        while (n > 0)
            track.push_back(vlq[--n]);
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                      'M', 'T', 'r', 'k'};
    const std::size_t size = track.size();
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(std::uint8_t(size >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

struct SongCase {
    const char* name;
    const char* options;
    unsigned formatTag, bits;
    std::uint64_t digest;
};

void PrintTo(const SongCase& c, std::ostream* os) { *os << c.name; }

class RenderSong : public RenderProgram, public ::testing::WithParamInterface<SongCase> {};

TEST_P(RenderSong, WritesTheGoldenSamples)
{
    const SongCase& c = GetParam();
    const fs::path midi = dir_ / "song.mid";
    {
        const std::vector<std::uint8_t> bytes = song();
        std::ofstream out(midi, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const fs::path out = dir_ / "song.wav";
    ASSERT_EQ(runRenderer(std::string(c.options) + " -o " + quoted(out) + " " + quoted(midi)), 0) << c.options;

    const wav::File f = wav::read(out.string());
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.formatTag, c.formatTag);
    EXPECT_EQ(f.channels, 2u);
    EXPECT_EQ(f.rate, 44100u);
    EXPECT_EQ(f.bits, c.bits);
    EXPECT_EQ(f.blockAlign, 2 * c.bits / 8);
    EXPECT_EQ(f.byteRate, f.rate * f.blockAlign);
    EXPECT_EQ(f.data.size() % f.blockAlign, 0u);
    EXPECT_GE(f.frames(), 44100u * 3) << "the song lasts three seconds";
    if (c.formatTag == 3) {
        ASSERT_TRUE(f.hasFact) << "float data needs a fact chunk";
        EXPECT_EQ(f.factFrames, f.frames());
    }
    const std::uint64_t digest = wav::digest(f.data);
    if (std::getenv("VORLAN_GOLDEN_PRINT"))
        std::printf("%s digest 0x%016llxULL\n", c.name, static_cast<unsigned long long>(digest));
    EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;

    // Only the finished file is left beside the song; no unfinished part.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"song.mid", "song.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Song, RenderSong,
    ::testing::Values(SongCase{"pcm16", "", 1, 16, 0x119ce8109bb194daULL},
                      SongCase{"float_double_block100", "--float --double --block 100", 3, 32, 0x47157ddfd0b3cf9aULL}),
    [](const ::testing::TestParamInfo<SongCase>& info) { return std::string(info.param.name); });

TEST_F(RenderProgram, RefusesAnUnknownFormatAndLeavesNothing)
{
    EXPECT_EQ(runRenderer("-o " + quoted(dir_ / "demo.xyz")), 2);
    EXPECT_TRUE(fs::is_empty(dir_));
}

} // namespace
