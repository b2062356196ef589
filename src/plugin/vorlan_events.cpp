// MIDI intake: event lists from the host, the single-event dispatcher and
// the MIDI filter (channel enable flags, transposition).
#include "vorlan.hpp"

#include "fmout.hpp"
#include "shared_value.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Releases a lock taken with tryAcquire, also on an exception.
class Adopted {
public:
    explicit Adopted(LockableObject& lock) : lock_(lock) {}
    ~Adopted() { lock_.release(); }
    Adopted(const Adopted&) = delete;
    Adopted& operator=(const Adopted&) = delete;

private:
    LockableObject& lock_;
};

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

// Never waits: when the lock is free the list is handled at once, the
// pass-through to the host included; when it is busy (a settings change, or
// rendering on another thread) its entries go into the intake and take
// effect, in order, at the next rendered block or list.
VstInt32 Vorlan::processEvents(VstEvents* list)
{
    if (sharedLoad(bypass)) {
        if (list && sharedLoad(hostInfo.canReceiveEvents))
            sendVstEventsToHost(list);
        return 0;
    }
    if (!list)
        return 0;

    if (lock.tryAcquire()) {
        Adopted held(lock);
        // Bypass may have been switched on between the test and the lock.
        if (bypass) {
            if (hostInfo.canReceiveEvents)
                sendVstEventsToHost(list);
            return 0;
        }
        drainIntakeLocked();
        processEventsLocked(list);
        if (hostInfo.canReceiveEvents)
            sendVstEventsToHost(list);
        return 1;
    }

    // The lock is busy: the entries wait in the intake.
    const int count = std::max<VstInt32>(list->numEvents, 0);
    VstEvent* const* entries = list->events;
    const bool timed = sharedLoad(pushMidi) >= 0.5f;
    // Timed delivery looks at as many entries as the queue holds.
    const int limit = timed ? std::min(count, EventQueue::capacity) : count;
    IntakeRecord record;
    std::memset(&record, 0, sizeof record);
    record.kind = IntakeRecord::hostEvent;
    record.list = intake.nextList();
    record.timed = timed;
    for (int i = 0; i < limit; ++i) {
        VstEvent* e = entries[i];
        if (!e)
            continue;
        if (timed && e->type != kVstMidiType && e->type != kVstSysExType)
            continue;
        std::memcpy(&record.event, e, sizeof(VstEvent));
        if (e->type == kVstSysExType) {
            const VstSysExEvent* x = reinterpret_cast<const VstSysExEvent*>(e);
            if (!x->sysexDump || x->dumpBytes <= 0 || x->dumpBytes > IntakeRecord::maxSysEx)
                continue; // nothing the device would act on
            std::memcpy(record.sysex, x->sysexDump, static_cast<std::size_t>(x->dumpBytes));
        }
        if (!intake.push(record))
            break; // full: this entry and the rest of the list are lost
    }

    if (sharedLoad(hostInfo.canReceiveEvents))
        sendVstEventsToHost(list);
    return 1;
}

// With the lock held: the list as the host gave it, played or queued now.
void Vorlan::processEventsLocked(VstEvents* list)
{
    // The host's count is trusted for the array's length (there is no other
    // way to know it), but never taken as negative.
    const int count = std::max<VstInt32>(list->numEvents, 0);
    VstEvent* const* entries = list->events;

    if (sharedLoad(pushMidi) >= 0.5f) {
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
}

// With the lock held: what waited in the intake, in arrival order, as
// processEvents and setParameter would have done it at once.
void Vorlan::drainIntakeLocked()
{
    IntakeRecord record;
    bool dropping = false;
    std::uint32_t droppedList = 0;
    while (intake.pop(record)) {
        if (record.kind == IntakeRecord::suspendRequest) {
            suspendLocked();
            continue;
        }
        VstEvent* e = &record.event;
        if (e->type == kVstSysExType)
            reinterpret_cast<VstSysExEvent*>(e)->sysexDump = reinterpret_cast<char*>(record.sysex);
        if (!record.timed) {
            processEvent(e);
            continue;
        }
        if (dropping && record.list == droppedList)
            continue;
        if (e->type == kVstMidiType) {
            if (!midiQueue.EnqueueEvent(e)) {
                // A full queue ends the intake of that list, as it would have at once.
                dropping = true;
                droppedList = record.list;
            }
        } else {
            playSysEx(synth, reinterpret_cast<VstSysExEvent*>(e));
        }
    }
}

// With the lock held (rendering, processEvents, the intake).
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
        setParameterLocked(p->index, p->value);
        break;
    }
    default:
        break;
    }
}

// With the lock held.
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
    const float semitones = sharedLoad(transpose); // set without the lock
    if ((semitones >= 1.0f || semitones <= -1.0f) && (kind == 0x80 || kind == 0x90 || kind == 0xA0) &&
        channel != 9) {
        note += static_cast<int>(semitones);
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
