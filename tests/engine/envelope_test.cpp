/*
 * Steps the envelope generator sample by sample and checks its states, levels and step sizes. A
 * held note goes from ATTACK through DECAY and SUSTAIN to FINISHED; key_off() diverts it through
 * ATTACK_RELEASE, DECAY_RELEASE and RELEASE, and SOUND_OFF is the short final fade. The level is a
 * linear amplitude during the attack and a logarithmic one afterwards, whose upper bits index
 * amplitude_table. Step sizes come from set_rate(), set_hold() and set_freeze(), so a rate must be
 * set before get_next() can make progress.
 */
#include "midisynth.hpp"

#include <gtest/gtest.h>

using namespace midisynth;
using eg_t = envelope_generator;

namespace {

// Sets the rate as well, because a newly constructed generator has an attack step of 0 and would
// never leave ATTACK.
eg_t make(int AR, int DR, int SR, int RR, int SL, int TL, float rate = 44100.0f)
{
    eg_t eg(AR, DR, SR, RR, SL, TL);
    eg.set_rate(rate);
    return eg;
}

// Runs the envelope until it leaves the given state (or a bound is hit).
int run_while(eg_t& eg, int state, int limit = 10000000)
{
    // The count includes the sample on which the state changed. A result equal to limit can mean
    // the state never changed, so tests also check the state afterwards.
    int n = 0;
    while (eg.state == state && n < limit) {
        eg.get_next();
        ++n;
    }
    return n;
}

} // namespace

TEST(Envelope, ConstructionClampsRatesAndStartsInAttack)
{
    eg_t eg(70, 63, 64, 100, 3, 10);
    EXPECT_EQ(eg.AR, 63);
    EXPECT_EQ(eg.DR, 63);
    EXPECT_EQ(eg.SR, 63);
    EXPECT_EQ(eg.RR, 63);
    EXPECT_EQ(eg.state, eg_t::ATTACK);
    EXPECT_EQ(eg.level, 0u);
    EXPECT_EQ(eg.rate, 1.0f);
    EXPECT_EQ(eg.attack_step, 0u);
    // Both tables depend on the total level: the sustain level is looked up by SL and TL, the
    // attack peak by TL alone.
    EXPECT_EQ(eg.sustain_level, static_cast<std::uint32_t>(sustain_level_table[3][10]));
    EXPECT_EQ(eg.decay_end, eg.sustain_level);
    EXPECT_EQ(eg.attack_target, level_table[10]);
}

TEST(Envelope, FastestAttackAtFullLevel)
{
    eg_t eg = make(63, 0, 0, 0, 0, 0);
    EXPECT_EQ(eg.attack_step, 2573u);
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(eg.get_next(), 2573 * i) << i;
    // 13 * 2573 = 33449 overshoots the peak of 32767 by 682. The comparison happens on the next
    // call, which returns the peak and switches to the logarithmic scale.
    EXPECT_EQ(eg.get_next(), 33449); // passes the peak by less than a step
    EXPECT_EQ(eg.state, eg_t::ATTACK);
    EXPECT_EQ(eg.get_next(), 32767);
    EXPECT_EQ(eg.state, eg_t::DECAY);
    // 268435455 is 2^28 - 1, so the shift by 16 yields index 4095.
    EXPECT_EQ(eg.level, 268435455u);
    EXPECT_EQ(amplitude_table[eg.level >> 16], 32683);
}

TEST(Envelope, StepsFollowRateTables)
{
    eg_t eg = make(50, 20, 30, 40, 2, 5, 48000.0f);
    // The tables hold change per second; dividing by the sample rate and truncating gives the
    // change per sample.
    EXPECT_EQ(eg.decay_step, static_cast<std::uint32_t>(decay_rate_table[20][5] / 48000.0));
    EXPECT_EQ(eg.sustain_step, static_cast<std::uint32_t>(decay_rate_table[30][5] / 48000.0));
    EXPECT_EQ(eg.release_step, static_cast<std::uint32_t>(decay_rate_table[40][5] / 48000.0));
    EXPECT_EQ(eg.attack_step, static_cast<std::uint32_t>(attack_rate_table[50][5] / 48000.0));
    // The fade uses rate 63 and column 0 whatever the operator's own rates and TL are.
    EXPECT_EQ(eg.sound_off_step, static_cast<std::uint32_t>(decay_rate_table[63][0] / 48000.0));
    EXPECT_EQ(make(0, 0, 0, 0, 0, 0).sound_off_step, 1621566u);
    // The slowest attack still climbs one unit per sample.
    EXPECT_EQ(make(0, 0, 0, 0, 0, 127).attack_step, 1u);
    // The release step is at least 1 before any hold or freeze.
    EXPECT_EQ(make(0, 0, 0, 0, 0, 127).release_step, 1u);
}

TEST(Envelope, ZeroRateBecomesOne)
{
    eg_t eg(5, 5, 5, 5, 0, 0);
    // Steps are table values divided by the rate, so a rate of zero has to be replaced before the
    // division.
    eg.set_rate(0.0f);
    EXPECT_EQ(eg.rate, 1.0f);
}

TEST(Envelope, SustainLevelZeroEndsDecayAtOnce)
{
    // With SL 0 the sustain level equals the peak, so the first decay sample already meets it,
    // however slow DR is.
    eg_t eg = make(63, 10, 0, 0, 0, 0);
    run_while(eg, eg_t::ATTACK);
    ASSERT_EQ(eg.state, eg_t::DECAY);
    eg.get_next();
    EXPECT_EQ(eg.state, eg_t::SUSTAIN);
    EXPECT_EQ(eg.level, eg.sustain_level);
}

TEST(Envelope, DecayFallsToSustainLevel)
{
    eg_t eg = make(63, 40, 0, 0, 5, 0);
    run_while(eg, eg_t::ATTACK);
    std::uint32_t previous = eg.level;
    while (eg.state == eg_t::DECAY) {
        eg.get_next();
        // The last step may undershoot; the switch then sets the sustain level itself.
        if (eg.state == eg_t::DECAY) {
            ASSERT_EQ(eg.level, previous - eg.decay_step);
        }
        previous = eg.level;
    }
    EXPECT_EQ(eg.state, eg_t::SUSTAIN);
    EXPECT_EQ(eg.level, eg.sustain_level);
    // Held, the level keeps falling at the sustain rate.
    const std::uint32_t at_sustain = eg.level;
    eg.get_next();
    EXPECT_EQ(eg.level, at_sustain - eg.sustain_step);
}

TEST(Envelope, KeyOffDuringAttackFinishesAttackThenFasterDecay)
{
    eg_t eg = make(20, 10, 0, 50, 4, 0);
    eg.get_next();
    // The attack is not cut short: the note still climbs to its peak and only then falls.
    eg.key_off();
    EXPECT_EQ(eg.state, eg_t::ATTACK_RELEASE);
    run_while(eg, eg_t::ATTACK_RELEASE);
    EXPECT_EQ(eg.state, eg_t::DECAY_RELEASE);
    // With RR 50 against DR 10 the release step is the larger, so a released note falls to its
    // sustain level faster than a held one.
    EXPECT_EQ(eg.released_decay_step, std::max(eg.decay_step, eg.release_step));
    run_while(eg, eg_t::DECAY_RELEASE);
    EXPECT_EQ(eg.state, eg_t::RELEASE);
    EXPECT_EQ(eg.level, eg.sustain_level);
}

TEST(Envelope, ReleaseCutsOffBelow1024)
{
    eg_t eg = make(63, 0, 0, 20, 0, 0);
    run_while(eg, eg_t::ATTACK);
    eg.get_next(); // SL 0: to SUSTAIN at once
    eg.key_off();
    ASSERT_EQ(eg.state, eg_t::RELEASE);
    int last = 0;
    while (eg.state == eg_t::RELEASE)
        last = eg.get_next();
    EXPECT_EQ(eg.state, eg_t::SOUND_OFF);
    // The sample that triggers the cut-off is still output, hence a value above zero.
    EXPECT_LE(last, 1024);
    EXPECT_GT(last, 0);
    const int fade = run_while(eg, eg_t::SOUND_OFF);
    EXPECT_EQ(eg.state, eg_t::FINISHED);
    // Even from the top level, 268435455 / 1621566 is about 166 samples, so the fade stays under
    // 200.
    EXPECT_LT(fade, 200);
    EXPECT_EQ(eg.get_next(), 0);
}

TEST(Envelope, QuietOperatorReachesSoundOffOnFirstReleasedSample)
{
    eg_t eg = make(63, 0, 0, 0, 0, 60); // peak 1
    run_while(eg, eg_t::ATTACK);
    eg.get_next();
    // The peak is already below the 1024 cut-off, so the first released sample ends the release.
    eg.key_off();
    eg.get_next();
    EXPECT_TRUE(eg.state == eg_t::SOUND_OFF || eg.state == eg_t::FINISHED);
}

TEST(Envelope, SustainDecaysToFinished)
{
    eg_t eg = make(63, 0, 50, 0, 0, 0);
    run_while(eg, eg_t::ATTACK);
    run_while(eg, eg_t::DECAY);
    ASSERT_EQ(eg.state, eg_t::SUSTAIN);
    int n = run_while(eg, eg_t::SUSTAIN);
    // A held note that decays to nothing goes straight to FINISHED, without passing through
    // SOUND_OFF.
    EXPECT_EQ(eg.state, eg_t::FINISHED);
    EXPECT_GT(n, 0);
}

TEST(Envelope, FullHoldReleasesAtSustainRate)
{
    eg_t eg = make(63, 0, 10, 40, 0, 0);
    // Full hold replaces the fast RR 40 step with the slower SR 10 step, so a released note
    // behaves as if still held.
    eg.set_hold(1.0f);
    EXPECT_EQ(eg.release_step, eg.sustain_step);
}

TEST(Envelope, FullFreezeStopsDecaySustainAndRelease)
{
    eg_t eg = make(63, 30, 30, 40, 3, 0);
    eg.set_freeze(1.0f);
    EXPECT_EQ(eg.decay_step, 0u);
    EXPECT_EQ(eg.sustain_step, 0u);
    EXPECT_EQ(eg.release_step, 0u);
    EXPECT_GT(eg.attack_step, 0u); // the attack is never frozen
}

TEST(Envelope, FrozenReleaseHoldsAboveCutOff)
{
    eg_t eg = make(63, 0, 0, 40, 0, 0);
    run_while(eg, eg_t::ATTACK);
    eg.get_next();
    eg.key_off();
    // Frozen after key_off, the release step is 0: the level cannot reach the cut-off and the
    // output repeats unchanged.
    eg.set_freeze(1.0f);
    const int a = eg.get_next();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(eg.get_next(), a);
    EXPECT_EQ(eg.state, eg_t::RELEASE);
}

TEST(Envelope, HoldIsIgnoredOnceReleasedBelowSustainLevel)
{
    eg_t eg = make(63, 0, 0, 20, 2, 0);
    run_while(eg, eg_t::ATTACK);
    run_while(eg, eg_t::DECAY);
    eg.key_off();
    // One released sample takes the level below the sustain level, which is the condition for
    // ignoring new hold.
    eg.get_next();
    ASSERT_EQ(eg.state, eg_t::RELEASE);
    ASSERT_LT(eg.level, eg.sustain_level);
    const std::uint32_t release = eg.release_step;
    eg.set_hold(0.5f); // pressing the pedal now does not catch the note
    EXPECT_EQ(eg.hold, 0.0f);
    EXPECT_EQ(eg.release_step, release);

    // This one has hold before the release, so the later call lowers it; a decrease is accepted
    // even after key_off.
    eg_t held = make(63, 0, 0, 20, 2, 0);
    held.set_hold(0.5f);
    run_while(held, eg_t::ATTACK);
    run_while(held, eg_t::DECAY);
    held.key_off();
    held.get_next();
    held.set_hold(0.25f); // letting it up is always applied
    EXPECT_EQ(held.hold, 0.25f);
}

TEST(Envelope, SoundOffDuringAttack)
{
    eg_t silent = make(20, 0, 0, 0, 0, 0);
    // No sample has run, so the level is 0 and the fade ends on its first sample.
    silent.sound_off();
    EXPECT_EQ(silent.state, eg_t::SOUND_OFF);
    EXPECT_EQ(silent.get_next(), 0);
    EXPECT_EQ(silent.state, eg_t::FINISHED);

    eg_t rising = make(20, 0, 0, 0, 0, 0);
    for (int i = 0; i < 100; ++i)
        rising.get_next();
    const std::uint32_t linear = rising.level;
    rising.sound_off();
    // The fade runs on the logarithmic scale, so the linear attack level must be converted or the
    // loudness would jump.
    EXPECT_EQ(rising.level, linear_to_log_level(linear));
}

TEST(Envelope, SoundOffAfterOvershootKeepsIndexInTable)
{
    eg_t eg = make(63, 0, 0, 0, 0, 0);
    // Thirteen samples stop at the overshoot, 33449, while the state is still ATTACK. sound_off()
    // has to convert a level beyond the normal peak without exceeding max_log_level.
    for (int i = 0; i < 13; ++i)
        eg.get_next();
    ASSERT_GT(eg.level, 32767u);
    eg.sound_off();
    EXPECT_LE(eg.level, max_log_level);
    EXPECT_LE(eg.get_next(), 32683);
}

TEST(Envelope, SoundOffRevivesFinishedOnlyToFinishAgain)
{
    eg_t eg = make(63, 63, 63, 0, 0, 0);
    run_while(eg, eg_t::ATTACK);
    run_while(eg, eg_t::DECAY);
    run_while(eg, eg_t::SUSTAIN);
    ASSERT_EQ(eg.state, eg_t::FINISHED);
    // There is no guard for a finished envelope: it enters SOUND_OFF again and needs one more
    // silent sample to finish.
    eg.sound_off();
    EXPECT_EQ(eg.state, eg_t::SOUND_OFF);
    EXPECT_EQ(eg.get_next(), 0);
    EXPECT_EQ(eg.state, eg_t::FINISHED);
}

TEST(Envelope, KeyOffOnlyMovesHeldStates)
{
    struct Case {
        int before, after;
    } cases[] = {{eg_t::ATTACK, eg_t::ATTACK_RELEASE}, {eg_t::DECAY, eg_t::DECAY_RELEASE},
                 {eg_t::SUSTAIN, eg_t::RELEASE},       {eg_t::RELEASE, eg_t::RELEASE},
                 {eg_t::SOUND_OFF, eg_t::SOUND_OFF},   {eg_t::FINISHED, eg_t::FINISHED},
                 {eg_t::ATTACK_RELEASE, eg_t::ATTACK_RELEASE}};
    for (const Case& c : cases) {
        eg_t eg = make(10, 10, 10, 10, 2, 2);
        // Forces the state directly, so key_off() is checked on its own. States already released
        // or ending stay as they are, and a second key_off() changes nothing.
        eg.state = c.before;
        eg.key_off();
        EXPECT_EQ(eg.state, c.after) << c.before;
    }
}
