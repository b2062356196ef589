// Every entry of every engine table against the independent model.
#include "ref_support.hpp"

#include <gtest/gtest.h>

using namespace midisynth;

namespace {

// Compares the engine's lookup tables entry by entry with those the reference model supplies
// through T(), and demands exact equality. The last two tests go beyond tables: one checks the
// linear-to-log conversion over a run of amplitudes, the other the validity checks on randomly
// altered drum records.
const ref::Tables& T() { return ref::tables(); }

TEST(RefTables, SineAndAmplitude)
{
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(sine_table[i], T().sine[i]) << "sine " << i;
        ASSERT_EQ(amplitude_table[i], T().amplitude[i]) << "amplitude " << i;
    }
}

TEST(RefTables, LevelAndSustainLevel)
{
    for (int tl = 0; tl < 128; ++tl) {
        ASSERT_EQ(level_table[tl], T().level[tl]) << "level " << tl;
        for (int sl = 0; sl < 16; ++sl)
            ASSERT_EQ(sustain_level_table[sl][tl], T().sustain_level[sl][tl])
                << "sustain level SL " << sl << " TL " << tl;
    }
}

TEST(RefTables, RateTablesBitExact)
{
    for (int r = 0; r < 64; ++r)
        for (int tl = 0; tl < 128; ++tl) {
            ASSERT_EQ(attack_rate_table[r][tl], T().attack_rate[r][tl]) << r << " " << tl;
            ASSERT_EQ(decay_rate_table[r][tl], T().decay_rate[r][tl]) << r << " " << tl;
        }
}

TEST(RefTables, Vibrato)
{
    for (int i = 0; i < 16384; ++i)
        ASSERT_EQ(vibrato_table[i], T().vibrato[i]) << "vibrato " << i;
}

TEST(RefTables, ConstantTables)
{
    // EXPECT goes on after a mismatch, so one wrong entry in these short tables still lets the
    // others be reported; the long loops use ASSERT and stop at their first.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(lfo_frequency_table[i], T().lfo_frequency[i]) << i;
        EXPECT_EQ(feedback_shift_table[i], T().feedback_shift[i]) << i;
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ams_table[i], T().ams[i]) << i;
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 128; ++k) {
            ASSERT_EQ(detune_table[row][k], T().detune[row][k]) << "detune " << row << " " << k;
            ASSERT_EQ(key_scale_table[row][k], T().key_scale[row][k]) << "KS " << row << " " << k;
        }
}

TEST(RefTables, LinearToLogConversion)
{
    // Every amplitude an attack can reach at ordinary rates, and beyond.
    for (std::uint32_t a = 0; a <= 70000; ++a)
        ASSERT_EQ(linear_to_log_level(a), ref::to_log(a)) << "amplitude " << a;
}

TEST(RefTables, ValidityCheck)
{
    reftest::Rng rng(11);
    for (int n = 0; n < 20000; ++n) {
        ref::Drum d = reftest::random_drum(rng);
        // Spoil one word in most records, towards its bound or far beyond.
        if (!reftest::chance(rng, 0.2)) {
            // Treats the record as a flat array of 32-bit words, so index 45 is valid only while
            // Drum holds at least 46 of them.
            auto* w = reinterpret_cast<std::int32_t*>(&d);
            int i = reftest::uniform(rng, 0, 45);
            const int pick = reftest::uniform(rng, 0, 4);
            // A changed word may still be legal: 0 doubled stays 0, while 127 becomes 128 with
            // pick 1 and 254 with pick 4. The assertions therefore compare verdicts and expect no
            // fixed answer.
            w[i] = pick == 0 ? -1 : pick == 1 ? w[i] + 1 : pick == 2 ? 16384 : pick == 3 ? 127 + 1 : w[i] * 2;
        }
        ASSERT_EQ(is_valid_tone(reftest::to_engine(static_cast<const ref::Tone&>(d))),
                  ref::valid_tone(d));
        ASSERT_EQ(is_valid_drum(reftest::to_engine(d)), ref::valid_drum(d));
    }
}

} // namespace
