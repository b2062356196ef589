// The model itself against the worked numbers it must reproduce, so that
// agreement with the engine means agreement with the intended results.
#include "ref_model.hpp"

#include <gtest/gtest.h>

namespace {

const ref::Tables& T() { return ref::tables(); }

TEST(RefModelSelf, TableLandmarks)
{
    EXPECT_EQ(T().sine[1], 50);
    // Table values are truncated, not rounded: 32767 * sin(45 degrees) is 23169.8.
    EXPECT_EQ(T().sine[512], 23169);
    EXPECT_EQ(T().sine[1024], 32767);
    EXPECT_EQ(T().sine[3072], -32767);
    EXPECT_EQ(T().amplitude[273], 1);
    EXPECT_EQ(T().amplitude[274], 2);
    EXPECT_EQ(T().amplitude[2731], 1024);
    EXPECT_EQ(T().amplitude[2732], 1027);
    EXPECT_EQ(T().amplitude[4095], 32683);
    EXPECT_EQ(T().level[7], 9782u);
    EXPECT_EQ(T().level[56], 2u);
    EXPECT_EQ(T().level[57], 1u);
    EXPECT_EQ(T().sustain_level[0][0], 268435455);
    EXPECT_EQ(T().sustain_level[1][0], 250600937);
    // Each SL step takes off 17834518, and 268435455 - 15 * 17834518 = 917685. One TL step more
    // would go below zero, so the next entry stops at 0.
    EXPECT_EQ(T().sustain_level[15][0], 917685);
    EXPECT_EQ(T().sustain_level[15][1], 0);
    EXPECT_EQ(T().vibrato[0], -65495);
    EXPECT_EQ(T().vibrato[8192 + 768], 65536);
    EXPECT_EQ(T().vibrato[8192 - 768], -32768);
    EXPECT_EQ(T().vibrato[8192 + 64], 3896);
    EXPECT_EQ(T().vibrato[16383], 106367042);
    EXPECT_EQ(T().key_scale[3][60], 16);
    EXPECT_EQ(T().key_scale[0][60], 2);
    EXPECT_EQ(T().key_scale[3][19], 1);
    EXPECT_EQ(T().detune[2][120], 0.0f);
    EXPECT_NEAR(T().attack_rate[0][0], 2137.97, 0.01);
    EXPECT_NEAR(T().decay_rate[63][0], 71511088975.51, 0.5);
}

TEST(RefModelSelf, AttackRampAtFullRate)
{
    ref::Envelope e(63, 0, 0, 0, 0, 0);
    e.set_rate(44100.0f);
    EXPECT_EQ(e.attack_step, 2573u);
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(e.get_next(), 2573 * i);
    // Twelve steps reach 30876. The thirteenth passes 32767 and is still returned as it is; the
    // limit and the change to DECAY only show on the call after it.
    EXPECT_EQ(e.get_next(), 33449);
    EXPECT_EQ(e.get_next(), 32767);
    EXPECT_EQ(e.state, ref::Envelope::DECAY);
    EXPECT_EQ(e.level, 268435455u);
}

TEST(RefModelSelf, VoiceAndChannelNumbers)
{
    ref::Operator o{0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    ref::FmOperator op(o, 69);
    op.set_freq_rate(440.0f, 44100.0f);
    // 440 / 44100 * 2^27 = 1339133.8, truncated. The operator's ML of 1 and DT of 0 leave the
    // frequency as given.
    EXPECT_EQ(op.phase.step, 1339133u);

    ref::Tone t{};
    ref::Voice v(t, 60, 1.0f);
    v.set_vibrato(0.5f, 5.0f);
    EXPECT_EQ(v.vibrato_depth, 32);
    v.set_sostenute(64);
    v.set_damper(64);
    // Each pedal at 64 leaves 63/127 open, and the two remainders multiply: 1 - 0.246 = 0.754.
    EXPECT_NEAR(v.op[0].eg.hold, 1 - (63.0 / 127) * (63.0 / 127), 1e-6);

    ref::Factory f;
    ref::Synth s(&f);
    s.midi_event(0x90, 60, 100);
    std::int16_t out[2];
    s.synthesize(out, 1, 44100.0f);
    // The data bytes come low byte first, so 0x4C is the high one: 76 - 64 = 12 semitones up,
    // which doubles the frequency.
    const unsigned char coarse[] = {0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x4C, 0xF7};
    s.sysex_message(coarse, sizeof coarse);
    EXPECT_EQ(s.channels[0]->frequency_multiplier, 2.0f);
    const unsigned char rhythm[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x00, 0xF7};
    s.sysex_message(rhythm, sizeof rhythm);
    // 0x3C00 is 120 << 7, the percussion bank, and 0x3C80 is 121 << 7, the melodic one. The
    // further shift by 7 leaves room for the program number, here 0.
    EXPECT_EQ(s.channels[2]->program, 0x3C00 << 7);
    EXPECT_EQ(s.channels[9]->program, 0x3C00 << 7);
    EXPECT_EQ(s.channels[0]->program, 0x3C80 << 7);
}

} // namespace
