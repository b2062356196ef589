// Names, version, category, MIDI channel counts, pins and capabilities, read
// through the dispatcher as hosts read them.
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

using namespace testhost;

namespace {

// Each case gets a freshly loaded instance that has not been opened, since these answers must not
// depend on effOpen.
class Identity : public ::testing::Test {
protected:
    // A fatal failure here keeps the body from running, so the cases can use the instance without
    // checking it again.
    void SetUp() override { ASSERT_NE(host.load(), nullptr); }
    TestHost host;
};

} // namespace

struct NameCase {
    VstInt32 opcode;
    const char* text;
    // Number of bytes the request may write, text and zero fill together.
    std::size_t field;
};

inline void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.text;
}

// Joins the loaded-host fixture with a table parameter, so each row runs against its own instance.
class IdentityNames : public Identity, public ::testing::WithParamInterface<NameCase> {};

// Hosts often pass 65-byte buffers; only the field is written, zero-filled.
TEST_P(IdentityNames, FillsItsFieldOnly)
{
    const NameCase& c = GetParam();
    unsigned char buffer[65];
    // A nonzero mark, so both missing zero fill and writing past the field can be seen.
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(host.dispatch(c.opcode, 0, 0, buffer), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.text);
    // Starts at the terminator. For a six-letter name in a field of 32, bytes 6 to 31 must be zero
    // and bytes 32 to 64 must keep the mark.
    for (std::size_t i = std::strlen(c.text); i < c.field; ++i)
        ASSERT_EQ(buffer[i], 0) << i;
    for (std::size_t i = c.field; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0xAA) << i;
    // Without a buffer the answer turns from 1 to 0 and nothing is written.
    EXPECT_EQ(host.dispatch(c.opcode, 0, 0, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, IdentityNames,
                         ::testing::Values(NameCase{effGetEffectName, "Vorlan", 32},
                                           NameCase{effGetVendorString, "Brookfen", 64},
                                           NameCase{effGetProductString, "Vorlan VSTi", 64}));

TEST_F(Identity, NumbersAndCategory)
{
    EXPECT_EQ(host.dispatch(effGetVendorVersion), 1000);
    EXPECT_EQ(host.dispatch(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(host.dispatch(effGetNumMidiInputChannels), 16);
    // Zero because the instance has not been opened: output channels are announced only after the
    // host has said that it receives events.
    EXPECT_EQ(host.dispatch(effGetNumMidiOutputChannels), 0);
    EXPECT_EQ(host.dispatch(effGetVstVersion), 2400);
}

// A text and its exact answer: 1 for yes, -1 for a text that is not in the plug-in's table.
struct CanDoCase {
    const char* text;
    VstIntPtr answer;
};

inline void PrintTo(const CanDoCase& c, std::ostream* os)
{
    *os << "\"" << c.text << "\"";
}

class IdentityCanDo : public Identity, public ::testing::WithParamInterface<CanDoCase> {};

TEST_P(IdentityCanDo, ExactMatchOnly)
{
    // Copied because the request takes a writable pointer. For the empty text, &text[0] points at
    // the terminator, which is still a valid string.
    std::string text = GetParam().text;
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, &text[0]), GetParam().answer) << text;
}

// Case, trailing blanks and extra letters each turn a yes into -1, so neither prefixes nor loose
// matches may count. The code 0xbeef0000 is converted from an unsigned literal and so widens to 64
// bits without sign extension.
INSTANTIATE_TEST_SUITE_P(
    Table, IdentityCanDo,
    ::testing::Values(CanDoCase{"sendVstEvents", 1}, CanDoCase{"sendVstMidiEvent", 1},
                      CanDoCase{"receiveVstEvents", 1}, CanDoCase{"receiveVstMidiEvent", 1},
                      CanDoCase{"midiProgramNames", 1}, CanDoCase{"bypass", 1},
                      // Compared with the full 32-bit code by hosts that know the request.
                      CanDoCase{"hasCockosExtensions", VstIntPtr(0xbeef0000u)},
                      CanDoCase{"hasCockosSampleAccurateAutomation", VstIntPtr(0xbeef0000u)},
                      CanDoCase{"Bypass", -1}, CanDoCase{"bypass ", -1}, CanDoCase{"", -1},
                      CanDoCase{"receiveVstTimeInfo", -1}, CanDoCase{"sendVstEventsX", -1}));

// No text at all is kept apart from an unknown text: 0 here, -1 there.
TEST_F(Identity, CanDoNullAnswersZero) { EXPECT_EQ(host.dispatch(effCanDo, 0, 0, nullptr), 0); }

// One pin request. When answers is false, the labels and flags of the row are not looked at.
struct PinCase {
    bool input;
    VstInt32 pins;
    VstInt32 index;
    bool answers;
    const char* label;
    const char* shortLabel;
    VstInt32 flags;
};

inline void PrintTo(const PinCase& c, std::ostream* os)
{
    *os << (c.input ? "input" : "output") << " pins " << c.pins << " index " << c.index;
}

class IdentityPins : public Identity, public ::testing::WithParamInterface<PinCase> {};

TEST_P(IdentityPins, Table)
{
    const PinCase& c = GetParam();
    // The pin counts are read from the record the host holds.
    if (c.input)
        host.effect()->numInputs = c.pins;
    else
        host.effect()->numOutputs = c.pins;
    // The record is filled with a mark and then copied, so the copy shows what the host passed in.
    VstPinProperties p;
    std::memset(&p, 0x5A, sizeof p);
    VstPinProperties before = p;
    const VstIntPtr answer =
        host.dispatch(c.input ? effGetInputProperties : effGetOutputProperties, c.index, 0, &p);
    EXPECT_EQ(answer, c.answers ? 1 : 0);
    // A refused request must leave the whole record as it was, not half filled.
    if (!c.answers) {
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
        return;
    }
    EXPECT_STREQ(p.label, c.label);
    // The rest of each label must be zeroed, not just terminated; otherwise the host's old bytes
    // would remain behind the text.
    for (std::size_t i = std::strlen(c.label); i < sizeof p.label; ++i)
        ASSERT_EQ(p.label[i], 0);
    EXPECT_STREQ(p.shortLabel, c.shortLabel);
    for (std::size_t i = std::strlen(c.shortLabel); i < sizeof p.shortLabel; ++i)
        ASSERT_EQ(p.shortLabel[i], 0);
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_EQ(p.arrangementType, before.arrangementType); // left as the host passed it
}

// Only layouts of one or two pins have labels: with three pins even index 0 is refused. In a valid
// layout the index must lie from 0 to pins - 1, so -1 is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Layouts, IdentityPins,
    ::testing::Values(PinCase{true, 2, 0, true, "Left Input", "InL", 3},
                      PinCase{true, 2, 1, true, "Right Input", "InR", 3},
                      PinCase{true, 2, 2, false, "", "", 0}, PinCase{true, 2, -1, false, "", "", 0},
                      PinCase{true, 1, 0, true, "Mono Input", "InM", 1},
                      PinCase{true, 1, 1, false, "", "", 0}, PinCase{true, 3, 0, false, "", "", 0},
                      PinCase{false, 2, 0, true, "Left Output", "OutL", 3},
                      PinCase{false, 2, 1, true, "Right Output", "OutR", 3},
                      PinCase{false, 2, 2, false, "", "", 0},
                      PinCase{false, 1, 0, true, "Mono Output", "OutM", 1},
                      PinCase{false, 1, 1, false, "", "", 0}));

TEST_F(Identity, PinsWithNullRecord)
{
    EXPECT_EQ(host.dispatch(effGetInputProperties, 0, 0, nullptr), 0);
    EXPECT_EQ(host.dispatch(effGetOutputProperties, 0, 0, nullptr), 0);
}
