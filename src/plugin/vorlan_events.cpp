// MIDI intake: event lists from the host, the single-event dispatcher and
// the MIDI filter (channel enable flags, transposition).
#include "vorlan.hpp"

#include "fmout.hpp"

#include <algorithm>

namespace {

// SysEx without bytes is ignored: the device must never read a null dump.
void playSysEx(fmOut* synth, const VstSysExEvent* e)
{
    if (!synth || !e->sysexDump || e->dumpBytes <= 0)
        return;
    try {
        synth->sysex_message(0, e->sysexDump, static_cast<unsigned>(e->dumpBytes));
    } catch (...) {
        // Out of memory in the engine: the message is lost, the host is not told.
    }
}

} // namespace

VstInt32 Vorlan::processEvents(VstEvents* list)
{
    LockGuard guard(lock);
    if (bypass) {
        if (list && hostInfo.canReceiveEvents)
            sendVstEventsToHost(list);
        return 0;
    }
    if (!list)
        return 0;

    // The host's count is trusted for the array's length (there is no other
    // way to know it), but never taken as negative.
    const int count = std::max<VstInt32>(list->numEvents, 0);
    VstEvent* const* entries = list->events;

    if (pushMidi >= 0.5f) {
        const int limit = std::min(count, EventQueue::capacity);
        for (int i = 0; i < limit; ++i) {
            VstEvent* e = entries[i];
            if (!e)
                continue;
            if (e->type == kVstMidiType) {
                if (!midiQueue.EnqueueEvent(e))
                    break;
            } else if (e->type == kVstSysExType) {
                playSysEx(synth, reinterpret_cast<VstSysExEvent*>(e));
            }
        }
    } else {
        for (int i = 0; i < count; ++i)
            if (entries[i])
                processEvent(entries[i]);
    }

    if (hostInfo.canReceiveEvents)
        sendVstEventsToHost(list);
    return 1;
}

void Vorlan::processEvent(VstEvent* e)
{
    if (!e)
        return;
    switch (e->type) {
    case kVstMidiType:
        sendMidi(reinterpret_cast<VstMidiEvent*>(e)->midiData);
        break;
    case kVstSysExType:
        playSysEx(synth, reinterpret_cast<VstSysExEvent*>(e));
        break;
    case kVstParameterType: {
        const VorlanParameterEvent* p = reinterpret_cast<const VorlanParameterEvent*>(e);
        setParameter(p->index, p->value);
        break;
    }
    default:
        break;
    }
}

void Vorlan::sendMidi(char* midiData)
{
    if (!midiData)
        return;
    const int status = static_cast<unsigned char>(midiData[0]);
    const int channel = status & 0x0F;
    if (!channelEnabled[channel])
        return;
    int note = midiData[1] & 0x7F;
    const int kind = status & 0xF0;
    // The drum channel's keys are instruments, not pitches: never transposed.
    if ((transpose >= 1.0f || transpose <= -1.0f) && (kind == 0x80 || kind == 0x90 || kind == 0xA0) &&
        channel != 9) {
        note += static_cast<int>(transpose);
        note = note < 0 ? 0 : note > 127 ? 127 : note;
    }
    const std::uint32_t message = static_cast<std::uint32_t>(status) | static_cast<std::uint32_t>(note) << 8 |
                                  static_cast<std::uint32_t>(midiData[2] & 0x7F) << 16;
    if (!synth)
        return;
    try {
        synth->midi_message(0, message);
    } catch (...) {
        // A note-on that cannot get memory is dropped.
    }
}
