// The single program and its name, and the General MIDI program names,
// categories and current programs per channel, through the product library.
#include "settings_host.hpp"

#include <cstdint>

using settings_host::Instance;

namespace {

// Neither zero nor the 0xFF of a -1 field, so a byte the plug-in cleared, set or left alone can be
// told apart.
constexpr unsigned char sentinel = 0xA5;

// T must be plain data, since its bytes are overwritten directly. Any 32-bit field left unwritten
// then reads 0xA5A5A5A5, which no test expects.
template <typename T> T filled()
{
    T record;
    std::memset(&record, sentinel, sizeof record);
    return record;
}

// Compares whole records byte by byte, so a write to a field that no test names shows as well.
template <typename T> bool same(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A 64-byte name field: the text, zero bytes to the end.
void expectName(const char (&field)[kVstMaxNameLen], const std::string& text)
{
    // The conversion stops at the first zero byte, so this alone would miss leftovers behind the
    // terminator; the loop covers those. For "Violin" it starts at byte 6, the terminator itself.
    EXPECT_EQ(std::string(field), text);
    for (size_t i = text.size(); i < kVstMaxNameLen; ++i)
        ASSERT_EQ(field[i], 0) << text << " byte " << i;
}

// GoogleTest builds a fresh fixture for each test, so a name or program set in one test does not
// reach the next.
class Programs : public ::testing::Test {
protected:
    // Program change (and bank select) through the queue, played by one block.
    void play(const std::vector<settings_host::Midi>& events)
    {
        plug.midi(events);
        plug.render();
    }
    Instance plug;
};

// ---------------------------------------------------------------------------
// The single program

TEST_F(Programs, OnlyProgramZeroExists)
{
    // The program number goes in the value argument, not the index. Both 1 and -5 must leave
    // program 0 selected.
    plug.dispatch(effSetProgram, 0, 1);
    EXPECT_EQ(plug.dispatch(effGetProgram), 0);
    plug.dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(plug.dispatch(effGetProgram), 0);
    plug.dispatch(effSetProgram, 0, -5);
    EXPECT_EQ(plug.dispatch(effGetProgram), 0);
}

// The limit is one less than kVstMaxProgNameLen, which leaves the last byte of the field for the
// terminator.
TEST_F(Programs, NameIsCutToTwentyThreeCharacters)
{
    EXPECT_EQ(plug.programName(), "Default");
    struct Case {
        std::string given, kept;
    } cases[] = {
        {"Bright lead", "Bright lead"},
        {"abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvw"},     // 23
        {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvw"},    // 24
        {"A thirty character long name!", "A thirty character long"}, // 30
        {"", ""},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.given.begin(), c.given.end());
        // The vector has no terminator of its own. For the empty case this zero also makes data()
        // point at a real empty string rather than at nothing.
        text.push_back('\0');
        plug.dispatch(effSetProgramName, 0, 0, text.data());
        // Larger than the name field so that an overrun lands in checked bytes, and unsigned
        // because 0xA5 in a signed char would compare as -91.
        unsigned char field[64];
        std::memset(field, sentinel, sizeof field);
        plug.dispatch(effGetProgramName, 0, 0, field);
        SCOPED_TRACE(c.given);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field)), c.kept);
        // "Bright lead" has 11 characters: bytes 11 up to the field's end must be zero, and the
        // bytes after the field must still hold the sentinel.
        for (size_t i = c.kept.size(); i < kVstMaxProgNameLen; ++i)
            EXPECT_EQ(field[i], 0) << i;
        for (size_t i = kVstMaxProgNameLen; i < sizeof field; ++i)
            EXPECT_EQ(field[i], sentinel) << i;
    }
    // The last case left the name empty. Null pointers must be survived in both directions and
    // leave it so.
    plug.dispatch(effSetProgramName, 0, 0, nullptr);
    plug.dispatch(effGetProgramName, 0, 0, nullptr);
    EXPECT_EQ(plug.programName(), "");
}

TEST_F(Programs, IndexedNameOnlyForIndexZero)
{
    char name[] = "Pad";
    plug.dispatch(effSetProgramName, 0, 0, name);
    char text[32];
    // The fill shows that a refused index returns 0 and also leaves the caller's buffer alone.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(plug.dispatch(effGetProgramNameIndexed, 1, 0, text), 0);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(plug.dispatch(effGetProgramNameIndexed, -1, 0, text), 0);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(plug.dispatch(effGetProgramNameIndexed, 0, 5, text), 1); // the category is ignored
    EXPECT_STREQ(text, "Pad");
    EXPECT_EQ(plug.dispatch(effGetProgramNameIndexed, 0, 0, nullptr), 0);
}

// ---------------------------------------------------------------------------
// MIDI program names

struct ProgramCase {
    int channel, program;
    // Otherwise the number of programs the channel offers: 128 on a melodic channel, 1 on the drum
    // channel.
    VstIntPtr answer; // 0: nothing written
    const char* name;
    int midiProgram, category;
};

// Channels count from 0, so 9 is the drum channel, where program 25 still gets the one entry,
// "Standard". Programs 7 and 8 sit on either side of a category border: 7 / 8 is 0, 8 / 8 is 1.
// The last four rows step just outside the program and channel ranges.
const ProgramCase programCases[] = {
    {0, 40, 128, "Violin", 40, 5},
    {0, 0, 128, "Acoustic Grand Piano", 0, 0},
    {0, 7, 128, "Clavi", 7, 0},
    {0, 8, 128, "Celesta", 8, 1},
    {0, 24, 128, "Acoustic Guitar (nylon)", 24, 3},
    {0, 87, 128, "Lead 8 (bass + lead)", 87, 10},
    {0, 127, 128, "Gunshot", 127, 15},
    {15, 56, 128, "Trumpet", 56, 7},
    {8, 104, 128, "Sitar", 104, 13},
    {10, 119, 128, "Reverse Cymbal", 119, 14},
    {9, 0, 1, "Standard", 0, 0},
    {9, 25, 1, "Standard", 0, 0},
    {0, 128, 0, nullptr, 0, 0},
    {0, -1, 0, nullptr, 0, 0},
    {16, 0, 0, nullptr, 0, 0},
    {-1, 0, 0, nullptr, 0, 0},
};

TEST_F(Programs, MidiProgramNames)
{
    for (const ProgramCase& c : programCases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " program " << c.program);
        MidiProgramName record = filled<MidiProgramName>();
        // This field is the question: the caller sets it before the call. The copy is taken
        // afterwards, so it matches a record the plug-in did not touch.
        record.thisProgramIndex = c.program;
        const MidiProgramName before = record;
        EXPECT_EQ(plug.dispatch(effGetMidiProgramName, c.channel, 0, &record), c.answer);
        if (!c.answer) {
            EXPECT_TRUE(same(record, before));
            continue;
        }
        // The index asked for stays, even where the entry found has another number: drum program
        // 25 keeps 25 here while midiProgram becomes 0.
        EXPECT_EQ(record.thisProgramIndex, c.program);
        expectName(record.name, c.name);
        EXPECT_EQ(record.midiProgram, c.midiProgram);
        // -1 lies outside the 0 to 127 of a MIDI bank byte, so it cannot be read as a bank.
        EXPECT_EQ(record.midiBankMsb, -1);
        EXPECT_EQ(record.midiBankLsb, -1);
        EXPECT_EQ(record.reserved, 0);
        EXPECT_EQ(record.parentCategoryIndex, c.category);
        EXPECT_EQ(record.flags, 0);
    }
    EXPECT_EQ(plug.dispatch(effGetMidiProgramName, 0, 0, nullptr), 0);
}

// Every melodic program has a name that fits and lies in category p / 8,
// and each category opens with the General MIDI name of its first program.
TEST_F(Programs, EveryProgramAndCategoryOpening)
{
    const char* firstOfCategory[16] = {
        "Acoustic Grand Piano", "Celesta", "Drawbar Organ", "Acoustic Guitar (nylon)", "Acoustic Bass",
        "Violin", "String Ensemble 1", "Trumpet", "Soprano Sax", "Piccolo", "Lead 1 (square)",
        "Pad 1 (new age)", "FX 1 (rain)", "Sitar", "Tinkle Bell", "Guitar Fret Noise"};
    std::vector<std::string> seen;
    for (int p = 0; p < 128; ++p) {
        MidiProgramName record = filled<MidiProgramName>();
        record.thisProgramIndex = p;
        ASSERT_EQ(plug.dispatch(effGetMidiProgramName, 3, 0, &record), 128);
        // Must come before the string is built: without a zero in the field, the conversion would
        // read past its end.
        ASSERT_EQ(record.name[kVstMaxNameLen - 1], 0);
        const std::string name(record.name);
        EXPECT_FALSE(name.empty()) << p;
        // Counted before the name is added, or each name would find itself.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << "duplicate " << name;
        seen.push_back(name);
        EXPECT_EQ(record.parentCategoryIndex, p / 8) << p;
        // Program 40, for example, opens category 40 / 8 = 5, whose first name is "Violin".
        if (p % 8 == 0) {
            EXPECT_EQ(name, firstOfCategory[p / 8]);
        }
    }
}

TEST_F(Programs, Categories)
{
    // A melodic channel answers 17: categories 0 to 15 and "DrumSets" at 16. An index outside
    // them, 17 or -1, still answers 17 but gets an empty name. Channel 9 gives "Drums" for
    // whatever index is tried, and a channel outside 0 to 15 answers 0.
    struct Case {
        int channel, index;
        VstIntPtr answer;
        const char* name; // null: untouched
    } cases[] = {
        {0, 0, 17, "Piano"},      {0, 1, 17, "Percussion"}, {0, 10, 17, "Synth Lead"},
        {0, 11, 17, "SynthPad"},  {0, 12, 17, "Synth Effects"}, {0, 15, 17, "Effects"},
        {5, 16, 17, "DrumSets"},  {0, 17, 17, ""},           {0, -1, 17, ""},
        {9, 0, 1, "Drums"},       {9, 5, 1, "Drums"},        {9, 99, 1, "Drums"},
        {16, 0, 0, nullptr},      {-1, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " category " << c.index);
        MidiProgramCategory record = filled<MidiProgramCategory>();
        record.thisCategoryIndex = c.index;
        const MidiProgramCategory before = record;
        EXPECT_EQ(plug.dispatch(effGetMidiProgramCategory, c.channel, 0, &record), c.answer);
        if (!c.name) {
            EXPECT_TRUE(same(record, before));
            continue;
        }
        EXPECT_EQ(record.thisCategoryIndex, c.index);
        // For an empty name only the first byte is checked; the rest of the field may hold
        // anything.
        if (*c.name)
            expectName(record.name, c.name);
        else
            EXPECT_EQ(record.name[0], 0);
        // Categories do not nest: -1 stands for no parent.
        EXPECT_EQ(record.parentCategoryIndex, -1);
        EXPECT_EQ(record.flags, 0);
    }
    EXPECT_EQ(plug.dispatch(effGetMidiProgramCategory, 0, 0, nullptr), 0);
}

TEST_F(Programs, KeyNamesAreLeftToTheHost)
{
    MidiKeyName key = filled<MidiKeyName>();
    // The answer is 0 for a valid channel too, yet the record is cleared. Only the record's
    // content tells this case from channel 16, which leaves it untouched.
    EXPECT_EQ(plug.dispatch(effGetMidiKeyName, 0, 0, &key), 0);
    EXPECT_EQ(key.keyName[0], 0);
    EXPECT_EQ(key.reserved, 0);
    EXPECT_EQ(key.flags, 0);
    MidiKeyName outside = filled<MidiKeyName>();
    const MidiKeyName before = outside;
    EXPECT_EQ(plug.dispatch(effGetMidiKeyName, 16, 0, &outside), 0);
    EXPECT_TRUE(same(outside, before));
    EXPECT_EQ(plug.dispatch(effGetMidiKeyName, 0, 0, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Current programs and the change protocol

TEST_F(Programs, CurrentProgramAfterResetIsTheProgramChangeNumber)
{
    // After a reset the banks are 121 (melodic) and 120 (drums): the device's
    // number is far above 127, the host is told program 0 with its name.
    for (int ch = 0; ch < 16; ++ch) {
        SCOPED_TRACE(ch);
        MidiProgramName record = filled<MidiProgramName>();
        EXPECT_EQ(plug.dispatch(effGetCurrentMidiProgram, ch, 0, &record), 0);
        // Here the index is an output: the record went in with sentinel bytes, so the 0 was
        // written by the call.
        EXPECT_EQ(record.thisProgramIndex, 0);
        expectName(record.name, ch == 9 ? "Standard" : "Acoustic Grand Piano");
        EXPECT_EQ(record.midiProgram, 0);
        EXPECT_EQ(record.midiBankMsb, -1);
        EXPECT_EQ(record.midiBankLsb, -1);
        EXPECT_EQ(record.parentCategoryIndex, 0);
        EXPECT_EQ(record.flags, 0);
    }
}

TEST_F(Programs, CurrentProgramFollowsProgramChanges)
{
    // The low four bits of the status byte are the channel: 0xC9 is a program change on channel 9.
    // Channel 1 gets none and must stay at program 0.
    play({{0, 0xC0, 40, 0}, {0, 0xC9, 25, 0}, {0, 0xC3, 127, 0}});
    struct Case {
        int channel, program;
        const char* name;
        int midiProgram, category;
    } cases[] = {
        {0, 40, "Violin", 40, 5}, {9, 25, "Standard", 0, 0}, {3, 127, "Gunshot", 127, 15},
        {1, 0, "Acoustic Grand Piano", 0, 0},
    };
    for (const Case& c : cases) {
        MidiProgramName record = filled<MidiProgramName>();
        EXPECT_EQ(plug.dispatch(effGetCurrentMidiProgram, c.channel, 0, &record), c.program) << c.channel;
        EXPECT_EQ(record.thisProgramIndex, c.program);
        expectName(record.name, c.name);
        EXPECT_EQ(record.midiProgram, c.midiProgram);
        EXPECT_EQ(record.parentCategoryIndex, c.category);
    }
    // A refused channel answers -1 instead of 0, because 0 is a valid program number.
    for (int ch : {16, -1, 1000}) {
        MidiProgramName record = filled<MidiProgramName>();
        const MidiProgramName before = record;
        EXPECT_EQ(plug.dispatch(effGetCurrentMidiProgram, ch, 0, &record), -1);
        EXPECT_TRUE(same(record, before));
    }
    EXPECT_EQ(plug.dispatch(effGetCurrentMidiProgram, 0, 0, nullptr), -1);
}

TEST_F(Programs, ChangeProtocol)
{
    // Asking does not clear the change: channel 1 answers true in the loop and again after channel
    // 0 is reported.
    auto changed = [&](int ch) { return plug.dispatch(effHasMidiProgramsChanged, ch) != 0; };
    // Fetching the current program is what marks the change as seen, for that channel only.
    auto report = [&](int ch) {
        MidiProgramName record;
        return plug.dispatch(effGetCurrentMidiProgram, ch, 0, &record);
    };
    // The stored numbers start at 0, the device's carry the reset banks.
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_TRUE(changed(ch)) << ch;
    report(0);
    EXPECT_FALSE(changed(0));
    EXPECT_TRUE(changed(1));

    play({{0, 0xC0, 5, 0}});
    EXPECT_TRUE(changed(0));
    EXPECT_EQ(report(0), 5);
    EXPECT_FALSE(changed(0));

    // A bank select alone does not change the program number ...
    play({{0, 0xB0, 0, 0}, {0, 0xB0, 32, 0}});
    // Controllers 0 and 32 are the two halves of the bank number; they wait for the next program
    // change.
    EXPECT_FALSE(changed(0));
    // ... the next program change brings the bank in, even to the same program.
    play({{0, 0xC0, 5, 0}});
    // Bank and program are compared together: program 5 in bank 0 differs from program 5 in the
    // reset bank, though the host is told 5 both times.
    EXPECT_TRUE(changed(0));
    EXPECT_EQ(report(0), 5);
    EXPECT_FALSE(changed(0));

    // A reset returns the channel to its power-on program, from the block
    // after it on: the reset is the audio thread's work.
    plug.dispatch(effMainsChanged, 0, 0);
    // Value 0 suspends the plug-in and 1 resumes it.
    plug.dispatch(effMainsChanged, 0, 1);
    EXPECT_FALSE(changed(0));
    plug.render();
    EXPECT_TRUE(changed(0));
    EXPECT_EQ(report(0), 0);
    EXPECT_FALSE(changed(0));

    // A channel that does not exist reports no change.
    EXPECT_FALSE(changed(16));
    EXPECT_FALSE(changed(-1));
}

} // namespace
