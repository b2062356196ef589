// Rendering as an outside host sees it: a block split at its MIDI events'
// offsets sounds exactly like the same music rendered in sub-blocks, queued
// parameter changes act at their frame, a passed-through block keeps its
// events for the next one, and output values follow the 16-bit samples.
#include "conformance.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>
#include <cfloat>
#include <climits>
#include <ostream>
#include <string>

using namespace conformance;

namespace {

// ---------------------------------------------------------------------------
// Sample-accurate split

struct Note {
    int offset, channel, key;
};

struct SplitCase {
    const char* name;
    VstInt32 block;
    int frames;
    std::vector<Note> notes; // in list order
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Split : public ::testing::TestWithParam<SplitCase> {};

// The reference hears each note at the start of a sub-block that begins at
// the note's offset: offsets before the block act at frame 0, offsets at or
// past the rendered frames act from the next block.
TEST_P(Split, SoundsLikeSubBlocks)
{
    const SplitCase& c = GetParam();
    Plug plug(c.block), reference(c.block);

    EventList list;
    for (const Note& n : c.notes)
        testhost::noteOn(list, n.offset, n.channel, n.key, 110);
    ASSERT_EQ(plug.send(list), 1);
    StereoD got = plug.render(c.frames);
    append(got, plug.render(c.frames));

    std::vector<int> edges;
    for (const Note& n : c.notes)
        edges.push_back(std::min(std::max(n.offset, 0), c.frames));
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    StereoD expected;
    int pos = 0;
    for (int edge : edges) {
        if (edge > pos)
            append(expected, reference.render(edge - pos));
        pos = edge;
        EventList at;
        for (const Note& n : c.notes)
            if (std::min(std::max(n.offset, 0), c.frames) == edge)
                testhost::noteOn(at, 0, n.channel, n.key, 110);
        reference.send(at);
    }
    if (c.frames > pos)
        append(expected, reference.render(c.frames - pos));
    append(expected, reference.render(c.frames));

    EXPECT_FALSE(silent(got));
    EXPECT_EQ(firstDifference(got, expected), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Split,
    ::testing::Values(
        SplitCase{"first_middle_last_frame", 256, 256, {{1, 0, 60}, {100, 1, 64}, {255, 2, 67}}},
        SplitCase{"two_at_zero_one_at_end", 64, 64, {{0, 0, 60}, {0, 0, 64}, {63, 3, 48}}},
        SplitCase{"adjacent_offsets", 1000, 1000, {{17, 0, 60}, {500, 1, 62}, {501, 2, 65}, {999, 4, 70}}},
        SplitCase{"fewer_frames_than_the_block", 512, 300, {{299, 0, 60}, {300, 1, 64}, {450, 2, 67}}},
        SplitCase{"negative_then_same_key_again", 128, 100, {{-3, 0, 60}, {50, 0, 60}}},
        SplitCase{"drum_channel", 32, 32, {{5, 9, 36}, {5, 9, 38}, {20, 9, 42}}},
        SplitCase{"long_block", 4096, 4096, {{1000, 0, 60}, {3000, 5, 72}, {INT_MAX, 6, 50}}},
        // One note alone: silence up to its offset, then the note.
        SplitCase{"one_note_mid_block", 256, 256, {{100, 0, 60}}},
        SplitCase{"one_note_before_the_block", 256, 256, {{-5, 0, 60}}},
        SplitCase{"one_note_at_the_most_negative_offset", 256, 256, {{INT_MIN, 0, 60}}},
        SplitCase{"one_note_at_the_block_end", 256, 256, {{256, 0, 60}}},
        SplitCase{"one_note_past_the_block_end", 256, 256, {{300, 0, 60}}},
        SplitCase{"one_note_at_the_largest_offset", 256, 256, {{INT_MAX, 0, 60}}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Whole calls: every frame a host asks for is rendered, whatever the block
// size it declared, and the music does not depend on how it slices the calls.

// What a host plays at frames of a stretch of music: MIDI (kind 0: status
// and data bytes) or a parameter change through request 26 (kind 1: the
// parameter's index in data1, and its value).
struct Timed {
    int frame;
    int kind;
    int status, data1, data2;
    float value;
};

// Notes, a bend and Volume changes over a call of `frames`: at its start, at
// and around the declared block's edges, at its last frame, at its end, past
// it and before it; in list order by frame.
std::vector<Timed> score(int frames, VstInt32 block)
{
    std::vector<Timed> s = {
        {-5, 0, 0x95, 55, 100, 0},       {0, 0, 0xC0, 16, 0, 0},         {0, 0, 0x90, 60, 110, 0},
        {frames / 4, 1, 0, kVolume, 0, 0.5f},  {frames / 3, 0, 0x91, 64, 100, 0}, {frames / 2, 0, 0x92, 67, 90, 0},
        {frames / 2, 0, 0x99, 38, 120, 0}, {(5 * frames) / 8, 1, 0, kVolume, 0, 0.8f},
        {(3 * frames) / 4, 0, 0x80, 60, 64, 0}, {frames - 1, 0, 0xE1, 0, 0x50, 0},
        {frames, 0, 0x93, 72, 100, 0},   {frames + 100, 0, 0x94, 48, 100, 0},
    };
    for (int edge : {block - 1, block, 2 * block, 2 * block + 1})
        if (edge > 0 && edge < frames)
            s.push_back({edge, 0, 0x96, 40 + edge % 40, 100, 0});
    std::stable_sort(s.begin(), s.end(), [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
    return s;
}

// An instance that declared `block` frames, or none at all (0): some hosts
// never send effSetBlockSize.
std::unique_ptr<TestHost> declaring(VstInt32 block)
{
    auto host = std::make_unique<TestHost>();
    if (!host->load())
        return nullptr;
    if (block > 0) {
        host->start(44100.0f, block);
    } else {
        host->dispatch(effOpen);
        host->dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host->dispatch(effMainsChanged, 0, 1);
        host->dispatch(effStartProcess);
    }
    return host;
}

// The score of `frames` delivered in calls of `slice` frames, each call's
// events at their offsets in it (those before the first call in the first,
// those past the end in the last), then a short call that shows what the
// events past the end did. Left channel end to end, then the right.
template <typename T> std::vector<T> play(TestHost& host, const std::vector<Timed>& s, int frames, int slice)
{
    std::vector<T> left, right;
    auto call = [&](int n) {
        const std::size_t at = left.size();
        left.resize(at + n);
        right.resize(at + n);
        host.processInto(left.data() + at, right.data() + at, n);
    };
    for (int from = 0; from < frames; from += slice) {
        const int n = std::min(slice, frames - from);
        const bool first = from == 0, last = from + n == frames;
        EventList list;
        for (const Timed& t : s) {
            const bool here = (t.frame >= from || first) && (t.frame < from + n || last);
            if (!here)
                continue;
            if (t.kind == 0)
                list.midi(t.frame - from, t.status, t.data1, t.data2);
            else
                host.dispatch(effVendorSpecific, 26, t.data1,
                              reinterpret_cast<void*>(static_cast<std::intptr_t>(t.frame - from)), t.value);
        }
        host.send(list);
        call(n);
    }
    call(64);
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

template <typename T> bool audible(const std::vector<T>& v)
{
    return std::any_of(v.begin(), v.end(), [](T x) { return x != T(0); });
}

struct CallCase {
    VstInt32 block; // declared; 0: none (the default of 1024 frames)
    int frames;
};

class WholeCall : public ::testing::TestWithParam<std::tuple<VstInt32, int>> {
protected:
    // One call of the whole stretch against calls no longer than the block,
    // of an odd size that divides nothing here.
    template <typename T> void check()
    {
        const CallCase c{std::get<0>(GetParam()), std::get<1>(GetParam())};
        const VstInt32 declared = c.block > 0 ? c.block : 1024;
        const std::vector<Timed> s = score(c.frames, declared);
        std::unique_ptr<TestHost> one = declaring(c.block), sliced = declaring(c.block);
        ASSERT_TRUE(one && sliced);
        const std::vector<T> got = play<T>(*one, s, c.frames, c.frames);
        const std::vector<T> expected = play<T>(*sliced, s, c.frames, std::min(37, declared));
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(audible(got));
        long first = -1;
        for (std::size_t i = 0; i < got.size() && first < 0; ++i)
            if (got[i] != expected[i])
                first = static_cast<long>(i);
        EXPECT_EQ(first, -1) << "first difference at sample " << first << " of " << got.size()
                             << " (left, then right)";
    }
};

TEST_P(WholeCall, SoundsLikeCallsOfTheBlockSizeFloat) { check<float>(); }
TEST_P(WholeCall, SoundsLikeCallsOfTheBlockSizeDouble) { check<double>(); }

INSTANTIATE_TEST_SUITE_P(Sizes, WholeCall,
                         ::testing::Combine(::testing::Values(0, 1, 64, 100, 1024, 4096, 16384),
                                            ::testing::Values(1, 63, 64, 65, 1000, 4096, 16384)),
                         [](const ::testing::TestParamInfo<std::tuple<VstInt32, int>>& info) {
                             const VstInt32 block = std::get<0>(info.param);
                             return (block ? "block_" + std::to_string(block) : std::string("undeclared")) +
                                    "_frames_" + std::to_string(std::get<1>(info.param));
                         });

// A long call is a sequence of blocks of the declared size: a Transpose
// change in its second block suspends as it would in a call of that block
// alone. The Volume change after it in that block is dropped; the note and
// the Volume change of the third block still come, after the notes of the
// first block were keyed off.
TEST(WholeCallSuspend, ActsOnItsOwnBlockOnly)
{
    const std::vector<Timed> s = {
        {0, 0, 0xC0, 16, 0, 0},         {0, 0, 0x90, 60, 110, 0},       {70, 1, 0, kTranspose, 0, 1.0f},
        {80, 1, 0, kVolume, 0, 0.25f}, {140, 0, 0x90, 67, 110, 0},     {150, 1, 0, kVolume, 0, 0.5f},
    };
    std::unique_ptr<TestHost> one = declaring(64), sliced = declaring(64), unchanged = declaring(64);
    ASSERT_TRUE(one && sliced && unchanged);
    const std::vector<double> got = play<double>(*one, s, 256, 256);
    EXPECT_EQ(got, play<double>(*sliced, s, 256, 64));
    // Without the change the note of the first block sounds on at full gain.
    const std::vector<Timed> plain(s.begin(), s.begin() + 2);
    EXPECT_NE(got, play<double>(*unchanged, plain, 256, 64));
    EXPECT_EQ(one->getParameter(kVolume), 0.5f);
    EXPECT_EQ(one->getParameter(kTranspose), 1.0f);
}

// ---------------------------------------------------------------------------
// Parameter changes queued through request 26

struct Change {
    int index;
    float value;
    int offset;
};

struct Gain {
    int from;
    double gain;
};

struct AutomationCase {
    const char* name;
    VstInt32 block;
    int frames;
    std::vector<Change> changes; // in queue order
    std::vector<Gain> gains;     // this block, piecewise from each frame on
    double nextGain;             // the following block; NaN: not compared
    float volumeAfter;
};

void PrintTo(const AutomationCase& c, std::ostream* os) { *os << c.name; }

class Automation : public ::testing::TestWithParam<AutomationCase> {};

double gainAt(const std::vector<Gain>& gains, int frame)
{
    double g = 1.0;
    for (const Gain& s : gains)
        if (frame >= s.from)
            g = s.gain;
    return g;
}

// A sustained organ note in both instances; only one gets the changes. In
// double precision the output is exactly the reference sample times the gain.
TEST_P(Automation, ActsAtItsFrame)
{
    const AutomationCase& c = GetParam();
    Plug plug(c.block), reference(c.block);
    for (Plug* p : {&plug, &reference}) {
        EventList organ;
        organ.midi(0, 0xC0, 16, 0).midi(0, 0x90, 60, 110);
        p->send(organ);
        p->render(c.frames);
    }
    for (const Change& ch : c.changes)
        ASSERT_EQ(plug.automate(ch.index, ch.value, ch.offset), 0xBEEF);

    const StereoD got = plug.render(c.frames);
    const StereoD ref = reference.render(c.frames);
    ASSERT_FALSE(silent(ref));
    for (int i = 0; i < c.frames; ++i) {
        const double g = gainAt(c.gains, i);
        ASSERT_EQ(got.left[i], ref.left[i] * g) << "frame " << i;
        ASSERT_EQ(got.right[i], ref.right[i] * g) << "frame " << i;
    }
    if (!std::isnan(c.nextGain)) {
        const StereoD next = plug.render(c.frames);
        const StereoD refNext = reference.render(c.frames);
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_EQ(next.left[i], refNext.left[i] * c.nextGain) << "next block, frame " << i;
            ASSERT_EQ(next.right[i], refNext.right[i] * c.nextGain) << "next block, frame " << i;
        }
    }
    EXPECT_EQ(plug.get(kVolume), c.volumeAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, Automation,
    ::testing::Values(
        AutomationCase{"before_the_block", 256, 256, {{kVolume, 0.5f, -10}}, {{0, 0.5}}, 0.5, 0.5f},
        AutomationCase{"past_the_block", 256, 256, {{kVolume, 0.5f, 300}}, {}, 0.5, 0.5f},
        AutomationCase{"past_the_rendered_frames", 256, 128, {{kVolume, 0.5f, 200}}, {}, 0.5, 0.5f},
        AutomationCase{"steps", 256, 256,
                       {{kVolume, 0.5f, 64}, {kVolume, 0.25f, 128}, {kVolume, 1.0f, 192}},
                       {{64, 0.5}, {128, 0.25}, {192, 1.0}}, 1.0, 1.0f},
        AutomationCase{"same_frame_later_wins", 256, 256, {{kVolume, 0.25f, 100}, {kVolume, 0.75f, 100}},
                       {{100, 0.75}}, 0.75, 0.75f},
        // First in, first out: the earlier entry holds back the one behind it.
        AutomationCase{"never_sorted", 256, 256, {{kVolume, 0.5f, 200}, {kVolume, 0.25f, 100}},
                       {{200, 0.25}}, 0.25, 0.25f},
        // Transpose suspends: the queue is flushed, the change at 30 is lost.
        AutomationCase{"transpose_drops_the_rest", 256, 256,
                       {{kVolume, 0.5f, 10}, {kTranspose, 1.0f, 20}, {kVolume, 0.0f, 30}}, {{10, 0.5}}, NAN,
                       0.5f},
        AutomationCase{"extended_range", 256, 256, {{kVolume, 10.0f, 0}}, {{0, 10.0}}, 10.0, 10.0f},
        AutomationCase{"silence_from_frame_64", 256, 256, {{kVolume, 0.0f, 64}}, {{64, 0.0}}, 0.0, 0.0f},
        AutomationCase{"quarter_from_frame_100", 256, 256, {{kVolume, 0.25f, 100}}, {{100, 0.25}}, 0.25, 0.25f},
        // Not a number and infinities are no gain: 0 x infinity is NaN.
        AutomationCase{"infinite_value_is_ignored", 256, 256, {{kVolume, INFINITY, 50}}, {}, 1.0, 1.0f},
        AutomationCase{"nan_value_is_ignored", 256, 256, {{kVolume, NAN, 50}}, {}, 1.0, 1.0f}),
    [](const ::testing::TestParamInfo<AutomationCase>& info) { return std::string(info.param.name); });

// The parameter change of the table above that suspends also stops the
// note, but only from the next block on: this block's synthesis is done. It
// then sounds like a note-off at the start of that next block.
TEST(AutomationSuspend, TransposeReleasesFromTheNextBlock)
{
    Plug plug, reference;
    for (Plug* p : {&plug, &reference}) {
        EventList organ;
        organ.midi(0, 0xC0, 16, 0).midi(0, 0x90, 60, 110);
        p->send(organ);
        p->render(256);
    }
    ASSERT_EQ(plug.automate(kTranspose, 1.0f, 20), 0xBEEF);
    EXPECT_EQ(firstDifference(plug.render(256), reference.render(256)), -1);
    EXPECT_EQ(plug.get(kTranspose), 1.0f);
    EventList off;
    off.midi(0, 0x80, 60, 64);
    reference.send(off);
    for (int block = 0; block < 4; ++block)
        ASSERT_EQ(firstDifference(plug.render(256), reference.render(256)), -1) << block;
}

// ---------------------------------------------------------------------------
// Passed-through blocks

// Without a buffer the block passes through: the device does not advance,
// the meters stay, and the waiting events play in the next rendered block
// at their offsets, first in first out, ahead of the next list's events.
TEST(PassThrough, KeepsMetersAndWaitingEvents)
{
    Plug plug, reference;
    const std::vector<double> quarter(256, 0.25), half(256, 0.5), loud(256, 0.9);
    plug.render(256, quarter, half);
    reference.render(256);
    const VstIntPtr vu = plug.dispatch(effGetVu);
    EXPECT_EQ(vu, static_cast<VstIntPtr>(0.375f * 32767.0f));

    plug.notes(100, {{0, 60}});
    plug.dispatch(effSetBlockSize, 0, 0);
    const StereoD passed = plug.render(256, loud, loud);
    EXPECT_EQ(passed.left, loud);
    EXPECT_EQ(passed.right, loud);
    EXPECT_EQ(plug.dispatch(effGetVu), vu);

    plug.notes(50, {{1, 64}});
    plug.dispatch(effSetBlockSize, 0, 256);
    StereoD got = plug.render(256);
    StereoD expected = reference.render(100);
    reference.notes(0, {{0, 60}, {1, 64}});
    append(expected, reference.render(156));
    EXPECT_FALSE(silent(got));
    EXPECT_EQ(firstDifference(got, expected), -1);
}

// ---------------------------------------------------------------------------
// Host buffers

template <typename T> void process(AEffect* e, T** in, T** out, int frames);
template <> void process<float>(AEffect* e, float** in, float** out, int frames)
{
    e->processReplacing(e, in, out, frames);
}
template <> void process<double>(AEffect* e, double** in, double** out, int frames)
{
    e->processDoubleReplacing(e, in, out, frames);
}

// Many hosts hand the same arrays for input and output.
template <typename T> void inPlaceMatchesSeparateBuffers(bool bypassed)
{
    Plug plug, reference;
    for (Plug* p : {&plug, &reference}) {
        p->notes(30, {{0, 60}, {2, 67}});
        if (bypassed)
            p->dispatch(effSetBypass, 0, 1);
    }
    std::vector<T> inL(256), inR(256);
    for (int i = 0; i < 256; ++i) {
        inL[i] = static_cast<T>(0.001 * (i % 17));
        inR[i] = static_cast<T>(-0.002 * (i % 13));
    }
    std::vector<T> ioL = inL, ioR = inR, outL(256), outR(256);
    T* io[2] = {ioL.data(), ioR.data()};
    process<T>(plug.effect(), io, io, 256);
    T* ins[2] = {inL.data(), inR.data()};
    T* outs[2] = {outL.data(), outR.data()};
    process<T>(reference.effect(), ins, outs, 256);
    EXPECT_EQ(ioL, outL);
    EXPECT_EQ(ioR, outR);
    if (bypassed)
        EXPECT_EQ(ioL, inL);
    else
        EXPECT_NE(ioL, inL);
}

TEST(HostBuffers, InPlaceFloat) { inPlaceMatchesSeparateBuffers<float>(false); }
TEST(HostBuffers, InPlaceDouble) { inPlaceMatchesSeparateBuffers<double>(false); }
TEST(HostBuffers, InPlaceBypassedFloat) { inPlaceMatchesSeparateBuffers<float>(true); }
TEST(HostBuffers, InPlaceBypassedDouble) { inPlaceMatchesSeparateBuffers<double>(true); }

// A new block size replaces the buffer, not the device: the notes go on.
TEST(BlockSize, ChangeKeepsTheSoundingNotes)
{
    Plug plug, reference;
    for (Plug* p : {&plug, &reference}) {
        p->notes(0, {{0, 60}, {1, 55}});
        p->render(256);
    }
    plug.dispatch(effSetBlockSize, 0, 1000);
    const StereoD got = plug.render(1000);
    StereoD expected;
    for (int i = 0; i < 4; ++i)
        append(expected, reference.render(250));
    EXPECT_FALSE(silent(got));
    EXPECT_EQ(firstDifference(got, expected), -1);
}

// Output values are the device's clipped 16-bit samples over 32768 times
// the volume; the volume itself is not clipped.
TEST(Conversion, ClippedSamplesAndVolumeAboveOne)
{
    for (float volume : {1.0f, 2.0f}) {
        Plug plug;
        plug.set(kVolume, volume);
        EventList chord;
        chord.midi(0, 0xC0, 16, 0).midi(0, 0xB0, 7, 127);
        for (int key = 36; key < 84; ++key)
            chord.midi(0, 0x90, key, 127);
        plug.send(chord);
        double high = 0.0, low = 0.0;
        for (int block = 0; block < 8; ++block) {
            const StereoD out = plug.render(256);
            for (double v : out.left) {
                const double sample = v / volume * 32768.0;
                ASSERT_EQ(sample, std::trunc(sample)) << v;
                high = std::max(high, v);
                low = std::min(low, v);
            }
        }
        SCOPED_TRACE(volume);
        EXPECT_EQ(high, 32767.0 / 32768.0 * volume);
        EXPECT_EQ(low, -32767.0 / 32768.0 * volume);
    }
}

} // namespace

namespace {

// Rates no audio interface runs at, with notes sounding and starting (run
// under the sanitizers, this is where an unguarded division or conversion
// shows): a usable rate afterwards still gives a sounding instrument.
class ExtremeRate : public ::testing::TestWithParam<float> {};

TEST_P(ExtremeRate, LeavesTheInstrumentPlayable)
{
    Plug plug;
    plug.notes(0, {{0, 60}, {9, 38}, {3, 100}});
    plug.render(256);
    plug.dispatch(effSetSampleRate, 0, 0, nullptr, GetParam());
    plug.notes(10, {{1, 20}, {2, 127}});
    for (int block = 0; block < 4; ++block)
        plug.render(256);
    plug.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    plug.notes(0, {{0, 64}});
    EXPECT_FALSE(silent(plug.render(256)));
}

INSTANTIATE_TEST_SUITE_P(Rates, ExtremeRate,
                         ::testing::Values(1e-30f, 1e-3f, 1.0f, 8.0f, 1000.0f, 1e6f, 1e9f, 1e30f, FLT_MAX,
                                           INFINITY));

} // namespace
