// vorlan-render: plays a Standard MIDI File (or the built-in demo) through a
// VST 2.4 instrument and writes the audio to a file.
#include "audio_file.hpp"
#include "demo.hpp"
#include "os.hpp"
#include "renderer.hpp"
#include "smf.hpp"
#include "vst_host.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The instrument's file, looked for next to the program.
#ifdef _WIN32
const char* const kPluginFileName = "/vorlan.dll";
#else
const char* const kPluginFileName = "/vorlan.so";
#endif

namespace {

const char* const kUsage =
    "Usage: vorlan-render [options] [FILE.mid]\n"
    "\n"
    "Renders a Standard MIDI File (format 0 or 1) through the Vorlan instrument\n"
    "or another VST 2.4 instrument. Without FILE it renders the built-in demo.\n"
    "\n"
    "Options:\n"
#ifdef VORLAN_RENDER_WAV_ONLY
    "  -o, --output FILE   output file, a .wav file (16-bit PCM); this build\n"
    "                      writes no other format. Default: FILE with .wav,\n"
#else
    "  -o, --output FILE   output file; the format follows the name: .wav (16-bit\n"
    "                      PCM), .flac, .ogg (Vorbis). Default: FILE with .wav,\n"
#endif
    "                      or demo.wav for the demo\n"
    "      --float         32-bit float samples in a .wav file\n"
    "      --rate HZ       sample rate, 8000 to 384000 (default 44100)\n"
    "      --block N       host block size in frames, 1 to 16384 (default 512)\n"
    "      --double        render through the plug-in's double-precision entry\n"
#ifdef _WIN32
    "      --plugin PATH   the VST 2.4 plug-in to load (default: vorlan.dll next\n"
#else
    "      --plugin PATH   the VST 2.4 plug-in to load (default: vorlan.so next\n"
#endif
    "                      to this program)\n"
    "  -h, --help          show this text\n"
    "\n"
    "Exit status: 0 on success, 2 on any error (no output file is left behind).\n";

// A song longer than this is a damaged or hostile file, not music to render.
constexpr double kMaxSongSeconds = 6 * 3600.0;

struct Options {
    std::string input;
    std::string output;
    std::string plugin;
    std::uint32_t rate = 44100;
    int block = 512;
    bool useDouble = false;
    bool floatSamples = false;
    bool help = false;
};

// Option errors stop at once: nothing has been loaded or opened yet.
[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "vorlan-render: %s\n", message.c_str());
    std::exit(2);
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "vorlan-render: %s\n", message.c_str());
    return 2;
}

long parseNumber(const std::string& option, const std::string& text, long low, long high)
{
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        die(option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
            ", not '" + text + "'");
    return value;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!o.input.empty())
                die("more than one input file given ('" + o.input + "' and '" + arg + "')");
            o.input = arg;
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        std::size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        auto takeValue = [&]() {
            if (hasValue)
                return value;
            if (i + 1 >= argc)
                die(name + " needs a value");
            return std::string(argv[++i]);
        };
        auto noValue = [&]() {
            if (hasValue)
                die(name + " takes no value");
        };
        if (name == "-h" || name == "--help") {
            noValue();
            o.help = true;
        } else if (name == "-o" || name == "--output") {
            o.output = takeValue();
            if (o.output.empty())
                die(name + " needs a file name");
        } else if (name == "--plugin") {
            o.plugin = takeValue();
            if (o.plugin.empty())
                die(name + " needs a file name");
        } else if (name == "--rate") {
            o.rate = std::uint32_t(parseNumber(name, takeValue(), 8000, 384000));
        } else if (name == "--block") {
            o.block = int(parseNumber(name, takeValue(), 1, 16384));
        } else if (name == "--double") {
            noValue();
            o.useDouble = true;
        } else if (name == "--float") {
            noValue();
            o.floatSamples = true;
        } else {
            die("unknown option '" + arg + "' (see --help)");
        }
    }
    return o;
}

std::string defaultOutput(const std::string& input)
{
    if (input.empty())
        return "demo.wav";
    std::size_t slash = input.rfind('/');
    std::size_t dot = input.rfind('.');
    std::string stem = input;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        stem = input.substr(0, dot);
    return stem + ".wav";
}

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    void update(std::uint64_t done, std::uint64_t total)
    {
        if (!enabled_)
            return;
        int percent = total ? int(done * 100 / total) : 100;
        if (percent == last_)
            return;
        last_ = percent;
        const int width = 40;
        int filled = percent * width / 100;
        const int n = std::fprintf(stderr, "\r[%.*s%.*s] %3d%%", filled, "########################################",
                                   width - filled, "                                        ", percent);
        drawn_ = n > 1 ? n - 1 : 0;
        std::fflush(stderr);
    }
    void finish()
    {
        if (enabled_ && last_ >= 0)
            os::clearStderrLine(drawn_);
    }

private:
    bool enabled_;
    int last_ = -1;
    int drawn_ = 0; // characters on the line
};

int render(const Options& o)
{
    smf::Song song;
    if (o.input.empty()) {
        song = demoSong();
    } else {
        std::vector<std::uint8_t> data;
        std::string why;
        if (!os::readFile(o.input, smf::kMaxFileSize, data, why))
            return fail("cannot read " + o.input + ": " + why);
        smf::ParseResult parsed = smf::parse(data.data(), data.size());
        if (!parsed.ok)
            return fail(o.input + ": " + parsed.error);
        song = std::move(parsed.song);
    }

    const std::string output = o.output.empty() ? defaultOutput(o.input) : o.output;
    if (!o.input.empty() && output == o.input)
        return fail("the output file would replace the input " + o.input);
    AudioFormat format;
    std::string why;
    if (!audioFormatFor(output, o.floatSamples, format, why))
        return fail(why);

    const double songSeconds = smf::TempoMap(song, o.rate).secondsAt(song.endTick);
    if (songSeconds > kMaxSongSeconds)
        return fail((o.input.empty() ? std::string("song") : o.input) + " lasts " +
                    std::to_string(long(songSeconds)) + " s, longer than the limit of 6 hours");

    // Declared before the host, so that on every way out the plug-in is
    // closed first and the unfinished file removed after.
    AudioFileWriter writer;
    const std::string pluginPath = o.plugin.empty() ? os::executableDir() + kPluginFileName : o.plugin;
    PluginHost host;
    if (!host.load(pluginPath, why) || !host.start(o.rate, o.block, o.useDouble, why))
        return fail(why);
    if (host.numOutputs() == 0)
        std::fprintf(stderr, "vorlan-render: plug-in %s has no audio outputs; the output is silent\n",
                     pluginPath.c_str());

    if (!writer.open(output, format, o.rate, why))
        return fail(why);

    RenderSettings settings;
    settings.rate = o.rate;
    settings.blockSize = o.block;
    RenderStats stats;
    ProgressBar bar(os::stderrIsTerminal());
    bool ok = renderSong(
        host, song, settings, writer, [&](std::uint64_t done, std::uint64_t total) { bar.update(done, total); },
        stats, why);
    bar.finish();
    host.stop();
    if (!ok)
        return fail(why);
    if (!writer.commit(why))
        return fail(why);

    const double audioSeconds = double(stats.totalFrames) / o.rate;
    char peak[32];
    if (stats.peak > 0)
        std::snprintf(peak, sizeof peak, "%.1f dBFS", 20.0 * std::log10(stats.peak));
    else
        std::snprintf(peak, sizeof peak, "-inf dBFS");
    char factor[32];
    if (stats.cpuSeconds > 0)
        std::snprintf(factor, sizeof factor, "%.1fx", audioSeconds / stats.cpuSeconds);
    else
        std::snprintf(factor, sizeof factor, "inf");
    std::printf("%s: %.2f s of audio, %.3f s CPU, %s realtime, peak %s, %llu clipped samples\n", output.c_str(),
                audioSeconds, stats.cpuSeconds, factor, peak, static_cast<unsigned long long>(stats.clipped));
    return 0;
}

} // namespace

static int run(int argc, char** argv)
{
    Options o = parseOptions(argc, argv);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return render(o);
}

#ifdef _WIN32
// Windows hands programs their command line in UTF-16; the narrow argv that
// main receives has every character outside the ANSI code page replaced.
// The arguments go on in UTF-8, which the OS layer widens again to open files.
int wmain(int argc, wchar_t** wideArgv)
{
    os::useUtf8Console();
    std::vector<std::string> arguments = os::utf8Arguments(argc, wideArgv);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return run(int(arguments.size()), argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
