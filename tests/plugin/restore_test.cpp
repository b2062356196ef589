// Restoring a state record while a song plays, as a DAW does on undo, on a
// preset comparison or when the user switches presets: the record's own
// settings change, the song's MIDI state (programs, controllers, held notes)
// does not, and bypass stays as the host set it.
#include "test_host.hpp"
#include "vorlan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testhost::EventList;
using testhost::Stereo;
using testhost::TestHost;

constexpr int blockFrames = 256;
constexpr int bypassOffset = 44;

typedef std::vector<unsigned char> Bytes;

float peak(const Stereo& s)
{
    float m = 0.0f;
    for (size_t i = 0; i < s.left.size(); ++i)
        m = std::max(m, std::max(std::fabs(s.left[i]), std::fabs(s.right[i])));
    return m;
}

bool same(const Stereo& a, const Stereo& b) { return a.left == b.left && a.right == b.right; }

class Player {
public:
    Player()
    {
        if (!host.load())
            throw std::runtime_error("the plug-in did not load");
        host.start(44100.0f, blockFrames);
    }

    Vorlan& object() { return *host.object<Vorlan>(); }
    Stereo render() { return host.render(blockFrames); }
    void send(EventList& list) { host.send(list); }

    Bytes chunk()
    {
        void* data = nullptr;
        const VstIntPtr size = host.dispatch(effGetChunk, 0, 0, &data);
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        return size > 0 && bytes ? Bytes(bytes, bytes + size) : Bytes();
    }
    VstIntPtr restore(Bytes record)
    {
        return host.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(record.size()), record.data());
    }
    int currentProgram(int channel)
    {
        MidiProgramName name;
        std::memset(&name, 0, sizeof name);
        return static_cast<int>(host.dispatch(effGetCurrentMidiProgram, channel, 0, &name));
    }

    // A song in full flow: channel 0 holds an organ chord under the damper,
    // channel 1 plays strings turned down and panned left, channel 9 drums
    // at a lowered expression.
    void startSong()
    {
        EventList list;
        list.midi(0, 0xC0, 19, 0).midi(0, 0xB0, 64, 127);
        list.midi(0, 0x90, 60, 100).midi(0, 0x90, 64, 100).midi(0, 0x90, 67, 100);
        list.midi(10, 0xC1, 48, 0).midi(10, 0xB1, 7, 40).midi(10, 0xB1, 10, 10).midi(20, 0x91, 55, 110);
        list.midi(30, 0xB9, 11, 70).midi(40, 0x99, 42, 90);
        send(list);
    }
    // Later in the song: new notes on the channels set up before.
    void continueSong()
    {
        EventList list;
        list.midi(5, 0x91, 62, 100).midi(50, 0x80, 64, 0).midi(60, 0x99, 38, 100);
        send(list);
    }

    TestHost host;
};

Bytes withFloat(Bytes record, int offset, float value)
{
    std::memcpy(record.data() + offset, &value, sizeof value);
    return record;
}

struct RestoreCase {
    const char* name;
    std::function<Bytes(Bytes)> edit;        // the restored record, from the one just saved
    std::function<void(Player&)> equivalent; // the same change made directly
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreDuringPlayback : public ::testing::TestWithParam<RestoreCase> {};

// One player restores a record in the middle of the song, the other makes the
// record's change directly: both go on sounding the same, bit for bit, so the
// restore touched nothing else. The song must still be audible afterwards,
// with the programs it chose.
TEST_P(RestoreDuringPlayback, KeepsTheSong)
{
    const RestoreCase& c = GetParam();
    Player restoring, direct;
    for (Player* p : {&restoring, &direct}) {
        p->startSong();
        for (int block = 0; block < 4; ++block)
            p->render();
    }
    ASSERT_EQ(restoring.restore(c.edit(restoring.chunk())), 64);
    c.equivalent(direct);
    EXPECT_EQ(restoring.currentProgram(0), 19);
    EXPECT_EQ(restoring.currentProgram(1), 48);
    for (int block = 0; block < 24; ++block) {
        if (block == 8) {
            restoring.continueSong();
            direct.continueSong();
        }
        const Stereo a = restoring.render();
        ASSERT_TRUE(same(a, direct.render())) << "block " << block;
        ASSERT_GT(peak(a), 0.0f) << "block " << block << ": the held notes were cut";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, RestoreDuringPlayback,
    ::testing::Values(
        RestoreCase{"own_record", [](Bytes r) { return r; }, [](Player&) {}},
        RestoreCase{"program_name",
                    [](Bytes r) {
                        std::memcpy(r.data() + 4, "Other\0", 6);
                        return r;
                    },
                    [](Player& p) {
                        char name[] = "Other";
                        p.host.dispatch(effSetProgramName, 0, 0, name);
                    }},
        RestoreCase{"volume", [](Bytes r) { return withFloat(r, 28, 0.5f); },
                    [](Player& p) { p.host.setParameter(Vorlan::kVolume, 0.5f); }},
        RestoreCase{"volume_display", [](Bytes r) { return withFloat(r, 32, 1.0f); },
                    [](Player& p) { p.host.setParameter(Vorlan::kVolumeDisplay, 1.0f); }},
        RestoreCase{"freeze_and_hide",
                    [](Bytes r) {
                        r[61] = r[62] = 1;
                        return r;
                    },
                    [](Player& p) {
                        p.object().setFreezeMeters(true);
                        p.object().setHideParameters(true);
                    }},
        RestoreCase{"silent_channel_disabled",
                    [](Bytes r) {
                        r[45 + 5] = 0;
                        return r;
                    },
                    [](Player& p) { p.object().enableChannel(5, false); }},
        // The host owns bypass: a saved "on" does not switch the plug-in off.
        RestoreCase{"bypass_byte_set",
                    [](Bytes r) {
                        r[bypassOffset] = 1;
                        return r;
                    },
                    [](Player&) {}}),
    [](const ::testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

// A Transpose or PushMidi that differs from the current one is set as the
// host would set it, suspend included: the notes keyed under the old value
// are released and waiting events are dropped.
TEST(RestoreRecord, ChangedTransposeOrPushMidiSuspendsLikeSettingIt)
{
    struct Case {
        int index;
        float value;
    } cases[] = {{Vorlan::kTranspose, 0.625f}, {Vorlan::kPushMidi, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Player restoring, direct, untouched;
        for (Player* p : {&restoring, &direct, &untouched}) {
            p->startSong();
            p->render();
            EventList waiting;
            waiting.midi(200, 0x90, 72, 100);
            p->send(waiting);
        }
        ASSERT_EQ(restoring.restore(withFloat(restoring.chunk(), 28 + 4 * c.index, c.value)), 64);
        direct.host.setParameter(c.index, c.value);
        EXPECT_EQ(restoring.host.getParameter(c.index), c.value);
        bool differs = false;
        for (int block = 0; block < 8; ++block) {
            const Stereo a = restoring.render();
            ASSERT_TRUE(same(a, direct.render())) << "block " << block;
            differs = differs || !same(a, untouched.render());
        }
        EXPECT_TRUE(differs) << "the suspend must be audible";
    }
}

// Whatever the record's bypass byte, the plug-in stays as the host switched
// it: bypassed it passes the input through, active it keeps playing. The
// byte is still written as the current setting.
TEST(RestoreRecord, BypassStaysAsTheHostSetIt)
{
    for (bool hostBypass : {false, true}) {
        for (unsigned char saved : {0, 1}) {
            SCOPED_TRACE(std::string("host bypass ") + (hostBypass ? "on" : "off") + ", saved " +
                         std::to_string(saved));
            Player p;
            p.host.dispatch(effSetBypass, 0, hostBypass ? 1 : 0);
            p.startSong();
            p.render();
            Bytes record = p.chunk();
            EXPECT_EQ(record[bypassOffset], hostBypass ? 1 : 0);
            record[bypassOffset] = saved;
            p.host.clearRecords();
            ASSERT_EQ(p.restore(record), 64);
            EXPECT_EQ(p.object().getBypass(), hostBypass);
            EXPECT_EQ(p.host.countCalls(audioMasterWantMidi), 0) << "restoring resumed the device";

            std::vector<float> in(blockFrames);
            for (int i = 0; i < blockFrames; ++i)
                in[i] = 0.001f * static_cast<float>(i % 50);
            const Stereo out = p.host.render(blockFrames, &in, &in);
            if (hostBypass) {
                EXPECT_EQ(out.left, in);
                EXPECT_EQ(out.right, in);
            } else {
                EXPECT_NE(out.left, in) << "the organ chord stopped";
            }
            EXPECT_EQ(p.chunk()[bypassOffset], hostBypass ? 1 : 0);
        }
    }
}

} // namespace
