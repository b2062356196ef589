// Plays a song through a hosted plug-in: the scheduler delivers its events
// in host blocks with their offsets inside the block, the audio goes to a
// sink, and a release tail runs until the plug-in falls silent.
#ifndef VORLAN_RENDER_RENDERER_HPP
#define VORLAN_RENDER_RENDERER_HPP

#include "gain.hpp"
#include "smf.hpp"
#include "vst_host.hpp"

#include <cstdint>
#include <functional>
#include <string>

struct RenderSettings {
    std::uint32_t rate = 44100;
    int blockSize = 512;
    // The tail's longest run after the song's end; its last stretch fades out,
    // so that a note still sounding there ends on silence, not a click.
    double maxTailSeconds = 10.0;
    double fadeSeconds = 0.1;
    // A tail window whose peak stays below this level ends the render.
    double silenceDb = -90.0;
    // The instrument's master volume: set at the start, scaled into the
    // song's own Master Volume messages and set again after every reset
    // (the scheduler applies it on the way).
    gain::MasterGain gain;
};

// The tail is judged in windows of this many frames counted from the song's
// end, whatever the host block size, so the length never depends on --block.
constexpr std::uint64_t kTailWindowFrames = 512;

struct RenderStats {
    std::uint64_t songFrames = 0;  // up to the song's end
    std::uint64_t totalFrames = 0; // song and tail
    double cpuSeconds = 0;
    double peak = 0;               // largest absolute sample
    std::uint64_t clipped = 0;     // samples at or beyond 16-bit full scale
    std::uint64_t eventsSent = 0;
    bool tailCut = false;          // the tail reached its limit still sounding
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Interleaved stereo, `frames` frames; false stops the render, and
    // error() then tells what failed, naming the file.
    virtual bool write(const float* interleaved, std::size_t frames) = 0;
    virtual std::string error() const { return "cannot write the output"; }
};

// The frames a render can last at most: the song and the longest tail.
std::uint64_t maxRenderFrames(const smf::Song& song, const RenderSettings& settings);

// `progress` (may be empty) gets the frames done and the song's frame count.
bool renderSong(PluginHost& host, const smf::Song& song, const RenderSettings& settings, AudioSink& sink,
                const std::function<void(std::uint64_t, std::uint64_t)>& progress, RenderStats& stats,
                std::string& error);

#endif
