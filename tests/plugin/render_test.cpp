// Rendering through the processing entries: the block split at event
// offsets, conversion with volume and input, precision, pass-through, the
// meters, and what hostile hosts pass.
#include "audio_fixture.hpp"
#include "vorlan.hpp"

#include <ostream>

#include <climits>
#include <cmath>
#include <cstring>

using namespace testhost;

namespace {

// Each test sets up one or more plug-in instances, sends MIDI, renders blocks and compares samples
// exactly. The expected audio is rarely a stored value: a second instance, prepared so that it
// must sound the same, serves as reference, and both have to render the same sequence of blocks to
// stay comparable. Since two silent outputs also match, several tests check separately that
// something was heard. The later tests call the effect's function pointers directly to pass counts
// and pointers that the host helpers do not offer.
class Render : public Audio {};

std::vector<float> ramp(int n, float step)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = step * static_cast<float>(i % 50);
    return v;
}

} // namespace

// Where a note lands in the block (at its offset, before the block, past its
// end) is checked from outside in tests/conformance (the Split table), and
// so are calls longer than the block size (the WholeCall table).

TEST_F(Render, VolumeScalesAndInputIsAddedAfter)
{
    TestHost& host = instance();
    TestHost& reference = instance();
    host.setParameter(Vorlan::kVolume, 0.5f);
    EventList a, b;
    noteOn(a, 0, 0, 60);
    noteOn(b, 0, 0, 60);
    host.send(a);
    reference.send(b);
    // The two sides repeat after 7 and 5 samples and have opposite signs, so swapped channels or
    // an input read from the wrong frame cannot match.
    std::vector<double> inL(kBlock), inR(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        inL[i] = 0.01 * (i % 7);
        inR[i] = -0.02 * (i % 5);
    }
    StereoD out = host.renderDouble(kBlock, &inL, &inR);
    StereoD ref = reference.renderDouble(kBlock);
    bool sound = false;
    for (int i = 0; i < kBlock; ++i) {
        // The order of operations matters: a device sample of 0.25 with input 0.06 must give 0.25
        // * 0.5 + 0.06 = 0.185, while scaling the sum would give 0.155. The reference never has
        // its volume set, so this also requires its default gain to be 1.
        ASSERT_EQ(out.left[i], ref.left[i] * 0.5 + inL[i]) << i;
        ASSERT_EQ(out.right[i], ref.right[i] * 0.5 + inR[i]) << i;
        // Device samples are 16-bit values scaled by 2^-15.
        ASSERT_EQ(ref.left[i] * 32768.0, std::trunc(ref.left[i] * 32768.0));
        sound = sound || ref.left[i] != 0.0;
    }
    // With a silent device the comparisons above would still hold, as both sides would reduce to
    // the input alone.
    EXPECT_TRUE(sound);
}

TEST_F(Render, FloatAndDoubleAgree)
{
    TestHost& f = instance();
    TestHost& d = instance();
    for (TestHost* h : {&f, &d}) {
        h->setParameter(Vorlan::kVolume, 0.7f);
        EventList list;
        noteOn(list, 0, 0, 60);
        noteOn(list, 37, 0, 64);
        // Pitch bend with data bytes 0 and 0x50 is 0x50 * 128 = 10240, above the centre of 8192,
        // so the notes are bent up from frame 90 on.
        list.midi(90, 0xE0, 0, 0x50);
        h->send(list);
    }
    std::vector<float> inF = ramp(kBlock, 0.003f);
    // Widening a float to double is exact, so both instances receive the same input values.
    std::vector<double> inD(inF.begin(), inF.end());
    // Several blocks in a row check that the state carried from call to call also stays equal in
    // both precisions.
    for (int block = 0; block < 4; ++block) {
        Stereo x = f.render(kBlock, &inF, &inF);
        StereoD y = d.renderDouble(kBlock, &inD, &inD);
        for (int i = 0; i < kBlock; ++i) {
            // Exact equality means the float output is the double result rounded once; mixing in
            // float arithmetic could differ in the last bit.
            ASSERT_EQ(x.left[i], static_cast<float>(y.left[i])) << block << ":" << i;
            ASSERT_EQ(x.right[i], static_cast<float>(y.right[i])) << block << ":" << i;
        }
    }
}

TEST_F(Render, AccumulatingEntryRendersLikeReplacing)
{
    TestHost& a = instance();
    TestHost& b = instance();
    EventList x, y;
    noteOn(x, 20, 0, 60);
    noteOn(y, 20, 0, 60);
    a.send(x);
    b.send(y);
    std::vector<float> l(kBlock, 5.0f), r(kBlock, 5.0f); // overwritten, not added to
    float* outs[2] = {l.data(), r.data()};
    // Called through the effect directly because the host's render goes through processReplacing.
    a.effect()->process(a.effect(), nullptr, outs, kBlock);
    Stereo ref = b.render(kBlock);
    EXPECT_EQ(l, ref.left);
    EXPECT_EQ(r, ref.right);
}

TEST_F(Render, BypassPassesInputThrough)
{
    TestHost& host = instance();
    EventList list;
    noteOn(list, 0, 0, 60);
    host.send(list);
    // One block is rendered first so that the note is already sounding when bypass is switched on;
    // device sound leaking into the output would then break the equalities below.
    host.render(kBlock);
    host.dispatch(effSetBypass, 0, 1);
    std::vector<float> inL = ramp(kBlock, 0.01f), inR = ramp(kBlock, -0.02f);
    Stereo out = host.render(kBlock, &inL, &inR);
    EXPECT_EQ(out.left, inL);
    EXPECT_EQ(out.right, inR);
    // More frames than the block size pass through whole.
    std::vector<float> big = ramp(1000, 0.001f);
    Stereo longer = host.render(1000, &big, &big);
    EXPECT_EQ(longer.left, big);
    std::vector<double> inD(inL.begin(), inL.end());
    StereoD outD = host.renderDouble(kBlock, &inD, &inD);
    EXPECT_EQ(outD.left, inD);
    EXPECT_EQ(outD.right, inD);
    // No input: silence.
    EXPECT_TRUE(silent(host.render(kBlock)));
    EXPECT_EQ(host.object<Vorlan>()->getVu(), 0.0f);
    EXPECT_EQ(host.dispatch(effGetVu), 0);
}

TEST_F(Render, LevelMeterFollowsTheLastFrames)
{
    TestHost& host = instance();
    Vorlan* v = host.object<Vorlan>();
    EXPECT_EQ(v->getVu(), 0.0f);
    // No notes are sent, so the output is the input and the level is known: (0.25 + 0.5) / 2 =
    // 0.375.
    std::vector<float> inL(kBlock, 0.25f), inR(kBlock, 0.5f);
    host.render(kBlock, &inL, &inR);
    EXPECT_FLOAT_EQ(v->getVu(), 0.375f);
    // The dispatcher answers with an integer: 0.375 * 32767 = 12287.625, truncated to 12287.
    EXPECT_EQ(host.dispatch(effGetVu), static_cast<VstIntPtr>(0.375f * 32767.0f));
    // Right output missing: only the left side is written and metered.
    std::vector<float> inL2(kBlock, -0.75f), outL(kBlock, 9.0f);
    float* ins[2] = {inL2.data(), inR.data()};
    float* outs[2] = {outL.data(), nullptr};
    host.effect()->processReplacing(host.effect(), ins, outs, kBlock);
    EXPECT_EQ(outL, inL2);
    // The sides are averaged with their signs and the magnitude is taken last; averaging
    // magnitudes would give 0.625.
    EXPECT_FLOAT_EQ(v->getVu(), 0.125f); // |(-0.75 + 0.5) / 2|
}

// The key in sent goes to the transposing instance, the one in heard to an instance at zero
// transposition. Equal values mean the key must not move. The status carries no channel; the test
// merges it in.
struct TransposeCase {
    float semitones;
    int channel;
    int status;
    int sent;
    int heard;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case.
inline void PrintTo(const TransposeCase& c, std::ostream* os)
{
    *os << c.semitones << " semitones, channel " << c.channel << ", key " << c.sent;
}

class RenderTranspose : public Audio, public ::testing::WithParamInterface<TransposeCase> {};

// Transposed by whole semitones toward zero, limited to 0..127, never on the
// drum channel; the result must sound exactly like the untransposed key.
TEST_P(RenderTranspose, ReachesTheDeviceAsTheExpectedKey)
{
    const TransposeCase& c = GetParam();
    TestHost& host = instance();
    TestHost& same = instance();
    TestHost& unchanged = instance();
    // Maps -12..12 semitones to the parameter's 0..1: 1.7 becomes 13.7 / 24, about 0.571, and no
    // transposition is 0.5.
    host.setParameter(Vorlan::kTranspose, (c.semitones + 12.0f) / 24.0f);
    same.setParameter(Vorlan::kTranspose, 0.5f);
    unchanged.setParameter(Vorlan::kTranspose, 0.5f);
    EventList a, b, u;
    a.midi(0, c.status | c.channel, c.sent, 100);
    b.midi(0, c.status | c.channel, c.heard, 100);
    u.midi(0, c.status | c.channel, c.sent, 100);
    host.send(a);
    same.send(b);
    unchanged.send(u);
    // The calls in a braced list run from left to right, so the blocks are joined in the order
    // they were rendered.
    Stereo x = join({host.render(kBlock), host.render(kBlock)});
    Stereo y = join({same.render(kBlock), same.render(kBlock)});
    Stereo z = join({unchanged.render(kBlock), unchanged.render(kBlock)});
    EXPECT_FALSE(silent(x));
    EXPECT_EQ(x.left, y.left);
    EXPECT_EQ(x.right, y.right);
    if (c.heard != c.sent) {
        // If the sent and the heard key sounded alike, the equalities above would hold even
        // without any transposition.
        EXPECT_NE(x.left, z.left) << "keys " << c.sent << " and " << c.heard << " sound alike";
    }
}

// The fractions 1.7 and -1.5 move a key by 1 and -1, and 0.9 not at all. At the ends, 5 - 12 = -7
// becomes 0 and 120 + 12 = 132 becomes 127. On channel 9 keys 40 and 60 stay put.
INSTANTIATE_TEST_SUITE_P(Keys, RenderTranspose,
                         ::testing::Values(TransposeCase{1.7f, 0, 0x90, 60, 61},
                                           TransposeCase{0.9f, 0, 0x90, 60, 60},
                                           TransposeCase{-0.9f, 0, 0x90, 60, 60},
                                           TransposeCase{-1.5f, 0, 0x90, 60, 59},
                                           TransposeCase{-12.0f, 0, 0x90, 5, 0},
                                           TransposeCase{-12.0f, 3, 0x90, 72, 60},
                                           TransposeCase{12.0f, 0, 0x90, 120, 127},
                                           TransposeCase{12.0f, 15, 0x90, 48, 60},
                                           TransposeCase{12.0f, 9, 0x90, 40, 40},
                                           TransposeCase{-12.0f, 9, 0x90, 60, 60}));

TEST_F(Render, TransposeMovesNoteOffsButNotControllers)
{
    // Note on 48 and off 48 at +12 must end the note started as 60; CC 7 stays CC 7.
    TestHost& host = instance();
    TestHost& reference = instance();
    host.setParameter(Vorlan::kTranspose, 1.0f);
    reference.setParameter(Vorlan::kTranspose, 0.5f);
    EventList a, b;
    // Were data byte 1 moved here as well, 7 would become 19 and the channel volume would not drop
    // to 20, so the levels would differ.
    a.midi(0, 0xB0, 7, 20);
    noteOn(a, 0, 0, 48);
    a.midi(100, 0x80, 48, 64);
    b.midi(0, 0xB0, 7, 20);
    noteOn(b, 0, 0, 60);
    b.midi(100, 0x80, 60, 64);
    host.send(a);
    reference.send(b);
    Stereo x = join({host.render(kBlock), host.render(kBlock)});
    Stereo y = join({reference.render(kBlock), reference.render(kBlock)});
    EXPECT_FALSE(silent(x));
    EXPECT_EQ(x.left, y.left);
}

// ---------------------------------------------------------------------------
// What hostile hosts pass


class RenderFrameCounts : public Audio, public ::testing::WithParamInterface<VstInt32> {};

TEST_P(RenderFrameCounts, NonPositiveCountsWriteNothing)
{
    TestHost& host = instance();
    EventList list;
    noteOn(list, 0, 0, 60);
    host.send(list);
    // The filler value is one that a write of silence or of a sample would replace.
    std::vector<float> l(16, 3.0f), r(16, 3.0f);
    float* outs[2] = {l.data(), r.data()};
    host.effect()->processReplacing(host.effect(), nullptr, outs, GetParam());
    EXPECT_EQ(l, std::vector<float>(16, 3.0f));
    EXPECT_EQ(r, std::vector<float>(16, 3.0f));
    EXPECT_EQ(host.object<Vorlan>()->getCPULoad(), 0.0);
    // Bypass takes its input from the same arrays it writes to, and must keep to the frame count
    // too.
    host.dispatch(effSetBypass, 0, 1);
    host.effect()->processReplacing(host.effect(), outs, outs, GetParam());
    EXPECT_EQ(l, std::vector<float>(16, 3.0f));
    EXPECT_EQ(host.object<Vorlan>()->getCPULoad(), 0.0);
}

// INT_MIN has no positive counterpart, so code that negates the count would overflow.
INSTANTIATE_TEST_SUITE_P(Counts, RenderFrameCounts, ::testing::Values(0, -1, -256, INT_MIN));

TEST_F(Render, NullChannelPointers)
{
    TestHost& host = instance();
    TestHost& reference = instance();
    for (TestHost* h : {&host, &reference}) {
        EventList list;
        noteOn(list, 0, 0, 60);
        h->send(list);
    }
    // No arrays at all: nothing to write, nothing read.
    host.effect()->processReplacing(host.effect(), nullptr, nullptr, kBlock);
    host.effect()->processDoubleReplacing(host.effect(), nullptr, nullptr, kBlock);
    // The reference renders one float and one double block to match the two calls without arrays:
    // those must still advance the device, or the third blocks would not agree.
    Stereo ref1 = reference.render(kBlock);
    reference.renderDouble(kBlock);
    // Null entries in the arrays: a missing input is silence, a missing output is skipped.
    std::vector<float> l(kBlock, 2.0f), in(kBlock, 0.25f);
    // The right input has nowhere to go because the right output is null, and it must not spill
    // into the left side.
    float* ins[2] = {nullptr, in.data()};
    float* outs[2] = {l.data(), nullptr};
    host.effect()->processReplacing(host.effect(), ins, outs, kBlock);
    Stereo ref2 = reference.render(kBlock);
    EXPECT_EQ(l, ref2.left);
    EXPECT_FALSE(silent(ref1));
}

TEST_F(Render, CpuLoadIsFiniteAndZeroWithoutTime)
{
    TestHost& host = instance();
    Vorlan* v = host.object<Vorlan>();
    EventList list;
    for (int k = 0; k < 16; ++k)
        noteOn(list, 0, 0, 40 + k);
    host.send(list);
    host.render(kBlock);
    const double load = v->getCPULoad();
    EXPECT_TRUE(std::isfinite(load));
    EXPECT_GE(load, 0.0);
    host.render(0);
    EXPECT_EQ(v->getCPULoad(), 0.0);
    // A rate of 0 gives no real-time length: load 0, and no garbage from the device.
    host.dispatch(effSetSampleRate, 0, 0, nullptr, 0.0f);
    Stereo out = host.render(kBlock);
    EXPECT_EQ(v->getCPULoad(), 0.0);
    EXPECT_TRUE(silent(out));
    // Every ordered comparison with NaN is false, so a test such as "rate <= 0" alone would let it
    // through.
    for (float rate : {-44100.0f, std::nanf("")}) {
        host.dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        EXPECT_TRUE(silent(host.render(kBlock)));
        EXPECT_EQ(v->getCPULoad(), 0.0);
    }
    // Back at a usable rate the notes play on.
    host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    // The notes were sent once, before the rate became unusable, so hearing them now shows that
    // the blocks in between did not end them.
    EXPECT_FALSE(silent(host.render(kBlock)));
}
