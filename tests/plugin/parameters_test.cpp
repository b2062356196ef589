// Parameter names, labels, display texts, text entry and property records,
// and the vendor-specific requests, through the product library.
#include "settings_host.hpp"

#include <cstdint>
#include <cstdlib>

using settings_host::Instance;
using settings_host::Block;
using settings_host::peak;
using settings_host::Midi;

namespace {

// The value is not zero, so an untouched byte can't be mistaken for a terminator or for zero
// padding. The property test fills its whole record with it for the same reason.
constexpr unsigned char sentinel = 0xA5;

// A host buffer filled with a sentinel, to see exactly what was written.
struct HostBuffer {
    // Larger than any write the tests allow (16 bytes for a field, 40 for the largest copy), so a
    // write that runs a little too far lands in checked bytes.
    std::array<unsigned char, 96> bytes;
    HostBuffer() { bytes.fill(sentinel); }
    char* text() { return reinterpret_cast<char*>(bytes.data()); }
    // Reads up to the first zero byte. A freshly filled buffer has none, so call this only after
    // something has written a terminator.
    std::string str() const { return std::string(reinterpret_cast<const char*>(bytes.data())); }
    bool untouched() const
    {
        return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == sentinel; });
    }
    // Takes an offset up to 96. At 96 the range is empty and the answer is true.
    bool untouchedFrom(size_t from) const
    {
        return std::all_of(bytes.begin() + from, bytes.end(), [](unsigned char b) { return b == sentinel; });
    }
    // The range is half open: for "dB" in a 16-byte field, from 2 and to 16 check bytes 2 to 15.
    // The first offset must not exceed the second.
    bool zeroFrom(size_t from, size_t to) const
    {
        return std::all_of(bytes.begin() + from, bytes.begin() + to, [](unsigned char b) { return b == 0; });
    }
};

// The field is the text, then zero bytes to 16 in all, nothing beyond.
void expectField16(const HostBuffer& b, const std::string& text)
{
    EXPECT_EQ(b.str(), text);
    // The string comparison stops at the first zero, so the rest of the padding needs its own
    // check.
    EXPECT_TRUE(b.zeroFrom(text.size(), 16)) << text;
    EXPECT_TRUE(b.untouchedFrom(16)) << text;
}

// A text of the number helpers: at most 15 characters and a terminator,
// nothing written beyond 16 bytes.
void expectHelperText(const HostBuffer& b, const std::string& text)
{
    EXPECT_EQ(b.str(), text);
    // The bytes between the terminator and byte 16 are not compared, because a helper text need
    // not be padded. That is the difference from expectField16.
    EXPECT_TRUE(b.untouchedFrom(16)) << text;
}

// Transpose: "0" is a 16-byte field, other values come from the helper.
void expectTransposeText(const HostBuffer& b, const std::string& text)
{
    // The split follows the text, not the value: 0.48 and -0.96 semitones both show "0" and so
    // must arrive as a padded field.
    if (text == "0")
        expectField16(b, text);
    else
        expectHelperText(b, text);
}

// A number text as the helpers write it, at most 15 characters.
void expectNumber(const HostBuffer& b, double expected, double tolerance)
{
    const std::string s = b.str();
    EXPECT_LE(s.size(), 15u) << s;
    EXPECT_TRUE(b.untouchedFrom(16)) << s;
    // strtod leaves end at the start when it finds no number and then returns 0. Without the check
    // on end, unreadable text would pass wherever 0 is expected.
    char* end = nullptr;
    double value = std::strtod(s.c_str(), &end);
    EXPECT_NE(end, s.c_str()) << "not a number: " << s;
    EXPECT_NEAR(value, expected, tolerance) << s;
}

// GoogleTest builds the fixture anew for each test, so every test starts with default parameters.
// Rows of a table inside one test share the instance, so each row must set what it depends on.
class Parameters : public ::testing::Test {
protected:
    Instance plug;
};

// ---------------------------------------------------------------------------
// Names and labels

TEST_F(Parameters, NamesAreSixteenByteFields)
{
    // The position in the list is the parameter index, so the order here is part of what is
    // tested.
    const char* names[] = {"Volume", "VolumeDisplay", "Transpose", "PushMidi"};
    for (int i = 0; i < 4; ++i) {
        HostBuffer b;
        plug.dispatch(effGetParamName, i, 0, b.text());
        expectField16(b, names[i]);
    }
    // 4 is the first index past the last parameter. An index out of range must leave the buffer
    // alone, not even writing an empty string.
    for (int i : {4, -1, 1000}) {
        HostBuffer b;
        plug.dispatch(effGetParamName, i, 0, b.text());
        EXPECT_TRUE(b.untouched()) << i;
    }
    // There is nothing to compare here; the call passes by returning without a crash.
    plug.dispatch(effGetParamName, 0, 0, nullptr); // must not write anywhere
}

TEST_F(Parameters, VolumeLabelFollowsTheUnitSwitch)
{
    // The switch flips at exactly 0.5: 0.49 still means decibels and 0.5 already means percent.
    struct Case {
        float volumeDisplay;
        const char* label;
    } cases[] = {{0.0f, "dB"}, {0.49f, "dB"}, {0.5f, "%"}, {1.0f, "%"}};
    for (const Case& c : cases) {
        // The label asked for belongs to parameter 0, but it depends on the value of this other
        // parameter, so the switch has to be set first.
        plug.set(Vorlan::kVolumeDisplay, c.volumeDisplay);
        HostBuffer b;
        plug.dispatch(effGetParamLabel, 0, 0, b.text());
        expectField16(b, c.label);
    }
}

TEST_F(Parameters, LabelsOfSwitchesAndOtherIndicesAreLeftAlone)
{
    // Index 2 is absent because transpose has a label of its own, as volume does; the next test
    // covers it.
    for (int i : {1, 3, 4, -1}) {
        HostBuffer b;
        plug.dispatch(effGetParamLabel, i, 0, b.text());
        EXPECT_TRUE(b.untouched()) << i;
    }
}

// Transpose: normalised value, text shown, label.
struct TransposeCase {
    float normalised;
    const char* display;
    const char* label;
};

// Semitones are normalised * 24 - 12, cut towards zero for the text: 0.58 gives 1.92 and shows
// "1", 0.46 gives -0.96 and shows "0". The label follows the number shown, so it is singular for
// "1" and "-1" only. Rows on both sides of each step tell cutting from rounding.
const TransposeCase transposeCases[] = {
    {0.5f, "0", "Semitones"},     // 0
    {0.52f, "0", "Semitones"},    // 0.48
    {0.46f, "0", "Semitones"},    // -0.96
    {0.55f, "1", "Semitone"},     // 1.2
    {0.5625f, "1", "Semitone"},   // 1.5
    {0.58f, "1", "Semitone"},     // 1.92
    {0.59f, "2", "Semitones"},    // 2.16
    {0.45f, "-1", "Semitone"},    // -1.2
    {0.4375f, "-1", "Semitone"},  // -1.5
    {0.42f, "-1", "Semitone"},    // -1.92
    {0.41f, "-2", "Semitones"},   // -2.16
    {0.625f, "3", "Semitones"},   // 3
    {1.0f, "12", "Semitones"},    // 12
    {0.0f, "-12", "Semitones"},   // -12
    {2.0f, "12", "Semitones"},    // clamped to 12
};

TEST_F(Parameters, TransposeDisplayAndLabel)
{
    for (const TransposeCase& c : transposeCases) {
        plug.set(Vorlan::kTranspose, c.normalised);
        HostBuffer d, l;
        plug.dispatch(effGetParamDisplay, Vorlan::kTranspose, 0, d.text());
        plug.dispatch(effGetParamLabel, Vorlan::kTranspose, 0, l.text());
        // Failures inside the shared expect functions report the line of that function, so the
        // trace is what names the table row.
        SCOPED_TRACE(c.normalised);
        expectTransposeText(d, c.display);
        expectField16(l, c.label);
    }
    // Only the text is cut to whole semitones; the parameter keeps its fraction. 0.55 is 1.2
    // semitones, and storing the shown 1 instead would read back as 13 / 24, about 0.5417.
    plug.set(Vorlan::kTranspose, 0.55f);
    EXPECT_NEAR(plug.get(Vorlan::kTranspose), 0.55f, 1e-6f);
}

TEST_F(Parameters, VolumeDisplayInDecibelsOrPercent)
{
    // Decibels are 20 * log10(volume): 0.5 gives -6.0206 and 10 gives 20, so a volume above 1 is
    // shown as it is. Zero and negative volumes have no logarithm and share "-oo". In percent,
    // zero is an ordinary number.
    struct Case {
        float volumeDisplay, volume;
        double shown; // NaN: "-oo"
    } cases[] = {
        {0.0f, 1.0f, 0.0},      {0.0f, 0.5f, -6.0206},  {0.0f, 0.1f, -20.0},
        {0.0f, 0.0f, NAN},      {0.0f, -1.0f, NAN},     {0.49f, 10.0f, 20.0},
        {0.5f, 0.5f, 50.0},     {1.0f, 1.0f, 100.0},    {1.0f, 0.0f, 0.0},
        {1.0f, 0.123f, 12.3},
    };
    for (const Case& c : cases) {
        plug.set(Vorlan::kVolumeDisplay, c.volumeDisplay);
        plug.set(Vorlan::kVolume, c.volume);
        HostBuffer b;
        plug.dispatch(effGetParamDisplay, Vorlan::kVolume, 0, b.text());
        SCOPED_TRACE(testing::Message() << c.volumeDisplay << " " << c.volume);
        // NaN compares unequal even to itself, so the marker can only be recognised with isnan.
        if (std::isnan(c.shown))
            EXPECT_EQ(b.str(), "-oo");
        else
            expectNumber(b, c.shown, 0.01);
    }
}

TEST_F(Parameters, SwitchDisplays)
{
    // 0.4999 and 0.5 pin the threshold of the unit switch, 0.49 and 0.5 that of PushMidi. Unlike
    // the names of the parameters, these words change with the stored value.
    struct Case {
        int index;
        float value;
        const char* shown;
    } cases[] = {
        {Vorlan::kVolumeDisplay, 0.0f, "dB"}, {Vorlan::kVolumeDisplay, 0.4999f, "dB"},
        {Vorlan::kVolumeDisplay, 0.5f, "%"},  {Vorlan::kPushMidi, 1.0f, "ON"},
        {Vorlan::kPushMidi, 0.5f, "ON"},      {Vorlan::kPushMidi, 0.49f, "OFF"},
        {Vorlan::kPushMidi, 0.0f, "OFF"},
    };
    for (const Case& c : cases) {
        plug.set(c.index, c.value);
        HostBuffer b;
        plug.dispatch(effGetParamDisplay, c.index, 0, b.text());
        SCOPED_TRACE(testing::Message() << c.index << " " << c.value);
        expectField16(b, c.shown);
    }
    for (int i : {4, -1}) {
        HostBuffer b;
        plug.dispatch(effGetParamDisplay, i, 0, b.text());
        EXPECT_TRUE(b.untouched()) << i;
    }
    plug.dispatch(effGetParamDisplay, 0, 0, nullptr);
}

// ---------------------------------------------------------------------------
// Typed text

struct TextCase {
    // The unit in which a volume text is read; the rows for the other parameters simply leave it
    // at decibels.
    float volumeDisplay;
    int index;
    const char* text;
    float expected; // getParameter afterwards
};

// Decibel texts become 10 ^ (dB / 20): "-6" gives 0.50119, while "+20" gives 10 and is cut to 1.
// Transpose texts become (semitones + 12) / 24 after limiting to -12 to 12, so "-3" gives 9 / 24 =
// 0.375. Unreadable text counts as 0 in the current unit, which is full volume in decibels but
// silence in percent. "0.25" for the unit switch is stored as typed, not snapped to 0 or 1.
const TextCase textCases[] = {
    {0.0f, Vorlan::kVolume, "-6", 0.50119f},
    {0.0f, Vorlan::kVolume, "+20", 1.0f},     // clamped
    {0.0f, Vorlan::kVolume, "-20", 0.1f},
    {0.0f, Vorlan::kVolume, "0", 1.0f},
    {0.0f, Vorlan::kVolume, "words", 1.0f},   // no number reads as 0 dB
    {0.0f, Vorlan::kVolume, "nan", 1.0f},     // likewise, never a NaN gain
    {0.0f, Vorlan::kVolume, "-inf", 0.0f},
    {1.0f, Vorlan::kVolume, "50", 0.5f},
    {1.0f, Vorlan::kVolume, "250", 1.0f},
    {1.0f, Vorlan::kVolume, "-3", 0.0f},
    {1.0f, Vorlan::kVolume, "nan", 0.0f},
    {0.0f, Vorlan::kTranspose, "20", 1.0f},   // 12 semitones
    {0.0f, Vorlan::kTranspose, "-3", 0.375f},
    {0.0f, Vorlan::kTranspose, "-40", 0.0f},
    {0.0f, Vorlan::kPushMidi, "ON", 0.0f},    // words read as 0
    {0.0f, Vorlan::kPushMidi, "1", 1.0f},
    {0.0f, Vorlan::kPushMidi, "7", 1.0f},
    {0.0f, Vorlan::kVolumeDisplay, "0.25", 0.25f},
};

TEST_F(Parameters, String2ParameterSetsTheClampedValue)
{
    for (const TextCase& c : textCases) {
        // A new instance for each row keeps a value left by the previous row from satisfying the
        // next one.
        Instance fresh;
        fresh.set(Vorlan::kVolumeDisplay, c.volumeDisplay);
        // The request takes a writable pointer, so the constant text is copied first. Every text
        // in the table fits in 32 bytes.
        char text[32];
        std::snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(fresh.dispatch(effString2Parameter, c.index, 0, text), 1);
        EXPECT_NEAR(fresh.get(c.index), c.expected, 1e-4f) << c.index << " \"" << c.text << "\"";
    }
    char text[] = "0.3";
    EXPECT_EQ(plug.dispatch(effString2Parameter, 7, 0, text), 1); // no such parameter: changes nothing
    // A missing text answers 0, whereas an unknown index with a valid text still answers 1.
    EXPECT_EQ(plug.dispatch(effString2Parameter, 0, 0, nullptr), 0);
    // The loop used its own instances, so this one still has its default volume of 1. Had either
    // call above reached parameter 0, it would read differently.
    EXPECT_EQ(plug.get(Vorlan::kVolume), 1.0f);
}

TEST_F(Parameters, TextToValueRequestWritesTheValueBack)
{
    // Volume runs up to 10 here, where typed text for the parameter stops at 1: "+20" gives 10,
    // "+40" would give 100 and is cut to 10, and "250" percent gives 2.5. Transpose is still
    // limited to 12 semitones, so "20" gives 1.
    struct Case {
        float volumeDisplay;
        int index;
        const char* text;
        double value;
    } cases[] = {
        {0.0f, Vorlan::kVolume, "+20", 10.0},     // the extended range
        {0.0f, Vorlan::kVolume, "+40", 10.0},
        {0.0f, Vorlan::kVolume, "-6", 0.501},
        {1.0f, Vorlan::kVolume, "250", 2.5},
        {1.0f, Vorlan::kVolume, "nan", 0.0},
        {0.0f, Vorlan::kTranspose, "20", 1.0},
        {0.0f, Vorlan::kTranspose, "0", 0.5},
        {0.0f, Vorlan::kPushMidi, "3", 1.0},
        {0.0f, Vorlan::kPushMidi, "ON", 0.0},
    };
    for (const Case& c : cases) {
        plug.set(Vorlan::kVolumeDisplay, c.volumeDisplay);
        const float before = plug.get(c.index);
        HostBuffer b;
        // The same buffer carries the text in and the number out. Copying only the text and its
        // terminator keeps the sentinel behind it, which expectNumber relies on to see writes
        // beyond 16 bytes.
        std::memcpy(b.text(), c.text, std::strlen(c.text) + 1);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plug.vendor(27, c.index, b.text(), 0.0f), 0xBEEF);
        expectNumber(b, c.value, 0.01);
        EXPECT_EQ(plug.get(c.index), before) << "the request sets no parameter";
    }
}

// ---------------------------------------------------------------------------
// Property records

TEST_F(Parameters, PropertiesPerIndex)
{
    // In the VST 2 flag bits, 20 is float steps (4) plus display index (16). The two switches add
    // the switch bit (1) for 21, and transpose adds integer range (2) and integer steps (8) for
    // 30.
    struct Case {
        int index;
        const char* label; // null: not written
        VstInt32 flags;
        bool integerRange;
    } cases[] = {
        {0, "Volume", 20, false},   {1, "VolumeDisplay", 21, false}, {2, "Transpose", 30, false},
        {3, "PushMidi", 21, false}, {4, nullptr, 20, false},        {-1, nullptr, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        VstParameterProperties p;
        // With every byte preset and a copy kept, a member the plug-in leaves alone can be told
        // from one it sets to zero.
        std::memset(&p, sentinel, sizeof p);
        const VstParameterProperties before = p;
        // Unknown indices also answer 1 and still get the steps, flags and display index; only the
        // label is left out.
        EXPECT_EQ(plug.dispatch(effGetParameterProperties, c.index, 0, &p), 1);
        EXPECT_EQ(p.stepFloat, 0.01f);
        EXPECT_EQ(p.smallStepFloat, 0.001f);
        EXPECT_EQ(p.largeStepFloat, 0.1f);
        EXPECT_EQ(p.flags, c.flags);
        EXPECT_EQ(p.displayIndex, c.index);
        for (char ch : p.shortLabel)
            EXPECT_EQ(ch, 0);
        if (c.label) {
            EXPECT_STREQ(p.label, c.label);
            // The name is written as a 16-byte field, as in the name request, although the label
            // in the record is longer. The remainder must keep the host's bytes.
            for (size_t i = std::strlen(c.label); i < 16; ++i)
                EXPECT_EQ(p.label[i], 0);
            EXPECT_EQ(0, std::memcmp(p.label + 16, before.label + 16, sizeof p.label - 16));
        } else {
            EXPECT_EQ(0, std::memcmp(p.label, before.label, sizeof p.label));
        }
        // Only transpose has whole-number limits. For every other index, the unknown ones
        // included, these four members must stay as they were.
        if (c.index == Vorlan::kTranspose) {
            EXPECT_EQ(p.minInteger, -12);
            EXPECT_EQ(p.maxInteger, 12);
            EXPECT_EQ(p.stepInteger, 1);
            EXPECT_EQ(p.largeStepInteger, 2);
        } else {
            EXPECT_EQ(p.minInteger, before.minInteger);
            EXPECT_EQ(p.maxInteger, before.maxInteger);
            EXPECT_EQ(p.stepInteger, before.stepInteger);
            EXPECT_EQ(p.largeStepInteger, before.largeStepInteger);
        }
        // The category fields stay as the host passed them.
        EXPECT_EQ(p.category, before.category);
        EXPECT_EQ(p.numParametersInCategory, before.numParametersInCategory);
        EXPECT_EQ(p.reserved, before.reserved);
        EXPECT_EQ(0, std::memcmp(p.categoryLabel, before.categoryLabel, sizeof p.categoryLabel));
        EXPECT_EQ(0, std::memcmp(p.future, before.future, sizeof p.future));
    }
    EXPECT_EQ(plug.dispatch(effGetParameterProperties, 0, 0, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Vendor-specific requests: the answer of every request for good and bad
// arguments; what each one writes is checked further down.

enum class Value { zero, index0, index1, index2, index3, index4, minus1, text, select50, select51 };
// What the test passes as the pointer argument: null, the text buffer, the address of a char
// pointer, an array of two doubles, or the plain number 100 in place of an address.
enum class Ptr { none, buffer, slot, range, offset100 };

// The arguments are symbolic because the table is constant while the buffers they refer to exist
// only inside the test, which turns them into real values for each row.
struct VendorCase {
    VstInt32 request;
    Value value;
    Ptr ptr;
    float opt;
    VstIntPtr answer;
};

// Request 8 refuses index 0 but accepts 1 to 3, unlike 7, 26 and 27, which accept index 0. Request
// 23 takes its size from opt, and 0.5 leaves no whole byte, so it is refused. Numbers without a
// handler, such as 0, 25 and -1, answer 0.
const VendorCase vendorCases[] = {
    {7, Value::index2, Ptr::buffer, 0.0f, 0xBEEF},
    {7, Value::index0, Ptr::buffer, 0.5f, 0xBEEF},
    {7, Value::index4, Ptr::buffer, 0.0f, 0},
    {7, Value::minus1, Ptr::buffer, 0.0f, 0},
    {7, Value::index0, Ptr::none, 0.0f, 0},
    {8, Value::index0, Ptr::none, 0.0f, 0},
    {8, Value::index1, Ptr::none, 0.0f, 0xBEEF},
    {8, Value::index2, Ptr::none, 0.0f, 0xBEEF},
    {8, Value::index3, Ptr::none, 0.0f, 0xBEEF},
    {8, Value::index4, Ptr::none, 0.0f, 0},
    {8, Value::minus1, Ptr::none, 0.0f, 0},
    {23, Value::text, Ptr::buffer, 16.0f, 0xF00D},
    {23, Value::text, Ptr::buffer, 0.5f, 0},
    {23, Value::zero, Ptr::buffer, 16.0f, 0},
    {23, Value::text, Ptr::none, 16.0f, 0},
    {24, Value::text, Ptr::buffer, 0.0f, 0xF00D},
    {24, Value::zero, Ptr::buffer, 0.0f, 0},
    {24, Value::text, Ptr::none, 0.0f, 0},
    {26, Value::index0, Ptr::offset100, 0.25f, 0xBEEF},
    {26, Value::index4, Ptr::offset100, 0.25f, 0},
    {26, Value::minus1, Ptr::offset100, 0.25f, 0},
    {27, Value::index0, Ptr::buffer, 0.0f, 0xBEEF},
    {27, Value::index4, Ptr::buffer, 0.0f, 0},
    {27, Value::index0, Ptr::none, 0.0f, 0},
    {45, Value::select50, Ptr::slot, 0.0f, 0xF00D},
    {45, Value::select51, Ptr::slot, 0.0f, 0},
    {45, Value::select50, Ptr::none, 0.0f, 0},
    {static_cast<VstInt32>(0xDEADBEF0u), Value::index0, Ptr::range, 0.0f, 0xBEEF},
    {static_cast<VstInt32>(0xDEADBEF0u), Value::index1, Ptr::range, 0.0f, 0xBEEF},
    {static_cast<VstInt32>(0xDEADBEF0u), Value::index4, Ptr::range, 0.0f, 0},
    {static_cast<VstInt32>(0xDEADBEF0u), Value::minus1, Ptr::range, 0.0f, 0},
    {static_cast<VstInt32>(0xDEADBEF0u), Value::index0, Ptr::none, 0.0f, 0},
    {0, Value::index0, Ptr::buffer, 0.0f, 0},
    {25, Value::index0, Ptr::buffer, 0.0f, 0},
    {-1, Value::index0, Ptr::buffer, 0.0f, 0},
};

TEST_F(Parameters, VendorRequestAnswers)
{
    char source[] = "some text";
    for (const VendorCase& c : vendorCases) {
        HostBuffer buffer;
        // "12" can be read as a number by request 27 and is also a known content to compare with
        // after a refusal. The three bytes include the terminator.
        std::memcpy(buffer.text(), "12", 3);
        char* slot = nullptr;
        // -1 is neither end of the volume range, 0 or 10, so any write would show.
        double range[2] = {-1.0, -1.0};
        VstIntPtr value = 0;
        switch (c.value) {
        case Value::zero: value = 0; break;
        case Value::index0: value = 0; break;
        case Value::index1: value = 1; break;
        case Value::index2: value = 2; break;
        case Value::index3: value = 3; break;
        case Value::index4: value = 4; break;
        case Value::minus1: value = -1; break;
        // The source text travels as an address inside the integer argument, which VstIntPtr is
        // wide enough to hold.
        case Value::text: value = reinterpret_cast<VstIntPtr>(source); break;
        case Value::select50: value = 0x50; break;
        case Value::select51: value = 0x51; break;
        }
        void* ptr = nullptr;
        switch (c.ptr) {
        case Ptr::none: break;
        case Ptr::buffer: ptr = buffer.text(); break;
        case Ptr::slot: ptr = &slot; break;
        case Ptr::range: ptr = range; break;
        // Request 26 takes its offset in the pointer argument itself, so this is a number and not
        // memory to read.
        case Ptr::offset100: ptr = reinterpret_cast<void*>(std::intptr_t(100)); break;
        }
        EXPECT_EQ(plug.vendor(c.request, value, ptr, c.opt), c.answer)
            << "request " << static_cast<std::uint32_t>(c.request) << " value " << static_cast<int>(c.value)
            << " ptr " << static_cast<int>(c.ptr);
        // A refusal must leave no trace in any of the three targets, whichever one was passed.
        // What an accepted request writes depends on the request and is left to the tests below.
        if (c.answer == 0) {
            EXPECT_EQ(slot, nullptr);
            EXPECT_EQ(range[0], -1.0);
            EXPECT_EQ(range[1], -1.0);
            EXPECT_EQ(buffer.str(), "12");
            EXPECT_TRUE(buffer.untouchedFrom(3));
        }
    }
}

TEST_F(Parameters, DisplayValueRequest)
{
    // The text is made from the value in the request, not from the stored parameter: index 1 with
    // 0.7 shows "%" although the unit is set to decibels. Transpose 2.0 gives 2 * 24 - 12 = 36,
    // where setting the parameter would stop at 12. NaN shows as "0".
    struct Case {
        float volumeDisplay;
        int index;
        float value;
        const char* text; // null: a number, see `number`
        double number;
    } cases[] = {
        {0.0f, 2, 0.0f, "-12", 0},  {0.0f, 2, 1.0f, "12", 0},   {0.0f, 2, 0.52f, "0", 0},
        {0.0f, 2, 0.55f, "1", 0},   {0.0f, 2, 2.0f, "36", 0},   // not clamped
        {0.0f, 2, NAN, "0", 0},     {0.0f, 1, 0.7f, "%", 0},    {0.0f, 1, 0.2f, "dB", 0},
        {0.0f, 3, 0.2f, "OFF", 0},  {0.0f, 3, 0.9f, "ON", 0},   {0.0f, 0, 0.0f, "-oo", 0},
        {0.0f, 0, 1.0f, nullptr, 0.0},  {0.0f, 0, 10.0f, nullptr, 20.0},
        {1.0f, 0, 0.5f, nullptr, 50.0}, {1.0f, 0, 2.5f, nullptr, 250.0},
    };
    for (const Case& c : cases) {
        plug.set(Vorlan::kVolumeDisplay, c.volumeDisplay);
        HostBuffer b;
        SCOPED_TRACE(testing::Message() << c.index << " " << c.value);
        EXPECT_EQ(plug.vendor(7, c.index, b.text(), c.value), 0xBEEF);
        // Volume texts, "-oo" included, are not padded, so only the switches use the strict
        // 16-byte check here.
        if (c.text && c.index == Vorlan::kTranspose)
            expectTransposeText(b, c.text);
        else if (c.text && c.index == Vorlan::kVolume)
            expectHelperText(b, c.text);
        else if (c.text)
            expectField16(b, c.text);
        else
            expectNumber(b, c.number, 0.01);
    }
    // The volume in the record is the display's unit, never the given value.
    EXPECT_EQ(plug.get(Vorlan::kVolume), 1.0f);
}

TEST_F(Parameters, DisplayValueOfAbsurdTransposeStaysInItsField)
{
    // Even 1e8 is about 2.4e9 semitones, more than a 32-bit integer holds. The exact text is left
    // open; it only has to end within 16 bytes.
    for (float v : {INFINITY, -INFINITY, 1e30f, -1e30f, 1e8f}) {
        HostBuffer b;
        EXPECT_EQ(plug.vendor(7, Vorlan::kTranspose, b.text(), v), 0xBEEF);
        EXPECT_LE(b.str().size(), 15u) << v;
        EXPECT_TRUE(b.untouchedFrom(16)) << v;
    }
}

TEST_F(Parameters, CopyTextRequestKeepsWithinTheGivenSize)
{
    // 11 characters, so 12 bytes with the terminator. The size is cut to whole bytes: 5.7 allows
    // 5, which gives "Hell" and a zero, and 1.9 leaves room for the terminator alone. Sizes below
    // 1 and NaN are refused.
    const char source[] = "Hello world";
    struct Case {
        float size;
        VstIntPtr answer;
        int written; // bytes from the start that the request may write
    } cases[] = {
        {0.0f, 0, 0},  {0.99f, 0, 0}, {-4.0f, 0, 0},   {NAN, 0, 0},    {1.0f, 0xF00D, 1},
        {1.9f, 0xF00D, 1}, {5.7f, 0xF00D, 5}, {12.0f, 0xF00D, 12}, {13.0f, 0xF00D, 13}, {40.0f, 0xF00D, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        HostBuffer b;
        EXPECT_EQ(plug.vendor(23, reinterpret_cast<VstIntPtr>(source), b.text(), c.size), c.answer);
        EXPECT_TRUE(b.untouchedFrom(c.written));
        // A refused request has written no terminator, so the string checks below must not run;
        // c.written - 1 would also be negative.
        if (c.written == 0)
            continue;
        // One byte is kept for the terminator: size 5 copies 4 characters, while size 40 copies
        // all 11.
        const size_t copied = std::min<size_t>(c.written - 1, std::strlen(source));
        EXPECT_EQ(std::string(b.text(), copied), std::string(source, copied));
        // The last byte allowed must be zero even when the text is shorter. With size 40, byte 39
        // would still hold the sentinel if writing stopped after the terminator.
        EXPECT_EQ(b.bytes[c.written - 1], 0);
        EXPECT_EQ(b.str(), std::string(source, copied));
    }
}

TEST_F(Parameters, RenameRequestHandsOutTheConstantName)
{
    // The request stores an address here instead of copying characters. The text stays the
    // plug-in's own, so the host must not free it.
    char* slot = nullptr;
    EXPECT_EQ(plug.vendor(45, 0x50, &slot, 0.0f), 0xF00D);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot, "Vorlan");
    char* again = nullptr;
    plug.vendor(45, 0x50, &again, 0.0f);
    EXPECT_EQ(again, slot) << "one constant text, not a copy";
}

TEST_F(Parameters, RangeRequest)
{
    // 0 to 10 matches the limit that the text-to-value request applies to volume.
    double range[2] = {-1.0, -1.0};
    EXPECT_EQ(plug.vendor(static_cast<VstInt32>(0xDEADBEF0u), 0, range, 0.0f), 0xBEEF);
    EXPECT_EQ(range[0], 0.0);
    EXPECT_EQ(range[1], 10.0);
    // The answer 0xBEEF means only that the index exists. For PushMidi the request is accepted and
    // the array is left as it was.
    double other[2] = {-1.0, -1.0};
    EXPECT_EQ(plug.vendor(static_cast<VstInt32>(0xDEADBEF0u), 3, other, 0.0f), 0xBEEF);
    EXPECT_EQ(other[0], -1.0);
    EXPECT_EQ(other[1], -1.0);
}

// ---------------------------------------------------------------------------
// Sample-accurate automation (request 26), applied per frame in rendering.

// Where in the block a queued change acts is checked from outside in
// tests/conformance (the Automation table); here, the queue's capacity.
class Automation : public ::testing::Test {
protected:
    Instance plug;
};

TEST_F(Automation, FullQueueRefusesAndRenderingEmptiesIt)
{
    // The instance is new, so the queue starts empty and the 1024 accepted entries are its whole
    // capacity. The offsets fall from 199 back to 0 along the way, so entries need not arrive in
    // rising order.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(plug.vendor(26, Vorlan::kVolume, reinterpret_cast<void*>(std::intptr_t(i % 200)), 0.5f), 0xBEEF)
            << i;
    // The null pointer stands for offset 0 here, so the refusal comes from the full queue and not
    // from a bad argument.
    EXPECT_EQ(plug.vendor(26, Vorlan::kVolume, nullptr, 0.5f), 0);
    plug.render();
    // 0.75 differs from the 0.5 of all earlier entries, so the final reading can only come from
    // this one.
    EXPECT_EQ(plug.vendor(26, Vorlan::kVolume, nullptr, 0.75f), 0xBEEF);
    plug.render();
    EXPECT_EQ(plug.get(Vorlan::kVolume), 0.75f);
}

// ---------------------------------------------------------------------------
// adjustParameterIndex: nothing in the plug-in calls it and no request
// reaches it, so it is checked on an object built here.

std::vector<std::vector<int>> hostPairs;
// The VST host callback is a plain function, so it records into globals. Both lists gain one entry
// for each vendor call and stay in step.
std::vector<VstInt32> hostIndices;

VstIntPtr VSTCALL pairHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (opcode == audioMasterVersion)
        return kVstVersion;
    if (opcode == audioMasterVendorSpecific) {
        hostIndices.push_back(index);
        const int* pair = static_cast<const int*>(ptr);
        // The two numbers are copied during the call, so the record does not depend on how long
        // the plug-in's array lives. A call with a null pointer or other arguments is recorded as
        // an empty list, which still counts as a call but fails the comparison in the test.
        hostPairs.push_back(pair && value == 0 && opt == 0.0f ? std::vector<int>{pair[0], pair[1]}
                                                               : std::vector<int>());
        // A value distinct from the 0 given for other opcodes, so the test can see that the
        // plug-in returns the host's answer.
        return 0x5151;
    }
    return 0;
}

TEST(AdjustParameterIndex, PassesThePairToTheHost)
{
    Vorlan plug(pairHost);
    // Cleared after construction, so that anything the constructor sent to the host is not
    // counted.
    hostPairs.clear();
    hostIndices.clear();
    EXPECT_EQ(plug.adjustParameterIndex(3, 2), 0x5151);
    // Must stop the test on failure, because the lines below read element 0 of both lists.
    ASSERT_EQ(hostPairs.size(), 1u);
    // The index arrives as a signed number and is negative for this constant, hence the cast. It
    // is one less than 0xDEADBEF0, the range request used above.
    EXPECT_EQ(static_cast<std::uint32_t>(hostIndices[0]), 0xDEADBEEFu);
    EXPECT_EQ(hostPairs[0], (std::vector<int>{3, 2}));
}

} // namespace
