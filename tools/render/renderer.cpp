#include "renderer.hpp"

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

} // namespace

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
    const double silence = std::pow(10.0, settings.silenceDb / 20.0);
    const float fullScale = 32767.0f / 32768.0f;

    // Event storage lives until the process call that follows the list, as
    // hosts guarantee.
    std::vector<VstMidiEvent> midi(kMaxEventsPerList);
    std::vector<VstSysExEvent> sysex(kMaxEventsPerList);
    EventList list{};
    std::vector<float> left(block), right(block), interleaved(2 * block);

    stats = RenderStats();
    stats.songFrames = songFrames;
    const double cpuStart = os::cpuSeconds();

    std::uint64_t pos = 0;
    std::size_t next = 0;
    bool done = false;
    while (!done) {
        const bool tail = pos >= songFrames;
        // The tail's last block is cut at its limit; every block advances.
        const std::uint64_t blockEnd =
            tail ? std::max(pos + 1, std::min(pos + block, tailLimit)) : std::min(pos + block, songFrames);
        double blockPeak = 0.0;

        while (pos < blockEnd) {
            std::uint64_t end = blockEnd;
            int n = 0;
            while (next < count) {
                const smf::Event& e = events[next];
                const std::uint64_t frame = map.frameAt(e.tick);
                if (frame >= end)
                    break;
                // Plug-ins may apply a SysEx as soon as the list arrives rather
                // than at its offset, so each one opens a list of its own at
                // offset 0: it can neither overtake earlier events nor come
                // early. A list that is full ends the block there too.
                const bool split = isSysEx(e) ? (frame > pos || n > 0) : n == kMaxEventsPerList;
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
            for (std::size_t i = 0; i < frames; ++i) {
                const float l = left[i], r = right[i];
                interleaved[2 * i] = l;
                interleaved[2 * i + 1] = r;
                const double al = std::fabs(double(l)), ar = std::fabs(double(r));
                blockPeak = std::max(blockPeak, std::max(al, ar));
                stats.clipped += (al >= fullScale) + (ar >= fullScale);
            }
            if (!sink.write(interleaved.data(), frames)) {
                error = "cannot write the output file";
                return false;
            }
            pos = end;
        }

        stats.peak = std::max(stats.peak, blockPeak);
        if (progress)
            progress(std::min(pos, songFrames), songFrames);
        // The release tail: after the last event, stop at the first block
        // that is silent, or when the tail has run its longest.
        if (tail && next == count && (blockPeak < silence || pos >= tailLimit))
            done = true;
    }
    stats.totalFrames = pos;
    stats.cpuSeconds = os::cpuSeconds() - cpuStart;
    return true;
}
