// vorlan-render: plays Standard MIDI Files (or the built-in demo) through a
// VST 2.4 instrument and writes the audio to files or a pipe.
//
// Three parts: the options, the render of one file (with the measuring
// passes of --gain auto), and the batch driver that runs several files on
// several cores with one progress display and a summary table.
#include "audio_file.hpp"
#include "demo.hpp"
#include "gain.hpp"
#include "os.hpp"
#include "progress.hpp"
#include "renderer.hpp"
#include "smf.hpp"
#include "vorlan_version.hpp"
#include "vst_host.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The instrument's file, looked for next to the program and in the
// installed plug-in folder.
#ifdef _WIN32
const char* const kPluginFileName = "vorlan.dll";
#else
const char* const kPluginFileName = "vorlan.so";
#endif

namespace {

const char* const kUsage =
    "Usage: vorlan-render [options] [FILE.mid ...]\n"
    "\n"
    "Renders Standard MIDI Files (format 0 or 1, .mid or RIFF .rmi) through the\n"
    "Vorlan instrument or another VST 2.4 instrument. Without FILE it renders the\n"
    "built-in demo. FILE - (or /dev/stdin) reads the MIDI file from standard input.\n"
    "\n"
    "Options:\n"
#ifdef VORLAN_RENDER_WAV_ONLY
    "  -o, --output FILE   output file, a .wav file (16-bit PCM); this build\n"
    "                      writes no other format. Default: FILE with .wav,\n"
#else
    "  -o, --output FILE   output file; the format follows the name: .wav (16-bit\n"
    "                      PCM), .flac, .ogg (Vorbis). Default: FILE with .wav,\n"
#endif
    "                      or demo.wav for the demo. -o - (or /dev/stdout) writes\n"
    "                      a WAV stream to standard output; messages then go to\n"
    "                      standard error. -oFILE works too.\n"
    "                      With several input files -o names a folder (ending in\n"
    "                      /, made when missing, or an existing one) that gets\n"
    "                      NAME.wav for each NAME.mid, or a pattern where %n\n"
    "                      stands for each input's name without folder and\n"
    "                      extension (-o 'out/%n.flac'). Standard input's name\n"
    "                      is stdin.\n"
    "      --raw           with a stream: raw samples, no WAV header (16-bit\n"
    "                      little-endian, or 32-bit float with --float)\n"
    "      --float         32-bit float samples in a .wav file\n"
    "      --gain DB|auto  the instrument's level, set through its master volume\n"
    "                      before the 16-bit mix: DB from -60 to 0, or auto (the\n"
    "                      default): 0 dB unless that would clip, else as loud as\n"
    "                      it can be with no clipped sample (found by a measuring\n"
    "                      pass). --gain 0 is the plug-in's own output\n"
    "      --rate HZ       sample rate, 8000 to 384000 (default 44100)\n"
    "      --block N       host block size in frames, 1 to 16384 (default 512)\n"
    "      --tail SECONDS  longest release tail after the song's end, 0 to 600\n"
    "                      (default 10); the tail ends at the first 512 frames\n"
    "                      below -90 dBFS, and a tail cut at its limit fades out\n"
    "                      over its last 0.1 s\n"
    "      --max-length SECONDS\n"
    "                      refuse songs longer than this (default and most: 21600,\n"
    "                      6 hours)\n"
    "      --polyphony N   at most N notes at once, 1 to 65535 (the plug-in must\n"
    "                      support it; Vorlan does)\n"
    "      --double        render through the plug-in's double-precision entry\n"
#ifdef _WIN32
    "      --plugin PATH   the VST 2.4 instrument to load (default: vorlan.dll next\n"
    "                      to this program, or in ..\\lib\\vst)\n"
#else
    "      --plugin PATH   the VST 2.4 instrument to load (default: vorlan.so next\n"
    "                      to this program, or in ../lib/vst); a bare name is a file\n"
    "                      in the current folder\n"
#endif
    "  -j, --jobs N        render N files at once (default 1)\n"
    "  -q, --quiet         no progress display and no summary\n"
    "  -h, --help          show this text\n"
    "      --version       show the version\n"
    "\n"
    "Exit status: 0 on success, 2 on any error (no output file is left behind;\n"
    "in a batch the other files are still rendered).\n";

// A song longer than this is a damaged or hostile file, not music to render.
constexpr double kMaxSongSeconds = 6 * 3600.0;

// --gain auto aims the peak here, a little under full scale, so that the
// rounding of the master volume cannot carry a sample over.
constexpr double kAutoTargetPeak = 0.98;
// The measuring pass plays this far down, where the loudest song stays clear.
constexpr double kMeasureDb = -20.0;

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    std::string plugin;
    std::uint32_t rate = 44100;
    int block = 512;
    int jobs = 1;
    int polyphony = 0; // 0: the plug-in's own
    double tailSeconds = 10.0;
    double maxSeconds = kMaxSongSeconds;
    bool gainAuto = true;
    double gainDb = 0.0;
    bool useDouble = false;
    bool floatSamples = false;
    bool raw = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// ---- options --------------------------------------------------------------

// Option errors stop at once: nothing has been loaded or opened yet.
[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "vorlan-render: %s\n", message.c_str());
    std::exit(2);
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

double parseSeconds(const std::string& option, const std::string& text, double low, double high)
{
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low || value > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        die(option + " needs seconds from " + range + ", not '" + text + "'");
    }
    return value;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            o.inputs.push_back(arg);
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
        } else if (arg.compare(0, 2, "--") != 0 && arg.size() > 2) {
            // The attached short forms: -oFILE, -j4.
            name = arg.substr(0, 2);
            value = arg.substr(2);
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
        } else if (name == "--version") {
            noValue();
            o.version = true;
        } else if (name == "-q" || name == "--quiet") {
            noValue();
            o.quiet = true;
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
        } else if (name == "-j" || name == "--jobs") {
            o.jobs = int(parseNumber(name, takeValue(), 1, render_os::kMaxTempFiles));
        } else if (name == "--polyphony") {
            o.polyphony = int(parseNumber(name, takeValue(), 1, 65535));
        } else if (name == "--tail") {
            o.tailSeconds = parseSeconds(name, takeValue(), 0, 600);
        } else if (name == "--max-length") {
            o.maxSeconds = parseSeconds(name, takeValue(), 1, kMaxSongSeconds);
        } else if (name == "--gain") {
            const std::string v = takeValue();
            if (v == "auto") {
                o.gainAuto = true;
            } else if (gain::parseDb(v, o.gainDb)) {
                o.gainAuto = false;
            } else {
                die(name + " needs auto or decibels from -60 to 0, not '" + v + "'");
            }
        } else if (name == "--double") {
            noValue();
            o.useDouble = true;
        } else if (name == "--float") {
            noValue();
            o.floatSamples = true;
        } else if (name == "--raw") {
            noValue();
            o.raw = true;
        } else {
            die("unknown option '" + arg + "' (see --help)");
        }
    }
    return o;
}

// ---- where things go ------------------------------------------------------

bool isStdin(const std::string& input) { return input == "-" || input == "/dev/stdin"; }
bool isStdout(const std::string& output) { return output == "-" || output == "/dev/stdout"; }

// The input's name without folder and extension.
std::string stemOf(const std::string& input)
{
    if (isStdin(input))
        return "stdin";
    const std::size_t slash = input.find_last_of("/\\");
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string defaultOutput(const std::string& input)
{
    if (input.empty())
        return "demo.wav";
    if (isStdin(input))
        return "stdin.wav";
    std::size_t slash = input.find_last_of("/\\");
    std::size_t dot = input.rfind('.');
    std::string stem = input;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        stem = input.substr(0, dot);
    return stem + ".wav";
}

bool isPattern(const std::string& output) { return output.find("%n") != std::string::npos; }

std::string expandPattern(const std::string& pattern, const std::string& input)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 'n' || pattern[i + 1] == '%')) {
            out += pattern[i + 1] == 'n' ? stemOf(input) : "%";
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

bool namesFolder(const std::string& output, bool several)
{
    if (output.empty() || isStdout(output))
        return false;
    const char last = output.back();
    if (last == '/' || last == '\\')
        return true;
    return several && render_os::pathKind(output) == render_os::PathKind::Directory;
}

struct Job {
    std::string input;  // "" for the demo
    std::string output; // a file name, or "-" for standard output
    bool stream = false; // standard output, a pipe or a device
};

// Every job, or a one-line reason why the inputs and -o do not fit.
bool planJobs(const Options& o, std::vector<Job>& jobs, std::string& error)
{
    std::vector<std::string> inputs = o.inputs;
    if (inputs.empty())
        inputs.push_back(""); // the demo
    const bool several = inputs.size() > 1;
    const bool folder = namesFolder(o.output, several);
    if (several && !o.output.empty() && !folder && !isPattern(o.output)) {
        error = "with several input files, -o names a folder (ending in /) or a pattern with %n, not '" +
                o.output + "'";
        return false;
    }
    if (std::count_if(inputs.begin(), inputs.end(), isStdin) > 1) {
        error = "standard input can be read only once";
        return false;
    }
    for (const std::string& input : inputs) {
        Job job;
        job.input = input;
        if (o.output.empty()) {
            job.output = defaultOutput(input);
        } else if (isPattern(o.output)) {
            job.output = expandPattern(o.output, input.empty() ? "demo" : input);
        } else if (folder) {
            std::string dir = o.output;
            if (dir.back() != '/' && dir.back() != '\\')
                dir += '/';

            job.output = dir + stemOf(input.empty() ? "demo" : input) + ".wav";
        } else {
            job.output = o.output;
        }
        job.stream = isStdout(job.output) || render_os::pathKind(job.output) == render_os::PathKind::Other;
        if (job.stream && several) {
            error = "several input files cannot share one stream (" + job.output + "); -o names a folder";
            return false;
        }
        jobs.push_back(job);
    }
    // Two inputs that would write one file, or one that would replace
    // another's input: found before anything is rendered.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            if (i != j && !jobs[i].stream && !jobs[j].input.empty() && !isStdin(jobs[j].input) &&
                (jobs[i].output == jobs[j].input || render_os::sameFile(jobs[i].output, jobs[j].input))) {
                error = "the output file " + jobs[i].output + " would replace the input " + jobs[j].input;
                return false;
            }
        }
    for (std::size_t i = 0; i < jobs.size(); ++i)
        for (std::size_t j = i + 1; j < jobs.size(); ++j)
            if (jobs[i].output == jobs[j].output || render_os::sameFile(jobs[i].output, jobs[j].output)) {
                error = "'" + jobs[i].input + "' and '" + jobs[j].input + "' would both be written to " +
                        jobs[i].output;
                return false;
            }
    if (o.raw && !(jobs.size() == 1 && jobs[0].stream)) {
        error = "--raw applies to a stream output only (-o -)";
        return false;
    }
    // A folder named with a trailing slash is made when missing.
    std::string why;
    if (folder && render_os::pathKind(o.output) == render_os::PathKind::Missing && !render_os::makeFolder(o.output, why)) {
        error = "cannot make the folder " + o.output + ": " + why;
        return false;
    }
    return true;
}

// The instrument next to the program, else in the installed plug-in folder.
bool findPlugin(const Options& o, std::string& path, std::string& error)
{
    if (!o.plugin.empty()) {
        path = o.plugin;
        return true;
    }
    const std::string dir = render_os::executableDir();
#ifdef _WIN32
    const std::string candidates[] = {dir + "\\" + kPluginFileName, dir + "\\..\\lib\\vst\\" + kPluginFileName};
#else
    const std::string candidates[] = {dir + "/" + kPluginFileName, dir + "/../lib/vst/" + kPluginFileName};
#endif
    for (const std::string& c : candidates)
        if (render_os::pathKind(c) == render_os::PathKind::Regular) {
            path = c;
            return true;
        }
    error = std::string("cannot find the plug-in ") + kPluginFileName + ": looked for " + candidates[0] +
            " and " + candidates[1] + "; name it with --plugin PATH";
    return false;
}

// ---- one file ---------------------------------------------------------------

struct JobResult {
    bool ok = false;
    std::string error;
    RenderStats stats;
    double gainDb = 0.0;
    bool gainAuto = false;
};

using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

// A fresh instance for each pass, so every pass starts from power-on.
bool openHost(PluginHost& host, const std::string& pluginPath, const Options& o, std::string& error)
{
    if (!host.load(pluginPath, error))
        return false;
    if (!host.isInstrument()) {
        error = "plug-in " + pluginPath + " is an effect, not an instrument (no synth flag, takes no MIDI)";
        return false;
    }
    if (!host.start(o.rate, o.block, o.useDouble, error))
        return false;
    if (o.polyphony > 0) {
        const int inForce = host.setPolyphony(o.polyphony);
        if (inForce <= 0) {
            error = "plug-in " + pluginPath + " cannot limit its polyphony (--polyphony)";
            return false;
        }
        if (inForce != o.polyphony)
            std::fprintf(stderr, "vorlan-render: plug-in %s plays at most %d notes, not %d\n", pluginPath.c_str(),
                         inForce, o.polyphony);
    }
    return true;
}

bool renderPass(const std::string& pluginPath, const Options& o, const smf::Song& song, RenderSettings settings,
                double gainDb, AudioSink& sink, const Progress& progress, RenderStats& stats, std::string& error)
{
    settings.gain = gain::MasterGain(gainDb);
    PluginHost host;
    if (!openHost(host, pluginPath, o, error))
        return false;
    const smf::Song played = withGain(song, settings.gain);
    const bool ok = renderSong(host, played, settings, sink, progress, stats, error);
    host.stop();
    return ok;
}

// --gain auto: the level at which the song's peak lands just under full
// scale, never above 0 dB. The measuring pass plays low enough not to clip
// (lower again for the rare song that still does), and its peak scales.
bool measureAutoGain(const std::string& pluginPath, const Options& o, const smf::Song& song,
                     const RenderSettings& settings, const Progress& progress, double& gainDb, double& cpuSeconds,
                     std::string& error)
{
    for (double measureDb = kMeasureDb; measureDb >= gain::kMinDb; measureDb -= 18.0) {
        DiscardSink discard;
        RenderStats stats;
        const bool ok = renderPass(pluginPath, o, song, settings, measureDb, discard, progress, stats, error);
        cpuSeconds += stats.cpuSeconds;
        if (!ok)
            return false;
        if (stats.clipped > 0)
            continue;
        if (stats.peak <= 0) {
            gainDb = 0.0;
            return true;
        }
        gainDb = std::min(0.0, measureDb + 20.0 * std::log10(kAutoTargetPeak / stats.peak));
        gainDb = std::max(gain::kMinDb, gainDb);
        return true;
    }
    gainDb = gain::kMinDb;
    return true;
}

JobResult renderJob(const Job& job, const Options& o, const Progress& progress)
{
    JobResult result;
    auto fail = [&](const std::string& message) {
        result.ok = false;
        result.error = message;
        return result;
    };
    const std::string inputName = job.input.empty() ? std::string("demo") : job.input;

    smf::Song song;
    if (job.input.empty()) {
        song = demoSong();
    } else {
        std::vector<std::uint8_t> data;
        std::string why;
        if (!render_os::readFile(isStdin(job.input) ? "-" : job.input, smf::kMaxFileSize, data, why))
            return fail("cannot read " + job.input + ": " + why);
        smf::ParseResult parsed = smf::parse(data.data(), data.size());
        if (!parsed.ok)
            return fail(job.input + ": " + parsed.error);
        song = std::move(parsed.song);
    }

    // By identity, not by spelling: "./m.wav" and "m.wav" are one file.
    if (!job.input.empty() && !isStdin(job.input) && !job.stream &&
        (job.output == job.input || render_os::sameFile(job.output, job.input)))
        return fail("the output file " + job.output + " would replace the input " + job.input);

    AudioFormat format;
    std::string why;
    if (job.stream && lowerExtension(job.output) != ".flac" && lowerExtension(job.output) != ".ogg") {
        format = o.floatSamples ? AudioFormat::WavFloat : AudioFormat::Wav16;
    } else if (!audioFormatFor(job.output, o.floatSamples, format, why)) {
        return fail(why);
    }

    const double songSeconds = smf::TempoMap(song, o.rate).secondsAt(song.endTick);
    if (songSeconds > o.maxSeconds) {
        char limit[64];
        if (o.maxSeconds == kMaxSongSeconds)
            std::snprintf(limit, sizeof limit, "the limit of 6 hours");
        else
            std::snprintf(limit, sizeof limit, "the limit of %g s (--max-length)", o.maxSeconds);
        return fail(inputName + " lasts " + std::to_string(long(songSeconds)) + " s, longer than " + limit);
    }

    std::string pluginPath;
    if (!findPlugin(o, pluginPath, why))
        return fail(why);

    RenderSettings settings;
    settings.rate = o.rate;
    settings.blockSize = o.block;
    settings.maxTailSeconds = o.tailSeconds;

    // Before any output exists, so that a plug-in that cannot load leaves
    // nothing behind; the auto gain's measuring pass runs here too.
    {
        PluginHost probe;
        if (!openHost(probe, pluginPath, o, why))
            return fail(why);
        if (probe.numOutputs() == 0)
            std::fprintf(stderr, "vorlan-render: plug-in %s has no audio outputs; the output is silent\n",
                         pluginPath.c_str());
    }
    double gainDb = o.gainDb;
    // Every pass counts in the summary's CPU time, the measuring ones too.
    double passCpu = 0.0;
    if (o.gainAuto && !measureAutoGain(pluginPath, o, song, settings, progress, gainDb, passCpu, why))
        return fail(why);
    result.gainAuto = o.gainAuto;

    const std::uint64_t maxFrames = maxRenderFrames(song, settings);
    if (job.stream) {
        // A stream cannot be taken back: under --gain auto the level is
        // checked on a silent pass first.
        for (int attempt = 0; o.gainAuto && attempt < 8 && gainDb > gain::kMinDb; ++attempt) {
            DiscardSink discard;
            RenderStats check;
            if (!renderPass(pluginPath, o, song, settings, gainDb, discard, progress, check, why))
                return fail(why);
            passCpu += check.cpuSeconds;
            if (check.clipped == 0)
                break;
            gainDb = std::max(gain::kMinDb, gainDb - 0.5);
        }
        const bool toStdout = isStdout(job.output);
        const int fd = toStdout ? render_os::audioStdout() : render_os::openForWriting(job.output, why);
        if (fd < 0)
            return fail("cannot write " + job.output + ": " + why);
        StreamWriter writer;
        const std::string name = toStdout ? std::string("standard output") : job.output;
        bool ok = writer.open(fd, name, format, o.rate, o.raw, why) &&
                  renderPass(pluginPath, o, song, settings, gainDb, writer, progress, result.stats, why);
        if (!toStdout)
            render_os::closeFd(fd);
        if (!ok)
            return fail(why);
    } else {
        for (int attempt = 0;; ++attempt) {
            // Declared before the pass's host, so that on every way out the
            // plug-in is closed first and the unfinished file removed after.
            AudioFileWriter writer;
            if (!writer.open(job.output, format, o.rate, why, maxFrames))
                return fail(why);
            if (!renderPass(pluginPath, o, song, settings, gainDb, writer, progress, result.stats, why))
                return fail(why);
            // The master volume's rounding may still carry a sample over:
            // a little lower, once more.
            if (o.gainAuto && result.stats.clipped > 0 && attempt < 8 && gainDb > gain::kMinDb) {
                passCpu += result.stats.cpuSeconds;
                gainDb = std::max(gain::kMinDb, gainDb - 0.5);
                continue;
            }
            if (!writer.commit(why))
                return fail(why);
            break;
        }
    }
    result.stats.cpuSeconds += passCpu;
    result.gainDb = gainDb;
    result.ok = true;
    return result;
}

// ---- reports ----------------------------------------------------------------

std::string peakText(double peak)
{
    char text[32];
    if (peak > 0)
        std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak));
    else
        std::snprintf(text, sizeof text, "-inf dBFS");
    return text;
}

std::string summaryLine(const Job& job, const JobResult& r, const Options& o)
{
    const double audioSeconds = double(r.stats.totalFrames) / o.rate;
    char factor[32];
    if (r.stats.cpuSeconds > 0)
        std::snprintf(factor, sizeof factor, "%.1fx", audioSeconds / r.stats.cpuSeconds);
    else
        std::snprintf(factor, sizeof factor, "inf");
    char line[1024];
    std::snprintf(line, sizeof line, "%s: %.2f s of audio, %.3f s CPU, %s realtime, peak %s, %llu clipped samples",
                  isStdout(job.output) ? "standard output" : job.output.c_str(), audioSeconds, r.stats.cpuSeconds,
                  factor, peakText(r.stats.peak).c_str(), static_cast<unsigned long long>(r.stats.clipped));
    std::string text = line;
    char gainText[64];
    std::snprintf(gainText, sizeof gainText, ", gain %.1f dB%s", r.gainDb, r.gainAuto ? " (auto)" : "");
    text += gainText;
    if (r.stats.tailCut) {
        char tail[96];
        std::snprintf(tail, sizeof tail, ", still sounding when the tail ended at %g s (--tail)", o.tailSeconds);
        text += tail;
    }
    if (r.stats.clipped > 0)
        text += "; it clipped: render with --gain auto, or lower --gain";
    return text;
}

// ---- the batch ----------------------------------------------------------------

int runJobs(const Options& o, const std::vector<Job>& jobs)
{
    // With audio on standard output every other word goes to standard error.
    const bool audioOnStdout = std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return isStdout(j.output); });
    if (std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.stream; }))
        render_os::ignoreBrokenPipe();
    FILE* report = audioOnStdout ? stderr : stdout;

    const std::size_t count = jobs.size();
    ProgressBar bar(!o.quiet && render_os::stderrIsTerminal());
    std::vector<JobResult> results(count);
    // Per job: the fraction done of its current pass, in thousandths.
    std::unique_ptr<std::atomic<int>[]> fractions(new std::atomic<int>[count]);
    for (std::size_t i = 0; i < count; ++i)
        fractions[i] = 0;
    std::atomic<std::size_t> nextJob{0}, finished{0};
    std::mutex messageLock;

    auto showBatch = [&]() {
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i)
            sum += fractions[i] / 1000.0;
        const std::string label =
            count > 1 ? std::to_string(finished.load()) + "/" + std::to_string(count) + " files" : std::string();
        bar.update(sum / double(count), label);
    };

    auto worker = [&]() {
        for (;;) {
            const std::size_t i = nextJob++;
            if (i >= count)
                return;
            Progress progress = [&, i](std::uint64_t done, std::uint64_t total) {
                const int f = total ? int(done * 1000 / total) : 1000;
                if (f == fractions[i])
                    return;
                fractions[i] = f;
                showBatch();
            };
            results[i] = renderJob(jobs[i], o, progress);
            fractions[i] = 1000;
            ++finished;
            if (!results[i].ok) {
                std::lock_guard<std::mutex> hold(messageLock);
                bar.finish();
                std::fprintf(stderr, "vorlan-render: %s\n", results[i].error.c_str());
            }
            showBatch();
        }
    };
    const int threads = int(std::min<std::size_t>(std::size_t(o.jobs), count));
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(worker);
        for (std::thread& t : pool)
            t.join();
    }
    bar.finish();

    std::size_t failed = 0;
    for (const JobResult& r : results)
        failed += r.ok ? 0 : 1;
    if (!o.quiet && count == 1 && results[0].ok) {
        std::fprintf(report, "%s\n", summaryLine(jobs[0], results[0], o).c_str());
    } else if (!o.quiet && count > 1) {
        std::size_t width = 4;
        for (const Job& j : jobs)
            width = std::max(width, j.output.size());
        std::fprintf(report, "%-*s %10s %8s %10s %8s %8s  %s\n", int(width), "file", "audio s", "CPU s", "peak dBFS",
                     "gain dB", "clipped", "result");
        for (std::size_t i = 0; i < count; ++i) {
            const JobResult& r = results[i];
            if (!r.ok) {
                std::fprintf(report, "%-*s %10s %8s %10s %8s %8s  failed\n", int(width), jobs[i].output.c_str(), "-",
                             "-", "-", "-", "-");
                continue;
            }
            const double peakDb = r.stats.peak > 0 ? 20.0 * std::log10(r.stats.peak) : -INFINITY;
            std::fprintf(report, "%-*s %10.2f %8.3f %10.1f %8.1f %8llu  %s\n", int(width), jobs[i].output.c_str(),
                         double(r.stats.totalFrames) / o.rate, r.stats.cpuSeconds, peakDb, r.gainDb,
                         static_cast<unsigned long long>(r.stats.clipped),
                         r.stats.clipped ? "clipped: try --gain auto" : "ok");
        }
        std::fprintf(report, "%zu files: %zu rendered, %zu failed\n", count, count - failed, failed);
    }
    std::fflush(report);
    return failed ? 2 : 0;
}

} // namespace

static int run(int argc, char** argv)
{
    Options o = parseOptions(argc, argv);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("vorlan-render %s\n%s\n%s\n", VORLAN_VERSION, VORLAN_COPYRIGHT, VORLAN_LICENCE);
        return 0;
    }
    std::vector<Job> jobs;
    std::string error;
    if (!planJobs(o, jobs, error))
        die(error);
    return runJobs(o, jobs);
}

#ifdef _WIN32
// Windows hands programs their command line in UTF-16; the narrow argv that
// main receives has every character outside the ANSI code page replaced.
// The arguments go on in UTF-8, which the OS layer widens again to open files.
int wmain(int argc, wchar_t** wideArgv)
{
    render_os::useUtf8Console();
    std::vector<std::string> arguments = render_os::utf8Arguments(argc, wideArgv);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return run(int(arguments.size()), argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
