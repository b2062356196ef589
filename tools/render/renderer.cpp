#include "renderer.hpp"

#include "cpu_paths.hpp"
#include "os.hpp"
#include "scheduler.hpp"
#include "song_events.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// |x| as its bit pattern, which orders as the magnitudes do; a NaN counts as
// silence (it neither raises the peak nor clips).
VORLAN_LOOP_BODY std::uint32_t magnitudeBits(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffffu;
    return bits > 0x7f800000u ? 0u : bits;
}

float fromBits(std::uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Interleaves a block's two channels and measures it: the largest
// magnitude's bits, and the count of samples at or beyond full scale. The
// magnitudes are taken as bit patterns, which order like the numbers, so
// that the loop runs in vector registers.
VORLAN_LOOP_BODY void interleaveAndMeasureBody(const float* l, const float* r, float* out, std::size_t frames,
                                                std::uint32_t fullScale, std::uint32_t& peakBits,
                                                std::uint32_t& clippedCount)
{
    std::uint32_t peak = 0, clipped = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = l[i];
        out[2 * i + 1] = r[i];
        const std::uint32_t al = magnitudeBits(l[i]), ar = magnitudeBits(r[i]);
        peak = std::max(peak, std::max(al, ar));
        clipped += std::uint32_t(al >= fullScale) + std::uint32_t(ar >= fullScale);
    }
    peakBits = peak;
    clippedCount = clipped;
}

VORLAN_TARGET_AVX2 void interleaveAndMeasureAvx2(const float* l, const float* r, float* out, std::size_t frames,
                                                 std::uint32_t fullScale, std::uint32_t& peakBits,
                                                 std::uint32_t& clippedCount)
{
    interleaveAndMeasureBody(l, r, out, frames, fullScale, peakBits, clippedCount);
}

void interleaveAndMeasurePlain(const float* l, const float* r, float* out, std::size_t frames,
                               std::uint32_t fullScale, std::uint32_t& peakBits, std::uint32_t& clippedCount)
{
    interleaveAndMeasureBody(l, r, out, frames, fullScale, peakBits, clippedCount);
}

void interleaveAndMeasure(const float* l, const float* r, float* out, std::size_t frames, std::uint32_t fullScale,
                          std::uint32_t& peakBits, std::uint32_t& clippedCount)
{
    if (cpu_paths::hasAvx2())
        interleaveAndMeasureAvx2(l, r, out, frames, fullScale, peakBits, clippedCount);
    else
        interleaveAndMeasurePlain(l, r, out, frames, fullScale, peakBits, clippedCount);
}

} // namespace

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
    const std::uint64_t block = std::uint64_t(std::max(1, settings.blockSize));
    const std::uint64_t songFrames = events.endFrame();
    const std::uint64_t tailLimit = songFrames + std::uint64_t(settings.maxTailSeconds * settings.rate);
    const std::uint64_t fadeFrames =
        std::min(tailLimit - songFrames, std::uint64_t(settings.fadeSeconds * settings.rate));
    const std::uint64_t fadeStart = tailLimit - fadeFrames;
    const double silence = std::pow(10.0, settings.silenceDb / 20.0);
    const std::uint32_t fullScale = magnitudeBits(32767.0f / 32768.0f);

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
            const std::uint64_t windowEnd = pos + kTailWindowFrames - (pos - songFrames) % kTailWindowFrames;
            blockEnd = std::min({pos + block, windowEnd, tailLimit});
        }
        scheduler.play(host, events, pos, blockEnd, left.data(), right.data());
        const std::size_t frames = std::size_t(blockEnd - pos);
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
        std::uint32_t peakBits = 0, clipped = 0;
        interleaveAndMeasure(left.data(), right.data(), interleaved.data(), frames, fullScale, peakBits, clipped);
        const double blockPeak = double(fromBits(peakBits));
        stats.clipped += clipped;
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
        const bool windowDone = (pos - songFrames) % kTailWindowFrames == 0 || pos >= tailLimit;
        if (!windowDone)
            continue;
        // Events still due at the song's very end cannot sound any more
        // once the limit is reached.
        if (events.finished() && windowPeak < silence) {
            done = true;
        } else if (pos >= tailLimit) {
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
