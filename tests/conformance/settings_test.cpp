// Settings changes as an outside host sees them: which requests suspend
// (waiting events dropped, keyed notes released like a note-off) and which
// do not, values that are no number, and what restoring a record does to
// the sounding notes.
#include "conformance.hpp"

#include <functional>
#include <ostream>
#include <string>

using namespace conformance;

namespace {

// A sustained organ note on channel 0, rendered for one block.
void organ(Plug& p)
{
    EventList list;
    list.midi(0, 0xC0, 16, 0).midi(0, 0x90, 60, 110);
    p.send(list);
    p.render(256);
}

struct RequestCase {
    const char* name;
    std::function<void(Plug&)> request;
    bool suspends;
    // What the reference gets instead of a note-off, for a request that
    // does more than suspend: the same request with nothing waiting.
    std::function<void(Plug&)> alike = nullptr;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class Suspending : public ::testing::TestWithParam<RequestCase> {};

// Before the request a note and a volume change wait in the queues. A
// suspending request drops both and keys the organ off: the plug-in then
// sounds like a reference that got only a note-off (or, for a request that
// also resets, like one that got the request with nothing waiting). Any
// other request keeps them: it sounds like a reference that got no request
// at all.
TEST_P(Suspending, DropsWaitingEventsAndReleases)
{
    const RequestCase& c = GetParam();
    Plug plug, reference;
    organ(plug);
    organ(reference);
    plug.notes(100, {{1, 67}});
    ASSERT_EQ(plug.automate(kVolume, 0.5f, 0), 0xBEEF);
    c.request(plug);
    if (c.alike) {
        c.alike(reference);
    } else if (c.suspends) {
        EventList off;
        off.midi(0, 0x80, 60, 64);
        reference.send(off);
    } else {
        reference.notes(100, {{1, 67}});
        ASSERT_EQ(reference.automate(kVolume, 0.5f, 0), 0xBEEF);
    }
    for (int block = 0; block < 4; ++block)
        ASSERT_EQ(firstDifference(plug.render(256), reference.render(256)), -1) << "block " << block;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Suspending,
    ::testing::Values(
        RequestCase{"mains_off", [](Plug& p) { p.dispatch(effMainsChanged, 0, 0); }, true},
        // Off and on again: the device is reset too, and nothing that waited plays.
        RequestCase{"mains_off_on",
                    [](Plug& p) {
                        p.dispatch(effMainsChanged, 0, 0);
                        p.dispatch(effMainsChanged, 0, 1);
                    },
                    true,
                    [](Plug& p) {
                        p.dispatch(effMainsChanged, 0, 0);
                        p.dispatch(effMainsChanged, 0, 1);
                    }},
        RequestCase{"transpose_changed", [](Plug& p) { p.set(kTranspose, 0.75f); }, true},
        // Storing the value suspends, even when it does not change.
        RequestCase{"transpose_unchanged", [](Plug& p) { p.set(kTranspose, 0.5f); }, true},
        RequestCase{"push_midi_unchanged", [](Plug& p) { p.set(kPushMidi, 1.0f); }, true},
        RequestCase{"transpose_typed", [](Plug& p) {
                        char text[] = "0";
                        p.dispatch(effString2Parameter, kTranspose, 0, text);
                    }, true},
        RequestCase{"volume", [](Plug& p) { p.set(kVolume, 1.0f); }, false},
        RequestCase{"volume_display", [](Plug& p) { p.set(kVolumeDisplay, 0.0f); }, false},
        RequestCase{"sample_rate", [](Plug& p) { p.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f); }, false},
        RequestCase{"program_name", [](Plug& p) {
                        char name[] = "Default";
                        p.dispatch(effSetProgramName, 0, 0, name);
                    }, false},
        RequestCase{"start_process", [](Plug& p) { p.dispatch(effStartProcess); }, false},
        RequestCase{"save_state", [](Plug& p) { p.chunk(); }, false}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Values that are no number

struct NonFiniteCase {
    int index;
    float value;
    float expected; // what the parameter reads afterwards (set to 0.75 before)
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << "index " << c.index << " value " << c.value; }

class NonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

// Not a number is ignored by every parameter, and so are the infinities
// where they would be stored: they would turn silence into NaN (0 x
// infinity) and make the plug-in's own saved record one that it refuses to
// restore. Transpose clamps an infinity to its end like any other value.
TEST_P(NonFinite, IsIgnoredOrClampedAndTheStateStillSavesAndRestores)
{
    const NonFiniteCase& c = GetParam();
    Plug plug;
    plug.set(c.index, 0.75f);
    organ(plug);
    plug.set(c.index, c.value);
    EXPECT_EQ(plug.get(c.index), c.expected);
    for (int block = 0; block < 2; ++block)
        ASSERT_TRUE(allFinite(plug.render(256)));
    const std::vector<unsigned char> saved = plug.chunk();
    ASSERT_EQ(saved.size(), 64u);
    Plug target;
    EXPECT_EQ(target.restore(saved), 64);
    EXPECT_EQ(target.chunk(), saved);
}

INSTANTIATE_TEST_SUITE_P(Values, NonFinite,
                         ::testing::Values(NonFiniteCase{kVolume, INFINITY, 0.75f},
                                           NonFiniteCase{kVolume, -INFINITY, 0.75f},
                                           NonFiniteCase{kVolume, NAN, 0.75f},
                                           NonFiniteCase{kVolumeDisplay, INFINITY, 0.75f},
                                           NonFiniteCase{kTranspose, NAN, 0.75f},
                                           NonFiniteCase{kTranspose, INFINITY, 1.0f},
                                           NonFiniteCase{kTranspose, -INFINITY, 0.0f},
                                           NonFiniteCase{kPushMidi, INFINITY, 0.75f},
                                           NonFiniteCase{kPushMidi, -INFINITY, 0.75f}));

// ---------------------------------------------------------------------------
// Restoring a record

// An accepted record leaves bypass as the host set it and the device as it
// plays: no resume (no MIDI request, no reset), the organ keeps sounding when
// active and the input passes through when bypassed, whatever the byte says.
TEST(RestoreRecord, LeavesBypassAndTheSoundingNotes)
{
    for (int hostBypass : {0, 1}) {
        for (unsigned char bypass : {0, 1}) {
            SCOPED_TRACE(std::to_string(hostBypass) + " " + std::to_string(bypass));
            Plug plug, reference;
            for (Plug* p : {&plug, &reference}) {
                p->dispatch(effSetBypass, 0, hostBypass);
                organ(*p);
            }
            std::vector<unsigned char> record = plug.chunk();
            record[kChunkBypass] = bypass;
            plug.clearRecords();
            ASSERT_EQ(plug.restore(record), 64);
            EXPECT_EQ(plug.countCalls(audioMasterWantMidi), 0);
            const std::vector<double> in(256, 0.125);
            const StereoD out = plug.render(256, in, in);
            EXPECT_EQ(out.left, reference.render(256, in, in).left);
            if (hostBypass) {
                EXPECT_EQ(out.left, in);
                EXPECT_EQ(out.right, in);
            } else {
                EXPECT_NE(out.left, in) << "the organ was cut";
            }
            EventList list;
            testhost::noteOn(list, 0, 0, 60);
            EXPECT_EQ(plug.send(list), hostBypass ? 0 : 1);
        }
    }
}

} // namespace
