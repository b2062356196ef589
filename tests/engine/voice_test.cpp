// Oscillator, operator, four-operator voice and note.
#include "midisynth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace midisynth;

namespace {

// Total level 127 makes this operator add exactly nothing to a voice, which lets the tests below
// isolate operator 0.
constexpr FMPARAMETER::OPERATOR silent = {31, 31, 31, 15, 0, 127, 0, 1, 0, 0};
// Fastest attack, full level and no decay: a steady sine until it is released or cut.
constexpr FMPARAMETER::OPERATOR loud = {31, 0, 0, 15, 0, 0, 0, 1, 0, 0};

FMPARAMETER tone(int alg, int fb, FMPARAMETER::OPERATOR a, FMPARAMETER::OPERATOR b,
                 FMPARAMETER::OPERATOR c, FMPARAMETER::OPERATOR d, int lfo = 0)
{
    FMPARAMETER p{};
    p.ALG = alg;
    p.FB = fb;
    p.LFO = lfo;
    p.op[0] = a;
    p.op[1] = b;
    p.op[2] = c;
    p.op[3] = d;
    return p;
}

// Also used just to move a generator forward by n samples, with the result dropped.
std::vector<int> render(fm_sound_generator& g, int n)
{
    std::vector<int> out(n);
    for (int& s : out)
        s = g.get_next();
    return out;
}

} // namespace

// A step is 2^27 divided by the cycle length in samples, which is 4096 table entries with 15
// fraction bits. For 440 Hz at 44100 that is 1339133. A cycle of 0 gives a step of 0.
TEST(Oscillator, CycleToStep)
{
    sine_wave_generator osc;
    osc.set_cycle(0.0f);
    EXPECT_EQ(osc.step, 0u);
    osc.set_cycle(44100.0f / 440.0f);
    EXPECT_EQ(osc.step, static_cast<std::uint32_t>(134217728 / (44100.0f / 440.0f)));
    osc.set_cycle(0.5f); // a step beyond one cycle keeps its low 32 bits
    EXPECT_EQ(osc.step, 268435456u);
}

TEST(Oscillator, AdvancesBeforeReading)
{
    sine_wave_generator osc;
    osc.step = 1u << 15; // one table step per sample
    EXPECT_EQ(osc.get_next(), sine_table[1]);
    EXPECT_EQ(osc.get_next(), sine_table[2]);
    // The third call moves to entry 3 and reads 3 + 1024. The offset is not kept: the fourth call
    // moves on to entry 4 and reads 4 - 4 = 0.
    EXPECT_EQ(osc.get_next(1024), sine_table[1027]);
    EXPECT_EQ(osc.get_next(-4), sine_table[0]);
}

TEST(Oscillator, ModulationScalesTheStep)
{
    sine_wave_generator osc;
    osc.step = 1000;
    // Modulation is in 1/65536 of a step, so 32768 * 1000 / 65536 adds 500. Going back a whole
    // step then wraps below zero, as the position is unsigned.
    osc.add_modulation(32768); // half a step forward
    EXPECT_EQ(osc.position, 500u);
    osc.add_modulation(-65536); // a whole step back
    EXPECT_EQ(osc.position, static_cast<std::uint32_t>(500 - 1000));
}

TEST(Operator, PitchFromKeyMultipleAndDetune)
{
    fm_operator a440(31, 0, 0, 15, 0, 0, 0, 1, 0, 0, 69);
    a440.set_freq_rate(440.0f, 44100.0f);
    EXPECT_EQ(a440.phase.step, 1339133u);

    fm_operator half(31, 0, 0, 15, 0, 0, 0, 0, 0, 0, 69);
    half.set_freq_rate(440.0f, 44100.0f);
    // Multiple 0 stands for one half, not for silence.
    EXPECT_EQ(half.ML, 0.5f);
    EXPECT_NEAR(half.phase.step, 1339133 / 2, 1);

    // Detune 5 to 7 mirror 1 to 3 with a minus sign, and the amount in Hz depends on the key:
    // 0.106 at key 60 for detune 1 becomes -0.106 for detune 5.
    struct Case {
        int dt, key;
        float hz;
    } cases[] = {{1, 60, 0.106f}, {5, 60, -0.106f}, {3, 96, 1.164f},
                 {7, 96, -1.164f}, {2, 120, 0.0f},  {6, 127, -0.0f}};
    for (const Case& c : cases) {
        fm_operator op(31, 0, 0, 15, 0, 0, 0, 1, c.dt, 0, c.key);
        EXPECT_EQ(op.DT, c.hz) << c.dt << "/" << c.key;
    }
}

TEST(Operator, KeyScalingAndReleaseMapping)
{
    // Attack, decay and sustain rates are doubled and the release rate r becomes 4r + 2, then the
    // key scale is added. With KS 3 at key 60 that adds 16, so 10 gives 36 and 5 gives 38; with KS
    // 0 it adds only 2.
    fm_operator ks3(10, 10, 10, 5, 0, 0, 3, 1, 0, 0, 60);
    EXPECT_EQ(ks3.eg.AR, 20 + 16);
    EXPECT_EQ(ks3.eg.DR, 20 + 16);
    EXPECT_EQ(ks3.eg.SR, 20 + 16);
    EXPECT_EQ(ks3.eg.RR, 22 + 16);
    fm_operator ks0(10, 10, 10, 5, 0, 0, 0, 1, 0, 0, 60);
    EXPECT_EQ(ks0.eg.AR, 22);
    EXPECT_EQ(ks0.eg.RR, 24);
    fm_operator rr15(10, 10, 10, 15, 0, 0, 0, 1, 0, 0, 0);
    EXPECT_EQ(rr15.eg.RR, 62);
    // 4 * 15 + 2 is 62, and the key scale of 2 would make 64, so the result is held at 63, the
    // last row of the rate tables.
    fm_operator rr15k(10, 10, 10, 15, 0, 0, 0, 1, 0, 0, 60);
    EXPECT_EQ(rr15k.eg.RR, 63);
}

TEST(Operator, AmplitudeModulationConstants)
{
    const int factor[] = {0, 18, 47, 59};
    // Each bias is 32768 less 256 times its factor, for example 32768 - 256 * 18 = 28160. The two
    // arrays have to change together.
    const int bias[] = {32768, 28160, 20736, 17664};
    for (int ams = 0; ams < 4; ++ams) {
        fm_operator op(31, 0, 0, 15, 0, 0, 0, 1, 0, ams, 60);
        EXPECT_EQ(op.ams_factor, factor[ams]);
        EXPECT_EQ(op.ams_bias, bias[ams]);
    }
}

// A sample rate of 0 must leave a step of 0, the same outcome as a cycle of 0 in the oscillator
// test above.
TEST(Operator, ZeroRateStandsStill)
{
    fm_operator op(31, 0, 0, 15, 0, 0, 0, 1, 0, 0, 60);
    op.set_freq_rate(261.6f, 0.0f);
    EXPECT_EQ(op.phase.step, 0u);
}

// In algorithm 7 all four operators are heard and none modulates another, so equal operators give
// exactly four times one. The equality also proves that the silent ones contribute 0.
TEST(Voice, FourIdenticalOperatorsAddUp)
{
    fm_sound_generator four(tone(7, 0, loud, loud, loud, loud), 60, 1.0f);
    fm_sound_generator one(tone(7, 0, loud, silent, silent, silent), 60, 1.0f);
    four.set_rate(44100.0f);
    one.set_rate(44100.0f);
    for (int i = 0; i < 2000; ++i) {
        const int a = four.get_next();
        const int b = one.get_next();
        ASSERT_EQ(a, 4 * b) << i;
    }
}

// A direct reading of the wiring, one operator at a time, for every algorithm.
TEST(Voice, AlgorithmsMatchTheirWiring)
{
    const FMPARAMETER::OPERATOR ops[4] = {{31, 5, 3, 7, 2, 4, 1, 3, 1, 0},
                                          {28, 7, 2, 8, 3, 9, 2, 2, 2, 0},
                                          {30, 4, 1, 6, 1, 2, 0, 1, 5, 0},
                                          {31, 3, 2, 5, 4, 0, 3, 1, 3, 0}};
    // Bit j of mods[alg][k] means operator j modulates operator k. Algorithm 0 is the chain 0, 1,
    // 2, 3. Operators only listen to lower-numbered ones, so computing them in order has each
    // input ready. Operator 0 takes feedback instead.
    const unsigned mods[8][4] = {{0, 1, 2, 4}, {0, 0, 3, 4}, {0, 0, 2, 5}, {0, 1, 0, 6},
                                 {0, 1, 0, 4}, {0, 1, 1, 1}, {0, 1, 0, 0}, {0, 0, 0, 0}};
    // Bit k set means operator k is heard: 8 is operator 3 alone, 10 is operators 1 and 3, and 15
    // is all four.
    const unsigned carriers[8] = {8, 8, 8, 8, 10, 14, 14, 15};
    for (int alg = 0; alg < 8; ++alg) {
        const FMPARAMETER p = tone(alg, 5, ops[0], ops[1], ops[2], ops[3]);
        fm_sound_generator g(p, 64, 1.0f);
        g.set_rate(44100.0f);
        fm_operator ref[4] = {
            fm_operator(ops[0].AR, ops[0].DR, ops[0].SR, ops[0].RR, ops[0].SL, ops[0].TL, ops[0].KS,
                        ops[0].ML, ops[0].DT, 0, 64),
            fm_operator(ops[1].AR, ops[1].DR, ops[1].SR, ops[1].RR, ops[1].SL, ops[1].TL, ops[1].KS,
                        ops[1].ML, ops[1].DT, 0, 64),
            fm_operator(ops[2].AR, ops[2].DR, ops[2].SR, ops[2].RR, ops[2].SL, ops[2].TL, ops[2].KS,
                        ops[2].ML, ops[2].DT, 0, 64),
            fm_operator(ops[3].AR, ops[3].DR, ops[3].SR, ops[3].RR, ops[3].SL, ops[3].TL, ops[3].KS,
                        ops[3].ML, ops[3].DT, 0, 64)};
        for (fm_operator& o : ref)
            o.set_freq_rate(g.freq, 44100.0f);
        int feedback = 0;
        for (int i = 0; i < 3000; ++i) {
            int out[4];
            for (int k = 0; k < 4; ++k) {
                int m = 0;
                if (k == 0) {
                    // Feedback uses operator 0's output from the previous sample, so it must be
                    // stored only after the sample is computed. The 5 matches the feedback setting
                    // given to the tone above.
                    m = ((feedback * 2) >> feedback_shift_table[5]) / 16;
                } else {
                    int sum = 0;
                    for (int j = 0; j < 4; ++j)
                        if (mods[alg][k] >> j & 1)
                            sum += out[j];
                    // The modulators are added before the division by 16; dividing each one first
                    // would round differently and break the exact match.
                    m = sum / 16;
                }
                out[k] = ref[k].get_next(m);
            }
            feedback = out[0];
            int expected = 0;
            for (int k = 0; k < 4; ++k)
                if (carriers[alg] >> k & 1)
                    expected += out[k];
            ASSERT_EQ(g.get_next(), expected) << "ALG " << alg << " sample " << i;
        }
    }
}

// With feedback 0 the voice must equal a lone operator that is given no modulation at all.
TEST(Voice, FeedbackZeroNeverFeedsBack)
{
    fm_sound_generator g(tone(7, 0, loud, silent, silent, silent), 60, 1.0f);
    fm_operator ref(31, 0, 0, 15, 0, 0, 0, 1, 0, 0, 60);
    g.set_rate(44100.0f);
    ref.set_freq_rate(g.freq, 44100.0f);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(g.get_next(), ref.get_next(0));
}

// The first voice sets an LFO speed but has no operator with AMS, so its oscillator must not move.
// One operator with AMS is enough to make it advance by a step per sample.
TEST(Voice, NoAmplitudeModulationKeepsItsOscillatorStill)
{
    fm_sound_generator g(tone(4, 3, loud, loud, loud, loud, 5), 60, 1.0f);
    g.set_rate(44100.0f);
    EXPECT_FALSE(g.ams_enable);
    render(g, 1000);
    EXPECT_EQ(g.ams_lfo.position, 0u);

    FMPARAMETER::OPERATOR am = loud;
    am.AMS = 3;
    fm_sound_generator h(tone(7, 0, am, silent, silent, silent, 5), 60, 1.0f);
    h.set_rate(44100.0f);
    EXPECT_TRUE(h.ams_enable);
    render(h, 1000);
    EXPECT_EQ(h.ams_lfo.position, 1000 * h.ams_lfo.step);
}

TEST(Voice, AmplitudeModulationOnlyLowersTheLevel)
{
    FMPARAMETER::OPERATOR am = loud;
    am.AMS = 3;
    fm_sound_generator mod(tone(7, 0, am, silent, silent, silent, 7), 60, 1.0f);
    fm_sound_generator plain(tone(7, 0, loud, silent, silent, silent, 7), 60, 1.0f);
    mod.set_rate(44100.0f);
    plain.set_rate(44100.0f);
    bool lowered = false;
    for (int i = 0; i < 20000; ++i) {
        const int a = mod.get_next();
        const int b = plain.get_next();
        // The allowance of 1 covers rounding. The flag below demands a dip under half the level,
        // or a modulation that did nothing would pass as well.
        ASSERT_LE(std::abs(a), std::abs(b) + 1);
        lowered = lowered || std::abs(a) < std::abs(b) / 2;
    }
    EXPECT_TRUE(lowered);
}

TEST(Voice, VibratoAndTremoloSettings)
{
    fm_sound_generator g(tone(7, 0, loud, silent, silent, silent), 60, 1.0f);
    g.set_vibrato(0.5f, 5.0f);
    // Depth is counted in 1/64 semitone, so half a semitone is 32, the same unit as the vibrato
    // table.
    EXPECT_EQ(g.vibrato_depth, 32);
    g.set_vibrato(0.0f, 5.0f);
    EXPECT_EQ(g.vibrato_depth, 0);
    g.set_rate(44100.0f);
    g.set_tremolo(128, 4.0f);
    // The speed was given after the rate here and must take effect at once: 4 Hz at 44100 is a
    // step of 12173.
    EXPECT_EQ(g.tremolo_lfo.step, static_cast<std::uint32_t>(134217728 / (44100.0f / 4.0f)));
}

TEST(Voice, FullTremoloDipsAtThePeakAndLeavesTheTrough)
{
    fm_sound_generator g(tone(7, 0, loud, silent, silent, silent), 69, 1.0f);
    fm_sound_generator ref(tone(7, 0, loud, silent, silent, silent), 69, 1.0f);
    g.set_rate(44100.0f);
    ref.set_rate(44100.0f);
    g.set_tremolo(128, 1.0f);
    for (int i = 0; i < 44100; ++i) {
        const int a = g.get_next();
        const int b = ref.get_next();
        const int s = sine_table[(g.tremolo_lfo.position >> 15) & 4095];
        // At the sine's peak (128 * 65535) >> 11 is 4095, leaving a gain of 1/4096; at its trough
        // the term is 0 and the sample passes unchanged. At 1 Hz the 44100 samples cover one whole
        // cycle. The position is read after get_next, which advances it first.
        ASSERT_EQ(a, (b * (4096 - ((128 * (s + 32768)) >> 11))) >> 12) << i;
    }
}

TEST(Voice, VibratoBendsThePhaseAdvance)
{
    fm_sound_generator g(tone(7, 0, loud, silent, silent, silent), 69, 1.0f);
    g.set_rate(44100.0f);
    g.set_vibrato(1.0f, 6.0f);
    const std::uint32_t step = g.op[0].phase.step;
    std::uint32_t before = g.op[0].phase.position;
    std::uint32_t lfo = 0;
    for (int i = 0; i < 5000; ++i) {
        g.get_next();
        // The LFO moves before it is read, as in the oscillator, so this copy has to be stepped
        // ahead of the lookup.
        lfo += g.vibrato_lfo.step;
        const int s = sine_table[(lfo >> 15) & 4095];
        const std::int32_t x = vibrato_table[8192 + ((64 * s) >> 15)];
        const std::uint32_t expected =
            before + static_cast<std::uint32_t>((static_cast<std::int64_t>(x) * step) >> 16) + step;
        ASSERT_EQ(g.op[0].phase.position, expected) << i;
        before = expected;
    }
}

TEST(Voice, PedalHoldCombination)
{
    fm_sound_generator g(tone(7, 0, loud, loud, loud, loud), 60, 1.0f);
    g.set_rate(44100.0f);
    g.set_damper(127);
    g.set_sostenute(0);
    // Either pedal fully down holds the note completely, whatever the other does.
    EXPECT_EQ(g.op[0].eg.hold, 1.0f);
    g.set_damper(64);
    g.set_sostenute(64);
    // What the pedals leave free is multiplied: (1 - 64/127) squared is about 0.246, so hold is
    // 0.754. Freeze goes to a value of its own.
    EXPECT_EQ(g.op[2].eg.hold, static_cast<float>(1 - (63 / 127.0) * (63 / 127.0)));
    EXPECT_NEAR(g.op[2].eg.hold, 0.7539, 1e-4);
    g.set_freeze(127);
    EXPECT_EQ(g.op[3].eg.freeze, 1.0f);
}

TEST(Voice, SetRateTwiceChangesNothing)
{
    fm_sound_generator g(tone(4, 3, loud, loud, loud, loud), 60, 1.0f);
    g.set_rate(44100.0f);
    render(g, 100);
    const std::uint32_t step = g.op[0].phase.step;
    // A planted value shows whether the step is computed again: it survives the same rate and is
    // replaced at a new one.
    g.op[0].phase.step = 12345; // a second call with the same rate must not recompute
    g.set_rate(44100.0f);
    EXPECT_EQ(g.op[0].phase.step, 12345u);
    g.set_rate(48000.0f);
    EXPECT_NE(g.op[0].phase.step, 12345u);
    EXPECT_NE(g.op[0].phase.step, step);
}

// Algorithm 4 is heard through operators 1 and 3, so the voice ends only when both have ended. The
// 400 samples after each sound_off give the fade time to finish.
TEST(Voice, FinishedWhenAllCarriersAre)
{
    fm_sound_generator g(tone(4, 0, loud, loud, loud, loud), 60, 1.0f);
    g.set_rate(44100.0f);
    render(g, 100);
    g.op[1].sound_off();
    render(g, 400);
    EXPECT_TRUE(g.op[1].is_finished());
    EXPECT_FALSE(g.is_finished());
    g.op[3].sound_off();
    render(g, 400);
    EXPECT_TRUE(g.is_finished());
    EXPECT_FALSE(g.op[0].is_finished()); // modulators are not consulted
}

TEST(Note, GainAndVelocity)
{
    const FMPARAMETER p = tone(7, 0, loud, silent, silent, silent);
    fm_note n(p, 60, 127, 8192, 0, 1.0f);
    fm_sound_generator ref(p, 60, 1.0f);
    ref.set_rate(44100.0f);
    std::vector<std::int32_t> buffer(2 * 256, 0);
    EXPECT_TRUE(n.synthesize(buffer.data(), 256, 44100.0f, 16383, 0));
    for (int i = 0; i < 256; ++i) {
        const int s = ref.get_next();
        // Velocity 127 counts as 128, so the gain (16383 * 128) >> 7 stays 16383 and only the
        // final shift by 14 scales the sample.
        ASSERT_EQ(buffer[2 * i], (16383 * s) >> 14);
        ASSERT_EQ(buffer[2 * i + 1], 0); // a zero gain leaves that side untouched
    }
    fm_note quiet(p, 60, 1, 8192, 0, 1.0f);
    EXPECT_EQ(quiet.velocity, 2);
    fm_note idle(p, 60, 64, 3000, 7, 1.0f);
    EXPECT_EQ(idle.panpot, 3000);
    EXPECT_EQ(idle.assign, 7);
    EXPECT_TRUE(idle.synthesize(nullptr, 0, 44100.0f, 100, 100));
}

TEST(Note, ReportsFinishedOnlyAfterRelease)
{
    const FMPARAMETER p = tone(7, 0, loud, silent, silent, silent);
    note* n = new fm_note(p, 60, 100, 8192, 0, 1.0f);
    std::vector<std::int32_t> buffer(2 * 64);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(n->synthesize(buffer.data(), 64, 44100.0f, 1767, 1767));
    n->note_off(64);
    int blocks = 0;
    // The limit keeps a note that does not end from hanging the test; the check after the loop
    // then reports it.
    while (n->synthesize(buffer.data(), 64, 44100.0f, 1767, 1767) && blocks < 100000)
        ++blocks;
    EXPECT_GT(blocks, 0);
    EXPECT_LT(blocks, 100000);
    n->release();
}

namespace {

// A small generator whose sequence depends only on its seed, so a failing variant can be run again
// with the same tones. The state wraps at 32 bits. The bound must be above 0, as it is a divisor.
struct lcg {
    std::uint32_t state;
    int next(int bound)
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(bound));
    }
};

FMPARAMETER random_tone(lcg& r, int alg, bool am)
{
    FMPARAMETER p{};
    p.ALG = alg;
    p.FB = r.next(8);
    p.LFO = r.next(8);
    for (auto& o : p.op) {
        // Braces fix the order of the draws from left to right. Without amplitude modulation the
        // last draw is skipped, so the flag also shifts the numbers that follow. Attack stays at 2
        // or more and total level below 40, which keeps the notes audible.
        o = {2 + r.next(30), r.next(32), r.next(32), r.next(16), r.next(16), r.next(40),
             r.next(4),      r.next(16), r.next(8),  am ? r.next(4) : 0};
    }
    return p;
}

} // namespace

// The block renderer and the per-sample path are two codings of one
// arithmetic; every algorithm and modulation combination must agree, through
// attack, decay, release and sound-off, across block boundaries.
TEST(Voice, BlockRenderingEqualsSampleBySample)
{
    lcg r{12345};
    for (int variant = 0; variant < 64; ++variant) {
        // The upper bits pick the algorithm and the lower three the modulations: variant 45 is
        // algorithm 5 with amplitude modulation and tremolo but no vibrato.
        const int alg = variant >> 3;
        const bool am = variant & 1, vib = variant & 2, trem = variant & 4;
        for (int trial = 0; trial < 3; ++trial) {
            const FMPARAMETER p = random_tone(r, alg, am);
            const int key = 20 + r.next(90);
            fm_note block_note(p, key, 1 + r.next(127), 8192, 0, 1.0f);
            fm_sound_generator ref(p, key, 1.0f);
            const int velocity = block_note.velocity;
            ref.set_rate(44100.0f);
            if (vib) {
                block_note.set_vibrato(0.7f, 5.5f);
                ref.set_vibrato(0.7f, 5.5f);
            }
            if (trem) {
                block_note.set_tremolo(90, 4.0f);
                ref.set_tremolo(90, 4.0f);
            }
            // The velocity goes into the gain first, with its own shift, and the sample is scaled
            // afterwards. Merging the two shifts would round differently and fail the exact
            // comparison.
            const int gl = (9000 * velocity) >> 7, gr = (3000 * velocity) >> 7;
            std::vector<std::int32_t> buffer;
            unsigned done = 0;
            for (int b = 0; b < 40; ++b) {
                // Lengths run from 1 to 700, so block edges fall at uneven points of the envelopes
                // and LFO cycles.
                const unsigned n = 1 + static_cast<unsigned>(r.next(700));
                // Release and cut are given to both sides between blocks, so they take effect at
                // the same sample. The cut comes twelve blocks after the release.
                if (b == 20) {
                    block_note.note_off(64);
                    ref.key_off();
                }
                if (b == 32) {
                    block_note.sound_off();
                    ref.sound_off();
                }
                buffer.assign(2 * n, 0);
                // The plain gains are passed, as the note applies its velocity itself.
                block_note.synthesize(buffer.data(), n, 44100.0f, 9000, 3000);
                for (unsigned i = 0; i < n; ++i) {
                    const int s = ref.get_next();
                    ASSERT_EQ(buffer[2 * i], (gl * s) >> 14)
                        << "variant " << variant << " trial " << trial << " sample " << done + i;
                    ASSERT_EQ(buffer[2 * i + 1], (gr * s) >> 14);
                }
                done += n;
            }
            // Equal samples could still hide a difference in when the voice counts as ended, so
            // that is compared too.
            EXPECT_EQ(block_note.fm.is_finished(), ref.is_finished());
        }
    }
}
