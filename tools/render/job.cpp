#include "job.hpp"

#include "audio_file.hpp"
#include "demo.hpp"
#include "os.hpp"
#include "plugin_path.hpp"
#include "smf.hpp"
#include "vst_host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// A fresh instance for each pass, so every pass starts from power-on.
bool openHost(PluginHost& host, const std::string& pluginPath, const RenderOptions& o, std::string& error)
{
    if (!host.load(pluginPath, error))
        return false;
    if (!host.isInstrument()) {
        error = "plug-in " + pluginPath + " is an effect, not an instrument (no synth flag, takes no MIDI)";
        return false;
    }
    if (!host.start(o.rate, o.block, o.useDouble, error))
        return false;
    // Other plug-ins do not know the request and keep their own sound.
    if (o.effects)
        host.setEffects(true);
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

// One pass over the song at a level, into `sink`.
struct Pass {
    const std::string& pluginPath;
    const RenderOptions& o;
    const smf::Song& song;
    RenderSettings settings;
    const Progress& progress;

    bool operator()(double gainDb, AudioSink& sink, RenderStats& stats, std::string& error) const
    {
        RenderSettings at = settings;
        at.gain = gain::MasterGain(gainDb);
        PluginHost host;
        if (!openHost(host, pluginPath, o, error))
            return false;
        const bool ok = renderSong(host, song, at, sink, progress, stats, error);
        host.stop();
        return ok;
    }
};

// ---- --gain auto --------------------------------------------------------------
// A measuring pass plays the song low, where it does not clip, and its peak
// gives the level that puts the song just under full scale (never above
// 0 dB). The master volume's rounding can still carry a sample over; then
// the pass is played again a little lower.

// The peak that the measured level aims at.
constexpr double kAutoTargetPeak = 0.98;
// The measuring pass's level, and the step down for the rare song that
// clips even there.
constexpr double kMeasureDb = -20.0;
constexpr double kMeasureStepDb = 18.0;
// A pass that clipped is played again this much lower, this many times at most.
constexpr double kRetryStepDb = 0.5;
constexpr int kMaxRetries = 8;

bool measureAutoGain(const Pass& pass, double& gainDb, double& cpuSeconds, std::string& error)
{
    for (double measureDb = kMeasureDb; measureDb >= gain::kMinDb; measureDb -= kMeasureStepDb) {
        DiscardSink discard;
        RenderStats stats;
        const bool ok = pass(measureDb, discard, stats, error);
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

// Runs `attempt` at `gainDb`, lowering the level by kRetryStepDb while a
// sample clips (at most kMaxRetries times, never below the lowest level).
// The CPU of the attempts given up is added to `cpuSeconds`.
bool lowerWhileClipping(double& gainDb, double& cpuSeconds, RenderStats& stats, std::string& error,
                        const std::function<bool(double, RenderStats&, std::string&)>& attempt)
{
    for (int retry = 0;; ++retry) {
        if (!attempt(gainDb, stats, error))
            return false;
        if (stats.clipped == 0 || retry == kMaxRetries || gainDb <= gain::kMinDb)
            return true;
        cpuSeconds += stats.cpuSeconds;
        gainDb = std::max(gain::kMinDb, gainDb - kRetryStepDb);
    }
}

} // namespace

JobResult renderJob(const Job& job, const RenderOptions& o, const Progress& progress)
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
        if (!host_os::readFile(isStdin(job.input) ? "-" : job.input, smf::kMaxFileSize, data, why))
            return fail("cannot read " + job.input + ": " + why);
        smf::ParseResult parsed = smf::parse(data.data(), data.size());
        if (!parsed.ok)
            return fail(job.input + ": " + parsed.error);
        song = std::move(parsed.song);
    }

    // By identity, not by spelling: "./m.wav" and "m.wav" are one file.
    if (!job.input.empty() && !isStdin(job.input) && !job.stream &&
        (job.output == job.input || host_os::sameFile(job.output, job.input)))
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
    if (!findPlugin(o.plugin, pluginPath, why))
        return fail(why);

    RenderSettings settings;
    settings.rate = o.rate;
    settings.blockSize = o.block;
    settings.maxTailSeconds = o.tailSeconds;
    const Pass pass{pluginPath, o, song, settings, progress};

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
    if (o.gainAuto && !measureAutoGain(pass, gainDb, passCpu, why))
        return fail(why);
    result.gainAuto = o.gainAuto;

    if (job.stream) {
        // A stream cannot be taken back: under --gain auto the level is
        // settled on silent passes first.
        if (o.gainAuto) {
            RenderStats check;
            auto silentPass = [&](double db, RenderStats& stats, std::string& error) {
                DiscardSink discard;
                return pass(db, discard, stats, error);
            };
            if (!lowerWhileClipping(gainDb, passCpu, check, why, silentPass))
                return fail(why);
            passCpu += check.cpuSeconds;
        }
        const bool toStdout = isStdout(job.output);
        const int fd = toStdout ? host_os::audioStdout() : host_os::openForWriting(job.output, why);
        if (fd < 0)
            return fail("cannot write " + job.output + ": " + why);
        StreamWriter writer;
        const std::string name = toStdout ? std::string("standard output") : job.output;
        bool ok = writer.open(fd, name, format, o.rate, o.raw, why) && pass(gainDb, writer, result.stats, why);
        if (!toStdout)
            host_os::closeFd(fd);
        if (!ok)
            return fail(why);
    } else {
        // Declared before each pass's host, so that on every way out the
        // plug-in is closed first and the unfinished file removed after.
        AudioFileWriter writer;
        const std::uint64_t maxFrames = maxRenderFrames(song, settings);
        auto filePass = [&](double db, RenderStats& stats, std::string& error) {
            return writer.open(job.output, format, o.rate, error, maxFrames) && pass(db, writer, stats, error);
        };
        const bool ok = o.gainAuto ? lowerWhileClipping(gainDb, passCpu, result.stats, why, filePass)
                                   : filePass(gainDb, result.stats, why);
        if (!ok || !writer.commit(why))
            return fail(why);
    }
    result.stats.cpuSeconds += passCpu;
    result.gainDb = gainDb;
    result.ok = true;
    return result;
}
