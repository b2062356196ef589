#include "job.hpp"

#include "audio_file.hpp"
#include "demo.hpp"
#include "os.hpp"
#include "plugin_path.hpp"
#include "smf.hpp"
#include "spool.hpp"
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
    // --gain auto scales the finished song: it wants what the instrument
    // mixes before its own limit. Another instrument gives its output as it
    // is; one that lets it go over full scale is brought back all the same.
    if (o.gainAuto)
        host.requestUnlimitedMix();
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
// One pass at 0 dB into the spool, the peak tracked; then the finished file
// or stream from the spool, as it is when the song stayed under full scale
// (to the bit the --gain 0 render) and scaled to one 16-bit step under full
// scale when it went over.

// The scale that brings a song of this peak under full scale.
float autoScale(double peak) { return peak >= level::kFullScale ? float(level::kAutoPeak / peak) : 1.0f; }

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
    // nothing behind.
    {
        PluginHost probe;
        if (!openHost(probe, pluginPath, o, why))
            return fail(why);
        if (probe.numOutputs() == 0)
            std::fprintf(stderr, "vorlan-render: plug-in %s has no audio outputs; the output is silent\n",
                         pluginPath.c_str());
    }
    result.gainAuto = o.gainAuto;
    result.gainDb = o.gainAuto ? 0.0 : o.gainDb;

    // The output, opened before anything renders: a stream, or a file that
    // appears under its name only when it is complete. Declared before each
    // pass's host, so that on every way out the plug-in is closed first and
    // an unfinished file removed after.
    const bool toStdout = isStdout(job.output);
    const std::string name = toStdout ? std::string("standard output") : job.output;
    StreamWriter stream;
    AudioFileWriter file;
    AudioSink* out = &file;
    int streamFd = -1;
    if (job.stream) {
        streamFd = toStdout ? host_os::audioStdout() : host_os::openForWriting(job.output, why);
        if (streamFd < 0)
            return fail("cannot write " + job.output + ": " + why);
        result.ok = stream.open(streamFd, name, format, o.rate, o.raw, why);
        out = &stream;
    } else {
        result.ok = file.open(job.output, format, o.rate, why, maxRenderFrames(song, settings));
    }

    if (result.ok && !o.gainAuto) {
        result.ok = pass(o.gainDb, *out, result.stats, why);
    } else if (result.ok) {
        // The spool of a stream goes to the temporary folder.
        Spool spool;
        const std::string spoolTarget = job.stream ? host_os::tempFolder() + "/vorlan-render" : job.output + ".spool";
        result.ok = spool.open(spoolTarget, name, why) && pass(0.0, spool, result.stats, why);
        const float scale = autoScale(result.stats.peak);
        const double replayStart = host_os::threadCpuSeconds();
        level::Measure written;
        result.ok = result.ok && spool.replay(*out, scale, written, why);
        result.stats.cpuSeconds += host_os::threadCpuSeconds() - replayStart;
        result.stats.peak = written.peak;
        result.stats.clipped = written.clipped;
        result.gainDb = scale == 1.0f ? 0.0 : 20.0 * std::log10(double(scale));
    }
    if (job.stream && !toStdout)
        host_os::closeFd(streamFd);
    if (!result.ok)
        return fail(why);
    if (!job.stream && !file.commit(why))
        return fail(why);
    result.ok = true;
    return result;
}
