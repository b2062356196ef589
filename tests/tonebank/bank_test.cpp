// The bank's data: the fixed rows and the kit word for word, the limits every
// tone keeps, the registrations, and the drum kit's exclusive groups.
#include "fmout.hpp"
#include "tonebank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

using midisynth::channel;
using midisynth::DRUMPARAMETER;
using midisynth::FMPARAMETER;

namespace {

using tone_words = std::array<std::int32_t, 43>;
using drum_words = std::array<std::int32_t, 46>;

// Flattens a tone into 43 integers, ALG, FB and LFO followed by four operators of ten fields each,
// so that one comparison covers the whole record and a failure prints the numbers. The copy is
// sized by the array, so FMPARAMETER has to stay exactly 43 consecutive 32-bit integers. A field
// added to it means a new array size and new listed rows.
tone_words words(const FMPARAMETER& p)
{
    tone_words w;
    std::memcpy(w.data(), &p, sizeof w);
    return w;
}

// Same flattening for a drum record: the 43 tone words come first, then key, panpot and assign,
// which makes 46. The listed kit rows depend on that order.
drum_words words(const DRUMPARAMETER& p)
{
    drum_words w;
    std::memcpy(w.data(), &p, sizeof w);
    return w;
}

// One expected melodic row. The program number is the index into the bank's table and also the key
// in the factory's map, so one row serves both comparisons.
struct listed_row {
    int program;
    tone_words tone;
};

// One expected kit entry. The number is the note that selects the drum, with -1 for the default
// entry, while the pitch it plays at is the separate key word inside the tone. Closed Hi-Hat, for
// example, is number 42 but has key 99.
struct listed_drum {
    int number;
    drum_words tone;
};

// program, ALG FB LFO, then the four operator groups
const listed_row listed_melodic[] = {
    {0, {4, 3, 0, 26, 10, 1, 0, 0, 2, 0, 1, 3, 0, 26, 10, 2, 7, 2, 0, 0, 2, 3, 0, 26, 10, 2, 0, 0, 4, 0, 1, 7, 0, 18, 6, 1, 6, 4, 2, 1, 1, 7, 0}}, // Acoustic Grand Piano
    {16, {7, 5, 0, 28, 0, 0, 12, 0, 4, 0, 0, 0, 0, 28, 0, 0, 12, 0, 6, 0, 4, 0, 0, 28, 0, 0, 12, 0, 4, 0, 2, 0, 0, 28, 0, 0, 12, 0, 3, 0, 1, 0, 0}}, // Drawbar Organ
    {33, {2, 3, 0, 28, 10, 0, 15, 1, 2, 0, 2, 0, 0, 26, 22, 0, 6, 1, 1, 0, 2, 0, 0, 28, 8, 8, 8, 1, 1, 0, 1, 0, 0, 22, 14, 0, 7, 1, 0, 0, 1, 0, 0}}, // Electric Bass (finger)
    {44, {3, 4, 1, 31, 0, 0, 0, 0, 5, 0, 5, 0, 1, 31, 0, 0, 0, 0, 4, 0, 2, 0, 0, 20, 10, 0, 0, 0, 6, 0, 5, 0, 0, 20, 14, 0, 8, 1, 2, 0, 1, 0, 0}}, // Tremolo Strings
    {56, {4, 4, 0, 22, 0, 0, 0, 0, 1, 0, 1, 0, 0, 22, 0, 0, 8, 0, 0, 0, 1, 0, 0, 22, 0, 0, 0, 0, 8, 0, 1, 0, 0, 22, 0, 0, 8, 0, 0, 0, 1, 0, 0}}, // Trumpet
    {80, {6, 5, 0, 31, 0, 0, 15, 0, 4, 0, 2, 0, 0, 31, 0, 0, 15, 0, 1, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0}}, // Lead 1 (square)
    {88, {7, 4, 1, 18, 0, 4, 5, 0, 0, 0, 1, 0, 2, 18, 0, 4, 5, 0, 1, 1, 2, 1, 0, 18, 0, 4, 6, 0, 2, 2, 4, 2, 0, 18, 0, 4, 6, 0, 6, 3, 8, 3, 0}}, // Pad 1 (new age)
    {120, {7, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0}}, // Guitar Fret Noise
};
// drum number, ALG FB LFO, four operator groups, key, panpot, assign
const listed_drum listed_kit[] = {
    {-1, {7, 7, 0, 31, 0, 17, 8, 0, 0, 0, 1, 0, 0, 31, 0, 0, 15, 0, 127, 0, 1, 0, 0, 31, 0, 0, 15, 0, 127, 0, 1, 0, 0, 31, 0, 0, 15, 0, 127, 0, 1, 0, 0, 36, 8192, 1}}, // default for every other note
    {35, {5, 0, 0, 31, 0, 17, 8, 0, 0, 0, 3, 0, 0, 31, 0, 17, 8, 0, 0, 0, 1, 0, 0, 31, 0, 17, 8, 0, 0, 0, 1, 0, 0, 31, 0, 17, 8, 0, 0, 0, 1, 0, 0, 11, 8192, 35}}, // Acoustic Bass Drum
    {36, {5, 0, 0, 31, 0, 15, 7, 0, 0, 0, 3, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 14, 8192, 36}}, // Bass Drum 1
    {37, {6, 7, 0, 31, 0, 19, 9, 0, 0, 0, 3, 0, 0, 31, 0, 19, 9, 0, 4, 0, 2, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 59, 8192, 37}}, // Side Stick
    {38, {5, 7, 0, 31, 0, 0, 0, 0, 0, 0, 15, 0, 0, 31, 24, 17, 8, 0, 0, 0, 1, 0, 0, 31, 24, 17, 8, 0, 0, 0, 1, 0, 0, 31, 24, 17, 8, 0, 0, 0, 1, 0, 0, 48, 8192, 38}}, // Acoustic Snare
    {39, {5, 7, 0, 31, 0, 0, 0, 0, 0, 0, 15, 0, 0, 31, 0, 19, 9, 0, 0, 0, 1, 1, 0, 31, 0, 19, 9, 0, 0, 0, 1, 2, 0, 31, 0, 19, 9, 0, 0, 0, 1, 3, 0, 87, 6912, 39}}, // Hand Clap
    {40, {5, 7, 0, 31, 0, 0, 0, 0, 0, 0, 15, 0, 0, 31, 0, 19, 9, 0, 0, 0, 1, 0, 0, 31, 0, 19, 9, 0, 0, 0, 1, 0, 0, 31, 0, 19, 9, 0, 0, 0, 1, 0, 0, 55, 8192, 40}}, // Electric Snare
    {41, {5, 0, 0, 31, 0, 15, 7, 0, 0, 0, 3, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 14, 4352, 41}}, // Low Floor Tom
    {42, {6, 7, 0, 31, 0, 0, 0, 0, 0, 0, 2, 0, 0, 31, 0, 21, 10, 0, 0, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 99, 10752, 42}}, // Closed Hi-Hat
    {43, {5, 0, 0, 31, 0, 15, 7, 0, 0, 0, 3, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 18, 5888, 43}}, // High Floor Tom
    {44, {6, 7, 0, 31, 0, 0, 0, 0, 0, 0, 2, 0, 0, 31, 0, 21, 10, 0, 0, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 100, 10752, 42}}, // Pedal Hi-Hat
    {45, {5, 0, 0, 31, 0, 15, 7, 0, 0, 0, 3, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 20, 7424, 45}}, // Low Tom
    {46, {6, 7, 0, 31, 0, 0, 0, 0, 0, 0, 2, 0, 0, 31, 0, 13, 6, 0, 0, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 100, 10752, 42}}, // Open Hi-Hat
    {47, {5, 0, 0, 31, 0, 15, 7, 0, 0, 0, 3, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 24, 8960, 47}}, // Low-Mid Tom
    {48, {5, 0, 0, 31, 0, 15, 7, 0, 0, 0, 3, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 27, 10496, 48}}, // Hi-Mid Tom
    {49, {5, 7, 3, 31, 0, 0, 0, 0, 0, 0, 8, 0, 1, 31, 20, 11, 5, 1, 0, 0, 2, 0, 0, 31, 20, 11, 5, 2, 0, 0, 3, 0, 0, 31, 20, 11, 5, 3, 0, 0, 5, 0, 0, 104, 10752, 49}}, // Crash Cymbal 1
    {50, {5, 0, 0, 31, 0, 15, 7, 0, 0, 0, 3, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 0, 15, 7, 0, 0, 0, 1, 0, 0, 31, 12032, 50}}, // High Tom
    {51, {5, 7, 0, 31, 0, 0, 0, 0, 6, 0, 8, 0, 0, 31, 0, 11, 5, 0, 0, 0, 1, 0, 0, 31, 0, 11, 5, 0, 0, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 97, 5632, 51}}, // Ride Cymbal 1
    {52, {5, 7, 3, 31, 0, 0, 0, 0, 0, 0, 2, 0, 1, 31, 0, 11, 5, 0, 0, 0, 1, 0, 0, 31, 0, 11, 5, 0, 0, 0, 1, 0, 0, 31, 31, 31, 15, 0, 127, 0, 1, 0, 0, 94, 5632, 52}}, // Chinese Cymbal
    {80, {5, 4, 0, 31, 0, 10, 0, 0, 0, 0, 15, 0, 0, 31, 24, 17, 8, 0, 0, 0, 15, 0, 0, 31, 24, 17, 8, 0, 0, 0, 15, 0, 0, 31, 31, 31, 15, 0, 127, 0, 15, 0, 0, 72, 3072, 80}}, // Mute Triangle
    {81, {5, 4, 0, 31, 0, 5, 0, 0, 0, 0, 15, 0, 0, 31, 24, 13, 6, 0, 0, 0, 15, 0, 0, 31, 24, 13, 6, 0, 0, 0, 15, 0, 0, 31, 31, 31, 15, 0, 127, 0, 15, 0, 0, 72, 3072, 80}}, // Open Triangle
};

// The one spelling the melodic rows use for an unused operator. Its DR, SR and TL lie outside the
// ranges allowed for operators in use, so the two kinds cannot be confused.
const FMPARAMETER::OPERATOR silent_operator = {31, 31, 31, 15, 0, 127, 0, 1, 0, 0};

// Compares all ten fields, not just the level, so an operator with TL 127 and any other field
// changed does not count as silent. The fourth operator of Mute Triangle is such a case: it has TL
// 127 but ML 15 instead of 1. The tests apply this check to melodic tones only.
bool is_silent(const FMPARAMETER::OPERATOR& op)
{
    return std::memcmp(&op, &silent_operator, sizeof op) == 0;
}

// Carriers per algorithm, operators numbered from 0.
const std::vector<int> carriers[8] = {{3}, {3}, {3}, {3}, {1, 3}, {1, 2, 3}, {1, 2, 3}, {0, 1, 2, 3}};

// Shared by two tests: one requires a nonzero LFO on exactly these programs, the other requires
// each of them to have an operator that responds to it. Giving another program an LFO means adding
// it here.
const std::set<int> lfo_programs = {44, 77, 88, 91, 94, 96, 100, 102, 103, 113, 114, 119, 123, 124, 125, 126};

constexpr float rate = 44100.0f;

// Advances the device by a number of frames and throws the sound away, for tests that look only at
// the note list. The buffer holds two samples per frame because the output is stereo.
void render(fmOut& device, unsigned frames)
{
    std::vector<std::int16_t> out(2 * frames);
    device.synthesize(out.data(), frames, rate);
}

} // namespace

TEST(BankData, ListedMelodicRowsWordForWord)
{
    fmOut device;
    for (const listed_row& row : listed_melodic) {
        // Checks the table first and then the copy registered in the factory, so a failure tells a
        // changed row from a fault in registration. The map's at() throws for a missing program,
        // which also fails the test.
        EXPECT_EQ(words(tonebank::melodic[row.program]), row.tone) << "program " << row.program;
        EXPECT_EQ(words(device.factory()->programs.at(row.program)), row.tone) << "program " << row.program;
    }
}

TEST(BankData, KitWordForWordInLoadingOrder)
{
    fmOut device;
    ASSERT_EQ(static_cast<std::size_t>(tonebank::listed_drum_count), std::size(listed_kit));
    ASSERT_GT(std::size(tonebank::drums), std::size(listed_kit));
    for (std::size_t i = 0; i < std::size(listed_kit); ++i) {
        const listed_drum& d = listed_kit[i];
        EXPECT_EQ(tonebank::drums[i].number, d.number) << "entry " << i;
        EXPECT_EQ(words(tonebank::drums[i].tone), d.tone) << "drum " << d.number;
        EXPECT_EQ(words(device.factory()->drums.at(d.number)), d.tone) << "drum " << d.number;
    }
}

TEST(BankData, RegisteredNumbers)
{
    fmOut device;
    std::set<int> programs, drums;
    for (const auto& entry : device.factory()->programs)
        programs.insert(entry.first);
    for (const auto& entry : device.factory()->drums)
        drums.insert(entry.first);
    std::set<int> want_programs = {-1};
    for (int p = 0; p < 128; ++p)
        want_programs.insert(p);
    std::set<int> want_drums = {-1};
    for (int n = 27; n <= 87; ++n)
        want_drums.insert(n);
    EXPECT_EQ(programs, want_programs);
    EXPECT_EQ(drums, want_drums);
}

TEST(BankData, EveryRegisteredToneIsTheBanksOwn)
{
    fmOut device;
    for (int p = 0; p < 128; ++p)
        EXPECT_EQ(words(device.factory()->programs.at(p)), words(tonebank::melodic[p])) << p;
}

TEST(BankData, EveryRecordPassesTheFactoryCheck)
{
    for (int p = 0; p < 128; ++p)
        EXPECT_TRUE(midisynth::is_valid_tone(tonebank::melodic[p])) << p;
    // The loop takes in the default entry numbered -1 too, so its tone has to pass like the rest.
    for (const tonebank::drum_tone& d : tonebank::drums)
        EXPECT_TRUE(midisynth::is_valid_drum(d.tone)) << d.number;
}

// Each drum cuts its own earlier stroke; besides that, only the forms of one
// instrument share a group, as General MIDI modules group them.
TEST(BankData, ExclusiveGroupsJoinOnlyFormsOfOneInstrument)
{
    const std::vector<std::set<int>> shared = {{42, 44, 46}, {71, 72}, {73, 74}, {78, 79}, {80, 81}, {86, 87}};
    const auto family = [&](int note) {
        for (const std::set<int>& g : shared)
            if (g.count(note))
                return *g.begin();
        return note;
    };
    fmOut device;
    const auto& kit = device.factory()->drums;
    for (int a = 27; a <= 87; ++a) {
        EXPECT_NE(kit.at(a).assign, 0) << a;
        EXPECT_NE(kit.at(a).assign, kit.at(-1).assign) << a;
        for (int b = a + 1; b <= 87; ++b)
            EXPECT_EQ(kit.at(a).assign == kit.at(b).assign, family(a) == family(b)) << a << " and " << b;
    }
}

// The designed tones follow the listed kit in note order, one for each note
// that the listed kit leaves to the default drum.
TEST(BankData, DesignedDrumsFillTheRestOfTheMap)
{
    std::vector<int> designed, want;
    for (std::size_t i = tonebank::listed_drum_count; i < std::size(tonebank::drums); ++i)
        designed.push_back(tonebank::drums[i].number);
    for (int n = 27; n <= 87; ++n)
        if (n < 35 || (n > 52 && n < 80) || n > 81)
            want.push_back(n);
    EXPECT_EQ(designed, want);
}

// Pairs a field's name with a pointer to that member, so that one loop can test each field and
// name the one that failed. Both bounds are inclusive.
struct field_range {
    const char* name;
    std::int32_t FMPARAMETER::OPERATOR::*field;
    std::int32_t low, high;
};

// The limits of the melodic tones on the operators they use.
TEST(BankData, MelodicValueRanges)
{
    const field_range ranges[] = {
        {"AR", &FMPARAMETER::OPERATOR::AR, 2, 31},  {"DR", &FMPARAMETER::OPERATOR::DR, 0, 28},
        {"SR", &FMPARAMETER::OPERATOR::SR, 0, 25},  {"RR", &FMPARAMETER::OPERATOR::RR, 0, 15},
        {"SL", &FMPARAMETER::OPERATOR::SL, 0, 10},  {"TL", &FMPARAMETER::OPERATOR::TL, 0, 24},
        {"KS", &FMPARAMETER::OPERATOR::KS, 0, 3},   {"ML", &FMPARAMETER::OPERATOR::ML, 0, 15},
        {"AMS", &FMPARAMETER::OPERATOR::AMS, 0, 3},
    };
    // Detune is checked against a set because its allowed values have a gap: 4, 5 and 6 are
    // excluded, which a low and high bound could not express.
    const std::set<int> detunes = {0, 1, 2, 3, 7};
    for (int p = 0; p < 128; ++p) {
        const FMPARAMETER& t = tonebank::melodic[p];
        EXPECT_TRUE(t.ALG >= 0 && t.ALG <= 7) << p;
        EXPECT_TRUE(t.FB >= 0 && t.FB <= 7) << p;
        EXPECT_TRUE(t.LFO >= 0 && t.LFO <= 6) << p;
        for (int i = 0; i < 4; ++i) {
            const FMPARAMETER::OPERATOR& op = t.op[i];
            // Silenced operators have to be skipped before the range checks: their DR 31, SR 31
            // and TL 127 exceed the limits of 28, 25 and 24.
            if (is_silent(op))
                continue;
            for (const field_range& r : ranges)
                EXPECT_TRUE(op.*r.field >= r.low && op.*r.field <= r.high)
                    << "program " << p << " operator " << i + 1 << " " << r.name << " " << op.*r.field;
            EXPECT_EQ(detunes.count(op.DT), 1u) << "program " << p << " operator " << i + 1 << " DT " << op.DT;
        }
    }
}

// An operator is either in use or written in the one silenced form.
TEST(BankData, SilencedOperatorsUseTheOneForm)
{
    for (int p = 0; p < 128; ++p) {
        for (int i = 0; i < 4; ++i) {
            const FMPARAMETER::OPERATOR& op = tonebank::melodic[p].op[i];
            // Any one of these values marks an operator as meant to be silent, and then all ten
            // fields must match. An operator with DR 31 and SR 10, for instance, fails here
            // instead of passing as a half-silenced one.
            if (op.TL == 127 || op.DR == 31 || op.SR == 31) {
                EXPECT_TRUE(is_silent(op)) << "program " << p << " operator " << i + 1;
            }
        }
    }
}

TEST(BankData, EverySoundingProgramHasACarrier)
{
    for (int p = 0; p < 128; ++p) {
        const FMPARAMETER& t = tonebank::melodic[p];
        // ALG is used directly as an index, so it has to lie within 0 to 7, the range
        // MelodicValueRanges requires.
        const auto& c = carriers[t.ALG];
        // One carrier in use is enough. Lead 1 (80) has ALG 6 with carriers 1, 2 and 3; the last
        // two are silenced, but operator 1 is in use, so it sounds. Program 120 has ALG 7 and all
        // four silenced, which makes it the one expected exception.
        const bool sounds = std::any_of(c.begin(), c.end(), [&](int i) { return !is_silent(t.op[i]); });
        EXPECT_EQ(sounds, p != 120) << p;
    }
}

TEST(BankData, LfoExactlyOnItsSixteenPrograms)
{
    // The equality works both ways: a listed program without an LFO fails, and so does an unlisted
    // program with one.
    for (int p = 0; p < 128; ++p)
        EXPECT_EQ(tonebank::melodic[p].LFO != 0, lfo_programs.count(p) == 1) << p;
}

// An LFO setting only makes itself heard through some operator's AMS.
TEST(BankData, LfoProgramsUseAmplitudeModulation)
{
    for (int p : lfo_programs) {
        const FMPARAMETER& t = tonebank::melodic[p];
        // Modulators count as well as carriers. Tremolo Strings (44) has AMS 1 on operator 0,
        // which is a modulator under ALG 3, and 0 on its only carrier.
        EXPECT_TRUE(std::any_of(std::begin(t.op), std::end(t.op),
                                [](const FMPARAMETER::OPERATOR& op) { return op.AMS != 0; }))
            << p;
    }
}

// The two rows are compared with each other rather than with listed values, so they may be
// redesigned, but only together.
TEST(BankData, ChoirAahsAndLeadVoiceAreOneTone)
{
    EXPECT_EQ(words(tonebank::melodic[52]), words(tonebank::melodic[85]));
}

TEST(BankData, AllEightAlgorithmsInUse)
{
    std::set<int> used;
    for (const FMPARAMETER& t : tonebank::melodic)
        used.insert(t.ALG);
    EXPECT_EQ(used.size(), 8u);
}

// Four silenced operators: nothing audible, and the note is gone after its
// first block. At the top keys (118 and up) the phase reaches the negative
// half-wave within the first few samples, while the envelopes still stand at
// amplitude 1, and the arithmetic shift turns that into -1: a single 1-bit
// step is all the note may leave.
TEST(BankData, GuitarFretNoiseIsSilentAtEveryKey)
{
    for (int key = 0; key < 128; ++key) {
        // A new device for each key keeps notes and envelopes of the previous key out of the
        // measurement.
        fmOut device;
        device.midi_message(0, 0x78C0u); // program 120
        // Messages are packed with the status in the lowest byte and the data bytes above it. This
        // is a note-on for channel 0 with the key in the second byte and velocity 127 in the
        // third.
        device.midi_message(0, 0x7F0090u | static_cast<std::uint32_t>(key) << 8);
        // Filled with 1 instead of 0 so that samples the synthesizer fails to write are noticed:
        // they would pass the loudness limit, but they would exceed the limit of eight nonzero
        // samples. The 4096 values hold two blocks of 1024 stereo frames.
        std::vector<std::int16_t> out(2 * 2048, 1);
        device.synthesize(out.data(), 1024, rate);
        // Has to be checked before the note-off below, since the note must end by itself while the
        // key is still held.
        EXPECT_TRUE(device.synth()->get_channel(0)->notes.empty()) << key;
        device.midi_message(0, 0x400080u | static_cast<std::uint32_t>(key) << 8);
        device.synthesize(out.data() + 2048, 1024, rate);
        const auto loudest = std::max_element(out.begin(), out.end(), [](std::int16_t a, std::int16_t b) {
            return std::abs(a) < std::abs(b);
        });
        EXPECT_LE(std::abs(*loudest), 1) << key;
        EXPECT_LE(std::count_if(out.begin(), out.end(), [](std::int16_t s) { return s != 0; }), 8) << key;
    }
}

TEST(BankData, AnyBankPlaysTheSameProgram)
{
    const tone_words violin = words(tonebank::melodic[40]);
    for (int msb : {0, 1, 121}) {
        fmOut device;
        // Controller 0, the bank select MSB, with its value in the third byte. It is sent before
        // the program change, as a bank select takes effect with the program change that follows
        // it.
        device.midi_message(0, 0xB0u | static_cast<std::uint32_t>(msb) << 16);
        device.midi_message(0, 0x28C0u);
        device.midi_message(0, 0x643C90u);
        const channel* ch = device.synth()->get_channel(0);
        ASSERT_EQ(ch->notes.size(), 1u);
        midisynth::FMPARAMETER looked_up;
        // The lookup uses the number the device itself reports for the channel, so the test does
        // not assume how the selected bank enters into it.
        device.factory()->get_program(device.get_program(0), looked_up);
        EXPECT_EQ(words(looked_up), violin) << "bank MSB " << msb;
    }
}

// The drum channel's exclusive groups: a new stroke sounds off the group's
// earlier notes, which then leave the note list within a few milliseconds,
// far sooner than their own release would take.
class DrumGroups : public ::testing::Test {
protected:
    // Sends a note-on at velocity 100 on channel 9, the drum channel, then renders 64 frames,
    // about 1.5 ms, so that successive strokes do not fall on the same instant.
    void strike(int note)
    {
        device.midi_message(0, 0x640099u | static_cast<std::uint32_t>(note) << 8);
        render(device, 64);
    }
    // Renders 1024 frames, about 23 ms, which gives cut notes time to leave, then returns what
    // remains in list order. The keys are the notes as struck, not the pitch the drum plays at:
    // note 61 is reported as 61 though the default drum plays at key 36.
    std::vector<int> sounding_after_a_moment()
    {
        render(device, 1024);
        std::vector<int> keys;
        for (const channel::NOTE& n : device.synth()->get_channel(9)->notes)
            keys.push_back(n.key);
        return keys;
    }
    fmOut device;
};

TEST_F(DrumGroups, HiHatsCutEachOther)
{
    // Notes 42, 44 and 46 all carry assign 42 in the kit, which is what puts them in one group.
    // The pairs include the open hi-hat cut by each of the others and cutting the closed one.
    const int pairs[][2] = {{46, 42}, {46, 44}, {42, 46}, {44, 42}};
    for (const auto& pair : pairs) {
        // The expected list contains just the second stroke, so a note left over from the previous
        // pair would make this one fail.
        device.reset();
        strike(pair[0]);
        strike(pair[1]);
        EXPECT_EQ(sounding_after_a_moment(), std::vector<int>{pair[1]}) << pair[0] << " then " << pair[1];
    }
}

// The mute and open (or short and long) forms of one instrument: triangles,
// whistles, guiros, cuicas and surdos.
TEST_F(DrumGroups, PairedFormsCutEachOther)
{
    const int pairs[][2] = {{80, 81}, {71, 72}, {73, 74}, {78, 79}, {86, 87}};
    for (const auto& pair : pairs) {
        for (const auto& order : {std::array<int, 2>{pair[0], pair[1]}, std::array<int, 2>{pair[1], pair[0]}}) {
            device.reset();
            strike(order[0]);
            strike(order[1]);
            EXPECT_EQ(sounding_after_a_moment(), std::vector<int>{order[1]}) << order[0] << " then " << order[1];
        }
    }
}

// Only notes outside the GM2 percussion map, below 27 and above 87, fall back
// to the default drum.
TEST_F(DrumGroups, DefaultDrumNotesShareGroupOne)
{
    strike(26);
    const auto& notes = device.synth()->get_channel(9)->notes;
    ASSERT_EQ(notes.size(), 1u);
    const auto& first = dynamic_cast<const midisynth::fm_note&>(*notes[0].note);
    EXPECT_EQ(first.assign, 1);
    EXPECT_EQ(first.panpot, 8192);
    EXPECT_FLOAT_EQ(first.fm.freq, 65.406395f); // played at key 36, whatever the note
    strike(88);
    EXPECT_EQ(sounding_after_a_moment(), std::vector<int>{88});
}

TEST_F(DrumGroups, SameNoteTwiceCutsTheFirstStroke)
{
    strike(38);
    strike(38);
    // A first stroke that was still in the list would show up as a second 38, so comparing the
    // whole vector also proves there is no duplicate.
    EXPECT_EQ(sounding_after_a_moment(), std::vector<int>{38});
    EXPECT_EQ(device.synth()->get_channel(9)->notes.size(), 1u);
}

TEST_F(DrumGroups, DifferentGroupsSoundTogether)
{
    strike(36);
    strike(38);
    strike(42);
    // The three drums have assign 36, 38 and 42, so none cuts another. The expected order is the
    // order of the strokes, and the first must still be in the list after 3 * 64 + 1024 = 1216
    // frames, about 28 ms.
    EXPECT_EQ(sounding_after_a_moment(), (std::vector<int>{36, 38, 42}));
}

// A conga or cowbell part no longer cuts itself off across instruments: the
// hand percussion of one groove rings together.
TEST_F(DrumGroups, HandPercussionRingsTogether)
{
    const std::vector<int> groove = {56, 60, 61, 62, 63, 64, 69, 70, 75, 76};
    for (int note : groove)
        strike(note);
    EXPECT_EQ(sounding_after_a_moment(), groove);
}
