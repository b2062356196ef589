// Guards for the drum kit's design, measured with the comparison's own drum
// figures: every note of the General MIDI percussion map plays a stroke of
// its own, and each designed drum keeps the character and the level of the
// same drum in a sampled General MIDI kit.
#include "drum_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace bankanalysis;

namespace {

// The sampled kit's figures, as vorlan-bankcompare --drums prints them for
// FluidR3_GM (the R columns of docs/bank-compare.md; copy them again when a
// measure changes): note, level against its listed drums (dB), decay (s),
// centroid (Hz), pitch (Hz), noisiness.
struct reference_row {
    int note;
    double level, decay, centroid, pitch, noisiness;
};
const reference_row fluidr3_kit[] = {
    {27, -2.2, 0.04, 123, 132, 0.00},
    {28, 2.1, 0.44, 4563, 3259, 0.84},
    {29, -0.1, 0.10, 622, 44, 0.23},
    {30, -0.5, 0.11, 903, 64, 0.27},
    {31, -4.7, 0.04, 4685, 5306, 0.38},
    {32, -9.3, 0.02, 695, 434, 0.35},
    {33, -10.6, 0.01, 3573, 1002, 0.45},
    {34, 2.2, 0.41, 5583, 5558, 0.00},
    {35, 2.5, 0.16, 65, 53, 0.00},
    {36, 2.3, 0.16, 68, 56, 0.00},
    {37, -2.2, 0.34, 4262, 1198, 0.74},
    {38, 3.6, 0.15, 1358, 202, 0.28},
    {39, 2.2, 0.17, 2807, 1249, 0.71},
    {40, 1.0, 0.17, 1494, 214, 0.29},
    {41, 3.5, 0.82, 98, 56, 0.01},
    {42, -10.9, 0.17, 11420, 4422, 0.82},
    {43, 5.4, 0.56, 123, 83, 0.02},
    {44, -9.3, 0.13, 11443, 263, 0.84},
    {45, 0.5, 0.94, 89, 82, 0.00},
    {46, -12.5, 1.77, 6142, 516, 0.67},
    {47, 1.0, 0.75, 108, 102, 0.00},
    {48, 0.8, 0.71, 115, 109, 0.00},
    {49, -3.5, 2.60, 5506, 5913, 0.66},
    {50, -0.5, 0.63, 126, 121, 0.00},
    {51, -8.1, 1.10, 6442, 3512, 0.62},
    {52, -4.3, 1.03, 4916, 3626, 0.82},
    {53, -8.8, 2.24, 3566, 2867, 0.40},
    {54, 1.3, 0.24, 10278, 11361, 0.55},
    {55, -5.5, 0.94, 7018, 7087, 0.78},
    {56, -1.5, 0.16, 635, 471, 0.02},
    {57, -4.3, 2.31, 5543, 3445, 0.69},
    {58, -2.3, 1.20, 4998, 2323, 0.78},
    {59, -8.1, 1.13, 7285, 10342, 0.68},
    {60, -0.2, 0.09, 986, 887, 0.04},
    {61, 1.6, 0.14, 718, 597, 0.04},
    {62, -2.8, 0.11, 978, 884, 0.07},
    {63, 1.6, 0.31, 339, 293, 0.00},
    {64, 4.3, 0.27, 255, 258, 0.00},
    {65, 1.7, 0.52, 1001, 272, 0.17},
    {66, 3.3, 0.49, 782, 203, 0.18},
    {67, -4.1, 0.26, 2440, 1499, 0.02},
    {68, -4.2, 0.37, 2332, 1001, 0.03},
    {69, 0.8, 0.07, 12570, 14864, 0.84},
    {70, -2.6, 0.08, 9807, 8351, 0.80},
    {71, 0.7, 0.18, 3457, 3143, 0.11},
    {72, 3.3, 0.41, 2824, 2828, 0.02},
    {73, -0.8, 0.08, 4237, 4488, 0.60},
    {74, -4.2, 0.42, 3628, 1122, 0.71},
    {75, 1.1, 0.05, 2188, 2160, 0.03},
    {76, 0.3, 0.12, 1107, 668, 0.11},
    {77, 0.9, 0.15, 877, 563, 0.09},
    {78, 6.6, 0.57, 620, 617, 0.01},
    {79, 7.9, 0.83, 312, 290, 0.00},
    {80, -2.6, 0.15, 10919, 11211, 0.03},
    {81, -0.8, 0.77, 10340, 11210, 0.03},
    {82, -2.6, 0.26, 11215, 14117, 0.80},
    {83, -0.5, 0.77, 8049, 10687, 0.55},
    {84, 1.2, 2.69, 11162, 10863, 0.17},
    {85, -6.6, 0.04, 3347, 1745, 0.36},
    {86, 4.5, 0.64, 95, 90, 0.00},
    {87, 7.1, 0.67, 98, 89, 0.00},
};

drum_kit_figures reference_kit()
{
    drum_kit_figures kit;
    kit.notes.resize(last_drum_note - first_drum_note + 1);
    kit.closest.assign(kit.notes.size(), 0.0);
    kit.closest_note.assign(kit.notes.size(), 0);
    for (const reference_row& r : fluidr3_kit)
        kit.notes[static_cast<std::size_t>(r.note - first_drum_note)] = {r.level, r.decay, r.centroid, r.pitch,
                                                                        r.noisiness, 8192.0};
    return kit;
}

std::string describe(const std::vector<drum_miss>& misses)
{
    std::string out;
    for (const drum_miss& m : misses)
        out += (out.empty() ? "" : "; ") + m.text;
    return out;
}

} // namespace

class DrumKit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vorlan = new drum_kit_figures(vorlan_kit_figures()); }
    static void TearDownTestSuite()
    {
        delete vorlan;
        vorlan = nullptr;
    }
    static drum_kit_figures* vorlan;
};

drum_kit_figures* DrumKit::vorlan = nullptr;

TEST(DrumReference, CoversTheWholeMap)
{
    ASSERT_EQ(std::size(fluidr3_kit), static_cast<std::size_t>(last_drum_note - first_drum_note + 1));
    for (std::size_t i = 0; i < std::size(fluidr3_kit); ++i)
        EXPECT_EQ(fluidr3_kit[i].note, first_drum_note + static_cast<int>(i));
}

// A conga part must not sound like a cowbell part: no two notes' strokes
// correlate closely. Bass Drum 1 and Low Floor Tom are listed with one record
// at one key and differ only in pan, so they alone play the same stroke.
TEST_F(DrumKit, EveryNoteHasAStrokeOfItsOwn)
{
    for (int note = first_drum_note; note <= last_drum_note; ++note) {
        const std::size_t i = static_cast<std::size_t>(note - first_drum_note);
        if (note == 36 || note == 41) {
            EXPECT_EQ(vorlan->closest_note[i], note == 36 ? 41 : 36);
            continue;
        }
        EXPECT_LE(vorlan->closest[i], drum_distinct_max)
            << note << " " << drum_name(note) << " sounds like " << vorlan->closest_note[i];
    }
}

TEST_F(DrumKit, DesignedDrumsKeepTheirCharacter)
{
    const drum_kit_figures reference = reference_kit();
    for (int note = first_drum_note; note <= last_drum_note; ++note) {
        if (is_listed_drum(note))
            continue;
        const std::vector<drum_miss> misses = drum_misses(note, *vorlan, reference);
        EXPECT_TRUE(keeps_character(misses)) << note << " " << drum_name(note) << ": " << describe(misses);
    }
}

TEST_F(DrumKit, DesignedDrumLevelsFollowTheReference)
{
    const drum_kit_figures reference = reference_kit();
    for (int note = first_drum_note; note <= last_drum_note; ++note) {
        if (is_listed_drum(note))
            continue;
        const double offset = vorlan->relative_level(note) - reference.relative_level(note);
        EXPECT_LE(std::fabs(offset), drum_level_window_db) << note << " " << drum_name(note) << ": " << offset << " dB";
    }
}

// Drum parts in songs mostly send the note-off right after the note-on; a
// stroke must ring on much as it does when the key is held.
TEST(DrumStrokes, RingOnAfterAnEarlyNoteOff)
{
    for (int note = first_drum_note; note <= last_drum_note; ++note) {
        if (is_listed_drum(note))
            continue;
        const double held = drum_profile_of(render_drum_stroke(note)).decay_s;
        const double released = drum_profile_of(render_drum_stroke(note, nullptr, 0.05)).decay_s;
        EXPECT_GE(released, std::min(held, 0.05) + 0.5 * std::max(0.0, held - 0.05))
            << note << " " << drum_name(note) << ": " << released << " s against " << held << " s held";
    }
}
