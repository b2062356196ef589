// A fixed first-in first-out ring of 32-byte event records, for events that
// wait for their sample offset. No lock of its own: every caller holds the
// plug-in's lock. Never allocates; never sorts.
#ifndef VORLAN_PLUGIN_EVENT_QUEUE_HPP
#define VORLAN_PLUGIN_EVENT_QUEUE_HPP

#include "vst_abi.hpp"

class EventQueue {
public:
    static constexpr int capacity = 1024;

    EventQueue();

    // Copies the 32-byte record; false (nothing changed) for null or when full.
    bool EnqueueEvent(VstEvent* event);
    // The oldest record, valid until its slot is written again; null when empty.
    VstEvent* GetNextEvent();
    bool HasEvents() const { return count > 0; }
    int GetEventCount() const { return count; }
    // deltaFrames of the oldest record, -1 when empty.
    int GetEventTime() const;
    // deltaFrames of the record i places after the oldest, -1 outside 0..count-1.
    int GetEventTimeAt(int i) const;
    // Empties the queue; with clear, also zeroes every slot.
    void Flush(bool clear);
    // Takes out the records whose deltaFrames lies before `time`; the others
    // stay, in their order.
    void DropBefore(int time);

private:
    VstEvent events[capacity];
    int writeIndex;
    int readIndex;
    int count;
};

#endif
