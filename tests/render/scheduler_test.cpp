// The event scheduler that the renderer and the live player share: where it
// ends a call, what each list holds at which offsets, and the gain it
// applies on the way. Driven through gather() alone, without a plug-in.
#include "gain.hpp"
#include "scheduler.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Message {
    std::uint64_t frame;
    std::vector<std::uint8_t> bytes;
};

class Messages : public EventSource {
public:
    explicit Messages(std::vector<Message> messages) : messages_(std::move(messages)) {}
    bool peek(TimedEvent& e) override
    {
        if (next_ >= messages_.size())
            return false;
        const Message& m = messages_[next_];
        e = TimedEvent{m.frame, m.bytes.data(), std::uint32_t(m.bytes.size()), m.bytes[0] == 0xF0};
        return true;
    }
    void take() override { ++next_; }

private:
    std::vector<Message> messages_;
    std::size_t next_ = 0;
};

std::string hex(const char* bytes, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(bytes[i]));
        out += b;
    }
    return out;
}

// One call as "START+FRAMES:" and its events as "BYTES@OFFSET"; a run of one
// event repeated shows as "BYTES@OFFSET*COUNT".
std::string describe(std::uint64_t pos, std::uint64_t end, const VstEvents* list)
{
    std::vector<std::string> events;
    for (int i = 0; list && i < list->numEvents; ++i) {
        const VstEvent* e = list->events[i];
        std::string text;
        if (e->type == kVstSysExType) {
            const VstSysExEvent* s = reinterpret_cast<const VstSysExEvent*>(e);
            text = hex(s->sysexDump, std::size_t(s->dumpBytes));
        } else {
            const VstMidiEvent* m = reinterpret_cast<const VstMidiEvent*>(e);
            text = hex(m->midiData, 3);
        }
        events.push_back(text + "@" + std::to_string(e->deltaFrames));
    }
    std::string out = std::to_string(pos) + "+" + std::to_string(end - pos) + ":";
    for (std::size_t i = 0; i < events.size();) {
        std::size_t run = 1;
        while (i + run < events.size() && events[i + run] == events[i])
            ++run;
        out += " " + events[i] + (run > 1 ? "*" + std::to_string(run) : "");
        i += run;
    }
    return out;
}

// Every call from `from` to `to` in calls of at most `block` frames.
std::vector<std::string> calls(EventScheduler& scheduler, std::vector<Message> messages, std::uint64_t from,
                               std::uint64_t to, std::uint64_t block = 512)
{
    Messages source(std::move(messages));
    std::vector<std::string> out;
    for (std::uint64_t pos = from; pos < to;) {
        std::uint64_t end = std::min(to, pos + block);
        const VstEvents* list = scheduler.gather(source, pos, end);
        EXPECT_GT(end, pos);
        out.push_back(describe(pos, end, list));
        pos = end;
    }
    return out;
}

const std::vector<std::uint8_t> kOn = {0x90, 0x3C, 0x64};
const std::vector<std::uint8_t> kOff = {0x80, 0x3C, 0x00};
const std::vector<std::uint8_t> kGmOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
const std::vector<std::uint8_t> kXgOn = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
const std::vector<std::uint8_t> kMasterVolume = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x50, 0xF7};
const std::vector<std::uint8_t> kBalance = {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x40, 0xF7};

struct Case {
    const char* name;
    std::vector<Message> messages;
    std::uint64_t from, to;
    std::vector<std::string> calls;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SchedulerCalls : public ::testing::TestWithParam<Case> {};

TEST_P(SchedulerCalls, EndWhereTheRulesSay)
{
    const Case& c = GetParam();
    EventScheduler scheduler;
    EXPECT_EQ(calls(scheduler, c.messages, c.from, c.to), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerCalls,
    ::testing::Values(
        Case{"ChannelMessagesKeepTheirFrames",
             {{0, kOn}, {5, kOn}, {600, kOff}},
             0,
             1024,
             {"0+512: 903C64@0 903C64@5", "512+512: 803C00@88"}},
        Case{"SysExOpensACallOfItsOwn",
             {{0, kOn}, {100, kGmOn}, {100, kOn}, {300, kOff}},
             0,
             512,
             {"0+100: 903C64@0", "100+412: F07E7F0901F7@0 903C64@0 803C00@200"}},
        // Each is applied as its list arrives, in order: all of them at
        // their frame, and the note after them hears them.
        Case{"SysExOfOneFrameShareTheirList",
             {{100, kGmOn}, {100, kMasterVolume}, {100, kOn}},
             0,
             512,
             {"0+100:", "100+412: F07E7F0901F7@0 F07F7F04010050F7@0 903C64@0"}},
        // In one list the SysEx would overtake the note: it waits one
        // frame and opens the next list, inside a call as at its first
        // frame, so that it plays at the same frame whatever the calls.
        Case{"SysExAfterAChannelMessageOfItsFrameOpensTheNextCall",
             {{100, kOn}, {100, kGmOn}, {100, kOff}},
             0,
             512,
             {"0+101: 903C64@100", "101+411: F07E7F0901F7@0 803C00@0"}},
        Case{"SysExAfterAChannelMessageAtTheCallsStartWaitsAFrame",
             {{0, kOn}, {0, kGmOn}, {0, kOff}},
             0,
             512,
             {"0+1: 903C64@0", "1+511: F07E7F0901F7@0 803C00@0"}},
        Case{"FullListEndsTheCall",
             [] {
                 std::vector<Message> m(1025, Message{0, kOn});
                 m.push_back({20, kOff});
                 return m;
             }(),
             0,
             512,
             {"0+1: 903C64@0*1024", "1+511: 903C64@0 803C00@19"}},
        Case{"PastEventsPlayAtOnce", {{50, kOn}, {250, kOff}}, 200, 400, {"200+200: 903C64@0 803C00@50"}},
        Case{"QuietCallsCarryNoList", {}, 0, 1024, {"0+512:", "512+512:"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

std::string text(const gain::Message& m) { return hex(reinterpret_cast<const char*>(m.data()), m.size()); }

TEST(SchedulerGain, ScalesTheMasterVolumeAndRestoresItAfterEveryReset)
{
    const gain::MasterGain g(-12.0);
    EventScheduler scheduler(g);
    scheduler.restoreGain();
    const std::string full = text(g.message()), scaled = text(g.message(0x50 << 7));
    ASSERT_NE(full, scaled);
    EXPECT_EQ(calls(scheduler, {{0, kOn}, {100, kMasterVolume}, {200, kXgOn}, {200, kOff}, {300, kBalance}}, 0, 512),
              (std::vector<std::string>{
                  "0+100: " + full + "@0 903C64@0",
                  "100+100: " + scaled + "@0",
                  "200+100: F043104C00007E00F7@0 " + full + "@0 803C00@0",
                  "300+212: F07F7F04020040F7@0",
              }));
    // A reset of the instrument (a host's resume) puts the gain first again.
    scheduler.restoreGain();
    EXPECT_EQ(calls(scheduler, {{5, kOn}}, 0, 512), (std::vector<std::string>{"0+512: " + full + "@0 903C64@5"}));
}

TEST(SchedulerGain, ZeroDecibelsChangesNothing)
{
    EventScheduler scheduler{gain::MasterGain(0.0)};
    scheduler.restoreGain();
    EXPECT_EQ(calls(scheduler, {{0, kMasterVolume}, {0, kGmOn}, {10, kOn}}, 0, 512),
              (std::vector<std::string>{"0+512: F07F7F04010050F7@0 F07E7F0901F7@0 903C64@10"}));
    EXPECT_EQ(scheduler.eventsSent(), 3u);
}

} // namespace
