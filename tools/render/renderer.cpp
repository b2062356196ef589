#include "renderer.hpp"

#include "cpu_paths.hpp"
#include "os.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Same layout as VstEvents, with room for a full list.
struct EventList {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[kMaxEventsPerList];
};
static_assert(offsetof(EventList, events) == offsetof(VstEvents, events), "EventList must match VstEvents");

bool isSysEx(const smf::Event& e) { return e.kind != smf::EventKind::Midi; }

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

smf::Event sysexEvent(smf::Song& song, std::uint64_t tick, std::uint16_t track, const gain::Message& bytes)
{
    smf::Event e{};
    e.tick = tick;
    e.track = track;
    e.kind = smf::EventKind::SysEx;
    e.dataOffset = std::uint32_t(song.sysexData.size());
    e.dataSize = std::uint32_t(bytes.size());
    song.sysexData.insert(song.sysexData.end(), bytes.begin(), bytes.end());
    return e;
}

} // namespace

smf::Song withGain(const smf::Song& song, const gain::MasterGain& gain)
{
    if (!gain.active())
        return song;
    smf::Song out = song;
    out.events.clear();
    out.events.reserve(song.events.size() + 1);
    out.events.push_back(sysexEvent(out, 0, 0, gain.message()));
    for (const smf::Event& e : song.events) {
        if (!isSysEx(e)) {
            out.events.push_back(e);
            continue;
        }
        const std::uint8_t* bytes = song.sysexData.data() + e.dataOffset;
        std::uint16_t value = 0;
        if (gain::isMasterVolume(bytes, e.dataSize, value)) {
            out.events.push_back(sysexEvent(out, e.tick, e.track, gain.message(value)));
            continue;
        }
        out.events.push_back(e);
        if (gain::resetsMasterVolume(bytes, e.dataSize))
            out.events.push_back(sysexEvent(out, e.tick, e.track, gain.message()));
    }
    return out;
}

std::uint64_t maxRenderFrames(const smf::Song& song, const RenderSettings& settings)
{
    const smf::TempoMap map(song, settings.rate);
    return map.frameAt(song.endTick) + std::uint64_t(settings.maxTailSeconds * settings.rate);
}

bool renderSong(PluginHost& host, const smf::Song& song, const RenderSettings& settings, AudioSink& sink,
                const std::function<void(std::uint64_t, std::uint64_t)>& progress, RenderStats& stats,
                std::string& error)
{
    const smf::TempoMap map(song, settings.rate);
    const std::vector<smf::Event>& events = song.events;
    const std::size_t count = events.size();
    const std::uint64_t block = std::uint64_t(std::max(1, settings.blockSize));
    const std::uint64_t songFrames = map.frameAt(song.endTick);
    const std::uint64_t tailLimit = songFrames + std::uint64_t(settings.maxTailSeconds * settings.rate);
    const std::uint64_t fadeFrames =
        std::min(tailLimit - songFrames, std::uint64_t(settings.fadeSeconds * settings.rate));
    const std::uint64_t fadeStart = tailLimit - fadeFrames;
    const double silence = std::pow(10.0, settings.silenceDb / 20.0);
    const std::uint32_t fullScale = magnitudeBits(32767.0f / 32768.0f);

    // Event storage lives until the process call that follows the list, as
    // hosts guarantee.
    std::vector<VstMidiEvent> midi(kMaxEventsPerList);
    std::vector<VstSysExEvent> sysex(kMaxEventsPerList);
    EventList list{};
    std::vector<float> left(block), right(block), interleaved(2 * block);

    stats = RenderStats();
    stats.songFrames = songFrames;
    const double cpuStart = render_os::threadCpuSeconds();

    std::uint64_t pos = 0;
    std::size_t next = 0;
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
        double blockPeak = 0.0;

        while (pos < blockEnd) {
            std::uint64_t end = blockEnd;
            int n = 0;
            bool onlySysEx = true; // the list so far holds SysEx at offset 0 alone
            while (next < count) {
                const smf::Event& e = events[next];
                const std::uint64_t frame = map.frameAt(e.tick);
                if (frame >= end)
                    break;
                // Plug-ins may apply a SysEx as soon as the list arrives rather
                // than at its offset, so each one opens a list of its own at
                // offset 0 (or joins SysEx due at the same frame, in order):
                // it can neither overtake earlier events nor come early. A
                // list that is full ends the block there too.
                const bool split = n == kMaxEventsPerList || (isSysEx(e) && (frame > pos || (n > 0 && !onlySysEx)));
                if (split) {
                    end = frame > pos ? frame : pos + 1;
                    break;
                }
                const VstInt32 delta = VstInt32(frame > pos ? frame - pos : 0);
                if (isSysEx(e)) {
                    VstSysExEvent& s = sysex[std::size_t(n)];
                    std::memset(&s, 0, sizeof s);
                    s.type = kVstSysExType;
                    s.byteSize = VstInt32(sizeof s);
                    s.deltaFrames = delta;
                    s.dumpBytes = VstInt32(e.dataSize);
                    s.sysexDump = const_cast<char*>(reinterpret_cast<const char*>(song.sysexData.data() + e.dataOffset));
                    list.events[n] = reinterpret_cast<VstEvent*>(&s);
                } else {
                    VstMidiEvent& m = midi[std::size_t(n)];
                    std::memset(&m, 0, sizeof m);
                    m.type = kVstMidiType;
                    m.byteSize = VstInt32(sizeof m);
                    m.deltaFrames = delta;
                    std::memcpy(m.midiData, e.midi, e.size);
                    list.events[n] = reinterpret_cast<VstEvent*>(&m);
                }
                onlySysEx = onlySysEx && isSysEx(e);
                ++n;
                ++next;
            }
            if (n > 0) {
                list.numEvents = n;
                host.sendEvents(reinterpret_cast<VstEvents*>(&list));
                stats.eventsSent += std::uint64_t(n);
            }

            const std::size_t frames = std::size_t(end - pos);
            host.process(int(frames), left.data(), right.data());
            if (fadeFrames > 0 && end > fadeStart) {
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
            std::uint32_t peak = 0, clipped = 0;
            interleaveAndMeasure(left.data(), right.data(), interleaved.data(), frames, fullScale, peak, clipped);
            blockPeak = std::max(blockPeak, double(fromBits(peak)));
            stats.clipped += clipped;
            if (!sink.write(interleaved.data(), frames)) {
                error = sink.error();
                return false;
            }
            pos = end;
        }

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
        if (next == count && windowPeak < silence) {
            done = true;
        } else if (pos >= tailLimit) {
            stats.tailCut = windowPeak >= silence;
            done = true;
        }
        windowPeak = 0.0;
    }
    stats.totalFrames = pos;
    stats.cpuSeconds = render_os::threadCpuSeconds() - cpuStart;
    return true;
}
