// Plays a song through a hosted plug-in: events are delivered in host
// blocks with their offsets inside the block, the audio goes to a sink, and
// a release tail runs until the plug-in falls silent.
#ifndef VORLAN_RENDER_RENDERER_HPP
#define VORLAN_RENDER_RENDERER_HPP

#include "smf.hpp"
#include "vst_host.hpp"

#include <cstdint>
#include <functional>
#include <string>

struct RenderSettings {
    std::uint32_t rate = 44100;
    int blockSize = 512;
    double maxTailSeconds = 10.0;
    // A tail block whose peak stays below this level ends the render.
    double silenceDb = -90.0;
};

struct RenderStats {
    std::uint64_t songFrames = 0;  // up to the song's end
    std::uint64_t totalFrames = 0; // song and tail
    double cpuSeconds = 0;
    double peak = 0;               // largest absolute sample
    std::uint64_t clipped = 0;     // samples at or beyond 16-bit full scale
    std::uint64_t eventsSent = 0;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Interleaved stereo, `frames` frames; false stops the render.
    virtual bool write(const float* interleaved, std::size_t frames) = 0;
};

// The most MIDI events handed over in one list: the plug-in queues at most
// this many per block, so denser moments are split into shorter blocks.
constexpr int kMaxEventsPerList = 1024;

// `progress` (may be empty) gets the frames done and the song's frame count.
bool renderSong(PluginHost& host, const smf::Song& song, const RenderSettings& settings, AudioSink& sink,
                const std::function<void(std::uint64_t, std::uint64_t)>& progress, RenderStats& stats,
                std::string& error);

#endif
