// vorlan-render as users run it, with the real instrument beside it: the
// built-in demo rendered to 16-bit and to float WAV files. The sample data
// is hashed (64-bit FNV-1a of the data chunk); the Linux build (libsndfile
// output) and the Windows build (built-in WAV writer, under Wine) check the
// same digests, so both programs write the same samples. After an intended
// change of the output run with VORLAN_GOLDEN_PRINT=1 and paste the digests.
#include "wav_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

struct DemoCase {
    const char* name;
    const char* options;
    unsigned formatTag, bits;
    std::uint64_t digest;
};

void PrintTo(const DemoCase& c, std::ostream* os) { *os << c.name; }

class RenderDemo : public RenderProgram, public ::testing::WithParamInterface<DemoCase> {};

TEST_P(RenderDemo, WritesTheGoldenSamples)
{
    const DemoCase& c = GetParam();
    const fs::path out = dir_ / "demo.wav";
    ASSERT_EQ(runRenderer(std::string(c.options) + " -o " + quoted(out)), 0) << c.options;

    const wav::File f = wav::read(out.string());
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.formatTag, c.formatTag);
    EXPECT_EQ(f.channels, 2u);
    EXPECT_EQ(f.rate, 44100u);
    EXPECT_EQ(f.bits, c.bits);
    EXPECT_EQ(f.blockAlign, 2 * c.bits / 8);
    EXPECT_EQ(f.byteRate, f.rate * f.blockAlign);
    EXPECT_EQ(f.data.size() % f.blockAlign, 0u);
    EXPECT_GT(f.frames(), 44100u * 10) << "the demo lasts well over ten seconds";
    if (c.formatTag == 3) {
        ASSERT_TRUE(f.hasFact) << "float data needs a fact chunk";
        EXPECT_EQ(f.factFrames, f.frames());
    }
    const std::uint64_t digest = wav::digest(f.data);
    if (std::getenv("VORLAN_GOLDEN_PRINT"))
        std::printf("%s digest 0x%016llxULL\n", c.name, static_cast<unsigned long long>(digest));
    EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;

    // Only the finished file is left; no unfinished part beside it.
    int entries = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "demo.wav");
    }
    EXPECT_EQ(entries, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, RenderDemo,
    ::testing::Values(DemoCase{"pcm16", "", 1, 16, 0xa8c4cf8da6376709ULL},
                      DemoCase{"float_double_block100", "--float --double --block 100", 3, 32, 0xc3f5194fbd1a576fULL}),
    [](const ::testing::TestParamInfo<DemoCase>& info) { return std::string(info.param.name); });

TEST_F(RenderProgram, RefusesAnUnknownFormatAndLeavesNothing)
{
    EXPECT_EQ(runRenderer("-o " + quoted(dir_ / "demo.xyz")), 2);
    EXPECT_TRUE(fs::is_empty(dir_));
}

} // namespace
