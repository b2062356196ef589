// A MIDI file the whole way a user's song goes: the renderer's reader, its
// delivery of the events in host blocks (renderSong) and the real plug-in
// library, loaded by the renderer's own host. The input is four setting
// bytes followed by the file:
//   byte 0  sample rate: 8000, 11025, 16000 or 22050 Hz (low two bits)
//   byte 1  first block size, 1 to 1024 frames
//   byte 2  second block size, 1 to 1024 frames
//   byte 3  bit 0: the second render goes through the double-precision entry;
//           bit 1: both renders with the instrument's send effects on
// Each file is rendered twice, at the two block sizes. Fails on any
// sanitizer report, a refused render, an event not delivered, frames counted
// wrongly, a sample that is not finite or (without the effects, which add to
// the clipped dry mix) beyond full scale, or when the two
// renders differ in a sample they share: events reach the plug-in at their
// exact frame, so the block size never changes the sound. Long songs are cut
// short and the tail bounded, so that every input renders quickly.
#include "renderer.hpp"
#include "scheduler.hpp"
#include "smf.hpp"
#include "vst_host.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_render_song: %s\n", what);
        std::abort();
    }
}

class Recording : public AudioSink {
public:
    explicit Recording(bool wet) : wet(wet) {}
    bool write(const float* interleaved, std::size_t frames) override
    {
        for (std::size_t i = 0; i < 2 * frames; ++i) {
            require(std::isfinite(interleaved[i]), "NaN or infinity in the output");
            require(wet || std::fabs(interleaved[i]) <= 1.0f, "a sample beyond full scale");
        }
        samples.insert(samples.end(), interleaved, interleaved + 2 * frames);
        return true;
    }
    const bool wet;
    std::vector<float> samples;
};

// Keeps the first `frames` frames of the song: later events go, the end
// moves to the last tick that starts inside them.
void cut(smf::Song& song, std::uint32_t rate, std::uint64_t frames)
{
    const smf::TempoMap map(song, rate);
    if (map.frameAt(song.endTick) <= frames)
        return;
    std::uint64_t inside = 0, beyond = song.endTick; // frameAt(inside) <= frames < frameAt(beyond)
    while (beyond - inside > 1) {
        const std::uint64_t mid = inside + (beyond - inside) / 2;
        (map.frameAt(mid) <= frames ? inside : beyond) = mid;
    }
    song.endTick = inside;
    song.events.erase(std::find_if(song.events.begin(), song.events.end(),
                                   [&](const smf::Event& e) { return e.tick > inside; }),
                      song.events.end());
}

// Whether some stretch of `block` frames holds more events than one list
// carries: the renderer then moves the excess to the next frame, which
// depends on where the blocks fall.
bool crowded(const smf::Song& song, std::uint32_t rate, std::uint64_t block)
{
    const smf::TempoMap map(song, rate);
    std::vector<std::uint64_t> frames;
    for (const smf::Event& e : song.events)
        frames.push_back(map.frameAt(e.tick));
    for (std::size_t first = 0, last = 0; last < frames.size(); ++last) {
        while (frames[last] - frames[first] >= block)
            ++first;
        if (last - first + 1 > std::size_t(EventScheduler::kMaxEvents))
            return true;
    }
    return false;
}

struct Render {
    RenderStats stats;
    std::vector<float> samples;
};

Render render(const smf::Song& song, const RenderSettings& settings, bool useDouble, bool effects)
{
    std::string error;
    PluginHost host;
    require(host.load(VORLAN_PLUGIN_PATH, error), "the plug-in does not load");
    require(host.start(settings.rate, settings.blockSize, useDouble, error), "the plug-in does not start");
    if (effects)
        require(host.setEffects(true) == 1, "the effects do not switch on");
    Recording sink(effects);
    Render r;
    require(renderSong(host, song, settings, sink, {}, r.stats, error), "the render failed");
    host.stop();
    r.samples = std::move(sink.samples);

    const std::uint64_t songFrames = smf::TempoMap(song, settings.rate).frameAt(song.endTick);
    const std::uint64_t tailFrames = std::uint64_t(settings.maxTailSeconds * settings.rate);
    require(r.stats.songFrames == songFrames, "the song's frame count is not its end's frame");
    require(r.stats.totalFrames >= songFrames, "the render stopped before the song's end");
    require(r.stats.totalFrames <= std::max(songFrames + tailFrames, songFrames + 1), "the tail ran past its limit");
    require(r.samples.size() == 2 * r.stats.totalFrames, "frames rendered and frames written differ");
    require(r.stats.eventsSent == song.events.size(), "events lost on the way to the plug-in");
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Loaded once for the whole run: every render's load and unload then
    // only counts references, and the coverage of the library stays mapped.
    require(dlopen(VORLAN_PLUGIN_PATH, RTLD_NOW | RTLD_NODELETE) != nullptr, "the plug-in does not load");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    static const std::uint32_t rates[] = {8000, 11025, 16000, 22050};
    const std::uint32_t rate = rates[data[0] & 3];
    const int blockA = 1 + (data[1] << 2 | (data[3] >> 6)) % 1024;
    const int blockB = 1 + (data[2] << 2 | ((data[3] >> 4) & 3)) % 1024;
    const bool doubleB = data[3] & 1;
    const bool effects = data[3] & 2;

    smf::ParseResult parsed = smf::parse(data + 4, size - 4);
    if (!parsed.ok)
        return 0;
    smf::Song& song = parsed.song;

    // The cost grows with the notes sounding at once: fewer frames for more notes.
    std::uint64_t noteOns = 0;
    for (const smf::Event& e : song.events)
        noteOns += e.kind == smf::EventKind::Midi && e.size == 3 && (e.midi[0] & 0xF0) == 0x90 && e.midi[2] != 0;
    const std::uint64_t frames = std::max<std::uint64_t>(256, std::min<std::uint64_t>(rate / 2, 2000000 / (1 + noteOns)));
    cut(song, rate, frames);

    RenderSettings settings;
    settings.rate = rate;
    settings.maxTailSeconds = 0.125;
    settings.blockSize = blockA;
    const Render a = render(song, settings, false, effects);
    settings.blockSize = blockB;
    const Render b = render(song, settings, doubleB, effects);

    if (crowded(song, rate, std::uint64_t(std::max(blockA, blockB))))
        return 0;
    const std::size_t shared = std::min(a.samples.size(), b.samples.size());
    for (std::size_t i = 0; i < shared; ++i)
        require(a.samples[i] == b.samples[i], "the block size changed the output");
    return 0;
}
