// The fixed event ring: order, capacity, flushing and time queries.
#include "event_queue.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// The tag tells records apart after queueing. It sits whole in flags and, cut to eight bits, in
// the record's last byte, so tags above 255 can be told apart by flags only.
VstEvent at(int delta, int tag)
{
    VstEvent e{};
    e.type = kVstMidiType;
    e.byteSize = 32;
    e.deltaFrames = delta;
    e.flags = tag;
    e.data[15] = static_cast<char>(tag);
    return e;
}

class Queue : public ::testing::Test {
protected:
    // The ring is 32 KiB; keep it off the stack.
    std::unique_ptr<EventQueue> queue = std::make_unique<EventQueue>();
};

} // namespace

TEST_F(Queue, StartsEmpty)
{
    EXPECT_FALSE(queue->HasEvents());
    EXPECT_EQ(queue->GetEventCount(), 0);
    EXPECT_EQ(queue->GetEventTime(), -1);
    // An index with no event behind it answers -1 as well, and a null record is refused without
    // being counted.
    EXPECT_EQ(queue->GetEventTimeAt(0), -1);
    EXPECT_EQ(queue->GetNextEvent(), nullptr);
    EXPECT_FALSE(queue->EnqueueEvent(nullptr));
    EXPECT_EQ(queue->GetEventCount(), 0);
}

TEST_F(Queue, CopiesAllThirtyTwoBytes)
{
    VstEvent e = at(17, 3);
    for (int i = 0; i < 16; ++i)
        e.data[i] = static_cast<char>(i * 7 + 1);
    // The data bytes now run from 1 to 106, all different and none zero, so a byte that is lost,
    // moved or left cleared shows up.
    ASSERT_TRUE(queue->EnqueueEvent(&e));
    VstEvent original = e;
    std::memset(&e, 0, sizeof e); // the host may reuse its record at once
    VstEvent* out = queue->GetNextEvent();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out, &original, sizeof original), 0);
}

TEST_F(Queue, FullRingKeepsOrderAndRefuses)
{
    for (int i = 0; i < EventQueue::capacity; ++i) {
        // Times fall as tags rise, from 1000 down to -23, so a queue that sorted by time would
        // hand the records out in reverse.
        VstEvent e = at(1000 - i, i);
        ASSERT_TRUE(queue->EnqueueEvent(&e)) << i;
    }
    VstEvent extra = at(0, 9999);
    // A full queue turns the new record away and keeps the old ones; the loop below still finds
    // tag 0 first.
    EXPECT_FALSE(queue->EnqueueEvent(&extra));
    EXPECT_EQ(queue->GetEventCount(), 1024);
    EXPECT_EQ(queue->GetEventTime(), 1000); // never sorted by time
    EXPECT_EQ(queue->GetEventTimeAt(1023), 1000 - 1023);
    EXPECT_EQ(queue->GetEventTimeAt(1024), -1);
    EXPECT_EQ(queue->GetEventTimeAt(-1), -1);
    for (int i = 0; i < EventQueue::capacity; ++i) {
        VstEvent* e = queue->GetNextEvent();
        ASSERT_NE(e, nullptr);
        // Checked through flags because the index runs past what the tag's byte in data can hold.
        ASSERT_EQ(e->flags, i);
    }
    EXPECT_EQ(queue->GetNextEvent(), nullptr);
    EXPECT_EQ(queue->GetEventCount(), 0);
}

TEST_F(Queue, WrapsAround)
{
    int next = 0, expected = 0;
    for (int round = 0; round < 5; ++round) {
        // 700 records fit in the 1024 slots, but a second round that goes on from slot 700 reaches
        // the end after 324 of them. Draining each round keeps the count within capacity while the
        // positions move on.
        for (int i = 0; i < 700; ++i) {
            VstEvent e = at(next, next);
            ASSERT_TRUE(queue->EnqueueEvent(&e));
            ++next;
        }
        // The index counts from the oldest waiting record, not from the start of the storage, so
        // 699 is the newest one wherever the round began.
        EXPECT_EQ(queue->GetEventTimeAt(699), next - 1);
        for (int i = 0; i < 700; ++i)
            ASSERT_EQ(queue->GetNextEvent()->flags, expected++);
    }
    EXPECT_FALSE(queue->HasEvents());
}

TEST_F(Queue, FlushWithAndWithoutClearing)
{
    VstEvent a = at(5, 1), b = at(6, 2);
    queue->EnqueueEvent(&a);
    queue->EnqueueEvent(&b);
    // Without clearing, only the count and the positions are reset.
    queue->Flush(false);
    EXPECT_FALSE(queue->HasEvents());
    EXPECT_EQ(queue->GetEventTime(), -1);
    // The slots keep their contents: a new event fills slot 0 again, slot 1 is the old one.
    VstEvent c = at(7, 3);
    queue->EnqueueEvent(&c);
    // The pointer leads into the ring itself, which is why first + 1 reaches the neighbouring
    // slot, and why both can still be looked at after the record has been taken out.
    VstEvent* first = queue->GetNextEvent();
    EXPECT_EQ(first->flags, 3);
    EXPECT_EQ((first + 1)->flags, 2);
    // Nothing is waiting at this point, yet the slots are zeroed all the same: clearing covers the
    // storage, not just the queued records.
    queue->Flush(true);
    EXPECT_EQ((first + 1)->flags, 0);
    EXPECT_EQ(first->deltaFrames, 0);
    EXPECT_EQ(queue->GetEventCount(), 0);
}

TEST_F(Queue, DropBeforeKeepsTheLaterRecordsInOrder)
{
    // Across the ring's end, so that the kept records wrap as they go back in.
    for (int i = 0; i < 1000; ++i) {
        VstEvent pad = at(0, 0);
        queue->EnqueueEvent(&pad);
        queue->GetNextEvent();
    }
    // The tag is the position in this list. With a limit of 100, the times 50, 10, 99 and -4 go;
    // 300, 100 and 1000 stay, as tags 2, 3 and 6. A time equal to the limit is kept, and the late
    // 300 doesn't shield the earlier times behind it.
    const int times[] = {50, 10, 300, 100, 99, -4, 1000};
    for (int i = 0; i < 7; ++i) {
        VstEvent e = at(times[i], i);
        queue->EnqueueEvent(&e);
    }
    queue->DropBefore(100);
    ASSERT_EQ(queue->GetEventCount(), 3);
    EXPECT_EQ(queue->GetNextEvent()->flags, 2);
    EXPECT_EQ(queue->GetNextEvent()->flags, 3);
    EXPECT_EQ(queue->GetNextEvent()->flags, 6);
    // On an empty queue the call has nothing to do and must leave it empty.
    queue->DropBefore(0);
    EXPECT_FALSE(queue->HasEvents());
}
