// MIDI intake as an outside host sees it: what is answered, what is played
// and what comes back as MIDI thru, for bypass, hosts that take no events,
// disabled channels and both delivery modes.
#include "conformance.hpp"

#include <ostream>
#include <string>

using namespace conformance;

namespace {

struct IntakeCase {
    const char* name;
    bool bypassed;
    bool hostReceives;
    float pushMidi;
    int disabledChannel; // -1: all enabled (disabled through a restored record)
    bool nullList;
    int noteChannel;
    VstIntPtr answer;
    int thruLists;
    bool sounds;
};

void PrintTo(const IntakeCase& c, std::ostream* os) { *os << c.name; }

class Intake : public ::testing::TestWithParam<IntakeCase> {};

TEST_P(Intake, AnswersPlaysAndPassesOn)
{
    const IntakeCase& c = GetParam();
    HostConfig config;
    if (!c.hostReceives)
        config.canDo.clear();
    Plug plug(256, config);
    plug.set(kPushMidi, c.pushMidi);
    if (c.disabledChannel >= 0) {
        std::vector<unsigned char> record = plug.chunk();
        record[kChunkChannels + c.disabledChannel] = 0;
        ASSERT_EQ(plug.restore(record), 64);
    }
    if (c.bypassed)
        plug.dispatch(effSetBypass, 0, 1);
    plug.clearRecords();

    EventList list;
    list.midi(0, 0xC0 | c.noteChannel, 16, 0);
    testhost::noteOn(list, 0, c.noteChannel, 60, 110);
    VstEvents* events = list.get();
    const VstIntPtr answer =
        c.nullList ? plug.dispatch(effProcessEvents, 0, 0, nullptr) : plug.dispatch(effProcessEvents, 0, 0, events);
    EXPECT_EQ(answer, c.answer);

    const std::vector<testhost::ThruList> thru = plug.thru();
    ASSERT_EQ(static_cast<int>(thru.size()), c.thruLists);
    if (c.thruLists) {
        // The very list the host sent, every entry as it was.
        EXPECT_EQ(thru[0].pointer, events);
        ASSERT_EQ(thru[0].numEvents, 2);
        EXPECT_EQ(static_cast<unsigned char>(thru[0].records[1][24]), 0x90 | c.noteChannel);
        EXPECT_EQ(thru[0].records[1][25], 60);
    }

    if (c.bypassed)
        plug.dispatch(effSetBypass, 0, 0);
    bool sound = false;
    for (int block = 0; block < 2; ++block)
        sound = sound || !silent(plug.render(256));
    EXPECT_EQ(sound, c.sounds);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Intake,
    ::testing::Values(
        IntakeCase{"bypassed_host_takes_no_events", true, false, 1.0f, -1, false, 0, 0, 0, false},
        IntakeCase{"bypassed_null_list", true, true, 1.0f, -1, true, 0, 0, 0, false},
        IntakeCase{"bypassed_immediate", true, true, 0.0f, -1, false, 0, 0, 1, false},
        IntakeCase{"disabled_channel_timed", false, true, 1.0f, 3, false, 3, 1, 1, false},
        IntakeCase{"disabled_channel_immediate", false, true, 0.0f, 3, false, 3, 1, 1, false},
        IntakeCase{"disabled_channel_host_takes_no_events", false, false, 1.0f, 3, false, 3, 1, 0, false},
        IntakeCase{"other_channel_still_plays", false, true, 1.0f, 3, false, 4, 1, 1, true},
        IntakeCase{"drum_channel_disabled", false, true, 1.0f, 9, false, 9, 1, 1, false}),
    [](const ::testing::TestParamInfo<IntakeCase>& info) { return std::string(info.param.name); });

// In immediate delivery every entry goes to the single-event dispatcher, so
// a parameter event in the host's list is applied at once; timed delivery
// only queues MIDI and ignores it.
TEST(IntakeParameterEvent, AppliedOnlyInImmediateDelivery)
{
    struct Case {
        float pushMidi;
        int index;
        float value;
        float volumeAfter;
    } cases[] = {{0.0f, kVolume, 0.25f, 0.25f},
                 {0.0f, 7, 0.25f, 1.0f},
                 {0.0f, kVolume, NAN, 1.0f},
                 {1.0f, kVolume, 0.25f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pushMidi " << c.pushMidi << " index " << c.index);
        Plug plug;
        plug.set(kPushMidi, c.pushMidi);
        VstEvent e{};
        e.type = kVstParameterType;
        e.byteSize = 32;
        std::memcpy(e.data, &c.index, 4);
        std::memcpy(e.data + 4, &c.value, 4);
        EventList list;
        list.event(e);
        EXPECT_EQ(plug.send(list), 1);
        plug.render(256);
        EXPECT_EQ(plug.get(kVolume), c.volumeAfter);
    }
}

} // namespace

namespace {

// Every prefix of each System Exclusive message the instrument knows, each
// in a buffer of exactly its length (the sanitizers see any read past it),
// in both delivery modes: none may reach beyond its byte count, and the
// instrument plays afterwards.
TEST(IntakeSysEx, TruncatedMessagesAreReadWithinTheirCount)
{
    const std::vector<std::vector<unsigned char>> messages = {
        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},                               // GM on
        {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7},                               // GM off
        {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7},                               // GM2 on
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, // GS reset
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7}, // GS rhythm part
        {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},             // XG on
        {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7},                   // master volume
        {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x40, 0xF7},                   // balance
        {0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x40, 0xF7},                   // fine tuning
        {0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x40, 0xF7},                   // coarse tuning
    };
    for (float push : {1.0f, 0.0f}) {
        Plug plug;
        plug.set(kPushMidi, push);
        for (const auto& message : messages) {
            for (std::size_t n = 1; n <= message.size(); ++n) {
                EventList list;
                list.sysex(0, std::vector<unsigned char>(message.begin(), message.begin() + n));
                // The same bytes with the end marker dropped, when it was there.
                if (n == message.size())
                    list.sysex(0, std::vector<unsigned char>(message.begin(), message.end() - 1));
                ASSERT_EQ(plug.send(list), 1);
                plug.render(64);
            }
        }
        // Leave the modes the messages set behind: a GM reset, then a note.
        EventList reset;
        reset.sysex(0, messages[0]);
        testhost::noteOn(reset, 0, 0, 60, 110);
        plug.send(reset);
        EXPECT_FALSE(silent(plug.render(256))) << "push " << push;
    }
}

} // namespace
