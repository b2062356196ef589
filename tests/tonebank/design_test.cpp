// Guards for the bank's design, measured with the bank report's own code:
// pitched programs sound at the played key, sustained programs stay within
// the level window around the bank's median, and struck sounds decay while
// held sounds hold. Also checks the pitch estimator itself on known signals.
#include "analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace bankanalysis;

namespace {

constexpr double pi = 3.14159265358979323846;

std::vector<float> synthesize(double seconds, double (*wave)(double t, double f), double f)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * sample_rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(10000.0 * wave(static_cast<double>(i) / sample_rate, f));
    return x;
}

double sine(double t, double f) { return std::sin(2 * pi * f * t); }
double saw(double t, double f)
{
    double s = 0;
    for (int k = 1; k <= 20; ++k)
        s += std::sin(2 * pi * k * f * t) / k;
    return s;
}
// A carrier at the key with a modulator at twice the key, deep enough that
// the partial at the key itself is much weaker than its neighbours.
double fm_weak_fundamental(double t, double f) { return std::sin(2 * pi * f * t + 2.4 * std::sin(4 * pi * f * t)); }
// Ten equal partials: bright, so a period that falls midway between two
// whole lags repeats poorly at both.
double bright(double t, double f)
{
    double s = 0;
    for (int k = 1; k <= 10; ++k)
        s += std::sin(2 * pi * k * f * t) / 3;
    return s;
}
// Partials 2 and 3 only: the period is still the key's.
double missing_fundamental(double t, double f) { return std::sin(4 * pi * f * t) + std::sin(6 * pi * f * t); }

} // namespace

struct pitch_case {
    const char* name;
    double (*wave)(double, double);
    double f;
};

class PitchEstimator : public ::testing::TestWithParam<pitch_case> {};

TEST_P(PitchEstimator, FindsThePeriod)
{
    const pitch_case& c = GetParam();
    const std::vector<float> x = synthesize(0.2, c.wave, c.f);
    EXPECT_NEAR(cents(estimate_pitch(x.data(), x.size(), sample_rate), c.f), 0.0, 5.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Signals, PitchEstimator,
                         ::testing::Values(pitch_case{"sine", sine, 440.0}, pitch_case{"low_sine", sine, 65.4},
                                           pitch_case{"high_sine", sine, 2093.0}, pitch_case{"saw", saw, 130.8},
                                           pitch_case{"fm", fm_weak_fundamental, 261.6},
                                           pitch_case{"missing_fundamental", missing_fundamental, 196.0},
                                           pitch_case{"bright_between_lags", bright, sample_rate / 26.5}),
                         [](const ::testing::TestParamInfo<pitch_case>& info) { return std::string(info.param.name); });

TEST(PitchEstimatorLimits, NothingForSilenceOrNoise)
{
    std::vector<float> x(8192, 0.0f);
    EXPECT_EQ(estimate_pitch(x.data(), x.size(), sample_rate), 0.0);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-10000.0f, 10000.0f);
    for (float& v : x)
        v = noise(random);
    EXPECT_EQ(estimate_pitch(x.data(), x.size(), sample_rate), 0.0);
}

// The whole bank is surveyed once for all the checks below.
class BankDesign : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Each case runs in a process of its own under ctest, so the survey
        // is spread over a few threads to keep the suite quick.
        surveys = new std::vector<program_survey>(128);
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < std::max(1u, std::min(4u, std::thread::hardware_concurrency())); ++w)
            workers.emplace_back([&] {
                for (int p; (p = next++) < 128;)
                    (*surveys)[static_cast<std::size_t>(p)] = survey_program(p);
            });
        for (std::thread& t : workers)
            t.join();
        median = median_level(*surveys);
    }
    static void TearDownTestSuite()
    {
        delete surveys;
        surveys = nullptr;
    }
    static std::vector<program_survey>* surveys;
    static double median;
};

std::vector<program_survey>* BankDesign::surveys = nullptr;
double BankDesign::median = 0.0;

TEST_F(BankDesign, SustainedProgramsAreBalanced)
{
    int checked = 0;
    for (const program_survey& s : *surveys) {
        if (program_character(s.program) != character::sustained)
            continue;
        ++checked;
        EXPECT_NEAR(s.level, median, level_window_db) << s.program << " " << program_name(s.program);
    }
    EXPECT_GT(checked, 60);
}

// Drawbar Organ (16) is a fixed row whose 16-foot drawbar puts the waveform's
// period an octave below the key; every other pitched program must sound at it.
// It is the only fixed row that does not.
TEST_F(BankDesign, PitchedProgramsSoundAtTheKey)
{
    for (const program_survey& s : *surveys) {
        const character c = program_character(s.program);
        if (c != character::sustained && c != character::decaying)
            continue;
        for (int k = 0; k < 3; ++k) {
            if (s.program == 16) {
                EXPECT_TRUE(is_fixed_row(16));
                EXPECT_NEAR(cents(s.at[k].pitch_hz, key_frequency(report_keys[k])), -1200.0,
                            pitch_tolerance_cents);
                continue;
            }
            EXPECT_TRUE(in_tune(s, k)) << s.program << " " << program_name(s.program) << " at key "
                                       << report_keys[k] << ": " << s.at[k].pitch_hz << " Hz";
        }
    }
}

// Struck and plucked sounds fall while the key is held; held sounds hold
// and are still sounding when the key goes up. Every note of every sounding
// program is well above silence, reaches its full level within a second and
// stays clear of clipping.
TEST_F(BankDesign, EnvelopesFitTheirFamily)
{
    for (const program_survey& s : *surveys) {
        const character c = program_character(s.program);
        if (c == character::silent)
            continue;
        for (int k = 0; k < 3; ++k) {
            const measurement& m = s.at[k];
            const std::string what = std::to_string(s.program) + " " + program_name(s.program) + " at key " +
                                     std::to_string(report_keys[k]);
            if (c == character::decaying) {
                EXPECT_LT(m.held_db, -3.0) << what;
            }
            if (c == character::sustained) {
                EXPECT_FALSE(m.silent_at_release) << what;
                EXPECT_GT(m.held_db, -15.0) << what;
            }
            EXPECT_GT(m.rms_db, -60.0) << what;
            EXPECT_LT(m.attack_s, 1.0) << what;
            EXPECT_LT(m.peak_db, -1.0) << what;
        }
    }
}

// The level the renderer's default gain was chosen against: the median of the
// bank's programs at velocity 100. Redesigns keep it within a decibel.
TEST_F(BankDesign, MedianLevelStaysWhereTheGainExpectsIt)
{
    EXPECT_NEAR(median, -28.5, 1.0);
}

// Power below 20 Hz is inaudible, eats headroom and shows as an offset in
// mixes; a carrier at a multiple of a slightly detuned modulator produces it.
TEST_F(BankDesign, NoHeldNoteDriftsBelowHearing)
{
    for (const program_survey& s : *surveys) {
        if (program_character(s.program) == character::silent)
            continue;
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(s.figures[k].subsonic, subsonic_max)
                << s.program << " " << program_name(s.program) << " at key " << report_keys[k];
    }
}

// Feedback pushed too far, or a high ML under a deep modulator, folds buzz
// back from the Nyquist frequency: no pitched program carries much of it.
TEST_F(BankDesign, PitchedProgramsCarryNoBuzz)
{
    for (const program_survey& s : *surveys) {
        const character c = program_character(s.program);
        if (c != character::sustained && c != character::decaying)
            continue;
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(s.figures[k].high, high_max)
                << s.program << " " << program_name(s.program) << " at key " << report_keys[k];
    }
}

double mean_over_keys(const program_survey& s, double profile::*field)
{
    return (s.figures[0].*field + s.figures[1].*field + s.figures[2].*field) / 3.0;
}

TEST_F(BankDesign, BellsDieAway)
{
    for (int p : {9, 14, 112}) {
        const program_survey& s = (*surveys)[static_cast<std::size_t>(p)];
        ASSERT_TRUE(is_bell(p));
        EXPECT_LE(mean_over_keys(s, &profile::decay_db), bell_decay_max_db) << p << " " << program_name(p);
    }
}

// Trumpet (56) is a fixed row; the rest of the family brightens as the note
// builds, its modulators rising more slowly than its carriers.
TEST_F(BankDesign, BrassBrightensAsTheNoteBuilds)
{
    int checked = 0;
    for (const program_survey& s : *surveys) {
        if (!is_brightening_brass(s.program) || is_fixed_row(s.program))
            continue;
        ++checked;
        EXPECT_GE(mean_over_keys(s, &profile::brightening), brass_brightening_min)
            << s.program << " " << program_name(s.program);
    }
    EXPECT_EQ(checked, 7);
}

TEST_F(BankDesign, PadsAndEnsemblesSwell)
{
    int checked = 0;
    for (const program_survey& s : *surveys) {
        if (!is_swelling(s.program) || is_fixed_row(s.program))
            continue;
        ++checked;
        for (int k = 0; k < 3; ++k)
            EXPECT_GE(s.at[k].attack_s, swell_attack_min_s)
                << s.program << " " << program_name(s.program) << " at key " << report_keys[k];
    }
    EXPECT_EQ(checked, 11);
}

TEST_F(BankDesign, WindsStopSoonAfterTheKeyGoesUp)
{
    for (const program_survey& s : *surveys) {
        if (!is_wind(s.program))
            continue;
        for (int k = 0; k < 3; ++k) {
            const measurement& m = s.at[k];
            const std::string what = std::to_string(s.program) + " " + program_name(s.program) + " at key " +
                                     std::to_string(report_keys[k]);
            EXPECT_FALSE(m.silent_at_release) << what;
            EXPECT_GE(m.release_s, 0.0) << what;
            EXPECT_LE(m.release_s, wind_release_max_s) << what;
        }
    }
}

// Across the range songs use, every fourth key from 28 to 96. Drawbar
// Organ's 16-foot period (see above) falls below the estimator's 30 Hz floor
// at the lowest keys, so it is left to the test above.
TEST(BankPitchRange, PitchedProgramsSoundAtTheKeyFromLowToHigh)
{
    struct probe {
        int program, key;
        double hz;
    };
    std::vector<probe> probes;
    for (int p = 0; p < 128; ++p) {
        const character c = program_character(p);
        if ((c == character::sustained || c == character::decaying) && p != 16)
            for (int key = 28; key <= 96; key += 4)
                probes.push_back({p, key, 0.0});
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::max(1u, std::min(4u, std::thread::hardware_concurrency())); ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < probes.size();)
                probes[i].hz = measure(render_melodic(probes[i].program, probes[i].key)).pitch_hz;
        });
    for (std::thread& t : workers)
        t.join();
    for (const probe& q : probes) {
        const double error = cents(q.hz, key_frequency(q.key));
        EXPECT_TRUE(!std::isnan(error) && std::fabs(error) <= pitch_tolerance_cents)
            << q.program << " " << program_name(q.program) << " at key " << q.key << ": " << q.hz << " Hz";
    }
}

// The designed programs over the whole keyboard: keys 36 to 84 held for a
// second, keys 96 to 108 for aliasing, and the struck and plucked programs
// held for 12 s, each program's notes rendered once for the checks below.
class BankKeyboard : public ::testing::Test {
protected:
    struct program_notes {
        profile keyboard[5]; // register_keys, velocity 110
        profile top[4];      // alias_keys
        profile struck[3];   // struck_keys, struck programs only
    };
    static void SetUpTestSuite()
    {
        notes = new std::vector<program_notes>(128);
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < std::max(1u, std::min(4u, std::thread::hardware_concurrency())); ++w)
            workers.emplace_back([&] {
                for (int p; (p = next++) < 128;) {
                    if (is_fixed_row(p))
                        continue;
                    program_notes& n = (*notes)[static_cast<std::size_t>(p)];
                    for (int k = 0; k < 5; ++k)
                        n.keyboard[k] = profile_of(render_melodic(p, register_keys[k], register_shape(110)),
                                                   register_keys[k], ~pitch_figure);
                    for (int k = 0; k < 4; ++k)
                        n.top[k] = profile_of(render_melodic(p, alias_keys[k], alias_shape), alias_keys[k],
                                              spectral_figures);
                    for (int k = 0; is_struck(p) && k < 3; ++k)
                        n.struck[k] = profile_of(render_melodic(p, struck_keys[k], struck_shape), struck_keys[k],
                                                 level_figures);
                }
            });
        for (std::thread& t : workers)
            t.join();
    }
    static void TearDownTestSuite()
    {
        delete notes;
        notes = nullptr;
    }
    static const program_notes& of(int p) { return (*notes)[static_cast<std::size_t>(p)]; }
    static std::vector<program_notes>* notes;
};

std::vector<BankKeyboard::program_notes>* BankKeyboard::notes = nullptr;

bool designed_pitched(int p)
{
    const character c = program_character(p);
    return !is_fixed_row(p) && (c == character::sustained || c == character::decaying);
}

// A deep modulation that the top keys fold back from the Nyquist frequency
// puts partials off the tone's own grid; the designed programs modulate
// lightly enough there.
TEST_F(BankKeyboard, TopKeysDoNotAlias)
{
    for (int p = 0; p < 128; ++p)
        for (int k = 0; designed_pitched(p) && k < 4; ++k)
            EXPECT_LT(of(p).top[k].alias, alias_max) << p << " " << program_name(p) << " at key " << alias_keys[k];
}

// A carrier whose modulator sits at a divisor of its frequency, detuned from
// it, sways at the detune's rate: a held note then carries an offset.
TEST_F(BankKeyboard, HeldNotesCarryNoOffset)
{
    for (int p = 0; p < 128; ++p)
        for (int k = 0; !is_fixed_row(p) && program_character(p) != character::silent && k < 5; ++k)
            EXPECT_LE(of(p).keyboard[k].dc_db, dc_max_db) << p << " " << program_name(p) << " at key " << register_keys[k];
}

TEST_F(BankKeyboard, BellsRingInharmonically)
{
    for (int p : {9, 14, 112}) {
        double sum = 0.0;
        for (const profile& f : of(p).keyboard)
            sum += f.inharmonic;
        EXPECT_GE(sum / 5, bell_inharmonic_min) << p << " " << program_name(p);
    }
}

// Piccolo, flute and shakuhachi blow air with the tone: noise between the
// partials once the attack is over, from key 48 up.
TEST_F(BankKeyboard, FlutesBreathe)
{
    for (int p : {72, 73, 77}) {
        double sum = 0.0;
        for (int k = 1; k < 5; ++k)
            sum += of(p).keyboard[k].breath_db;
        EXPECT_GE(sum / 4, breath_min_db) << p << " " << program_name(p);
    }
}

// Struck and plucked sounds are at their loudest within 10 ms at every key:
// the pianos, chromatic percussion, guitars up to the muted one, basses, harp
// and timpani. (The overdriven guitar and guitar harmonics swell a little, as
// the sampled bank's do, and so do its agogo and steel drums at low keys.)
TEST_F(BankKeyboard, StruckSoundsSpeakAtOnce)
{
    auto strikes = [](int p) {
        return p <= 15 || (p >= 24 && p <= 28) || (p >= 32 && p <= 38) || p == 46 || p == 47;
    };
    for (int p = 0; p < 128; ++p)
        for (int k = 0; strikes(p) && !is_fixed_row(p) && k < 3; ++k)
            EXPECT_LE(of(p).struck[k].m.attack_s, struck_attack_s)
                << p << " " << program_name(p) << " at key " << struck_keys[k];
}
