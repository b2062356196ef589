// MIDI intake through the dispatcher: timed and immediate delivery, the
// queue limit, SysEx at once, MIDI thru and hostile lists.
#include "audio_fixture.hpp"
#include "vorlan.hpp"

#include <ostream>

#include <climits>
#include <cstring>

using namespace testhost;

namespace {

class Intake : public Audio {};

// Universal real-time master volume 0: everything after it is silent.
const std::vector<unsigned char> masterVolumeZero = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x00, 0xF7};

} // namespace

TEST_F(Intake, ThruPassesTheUnchangedListBack)
{
    TestHost& host = instance();
    host.setParameter(Vorlan::kTranspose, 1.0f); // transposition never reaches the host
    host.clearRecords();
    EventList list;
    noteOn(list, 0, 0, 60);
    list.midi(3, 0x99, 40, 90).sysex(5, masterVolumeZero).null().midi(700, 0xB0, 7, 10);
    VstEvents* events = list.get();
    std::vector<std::array<char, 32>> sent;
    for (int i = 0; i < list.size(); ++i) {
        std::array<char, 32> r{};
        if (events->events[i])
            std::memcpy(r.data(), events->events[i], 32);
        sent.push_back(r);
    }
    EXPECT_EQ(host.send(events), 1);
    std::vector<ThruList> thru = host.thru();
    ASSERT_EQ(thru.size(), 1u);
    EXPECT_EQ(thru[0].pointer, events);
    EXPECT_EQ(thru[0].numEvents, 5);
    EXPECT_EQ(thru[0].records, sent);
    EXPECT_EQ(thru[0].entries[3], nullptr);
}

TEST_F(Intake, HostThatAcceptsNoEventsGetsNone)
{
    HostConfig config;
    config.canDo.clear();
    TestHost& host = instance(config);
    EventList list;
    noteOn(list, 0, 0, 60);
    EXPECT_EQ(host.send(list), 1);
    EXPECT_EQ(host.countCalls(audioMasterProcessEvents), 0);
    EXPECT_FALSE(silent(host.render(kBlock))); // still played
}

TEST_F(Intake, NullListAnswersZero)
{
    TestHost& host = instance();
    EXPECT_EQ(host.send(static_cast<VstEvents*>(nullptr)), 0);
    EXPECT_EQ(host.countCalls(audioMasterProcessEvents), 0);
}

TEST_F(Intake, BypassedPlaysNothingButPassesThru)
{
    TestHost& host = instance();
    host.dispatch(effSetBypass, 0, 1);
    host.clearRecords();
    EventList list;
    noteOn(list, 0, 0, 60);
    EXPECT_EQ(host.send(list), 0);
    EXPECT_EQ(host.thru().size(), 1u);
    host.dispatch(effSetBypass, 0, 0);
    EXPECT_TRUE(silent(host.render(kBlock))); // nothing was queued for later either
}

struct CountCase {
    VstInt32 numEvents;
    bool sounds;
};

inline void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << "numEvents " << c.numEvents;
}

class IntakeCount : public Audio, public ::testing::WithParamInterface<CountCase> {};

// The host's count is trusted for the array length but never taken as negative.
TEST_P(IntakeCount, ClampsNegativeCounts)
{
    TestHost& host = instance();
    EventList list;
    noteOn(list, 0, 0, 60);
    list.null().null();
    EXPECT_EQ(host.send(list.get(GetParam().numEvents)), 1);
    EXPECT_EQ(!silent(host.render(kBlock)), GetParam().sounds);
}

INSTANTIATE_TEST_SUITE_P(Counts, IntakeCount,
                         ::testing::Values(CountCase{-1, false}, CountCase{INT_MIN, false},
                                           CountCase{0, false}, CountCase{1, true},
                                           CountCase{3, true}));

class IntakeNullEntries : public Audio, public ::testing::WithParamInterface<float> {};

TEST_P(IntakeNullEntries, AreSkippedInBothModes)
{
    TestHost& a = instance();
    TestHost& b = instance();
    a.setParameter(Vorlan::kPushMidi, GetParam());
    b.setParameter(Vorlan::kPushMidi, GetParam());
    EventList withNulls, plain;
    withNulls.null();
    noteOn(withNulls, 0, 0, 60);
    withNulls.null().null();
    noteOn(withNulls, 0, 0, 67);
    withNulls.null();
    noteOn(plain, 0, 0, 60);
    noteOn(plain, 0, 0, 67);
    EXPECT_EQ(a.send(withNulls), 1);
    EXPECT_EQ(b.send(plain), 1);
    Stereo x = a.render(kBlock), y = b.render(kBlock);
    EXPECT_FALSE(silent(x));
    EXPECT_EQ(x.left, y.left);
    EXPECT_EQ(x.right, y.right);
}

INSTANTIATE_TEST_SUITE_P(Modes, IntakeNullEntries, ::testing::Values(1.0f, 0.0f));

struct LimitCase {
    int noteIndex; // where the one note on sits in a list of 1100
    float pushMidi;
    bool sounds;
};

inline void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << "note at " << c.noteIndex << (c.pushMidi >= 0.5f ? " timed" : " immediate");
}

class IntakeLimit : public Audio, public ::testing::WithParamInterface<LimitCase> {};

// Timed delivery looks at 1024 entries at most; the host still gets all 1100 back.
TEST_P(IntakeLimit, ElevenHundredEvents)
{
    const LimitCase& c = GetParam();
    TestHost& host = instance();
    host.setParameter(Vorlan::kPushMidi, c.pushMidi);
    host.clearRecords();
    EventList list;
    for (int i = 0; i < 1100; ++i) {
        if (i == c.noteIndex)
            noteOn(list, 0, 0, 60);
        else
            list.midi(0, 0x80, 0, 0); // note off for a silent key: no effect
    }
    EXPECT_EQ(host.send(list), 1);
    std::vector<ThruList> thru = host.thru();
    ASSERT_EQ(thru.size(), 1u);
    EXPECT_EQ(thru[0].numEvents, 1100);
    EXPECT_EQ(!silent(host.render(kBlock)), c.sounds);
}

INSTANTIATE_TEST_SUITE_P(Lists, IntakeLimit,
                         ::testing::Values(LimitCase{1023, 1.0f, true}, LimitCase{1024, 1.0f, false},
                                           LimitCase{1099, 1.0f, false}, LimitCase{1024, 0.0f, true},
                                           LimitCase{1099, 0.0f, true}));

TEST_F(Intake, QueueLimitHoldsAcrossLists)
{
    TestHost& host = instance();
    EventList first, second;
    for (int i = 0; i < 1000; ++i)
        first.midi(0, 0x80, 0, 0);
    for (int i = 0; i < 30; ++i)
        second.midi(0, 0x80, 0, 0);
    noteOn(second, 0, 0, 60); // entry 1031 in the queue: dropped
    host.send(first);
    host.send(second);
    EXPECT_TRUE(silent(host.render(kBlock)));
    // The queue was emptied by the block: the next list plays again.
    EventList third;
    noteOn(third, 0, 0, 60);
    host.send(third);
    EXPECT_FALSE(silent(host.render(kBlock)));
}

TEST_F(Intake, SysExActsAtOnceAheadOfQueuedNotes)
{
    TestHost& host = instance();
    EventList list;
    noteOn(list, 0, 0, 60);
    list.sysex(10, masterVolumeZero);
    host.send(list);
    // Master volume 0 is already in force when the note starts at frame 0.
    EXPECT_TRUE(silent(host.render(kBlock)));
}

TEST_F(Intake, UnusableSysExIsIgnored)
{
    TestHost& a = instance();
    TestHost& b = instance();
    std::vector<unsigned char> bytes = masterVolumeZero;
    char* dump = reinterpret_cast<char*>(bytes.data());
    for (float push : {1.0f, 0.0f}) {
        a.setParameter(Vorlan::kPushMidi, push);
        b.setParameter(Vorlan::kPushMidi, push);
        EventList bad, plain;
        bad.rawSysex(0, nullptr, 8).rawSysex(0, dump, 0).rawSysex(0, dump, -8).rawSysex(0, dump, INT_MIN);
        noteOn(bad, 0, 0, 60);
        noteOn(plain, 0, 0, 60);
        a.send(bad);
        b.send(plain);
        Stereo x = a.render(kBlock), y = b.render(kBlock);
        EXPECT_FALSE(silent(x)) << push;
        EXPECT_EQ(x.left, y.left) << push;
    }
}

TEST_F(Intake, OtherEventTypesAreIgnored)
{
    TestHost& host = instance();
    EventList list;
    for (VstInt32 type : {0, 2, 3, 5, 7, 99, -1}) {
        VstEvent e{};
        e.type = type;
        e.byteSize = 24;
        e.data[8] = static_cast<char>(0x90); // a note on where a MIDI event has it
        e.data[9] = 60;
        e.data[10] = 100;
        list.event(e);
    }
    // A host's parameter event is not the plug-in's own: volume stays.
    VstEvent p{};
    p.type = kVstParameterType;
    p.byteSize = 24;
    float zero = 0.0f;
    std::memcpy(p.data + 4, &zero, sizeof zero);
    list.event(p);
    EXPECT_EQ(host.send(list), 1);
    EXPECT_TRUE(silent(host.render(kBlock)));
    EXPECT_FLOAT_EQ(host.getParameter(Vorlan::kVolume), 1.0f);
}

TEST_F(Intake, ListOrderIsKeptNotSorted)
{
    TestHost& a = instance();
    TestHost& b = instance();
    EventList late, both;
    noteOn(late, 200, 0, 60);
    noteOn(late, 50, 0, 64); // waits behind the earlier entry
    noteOn(both, 200, 0, 60);
    noteOn(both, 200, 0, 64);
    a.send(late);
    b.send(both);
    Stereo x = a.render(kBlock), y = b.render(kBlock);
    EXPECT_FALSE(anyNonZero(x.left, 0, 200));
    EXPECT_TRUE(anyNonZero(x.left, 200));
    EXPECT_EQ(x.left, y.left);
    EXPECT_EQ(x.right, y.right);
}

TEST_F(Intake, ImmediateDeliveryIgnoresOffsets)
{
    TestHost& a = instance();
    TestHost& b = instance();
    a.setParameter(Vorlan::kPushMidi, 0.4f);
    b.setParameter(Vorlan::kPushMidi, 1.0f);
    EventList at500, at0;
    noteOn(at500, 500, 0, 60);
    noteOn(at0, 0, 0, 60);
    a.send(at500);
    b.send(at0);
    Stereo x = a.render(kBlock), y = b.render(kBlock);
    EXPECT_FALSE(silent(x));
    EXPECT_EQ(x.left, y.left);
}

TEST_F(Intake, TransportStopResetsEveryChannel)
{
    // What many hosts send on stop: all notes off and reset all controllers, all channels.
    TestHost& host = instance();
    EventList notes;
    for (int ch = 0; ch < 16; ++ch)
        noteOn(notes, 0, ch, 60);
    host.send(notes);
    host.render(kBlock);
    EventList stop;
    for (int ch = 0; ch < 16; ++ch) {
        stop.midi(0, 0xB0 | ch, 123, 0);
        stop.midi(0, 0xB0 | ch, 121, 0);
    }
    EXPECT_EQ(host.send(stop), 1);
    // Released notes die away; within ten seconds the instrument is quiet.
    bool quiet = false;
    for (int i = 0; i < 10 * 44100 / kBlock && !quiet; ++i)
        quiet = silent(host.render(kBlock));
    EXPECT_TRUE(quiet);
    // And it still plays afterwards.
    EventList again;
    noteOn(again, 0, 0, 60);
    host.send(again);
    EXPECT_FALSE(silent(host.render(kBlock)));
}
