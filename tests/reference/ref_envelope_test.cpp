// The engine's envelope against the model: random parameters, rates, pedal
// holds and freezes, key-off and sound-off at random times.
#include "ref_support.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace midisynth;
using reftest::chance;
using reftest::uniform;

namespace {

::testing::AssertionResult same_state(const envelope_generator& e, const ref::Envelope& r)
{
// Stops at the first field that differs and names it with both values. The comparison is exact,
// floats included, so even a last-bit rounding difference fails, and a NaN fails even when both
// sides hold one.
#define SAME(f)                                                                            \
    if (e.f != r.f)                                                                        \
        return ::testing::AssertionFailure() << #f " engine " << e.f << " model " << r.f;
    SAME(state) SAME(AR) SAME(DR) SAME(SR) SAME(RR) SAME(TL) SAME(attack_step) SAME(decay_step)
    SAME(sustain_step) SAME(release_step) SAME(sustain_level) SAME(attack_target)
    SAME(sound_off_step) SAME(decay_end) SAME(released_decay_step) SAME(released_decay_end)
    SAME(level) SAME(rate) SAME(hold) SAME(freeze)
#undef SAME
    return ::testing::AssertionSuccess();
}

// Rates 0 and 1 each come up about once in ten draws, so the extremes are tried often; the rest
// are whole numbers from the wide range below.
float random_rate(reftest::Rng& rng)
{
    int pick = uniform(rng, 0, 9);
    if (pick == 0)
        return 0.0f;
    if (pick == 1)
        return 1.0f;
    return static_cast<float>(uniform(rng, 8000, 192000));
}

// A pedal amount as the voice computes them, or an arbitrary fraction.
float random_amount(reftest::Rng& rng)
{
    switch (uniform(rng, 0, 3)) {
    case 0: return 0.0f;
    case 1: return 1.0f;
    // Dividing by a double keeps the fraction: a draw of 64 gives about 0.504, where integer
    // division would give 0.
    case 2: return static_cast<float>(uniform(rng, 0, 127) / 127.0);
    default: return reftest::uniform_f(rng, 0.0f, 1.0f);
    }
}

struct Events {
    int key_off, sound_off, hold_at, freeze_at, rate_at;
};

// Sample by sample when blocks is null, else in blocks on that path.
void run_case(reftest::Rng& rng, const envelope_path* blocks)
{
    const bool use_render = blocks != nullptr;
    // The declarators are initialised left to right, so the order of draws is fixed. Adding or
    // moving a draw changes every later case of the same seed.
    const int AR = uniform(rng, 0, 70), DR = uniform(rng, 0, 70), SR = uniform(rng, 0, 70),
              RR = uniform(rng, 0, 70), SL = uniform(rng, 0, 15), TL = uniform(rng, 0, 127);
    envelope_generator e(AR, DR, SR, RR, SL, TL);
    ref::Envelope r(AR, DR, SR, RR, SL, TL);
    ASSERT_TRUE(same_state(e, r));
    const float rate = random_rate(rng);
    e.set_rate(rate);
    r.set_rate(rate);
    ASSERT_TRUE(same_state(e, r)) << "after set_rate " << rate;

    const int length = 3000;
    // Draws that land on one sample are merged by OR, so a sample can carry several events, while
    // the same event drawn twice there happens once.
    std::vector<int> when(length, 0);
    // Bit flags per sample: 1 key_off, 2 sound_off, 4 hold, 8 freeze, 16 rate.
    for (int k = 0; k < 6; ++k)
        when[uniform(rng, 0, length - 1)] |= 1 << uniform(rng, 0, 4);
    // An extra key-off in the first half, in most cases, leaves at least about 1500 samples to
    // follow the release.
    if (chance(rng, 0.7))
        when[uniform(rng, 0, length / 2)] |= 1;

    std::vector<int> out(length);
    int i = 0;
    while (i < length) {
        const int f = when[i];
        // Events on one sample are applied in ascending bit order, to engine and model alike.
        if (f & 1) {
            e.key_off();
            r.key_off();
        }
        if (f & 2) {
            e.sound_off();
            r.sound_off();
        }
        if (f & 4) {
            // Drawn once and kept, since a second draw would give the two sides different amounts.
            float x = random_amount(rng);
            e.set_hold(x);
            r.set_hold(x);
        }
        if (f & 8) {
            float x = random_amount(rng);
            e.set_freeze(x);
            r.set_freeze(x);
        }
        if (f & 16) {
            float x = random_rate(rng);
            e.set_rate(x);
            r.set_rate(x);
        }
        ASSERT_TRUE(same_state(e, r)) << "events " << f << " at sample " << i;
        // Up to the next event, one sample at a time or as one block.
        int end = i + 1;
        while (end < length && when[end] == 0)
            ++end;
        // A block may stop short of the next event. With events at 100 and 900 and a draw of 700,
        // it ends at 800; the next pass finds no flags there and carries on towards 900.
        if (use_render)
            end = std::min(end, i + uniform(rng, 1, 700));
        const int n = end - i;
        if (use_render) {
            // The engine advances the whole block at once, so the model catches up sample by
            // sample below and the states can be compared only at the block's end.
            e.render(out.data() + i, static_cast<unsigned>(n), *blocks);
            for (int j = i; j < end; ++j)
                ASSERT_EQ(out[j], r.get_next()) << (*blocks == envelope_path::avx2 ? "avx2" : "plain")
                                                << " render, sample " << j << " AR " << AR
                                                << " DR " << DR << " SR " << SR << " RR " << RR
                                                << " SL " << SL << " TL " << TL << " rate " << rate;
        } else {
            for (int j = i; j < end; ++j) {
                const int a = e.get_next();
                const int b = r.get_next();
                ASSERT_EQ(a, b) << "sample " << j << " AR " << AR << " DR " << DR << " SR " << SR
                                << " RR " << RR << " SL " << SL << " TL " << TL << " rate "
                                << rate;
                // Checking every field after each sample catches a drift before it reaches the
                // output.
                ASSERT_TRUE(same_state(e, r)) << "sample " << j;
            }
        }
        ASSERT_TRUE(same_state(e, r)) << "after sample " << end - 1;
        i = end;
    }
}

TEST(RefEnvelope, RandomSequencesSampleBySample)
{
    reftest::Rng rng(1);
    for (int n = 0; n < 6000; ++n) {
        SCOPED_TRACE(n);
        run_case(rng, nullptr);
        // A failed ASSERT leaves only run_case, so the loop has to stop itself.
        if (HasFatalFailure())
            return;
    }
}

// Every envelope path the CPU has, each on its own random cases.
TEST(RefEnvelope, RandomSequencesInBlocks)
{
    for (envelope_path path : {envelope_path::plain, envelope_path::avx2}) {
        if (!envelope_path_supported(path))
            continue;
        reftest::Rng rng(path == envelope_path::plain ? 2 : 3);
        for (int n = 0; n < 6000; ++n) {
            SCOPED_TRACE(n);
            run_case(rng, &path);
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
