/*
 * Runs the render loop: each pass plays one block through the plug-in, fades it near the tail's
 * limit, interleaves and measures it, and hands it to the sink. Positions are frames counted from
 * the song's start. Song blocks stop at the song's end, so no block holds both song and tail, and
 * the tail is judged window by window.
 */
#include "renderer.hpp"

#include "level.hpp"
#include "os.hpp"
#include "scheduler.hpp"
#include "song_events.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

std::uint64_t maxRenderFrames(const smf::Song& song, const RenderSettings& settings)
{
    const smf::TempoMap map(song, settings.rate);
    return map.frameAt(song.endTick) + std::uint64_t(settings.maxTailSeconds * settings.rate);
}

bool renderSong(PluginHost& host, const smf::Song& song, const RenderSettings& settings, AudioSink& sink,
                const std::function<void(std::uint64_t, std::uint64_t)>& progress, RenderStats& stats,
                std::string& error)
{
    SongEvents events(song, settings.rate);
    EventScheduler scheduler(settings.gain);
    scheduler.restoreGain();
    // At least one frame, or the loop would never advance.
    const std::uint64_t block = std::uint64_t(std::max(1, settings.blockSize));
    const std::uint64_t songFrames = events.endFrame();
    const std::uint64_t tailLimit = songFrames + std::uint64_t(settings.maxTailSeconds * settings.rate);
    // Capped at the tail's length, so the fade never reaches back into the song. With the defaults
    // it takes the last 4410 of 441000 tail frames.
    const std::uint64_t fadeFrames =
        std::min(tailLimit - songFrames, std::uint64_t(settings.fadeSeconds * settings.rate));
    const std::uint64_t fadeStart = tailLimit - fadeFrames;
    // -90 dB gives about 0.0000316.
    const double silence = std::pow(10.0, settings.silenceDb / 20.0);

    std::vector<float> left(block), right(block), interleaved(2 * block);

    stats = RenderStats();
    stats.songFrames = songFrames;
    const double cpuStart = host_os::threadCpuSeconds();

    std::uint64_t pos = 0;
    double windowPeak = 0.0;
    bool done = tailLimit == 0;
    while (!done) {
        const bool tail = pos >= songFrames;
        // In the tail, blocks end on the window grid and at the limit; every
        // block advances.
        std::uint64_t blockEnd = std::min(pos + block, songFrames);
        if (tail) {
            // With 300-frame blocks, the second tail block starts 300 frames past the song's end
            // and stops at 512, not 600.
            const std::uint64_t windowEnd = pos + kTailWindowFrames - (pos - songFrames) % kTailWindowFrames;
            blockEnd = std::min({pos + block, windowEnd, tailLimit});
        }
        scheduler.play(host, events, pos, blockEnd, left.data(), right.data());
        const std::size_t frames = std::size_t(blockEnd - pos);
        // Done before measuring, so the peak and the silence test see the faded samples. Over 4410
        // frames the gain runs from 4409/4410 to 0.
        if (fadeFrames > 0 && blockEnd > fadeStart) {
            for (std::size_t i = 0; i < frames; ++i) {
                const std::uint64_t frame = pos + i;
                if (frame >= fadeStart) {
                    // Linear to zero at the limit.
                    const float g = float(double(tailLimit - frame - 1) / double(fadeFrames));
                    left[i] *= g;
                    right[i] *= g;
                }
            }
        }
        level::Measure measured;
        level::interleaveAndMeasure(left.data(), right.data(), interleaved.data(), frames, measured);
        const double blockPeak = measured.peak;
        stats.clipped += measured.clipped;
        // On this exit totalFrames, eventsSent and cpuSeconds are still zero.
        if (!sink.write(interleaved.data(), frames)) {
            error = sink.error();
            return false;
        }
        pos = blockEnd;

        stats.peak = std::max(stats.peak, blockPeak);
        if (progress)
            progress(std::min(pos, songFrames), songFrames);
        if (!tail)
            continue;
        // The release tail: after the last event, stop at the first window
        // that is silent, or when the tail has run its longest.
        windowPeak = std::max(windowPeak, blockPeak);
        // The limit may close a window early: 441000 frames are 861 windows and 168 frames. With a
        // tail of 0 s, one empty block ends the render here.
        const bool windowDone = (pos - songFrames) % kTailWindowFrames == 0 || pos >= tailLimit;
        if (!windowDone)
            continue;
        // Events still due at the song's very end cannot sound any more
        // once the limit is reached.
        if (events.finished() && windowPeak < silence) {
            done = true;
        } else if (pos >= tailLimit) {
            // A quiet last window is no cut, even with events still due.
            stats.tailCut = windowPeak >= silence;
            done = true;
        }
        windowPeak = 0.0;
    }
    stats.totalFrames = pos;
    stats.eventsSent = scheduler.eventsSent();
    stats.cpuSeconds = host_os::threadCpuSeconds() - cpuStart;
    return true;
}
