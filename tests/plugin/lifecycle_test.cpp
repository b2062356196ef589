// Loading, opening, configuring, bypassing and closing the instrument
// through the real library, as hosts and plug-in scanners do.
#include "test_host.hpp"
#include "vorlan.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace testhost;

namespace {

// Compares raw bytes rather than fields, so padding and the unused tails of text arrays must be
// zero too. For n of 0 it answers true.
bool allZero(const void* p, std::size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

// Looks at the half-open range from..to, clipped to the vector's length, so the default end means
// the whole vector. An empty range, or a start past the end, answers false. Negative zero counts
// as silence, and a NaN counts as sound.
bool anyNonZero(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    for (std::size_t i = from; i < v.size() && i < to; ++i)
        if (v[i] != 0.0f)
            return true;
    return false;
}

} // namespace

TEST(Entry, ExportsOnlyWorkingEntryPoints)
{
    Library& lib = Library::get();
    ASSERT_NE(lib.vstPluginMain, nullptr);
    ASSERT_NE(lib.main, nullptr);
    ASSERT_NE(lib.createEffectInstance, nullptr);
    ASSERT_NE(lib.getCPUTime, nullptr);
    ASSERT_NE(lib.getCPUFrequency, nullptr);
#ifndef _WIN32
    // An exact comparison is fine here because a double holds 1e9 without rounding.
    EXPECT_EQ(lib.getCPUFrequency(), 1e9);
#else
    // The performance counter's own rate; windows_dll_test compares it.
    EXPECT_GT(lib.getCPUFrequency(), 0.0);
#endif
    const double a = lib.getCPUTime();
    const double b = lib.getCPUTime();
    // Equal readings are allowed, since two calls in a row may fall within one tick of the clock.
    EXPECT_LE(a, b); // monotonic
    // Internals stay hidden: the base layer, the plug-in class, the C++ runtime's instances.
    for (const char* name : {"_Z11vst_strncpyPcPKcm", "_ZN6Vorlan7suspendEv", "_ZTV6Vorlan",
                             "_ZN11AudioEffect16dispatchEffClassEP7AEffectiilPvf", "vorlan_vstxml_data"})
        EXPECT_EQ(dlsym(lib.handle, name), nullptr) << name;
}

// Runs the refusal through both entry points, which must behave alike when the host gives no
// version.
TEST(Entry, HostAnsweringZeroToVersionGetsNoEffect)
{
    for (bool legacy : {false, true}) {
        HostConfig config;
        config.entryVersion = 0;
        TestHost host(config);
        EXPECT_EQ(host.load(legacy), nullptr) << (legacy ? "MAIN" : "VSTPluginMain");
        // Only the version query reached the host: nothing was built that could ask more.
        std::vector<HostCall> calls = host.calls();
        // Stops the test here on a mismatch, because the next lines index the first call.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].opcode, audioMasterVersion);
        // The version is asked before an effect exists, so the host sees a null effect pointer
        // with this call.
        EXPECT_EQ(calls[0].effect, nullptr);
    }
}

TEST(Entry, NullCallbackGetsNoEffect) { EXPECT_EQ(Library::get().vstPluginMain(nullptr), nullptr); }

TEST(Entry, EffectRecordAsHostsReadIt)
{
    // Each pass loads a new instance through the other entry point, and both must hand out the
    // same record.
    for (bool legacy : {false, true}) {
        TestHost host;
        AEffect* e = host.load(legacy);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->magic, kEffectMagic);
        EXPECT_EQ(e->numPrograms, 1);
        EXPECT_EQ(e->numParams, 4);
        EXPECT_EQ(e->numInputs, 2);
        EXPECT_EQ(e->numOutputs, 2);
        EXPECT_EQ(e->flags, 0x113E);
        EXPECT_EQ(e->initialDelay, 0);
        EXPECT_EQ(e->uniqueID, vstFourCC('V', 'R', 'L', 'N'));
        EXPECT_EQ(e->version, 1);
        EXPECT_NE(e->object, nullptr);
        EXPECT_NE(e->dispatcher, nullptr);
        EXPECT_NE(e->process, nullptr);
        EXPECT_NE(e->processReplacing, nullptr);
        EXPECT_NE(e->processDoubleReplacing, nullptr);
        EXPECT_NE(e->setParameter, nullptr);
        EXPECT_NE(e->getParameter, nullptr);
        EXPECT_EQ(host.dispatch(effGetVstVersion), 2400);
        EXPECT_EQ(host.dispatch(effGetProgram), 0);
        // With no error pending, a null text pointer is accepted and the answer is 0.
        EXPECT_EQ(host.dispatch(effGetErrorText, 0, 0, nullptr), 0);
        // The text is filled beforehand to show that an answer of 0 leaves the caller's buffer
        // alone. A host therefore has to look at the answer before it reads the text.
        char text[256] = "untouched";
        EXPECT_EQ(host.dispatch(effGetErrorText, 0, 0, text), 0);
        EXPECT_STREQ(text, "untouched");
        EXPECT_EQ(host.close(), 1);
    }
}

TEST(Entry, UnknownRequestsAnswerZero)
{
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    // Mixes a negative opcode, gaps among the low numbers and the largest 32-bit value. Index,
    // value and float are nonzero while the pointer is null, so none of them may turn an unknown
    // request into a nonzero answer.
    for (VstInt32 opcode : {-1, 13, 14, 22, 80, 1000, 0x7FFFFFFF})
        EXPECT_EQ(host.dispatch(opcode, 1, 1, nullptr, 1.0f), 0) << opcode;
}

TEST(Entry, EachInstanceIsSeparate)
{
    TestHost a, b;
    ASSERT_NE(a.load(), nullptr);
    ASSERT_NE(b.load(), nullptr);
    EXPECT_NE(a.effect(), b.effect());
    // Both instances come from one loaded library, so a value kept in shared storage would show up
    // in the second one. That one must still read its starting volume of 1.0.
    a.setParameter(Vorlan::kVolume, 0.25f);
    EXPECT_FLOAT_EQ(a.getParameter(Vorlan::kVolume), 0.25f);
    EXPECT_FLOAT_EQ(b.getParameter(Vorlan::kVolume), 1.0f);
}

// ---------------------------------------------------------------------------
// What the host says about itself

TEST(Open, RecordsTheHostAndClosesToZero)
{
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    Vorlan* v = host.object<Vorlan>();
    // Loading alone records nothing about the host; the record is filled by effOpen below.
    EXPECT_TRUE(allZero(v->getHostInfo(), sizeof(HostInfo)));
    host.dispatch(effOpen);
    const HostInfo* info = v->getHostInfo();
    EXPECT_STREQ(info->vendorString, "Test Vendor");
    EXPECT_STREQ(info->productString, "Test Host");
    EXPECT_EQ(info->vendorVersion, 4711);
    EXPECT_EQ(info->vstVersion, 2400);
    EXPECT_TRUE(info->canReceiveEvents);
    // The queries, in order.
    std::vector<VstInt32> asked;
    // The version query made while loading carries no effect and is skipped here. What stays are
    // the queries of the instance itself, including its own second version query.
    for (const HostCall& c : host.calls())
        if (c.effect)
            asked.push_back(c.opcode);
    // One audioMasterCanDo is enough in this list because this host says yes to the first
    // question. A host that says no is asked a second one, as the OpenEventCapability cases show.
    std::vector<VstInt32> expected = {audioMasterGetVendorString, audioMasterGetProductString,
                                      audioMasterGetVendorVersion, audioMasterVersion, audioMasterCanDo};
    EXPECT_EQ(asked, expected);
    // Closes the object directly instead of through the host, so that the instance is still there
    // when its record is read on the next line.
    v->close();
    EXPECT_TRUE(allZero(v->getHostInfo(), sizeof(HostInfo)));
}

TEST(Open, HostThatAnswersZeroToVersionLaterIsVersionOne)
{
    HostConfig config;
    // This sets the answer given after loading. The answer to the entry point is the separate
    // entryVersion, so the load still succeeds and the zero is met during effOpen, where it is
    // recorded as 1.
    config.version = 0;
    TestHost host(config);
    ASSERT_NE(host.load(), nullptr);
    host.dispatch(effOpen);
    EXPECT_EQ(host.object<Vorlan>()->getHostInfo()->vstVersion, 1);
}

TEST(Open, CarelessHostTextsAreTerminated)
{
    HostConfig config;
    // The host fills its text fields to the brim without a terminator. A length of 63 in both
    // strings means that the terminator stands at index 63 and the characters before it were kept.
    config.fillWholeTextField = true;
    TestHost host(config);
    ASSERT_NE(host.load(), nullptr);
    host.dispatch(effOpen);
    const HostInfo* info = host.object<Vorlan>()->getHostInfo();
    EXPECT_EQ(std::strlen(info->vendorString), 63u);
    EXPECT_EQ(std::strlen(info->productString), 63u);
}

// One kind of host: the capabilities it says yes to, its answer to the others, whether the plug-in
// then takes it to receive events, and how many questions that took.
struct EventCapabilityCase {
    std::set<std::string> hostCanDo;
    VstIntPtr otherAnswer;
    bool receives;
    int canDoQueries;
};

// Found by GoogleTest through the argument's type, so a failing case is reported by its contents
// instead of as raw bytes.
inline void PrintTo(const EventCapabilityCase& c, std::ostream* os)
{
    *os << "host says yes to " << c.hostCanDo.size() << " of them, otherwise " << c.otherAnswer;
    for (const std::string& s : c.hostCanDo)
        *os << " " << s;
}

class OpenEventCapability : public ::testing::TestWithParam<EventCapabilityCase> {};

TEST_P(OpenEventCapability, DecidesMidiOutput)
{
    const EventCapabilityCase& c = GetParam();
    HostConfig config;
    config.canDo = c.hostCanDo;
    config.canDoOther = c.otherAnswer;
    TestHost host(config);
    ASSERT_NE(host.load(), nullptr);
    // Until the host has been asked, the instance announces no MIDI outputs, whatever the host
    // could do.
    EXPECT_EQ(host.dispatch(effGetNumMidiOutputChannels), 0); // before open
    host.dispatch(effOpen);
    EXPECT_EQ(host.object<Vorlan>()->getHostInfo()->canReceiveEvents, c.receives);
    EXPECT_EQ(host.dispatch(effGetNumMidiOutputChannels), c.receives ? 16 : 0);
    // The count pins the order and the early stop. A yes to receiveVstEvents ends the questions
    // after one; otherwise receiveVstMidiEvent is asked as well, which makes two. A yes to either
    // is enough.
    EXPECT_EQ(host.countCalls(audioMasterCanDo), c.canDoQueries);
    host.object<Vorlan>()->close();
    EXPECT_EQ(host.dispatch(effGetNumMidiOutputChannels), 0); // after close
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, OpenEventCapability,
    ::testing::Values(EventCapabilityCase{{"receiveVstEvents", "receiveVstMidiEvent"}, -1, true, 1},
                      EventCapabilityCase{{"receiveVstEvents"}, -1, true, 1},
                      EventCapabilityCase{{"receiveVstMidiEvent"}, -1, true, 2},
                      EventCapabilityCase{{}, -1, false, 2},
                      // "don't know" is not a yes
                      EventCapabilityCase{{}, 0, false, 2}));

// ---------------------------------------------------------------------------
// Lifecycle

TEST(Lifecycle, ResumeAsksForMidiEveryTime)
{
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    host.dispatch(effOpen);
    // Drops the calls made while loading and opening, so the count below covers the three switches
    // alone.
    host.clearRecords();
    host.dispatch(effMainsChanged, 0, 1);
    host.dispatch(effMainsChanged, 0, 0);
    // A value of 7 switches on just as 1 does. On, off, on gives two resumes and so two requests
    // for MIDI; the suspend between them adds none.
    host.dispatch(effMainsChanged, 0, 7);
    std::vector<HostCall> calls = host.calls();
    int wants = 0;
    for (const HostCall& c : calls)
        if (c.opcode == audioMasterWantMidi) {
            ++wants;
            EXPECT_EQ(c.value, 1);
            EXPECT_EQ(c.effect, host.effect());
        }
    EXPECT_EQ(wants, 2);
}

TEST(Lifecycle, ScannerHabitsSurvive)
{
    // Open, ask everything, switch off, close: never resumed, never processed.
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    host.dispatch(effOpen);
    char text[256];
    for (VstInt32 op : {effGetEffectName, effGetVendorString, effGetProductString, effGetProgramName})
        host.dispatch(op, 0, 0, text);
    for (VstInt32 i = 0; i < 4; ++i) {
        host.dispatch(effGetParamName, i, 0, text);
        host.dispatch(effGetParamLabel, i, 0, text);
        host.dispatch(effGetParamDisplay, i, 0, text);
    }
    host.dispatch(effGetPlugCategory);
    host.dispatch(effGetVendorVersion);
    // A writable array, because the dispatcher's pointer argument is not const and a string
    // literal could not be passed as it is.
    char cap[] = "receiveVstMidiEvent";
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, cap), 1);
    // The host passes the address of its own pointer for the plug-in to fill in. The answer is not
    // checked; the request just has to be survived at this stage.
    void* chunk = nullptr;
    host.dispatch(effGetChunk, 0, 0, &chunk);
    host.dispatch(effMainsChanged, 0, 0);
    EXPECT_EQ(host.close(), 1);
}

TEST(Lifecycle, CloseWithoutOpenAndCloseAfterPlaying)
{
    {
        TestHost host;
        ASSERT_NE(host.load(), nullptr);
        EXPECT_EQ(host.close(), 1);
    }
    StartedHost host;
    EventList notes;
    noteOn(notes, 0, 0, 60);
    host.send(notes);
    // Rendering a block first means that the instrument is closed while a note is held.
    host.render(256);
    host.finish();
    // Finishing must leave the host without an effect, so nothing can be dispatched to a closed
    // instance afterwards.
    EXPECT_EQ(host.effect(), nullptr);
}

TEST(Lifecycle, ProcessingBeforeTheFirstResume)
{
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    // Some hosts process right after loading: default rate and block size.
    Stereo silent = host.render(512);
    // Silence first shows that the sound found below comes from the note.
    EXPECT_FALSE(anyNonZero(silent.left));
    EventList notes;
    noteOn(notes, 0, 0, 60);
    EXPECT_EQ(host.send(notes), 1);
    Stereo out = host.render(1024);
    EXPECT_TRUE(anyNonZero(out.left) || anyNonZero(out.right));
}

TEST(Lifecycle, StartAndStopAnswerWhetherABufferExists)
{
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    // No block size has been set yet: a loaded instance already has its default buffer, so both
    // requests answer 1.
    EXPECT_EQ(host.dispatch(effStartProcess), 1);
    EXPECT_EQ(host.dispatch(effStopProcess), 1);
    host.dispatch(effSetBlockSize, 0, 0); // no buffer for a block of nothing
    EXPECT_EQ(host.dispatch(effStartProcess), 0);
    EXPECT_EQ(host.dispatch(effStopProcess), 0);
}

class LifecycleBadBlockSize : public ::testing::TestWithParam<VstIntPtr> {};

// With no usable buffer the instrument reports an error, copies its input to its output and holds
// back the notes it is sent. A later usable size must clear the error and play those notes.
TEST_P(LifecycleBadBlockSize, ReportsMissingBufferAndPassesThrough)
{
    StartedHost host;
    EventList notes;
    noteOn(notes, 0, 0, 60);
    host.dispatch(effSetBlockSize, 0, GetParam());
    char text[256];
    // The fill byte makes any write beyond the message visible.
    std::memset(text, 0x55, sizeof text);
    EXPECT_EQ(host.dispatch(effGetErrorText, 0, 0, text), 1);
    // The message has 27 characters including the line break, so 28 bytes also compares the
    // terminator.
    EXPECT_EQ(std::memcmp(text, "Error initializing buffer.\n", 28), 0);
    EXPECT_EQ(static_cast<unsigned char>(text[28]), 0x55u); // nothing beyond the terminator

    host.send(notes);
    std::vector<float> in(256), inR(256);
    for (int i = 0; i < 256; ++i) {
        // Two ramps of different sign and slope, so that swapped channels, a repeated sample or
        // cleared output would fail the exact comparison below.
        in[i] = 0.001f * i;
        inR[i] = -0.002f * i;
    }
    Stereo out = host.render(256, &in, &inR);
    EXPECT_EQ(out.left, in);
    EXPECT_EQ(out.right, inR);

    // A usable size brings the buffer back; the waiting note was kept and plays.
    host.dispatch(effSetBlockSize, 0, 256);
    // The error is a state and not a one-time message: it goes away once a buffer exists again.
    EXPECT_EQ(host.dispatch(effGetErrorText, 0, 0, text), 0);
    Stereo sound = host.render(256);
    EXPECT_TRUE(anyNonZero(sound.left));
}

// Zero, negatives down to the smallest 32-bit value, and a size too large to be served. The
// smallest is written as a subtraction because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(Sizes, LifecycleBadBlockSize,
                         ::testing::Values(VstIntPtr(0), VstIntPtr(-1), VstIntPtr(-2147483647 - 1),
                                           VstIntPtr(0x7FFFFFFF)));

// A smaller block size replaces the buffer; a call longer than it is still
// rendered whole, as it would be at the old size.
TEST(Lifecycle, SmallerBlockSizeStillRendersWholeCalls)
{
    TestHost host, reference;
    ASSERT_NE(host.load(), nullptr);
    ASSERT_NE(reference.load(), nullptr);
    host.start(44100.0f, 512);
    reference.start(44100.0f, 512);
    // Both instances get the same notes. The second note, at frame 200, lies beyond the new block
    // size of 64, so it has to land at the right place within a later piece of the call.
    for (TestHost* h : {&host, &reference}) {
        EventList notes;
        noteOn(notes, 0, 0, 60);
        noteOn(notes, 200, 1, 67);
        h->send(notes);
    }
    // The size changes after the notes were sent, so the waiting notes must survive the exchange
    // of the buffer.
    host.dispatch(effSetBlockSize, 0, 64);
    std::vector<float> in(300, 0.5f);
    // 300 frames are four times 64 and 44 more, so the last piece is a partial one.
    Stereo out = host.render(300, &in, &in);
    Stereo expected = reference.render(300, &in, &in);
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
    // The input is a constant 0.5. A sample that differs after frame 64 proves that the rest of
    // the call was rendered and not merely passed through.
    EXPECT_TRUE(std::any_of(out.left.begin() + 64, out.left.end(), [](float v) { return v != 0.5f; }));
}

TEST(Lifecycle, BlockSizeAndSampleRateTogether)
{
    TestHost a, b;
    ASSERT_NE(a.load(), nullptr);
    ASSERT_NE(b.load(), nullptr);
    // The combined request carries the block size in the value and the rate in the float argument.
    // It must act like the two separate requests sent to the other instance.
    a.dispatch(effSetBlockSizeAndSampleRate, 0, 128, nullptr, 22050.0f);
    b.dispatch(effSetBlockSize, 0, 128);
    b.dispatch(effSetSampleRate, 0, 0, nullptr, 22050.0f);
    EventList na, nb;
    noteOn(na, 0, 0, 60);
    noteOn(nb, 0, 0, 60);
    a.send(na);
    b.send(nb);
    Stereo x = a.render(200), y = b.render(200);
    EXPECT_EQ(x.left, y.left);
    // A call of 200 frames exceeds the block size of 128, so sound is looked for on both sides of
    // frame 128.
    EXPECT_TRUE(anyNonZero(x.left, 0, 128));
    EXPECT_TRUE(anyNonZero(x.left, 128));
}

TEST(Lifecycle, BypassTwiceSuspendsTwiceAndAnswersTrue)
{
    StartedHost host;
    Vorlan* v = host.object<Vorlan>();
    EXPECT_FALSE(v->getBypass());
    EXPECT_EQ(host.dispatch(effSetBypass, 0, 1), 1);
    EXPECT_TRUE(v->getBypass());
    // A second request while already bypassed changes nothing the host can see and still answers
    // 1.
    EXPECT_EQ(host.dispatch(effSetBypass, 0, 1), 1);
    EXPECT_TRUE(v->getBypass());
    EXPECT_EQ(host.dispatch(effGetVu), 0);
    // Forgets the requests for MIDI made when the host started, so the count of 1 below belongs to
    // leaving bypass.
    host.clearRecords();
    EXPECT_EQ(host.dispatch(effSetBypass, 0, 0), 1);
    EXPECT_FALSE(v->getBypass());
    EXPECT_EQ(host.countCalls(audioMasterWantMidi), 1); // leaving bypass resumes
}

TEST(Lifecycle, BypassCutsSoundAndLeavingItStartsClean)
{
    TestHost host, fresh;
    ASSERT_NE(host.load(), nullptr);
    ASSERT_NE(fresh.load(), nullptr);
    host.start();
    fresh.start();
    EventList notes;
    noteOn(notes, 0, 0, 60);
    host.send(notes);
    host.render(256);
    host.dispatch(effSetBypass, 0, 1);
    host.dispatch(effSetBypass, 0, 0); // the device is reset: no note survives
    Stereo after = host.render(256);
    EXPECT_FALSE(anyNonZero(after.left));
    EXPECT_FALSE(anyNonZero(after.right));
    // And it plays like a fresh instance afterwards.
    EventList n1, n2;
    noteOn(n1, 10, 0, 64);
    noteOn(n2, 10, 0, 64);
    host.send(n1);
    fresh.send(n2);
    // The bypassed instance has already rendered 512 frames and the fresh one none. Equal samples
    // mean that neither the old note nor the elapsed time left a trace.
    EXPECT_EQ(host.render(256).left, fresh.render(256).left);
}

TEST(Lifecycle, HardResetKeepsSettings)
{
    StartedHost host;
    // The volume is moved away from its starting value of 1.0, so a reset that fell back to
    // defaults would be noticed.
    host.setParameter(Vorlan::kVolume, 0.3f);
    host.setParameter(Vorlan::kTranspose, 0.75f);
    host.setParameter(Vorlan::kPushMidi, 0.0f);
    EventList notes;
    noteOn(notes, 0, 0, 60);
    host.send(notes);
    Vorlan* v = host.object<Vorlan>();
    // Called on the object itself, while the note sent above is still waiting to be rendered.
    v->hardReset();
    EXPECT_FLOAT_EQ(host.getParameter(Vorlan::kVolume), 0.3f);
    EXPECT_FLOAT_EQ(host.getParameter(Vorlan::kTranspose), 0.75f);
    EXPECT_FLOAT_EQ(host.getParameter(Vorlan::kPushMidi), 0.0f);
    EXPECT_EQ(host.dispatch(effGetErrorText, 0, 0, nullptr), 0);
    // The fresh device has no sounding note.
    EXPECT_FALSE(anyNonZero(host.render(256).left));
}

TEST(Lifecycle, SetParameterStoresTheFourValues)
{
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    // Defaults.
    EXPECT_FLOAT_EQ(host.getParameter(0), 1.0f);
    EXPECT_FLOAT_EQ(host.getParameter(1), 0.0f);
    EXPECT_FLOAT_EQ(host.getParameter(2), 0.5f);
    EXPECT_FLOAT_EQ(host.getParameter(3), 1.0f);
    // Indices on either side of 0 to 3 read as 0 and not as a neighbour's value.
    EXPECT_FLOAT_EQ(host.getParameter(4), 0.0f);
    EXPECT_FLOAT_EQ(host.getParameter(-1), 0.0f);
    struct Case {
        VstInt32 index;
        float value;
        float readBack;
    } cases[] = {
        {0, 0.25f, 0.25f}, {1, 0.7f, 0.7f}, {2, 0.55f, 0.55f}, {2, 1.5f, 1.0f},
        {2, -3.0f, 0.0f},  {3, 0.2f, 0.2f}, {0, 7.5f, 7.5f},
    };
    // The cases run in order on one instance. Parameter 2 is clamped to 0..1, so 1.5 reads back as
    // 1.0 and -3.0 as 0.0, while parameter 0 keeps 7.5 as given. That last case also sets the
    // value the final check relies on.
    for (const Case& c : cases) {
        host.setParameter(c.index, c.value);
        EXPECT_NEAR(host.getParameter(c.index), c.readBack, 1e-6) << c.index << " " << c.value;
    }
    host.setParameter(9, 0.1f); // nothing
    // A NaN is dropped and the former value stays, which is why 7.5 is still read back.
    host.setParameter(0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(host.getParameter(0), 7.5f);
}
