// Everything the host's threads hand to the audio thread, in arrival order:
// copies of the entries of host event lists, automation points, and the
// requests of setting changes that act on the device (suspend, resume, a
// channel switched off or on). Any thread may add without waiting or
// allocating (a bounded ring in the style of Vyukov's queue: each slot's
// sequence number says whether it is free or filled); the one reader holds
// the plug-in's lock, normally the audio thread at the start of a block.
// When the ring is full an add answers false and the caller decides.
#ifndef VORLAN_PLUGIN_INTAKE_HPP
#define VORLAN_PLUGIN_INTAKE_HPP

#include "vst_abi.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct IntakeRecord {
    enum Kind : std::int32_t {
        hostEvent = 0,      // a copy of one entry of a host list
        suspendRequest = 1, // flush the queues, key off every note
        resumeRequest = 2,  // the device back to its power-on state
        channelRequest = 3, // a channel's enable flag (channel, enable)
        automation = 4,     // a parameter event for the parameter queue
    };
    std::int32_t kind;
    std::uint32_t list; // hostEvent: the host list it came from
    bool timed;         // hostEvent: PushMidi was on when it arrived
    bool enable;        // channelRequest
    std::int32_t channel;
    // The first 32 bytes of the host's record (of a SysEx event, its fields
    // up to dumpBytes: the dump's pointer lies past them on 64-bit targets).
    VstEvent event;
    // The bytes of a SysEx event: the host's dump lives only during its call.
    // Every message the device knows is shorter; longer ones mean nothing to it.
    static constexpr int maxSysEx = 16;
    std::int32_t sysexBytes;
    unsigned char sysex[maxSysEx];
};

class EventIntake {
public:
    // A power of two; more than a busy block carries, so that only an
    // instance nobody renders fills it.
    static constexpr std::size_t capacity = 4096;

    EventIntake();
    EventIntake(const EventIntake&) = delete;
    EventIntake& operator=(const EventIntake&) = delete;

    // Any thread; false when full.
    bool push(const IntakeRecord& record);
    // A suspend request; none is added while the newest record is a suspend
    // request still waiting (two in a row do no more than one). False when full.
    bool pushSuspend();
    // Only with the plug-in's lock held; false when nothing (more) is ready.
    bool pop(IntakeRecord& record);
    // A number for the next host list.
    std::uint32_t nextList() { return lists.fetch_add(1, std::memory_order_relaxed); }

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        IntakeRecord record;
    };
    Cell cells[capacity];
    bool push(const IntakeRecord& record, std::size_t& position);

    std::atomic<std::size_t> writePosition;
    std::atomic<std::size_t> readPosition; // written by the reader alone
    std::atomic<std::size_t> lastSuspend;  // position + 1 of the newest suspend request
    std::atomic<std::uint32_t> lists;
};

#endif
