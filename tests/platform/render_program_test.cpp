// vorlan-render as users run it, with the real instrument beside it: a small
// MIDI file rendered to 16-bit and to float WAV files. The sample data
// is hashed (64-bit FNV-1a of the data chunk); the Linux build (libsndfile
// output) and the Windows build (built-in WAV writer, under Wine) check the
// same digests, so both programs write the same samples. After an intended
// change of the output run with VORLAN_GOLDEN_PRINT=1 and paste the digests.
#include "scratch_path.hpp"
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

#ifdef _WIN32
#include <windows.h>
#else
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

std::wstring widen(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], n);
    return wide;
}
#endif

// In UTF-8, the one form that holds every name on both systems.
std::string quoted(const fs::path& p) { return "\"" + p.u8string() + "\""; }

// A path the build handed over, as this system names it.
fs::path built(const char* path)
{
#ifdef _WIN32
    return fs::u8path(nativePath(path));
#else
    return fs::u8path(path);
#endif
}

// Runs `program` with `args` (UTF-8); the exit status. Its output is
// silenced, or its stderr goes to `errors`.
int runProgram(const fs::path& program, const std::string& args, const fs::path& errors)
{
    const std::string redirect = errors.empty() ? std::string("&1") : quoted(errors);
#ifdef _WIN32
    // cmd.exe strips one outer pair of quotes from what it is given. The
    // wide call hands every character to the program as it stands.
    const std::string command = "\"" + quoted(program) + " " + args + " > NUL 2>" + redirect + "\"";
    return _wsystem(widen(command).c_str());
#else
    const std::string command = quoted(program) + " " + args + " > /dev/null 2>" + redirect;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

int runRenderer(const std::string& args, const fs::path& errors = fs::path())
{
    return runProgram(built(VORLAN_RENDER_EXE), args, errors);
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

class RenderProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name)
            if (ch == '/')
                ch = '_';
        dir_ = scratchPath("vorlan-render-program", name);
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
// a pitch bend, drums with a cowbell, at 120 beats per minute and 480 ticks
// per beat.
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
        {0, {0x99, 56, 90}}, // cowbell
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

// The default render, with the reverb on the song's sends; and the dry one.
constexpr std::uint64_t kPcm16Digest = 0x3c0ef6ff5f5deb89ULL;
constexpr std::uint64_t kPcm16DryDigest = 0xc75f23761950a813ULL;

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
    writeBytes(midi, song());
    const fs::path out = dir_ / "song.wav";
    ASSERT_EQ(runRenderer(std::string(c.options) + " -o " + quoted(out) + " " + quoted(midi)), 0) << c.options;

    const wav::File f = wav::read(out);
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
    EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"song.mid", "song.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Song, RenderSong,
    ::testing::Values(SongCase{"pcm16", "", 1, 16, kPcm16Digest},
                      SongCase{"pcm16_dry", "--effects off", 1, 16, kPcm16DryDigest},
                      SongCase{"float_block100", "--float --block 100", 3, 32, 0x7309adbfaf5b05fdULL},
                      SongCase{"float_double_block100_dry", "--effects off --float --double --block 100", 3, 32,
                               0x8a1f9b5dfb652f2cULL}),
    [](const ::testing::TestParamInfo<SongCase>& info) { return std::string(info.param.name); });

TEST_F(RenderProgram, RefusesAnUnknownFormatAndLeavesNothing)
{
    EXPECT_EQ(runRenderer("-o " + quoted(dir_ / "demo.xyz")), 2);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// Names in scripts that no ANSI code page holds together (Japanese and
// Latin with accents) for the song, the plug-in and the output, given on
// the command line and derived from it.
TEST_F(RenderProgram, FileNamesOutsideTheAnsiCodePage)
{
    const fs::path midi = dir_ / fs::u8path(u8"曲 ü.mid");
    writeBytes(midi, song());
    const fs::path plugin = dir_ / fs::u8path(u8"音源" + built(VORLAN_PLUGIN_PATH).extension().u8string());
    fs::copy_file(built(VORLAN_PLUGIN_PATH), plugin);

    struct Case {
        const char* output;  // -o, or none for the name beside the song
        const char* written; // the file that must appear
    } const cases[] = {
        {nullptr, u8"曲 ü.wav"},
        {u8"出力 ñ.wav", u8"出力 ñ.wav"},
    };
    for (const Case& c : cases) {
        std::string args = "--plugin " + quoted(plugin) + " " + quoted(midi);
        if (c.output)
            args += " -o " + quoted(dir_ / fs::u8path(c.output));
        const fs::path errors = scratchPath("vorlan-render-program", "errors.txt");
        const int status = runRenderer(args, errors);
        const std::string messages = readText(errors);
        fs::remove(errors);
        ASSERT_EQ(status, 0) << messages;
        const wav::File f = wav::read(dir_ / fs::u8path(c.written));
        ASSERT_EQ(f.error, "") << c.written << "\n" << messages;
        EXPECT_EQ(wav::digest(f.data), kPcm16Digest) << c.written;
    }
    std::vector<std::string> expected = {plugin.filename().u8string(), u8"出力 ñ.wav", u8"曲 ü.mid", u8"曲 ü.wav"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir_), expected);

    // An error names the file as it was given.
    const fs::path errors = dir_ / "errors.txt";
    EXPECT_EQ(runRenderer("--plugin " + quoted(plugin) + " " + quoted(dir_ / fs::u8path(u8"無い.mid")), errors), 2);
    EXPECT_NE(readText(errors).find(u8"無い.mid"), std::string::npos) << readText(errors);
}

// A renderer copied with its plug-in into a folder with such a name finds
// the plug-in beside itself.
TEST_F(RenderProgram, FindsItsPluginInAFolderOutsideTheAnsiCodePage)
{
    const fs::path folder = dir_ / fs::u8path(u8"道具 ü");
    fs::create_directory(folder);
    const fs::path program = folder / built(VORLAN_RENDER_EXE).filename();
    fs::copy_file(built(VORLAN_RENDER_EXE), program);
    fs::copy_file(built(VORLAN_PLUGIN_PATH), folder / built(VORLAN_PLUGIN_PATH).filename());
    const fs::path midi = dir_ / "song.mid", out = dir_ / "song.wav", errors = dir_ / "errors.txt";
    writeBytes(midi, song());

    ASSERT_EQ(runProgram(program, quoted(midi) + " -o " + quoted(out), errors), 0) << readText(errors);
    const wav::File f = wav::read(out);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(wav::digest(f.data), kPcm16Digest);
}

} // namespace
