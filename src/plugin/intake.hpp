// Events that could not be handed over at once because the plug-in's lock
// was busy, and suspend requests from setParameter, in arrival order. Any
// thread may add without waiting or allocating (a bounded ring in the style
// of Vyukov's queue: each slot's sequence number says whether it is free or
// filled); the one reader holds the plug-in's lock. When the ring is full an
// add answers false and the caller decides what is lost.
#ifndef VORLAN_PLUGIN_INTAKE_HPP
#define VORLAN_PLUGIN_INTAKE_HPP

#include "vst_abi.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct IntakeRecord {
    enum Kind : std::int32_t {
        hostEvent = 0, // a copy of one entry of a host list
        suspendRequest = 1,
    };
    std::int32_t kind;
    std::uint32_t list; // the host list it came from
    bool timed;         // PushMidi was on when it arrived
    // The 32-byte record, aligned for the SysEx form it is also read as.
    alignas(VstSysExEvent) VstEvent event;
    // The bytes of a SysEx event: the host's dump lives only during its call.
    // Every message the device knows is shorter; longer ones mean nothing to it.
    static constexpr int maxSysEx = 16;
    unsigned char sysex[maxSysEx];
};

class EventIntake {
public:
    static constexpr std::size_t capacity = 2048; // a power of two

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
