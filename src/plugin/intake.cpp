#include "intake.hpp"

EventIntake::EventIntake() : cells(), writePosition(0), readPosition(0), lastSuspend(0), lists(0)
{
    for (std::size_t i = 0; i < capacity; ++i)
        cells[i].sequence.store(i, std::memory_order_relaxed);
}

// A slot whose sequence equals the write position is free for that position;
// a writer claims the position, fills the slot, then publishes position + 1.
bool EventIntake::push(const IntakeRecord& record)
{
    std::size_t position;
    return push(record, position);
}

bool EventIntake::pushSuspend()
{
    const std::size_t last = lastSuspend.load(std::memory_order_acquire);
    if (last != 0 && last == writePosition.load(std::memory_order_acquire) &&
        readPosition.load(std::memory_order_acquire) < last)
        return true;
    IntakeRecord request{};
    request.kind = IntakeRecord::suspendRequest;
    std::size_t position;
    if (!push(request, position))
        return false;
    lastSuspend.store(position + 1, std::memory_order_release);
    return true;
}

bool EventIntake::push(const IntakeRecord& record, std::size_t& position)
{
    position = writePosition.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells[position & (capacity - 1)];
        const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
        const std::ptrdiff_t gap = static_cast<std::ptrdiff_t>(sequence - position);
        if (gap == 0) {
            if (writePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.record = record;
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (gap < 0) {
            return false; // the reader has not emptied this slot yet: full
        } else {
            position = writePosition.load(std::memory_order_relaxed);
        }
    }
}

// A slot is ready when its sequence is one past the read position; it is
// handed back for the writer one lap later.
bool EventIntake::pop(IntakeRecord& record)
{
    const std::size_t position = readPosition.load(std::memory_order_relaxed);
    Cell& cell = cells[position & (capacity - 1)];
    const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
    if (sequence != position + 1)
        return false;
    record = cell.record;
    cell.sequence.store(position + capacity, std::memory_order_release);
    readPosition.store(position + 1, std::memory_order_release);
    return true;
}
