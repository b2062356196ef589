/*
 * Two indices circle a fixed array; they are equal both when it is empty and when it is full, so
 * count tells the cases apart.
 */
#include "event_queue.hpp"

#include <cstring>

EventQueue::EventQueue() : events(), writeIndex(0), readIndex(0), count(0) {}

bool EventQueue::EnqueueEvent(VstEvent* event)
{
    if (!event || count >= capacity)
        return false;
    std::memcpy(&events[writeIndex], event, sizeof(VstEvent));
    writeIndex = (writeIndex + 1) % capacity;
    ++count;
    return true;
}

VstEvent* EventQueue::GetNextEvent()
{
    if (count <= 0)
        return nullptr;
    VstEvent* event = &events[readIndex];
    readIndex = (readIndex + 1) % capacity;
    --count;
    return event;
}

int EventQueue::GetEventTime() const { return count > 0 ? events[readIndex].deltaFrames : -1; }

int EventQueue::GetEventTimeAt(int i) const
{
    if (i < 0 || i >= count)
        return -1;
    // With readIndex 1022 and i 3, the sum 1025 wraps to slot 1.
    return events[(readIndex + i) % capacity].deltaFrames;
}

void EventQueue::Flush(bool clear)
{
    if (clear)
        std::memset(events, 0, sizeof events);
    writeIndex = 0;
    readIndex = 0;
    count = 0;
}

void EventQueue::DropBefore(int time)
{
    // One pass over the starting count, so requeued records are not visited twice; taking each out
    // first frees a slot even in a full ring.
    for (int n = count; n > 0; --n) {
        VstEvent kept = *GetNextEvent();
        if (kept.deltaFrames >= time)
            EnqueueEvent(&kept);
    }
}
