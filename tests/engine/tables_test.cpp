/*
 * Pins the engine's precomputed tables, two envelope cut-off indices and linear_to_log_level to
 * literal values. Rates are compared within 0.01, everything else exactly. The samples sit at the
 * ends of a table and where its curve starts or reaches a limit, so a change in rounding or
 * clamping shows. The tests share no state and need no order.
 */
#include "midisynth.hpp"

#include <gtest/gtest.h>

using namespace midisynth;

// One cycle spans 4096 entries, cut toward zero: 32767 * sin(45°) is 23169.8, stored as 23169.
TEST(Tables, SineAtQuarterPoints)
{
    EXPECT_EQ(sine_table[1], 50);
    EXPECT_EQ(sine_table[512], 23169);
    EXPECT_EQ(sine_table[1024], 32767);
    EXPECT_EQ(sine_table[2048], 0);
    EXPECT_EQ(sine_table[3072], -32767);
    EXPECT_EQ(sine_table[4095], -50);
}

TEST(Tables, AmplitudeExponential)
{
    for (int k = 0; k <= 273; ++k)
        ASSERT_EQ(amplitude_table[k], 1) << k;
    EXPECT_EQ(amplitude_table[274], 2);
    EXPECT_EQ(amplitude_table[2048], 181);
    EXPECT_EQ(amplitude_table[2731], 1024);
    EXPECT_EQ(amplitude_table[2732], 1027);
    EXPECT_EQ(amplitude_table[4095], 32683);
}

// The envelope's cut-off levels are named by the first entries above 1 and
// above 1024.
TEST(Tables, AmplitudeThresholdsAreTheFirstEntriesAbove)
{
    unsigned above_1 = 0, above_1024 = 0;
    while (amplitude_table[above_1] <= 1)
        ++above_1;
    while (amplitude_table[above_1024] <= 1024)
        ++above_1024;
    EXPECT_EQ(amplitude_index_above_1, above_1);
    EXPECT_EQ(amplitude_index_above_1024, above_1024);
}

// Each step takes off 1.5 dB, a factor of about 0.8414. From step 61 the product falls below 1 and
// the entry is held at 1.
TEST(Tables, TotalLevel)
{
    const std::uint32_t first[] = {32767, 27569, 23197, 19518, 16422, 13817, 11626, 9782};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(level_table[i], first[i]) << i;
    EXPECT_EQ(level_table[32], 130u);
    EXPECT_EQ(level_table[56], 2u);
    for (int i = 57; i < 128; ++i)
        EXPECT_EQ(level_table[i], 1u) << i;
}

// The limit 1 << 28 is 4096 * 65536, so an entry divided by 65536 stays within 0..4095.
TEST(Tables, SustainLevelStaysBelowTableEnd)
{
    EXPECT_EQ(sustain_level_table[0][0], 268435455);
    EXPECT_EQ(sustain_level_table[1][0], 250600937);
    EXPECT_EQ(sustain_level_table[15][0], 917685);
    EXPECT_EQ(sustain_level_table[15][1], 0);
    for (int sl = 0; sl < 16; ++sl) {
        EXPECT_EQ(sustain_level_table[sl][127], 0) << sl;
        for (int tl = 0; tl < 128; ++tl)
            ASSERT_LT(sustain_level_table[sl][tl], 1 << 28);
    }
}

TEST(Tables, Rates)
{
    EXPECT_NEAR(attack_rate_table[0][0], 2137.97, 0.01);
    EXPECT_NEAR(attack_rate_table[63][0], 113501654.58, 0.01);
    EXPECT_NEAR(decay_rate_table[0][0], 1347017.98, 0.01);
    EXPECT_NEAR(decay_rate_table[63][0], 71511088975.51, 0.01);
}

// Entries are (2^(x / 768) - 1) * 65536, with x counted from 8192: an octave up gives 65536, an
// octave down -32768, and 64 steps are one semitone.
TEST(Tables, Vibrato)
{
    EXPECT_EQ(vibrato_table[0], -65495);
    EXPECT_EQ(vibrato_table[8192], 0);
    EXPECT_EQ(vibrato_table[8192 + 768], 65536);
    EXPECT_EQ(vibrato_table[8192 - 768], -32768);
    EXPECT_EQ(vibrato_table[8192 + 64], 3896);
    EXPECT_EQ(vibrato_table[16383], 106367042);
}

// Each lower row halves the one above: key 127 gives 31, 15, 7, 3.
TEST(Tables, KeyScale)
{
    EXPECT_EQ(key_scale_table[3][60], 16);
    EXPECT_EQ(key_scale_table[0][60], 2);
    EXPECT_EQ(key_scale_table[3][12], 0);
    EXPECT_EQ(key_scale_table[3][18], 0);
    EXPECT_EQ(key_scale_table[3][19], 1);
    EXPECT_EQ(key_scale_table[3][107], 31);
    EXPECT_EQ(key_scale_table[3][127], 31);
    EXPECT_EQ(key_scale_table[2][127], 15);
    EXPECT_EQ(key_scale_table[1][127], 7);
    EXPECT_EQ(key_scale_table[0][127], 3);
}

TEST(Tables, Detune)
{
    struct Case {
        int row, key;
        float hz;
    } cases[] = {{0, 60, 0.0f},   {1, 23, 0.0f},    {1, 24, 0.053f},  {1, 95, 0.37f},
                 {1, 127, 0.423f}, {2, 119, 0.846f}, {2, 120, 0.0f},   {2, 127, 0.0f},
                 {3, 12, 0.0f},   {3, 13, 0.106f},  {3, 93, 1.005f},  {3, 127, 1.164f}};
    for (const Case& c : cases)
        EXPECT_EQ(detune_table[c.row][c.key], c.hz) << c.row << "/" << c.key;
}

// Zero has no logarithm, so it gives the same result as 1.
TEST(Tables, LogLevelConversionIsLimited)
{
    EXPECT_EQ(linear_to_log_level(32767), 268435455u);
    EXPECT_EQ(linear_to_log_level(40000), 268435455u);
    EXPECT_EQ(linear_to_log_level(1), 0u);
    EXPECT_EQ(linear_to_log_level(0), 0u);
}
