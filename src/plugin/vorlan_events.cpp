// MIDI intake: event lists from the host, the single-event dispatcher and
// the MIDI filter (channel enable flags, transposition).
#include "vorlan.hpp"

#include "fmout.hpp"
#include "shared_value.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// When a host thread that finds the intake full takes over: after this long
// without a block, and only once it has itself woken this often to look
// (so that a thread the system starves for a while is not taken for one
// that stopped rendering). A host that renders at all renders more often.
constexpr std::chrono::seconds noBlockFor(2);
constexpr int noBlockWakes = 2000;
constexpr std::chrono::microseconds wakeEvery(100);

// With the lock held, as every use of the device. SysEx without bytes is
// ignored: the device must never read a null dump.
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

// Never takes the lock: the list's entries are copied into the intake (the
// host's records live only during this call) and played, in order, at the
// start of the next block, as they would have been at once. The list goes
// back to the host without any lock held, so that a host which waits in its
// callback for its audio thread cannot stall ours.
VstInt32 Vorlan::processEvents(VstEvents* list)
{
    if (sharedLoad(bypass)) {
        if (list && sharedLoad(hostInfo.canReceiveEvents))
            sendVstEventsToHost(list);
        return 0;
    }
    if (!list)
        return 0;

    // The host's count is trusted for the array's length (there is no other
    // way to know it), but never taken as negative.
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
            record.sysexBytes = x->dumpBytes;
            std::memcpy(record.sysex, x->sysexDump, static_cast<std::size_t>(x->dumpBytes));
        }
        handOver(record);
    }

    if (sharedLoad(hostInfo.canReceiveEvents))
        sendVstEventsToHost(list);
    return 1;
}

// The intake is full only when requests come faster than blocks: a flood,
// or an instance nobody renders (a host setting up or restoring a suspended
// one). While blocks come, each makes room, and this host thread waits for
// it: it never takes the lock while the audio thread renders, since a block
// that found it taken would be lost. Only when no block has come for a long
// while (noBlockFor) does it take over, and then only with tryAcquire, never
// behind a block: what waits is played at once, then this. On the thread
// that renders (a flood of events between two of its blocks) nothing else
// makes room, and that thread must not wait: it plays them at once.
void Vorlan::handOver(IntakeRecord& record)
{
    if (intake.push(record))
        return;
    if (renderThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        if (lock.tryAcquire()) {
            AdoptedLock held(lock);
            drainIntakeLocked();
            applyLocked(record);
            publishProgramsLocked();
        }
        return; // another thread swaps memory this instant: the record is lost
    }
    using clock = std::chrono::steady_clock;
    std::uint32_t seen = blocksRendered.load(std::memory_order_relaxed);
    clock::time_point moved = clock::now();
    int wakes = 0;
    for (;;) {
        std::this_thread::sleep_for(wakeEvery);
        if (intake.push(record))
            return;
        const std::uint32_t now = blocksRendered.load(std::memory_order_relaxed);
        if (now != seen) {
            seen = now;
            moved = clock::now();
            wakes = 0;
            continue;
        }
        if (++wakes >= noBlockWakes && clock::now() - moved >= noBlockFor && lock.tryAcquire()) {
            AdoptedLock held(lock);
            drainIntakeLocked();
            applyLocked(record);
            publishProgramsLocked();
            return;
        }
    }
}

// With the lock held: what waited in the intake, in arrival order.
void Vorlan::drainIntakeLocked()
{
    IntakeRecord record;
    while (intake.pop(record))
        applyLocked(record);
}

// With the lock held: one record of the intake, as its request would have
// done it at once.
void Vorlan::applyLocked(IntakeRecord& record)
{
    switch (record.kind) {
    case IntakeRecord::suspendRequest:
        suspendLocked();
        return;
    case IntakeRecord::resumeRequest:
        if (synth)
            synth->reset();
        return;
    case IntakeRecord::channelRequest:
        enableChannelLocked(record.channel, record.enable);
        return;
    case IntakeRecord::automation:
        automationWaiting.fetch_sub(1, std::memory_order_relaxed);
        parameterQueue.EnqueueEvent(&record.event);
        return;
    default:
        break;
    }
    VstEvent* e = &record.event;
    if (record.timed && dropping && record.list == droppedList)
        return;
    if (e->type == kVstSysExType) {
        // Played at once in either delivery mode, from the bytes copied.
        VstSysExEvent x;
        std::memset(&x, 0, sizeof x);
        x.type = kVstSysExType;
        x.byteSize = sizeof x;
        x.deltaFrames = e->deltaFrames;
        x.dumpBytes = record.sysexBytes;
        x.sysexDump = reinterpret_cast<char*>(record.sysex);
        playSysEx(synth, &x);
        return;
    }
    if (!record.timed) {
        processEventLocked(e);
        return;
    }
    if (!midiQueue.EnqueueEvent(e)) {
        // A full queue ends the intake of that list, as it would have at once.
        dropping = true;
        droppedList = record.list;
    }
}

// With the lock held (rendering, the intake's drain).
void Vorlan::processEventLocked(VstEvent* e)
{
    if (!e)
        return;
    switch (e->type) {
    case kVstMidiType:
        sendMidiLocked(reinterpret_cast<VstMidiEvent*>(e)->midiData);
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
void Vorlan::sendMidiLocked(char* midiData)
{
    if (!midiData)
        return;
    const int status = static_cast<unsigned char>(midiData[0]);
    const int channel = status & 0x0F;
    if (!channelPasses[channel])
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
