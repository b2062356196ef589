#include "scheduler.hpp"

#include "midi_sysex.hpp"
#include "vst_host.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

EventScheduler::EventScheduler(const gain::MasterGain& gain)
    : gain_(gain), fullGain_(gain.message()), midi_(kMaxEvents), sysex_(kMaxEvents), scaled_(kMaxEvents)
{
    static_assert(offsetof(EventList, events) == offsetof(VstEvents, events), "EventList must match VstEvents");
}

void EventScheduler::addMidi(int n, const TimedEvent& e, VstInt32 delta)
{
    VstMidiEvent& m = midi_[std::size_t(n)];
    std::memset(&m, 0, sizeof m);
    m.type = kVstMidiType;
    m.byteSize = VstInt32(sizeof m);
    m.deltaFrames = delta;
    std::memcpy(m.midiData, e.bytes, std::min<std::size_t>(e.size, 3));
    list_.events[n] = reinterpret_cast<VstEvent*>(&m);
}

void EventScheduler::addSysEx(int n, const std::uint8_t* bytes, std::uint32_t size)
{
    VstSysExEvent& s = sysex_[std::size_t(n)];
    std::memset(&s, 0, sizeof s);
    s.type = kVstSysExType;
    s.byteSize = VstInt32(sizeof s);
    s.deltaFrames = 0; // always at the start of its list
    s.dumpBytes = VstInt32(size);
    s.sysexDump = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    list_.events[n] = reinterpret_cast<VstEvent*>(&s);
}

VstEvents* EventScheduler::gather(EventSource& source, std::uint64_t pos, std::uint64_t& end)
{
    int n = 0;
    bool onlySysEx = true; // the list so far holds SysEx alone
    std::uint64_t lastFrame = 0; // of the last event in the list
    for (;;) {
        TimedEvent e;
        const bool injected = gainDue_;
        if (injected)
            e = TimedEvent{pos, fullGain_.data(), std::uint32_t(fullGain_.size()), true};
        else if (!source.peek(e))
            break;
        const std::uint64_t frame = std::max(e.frame, pos);
        if (frame >= end)
            break;
        if (n == kMaxEvents || (e.sysex && (frame > pos || !onlySysEx))) {
            // A SysEx behind other events of its own frame plays one frame
            // later, where they fall at the start of a block as well as
            // inside one, so that it comes at the same frame at every block
            // size.
            const bool behindItsFrame = e.sysex && !onlySysEx && lastFrame == frame;
            end = frame > pos && !behindItsFrame ? frame : frame + 1;
            break;
        }
        if (!e.sysex) {
            addMidi(n, e, VstInt32(frame - pos));
            onlySysEx = false;
        } else if (injected || !gain_.active()) {
            addSysEx(n, e.bytes, e.size);
        } else {
            const midi::sysex_message m = midi::classify_sysex(e.bytes, e.size);
            if (m.kind == midi::sysex_kind::master_volume) {
                gain::Message& scaled = scaled_[std::size_t(n)];
                scaled = gain_.message(std::uint16_t(m.value));
                addSysEx(n, scaled.data(), std::uint32_t(scaled.size()));
            } else {
                addSysEx(n, e.bytes, e.size);
            }
            // The device is back at full volume: the gain goes on again,
            // right after, at the same frame.
            if (midi::resets_module(m.kind))
                gainDue_ = true;
        }
        if (injected)
            gainDue_ = false;
        else
            source.take();
        lastFrame = frame;
        ++n;
    }
    eventsSent_ += std::uint64_t(n);
    if (n == 0)
        return nullptr;
    list_.numEvents = n;
    return reinterpret_cast<VstEvents*>(&list_);
}

void EventScheduler::play(PluginHost& host, EventSource& source, std::uint64_t from, std::uint64_t to, float* left,
                          float* right)
{
    const std::uint64_t block = std::uint64_t(std::max(1, host.blockSize()));
    std::uint64_t pos = from;
    while (pos < to) {
        std::uint64_t end = std::min(to, pos + block);
        if (VstEvents* list = gather(source, pos, end))
            host.sendEvents(list);
        host.process(int(end - pos), left + (pos - from), right + (pos - from));
        pos = end;
    }
}
