// The bank comparison's figures on synthetic notes whose answers are known:
// brightness (spectral centroid in harmonics), inharmonicity, subsonic share,
// attack, release, decay, brightening, onset click, alias share, breath and
// DC offset.
#include "analysis.hpp"
#include "fmout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace bankanalysis;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int key = 60;

// A note as the analysis sees one: held for hold seconds, then released.
rendering note(const std::function<double(double t)>& wave, double hold_s = hold_seconds,
               double release_s = release_seconds)
{
    const std::size_t hold = static_cast<std::size_t>(hold_s * sample_rate);
    const std::size_t frames = hold + static_cast<std::size_t>(release_s * sample_rate);
    rendering r;
    r.release_frame = static_cast<unsigned>(hold);
    r.stereo.resize(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = std::round(wave(static_cast<double>(i) / sample_rate));
        r.stereo[2 * i] = r.stereo[2 * i + 1] = static_cast<std::int16_t>(std::max(-32767.0, std::min(32767.0, v)));
    }
    return r;
}

double partial(double t, double harmonic, double amplitude = 8000.0)
{
    return amplitude * std::sin(2 * pi * harmonic * key_frequency(key) * t);
}

std::vector<float> samples(const rendering& r, std::size_t from, std::size_t to)
{
    std::vector<float> x;
    for (std::size_t i = from; i < to; ++i)
        x.push_back(r.stereo[2 * i]);
    return x;
}

power_spectrum spectrum_of(const rendering& r, double seconds)
{
    const std::vector<float> x = samples(r, 0, static_cast<std::size_t>(seconds * sample_rate));
    return mean_spectrum(x.data(), x.size(), sample_rate, 8192, 2048);
}

struct spectral_case {
    const char* name;
    std::function<double(double)> wave;
    double brightness;   // harmonics
    double inharmonic;   // share
};

class SpectralFigures : public ::testing::TestWithParam<spectral_case> {};

TEST_P(SpectralFigures, MatchTheKnownSpectrum)
{
    const spectral_case& c = GetParam();
    const rendering r = note(c.wave);
    const power_spectrum s = spectrum_of(r, brightness_seconds);
    EXPECT_NEAR(centroid_harmonics(s, key_frequency(key)), c.brightness, 0.02 * c.brightness) << c.name;
    EXPECT_NEAR(inharmonicity(s, key_frequency(key)), c.inharmonic, 0.01) << c.name;
    const profile p = profile_of(r, key);
    EXPECT_NEAR(p.brightness, c.brightness, 0.02 * c.brightness) << c.name;
    EXPECT_NEAR(p.inharmonic, c.inharmonic, 0.01) << c.name;
}

// Equal amplitudes give equal powers, so centroids and shares follow directly.
INSTANTIATE_TEST_SUITE_P(
    Signals, SpectralFigures,
    ::testing::Values(
        spectral_case{"sine", [](double t) { return partial(t, 1); }, 1.0, 0.0},
        spectral_case{"first_and_third", [](double t) { return partial(t, 1) + partial(t, 3); }, 2.0, 0.0},
        spectral_case{"fourth_alone", [](double t) { return partial(t, 4); }, 4.0, 0.0},
        spectral_case{"saw", [](double t) {
                          double v = 0;
                          for (int h = 1; h <= 10; ++h)
                              v += partial(t, h, 8000.0 / h);
                          return v;
                      },
                      // sum h / h^2 over sum 1 / h^2 for h = 1..10
                      2.929 / 1.550, 0.0},
        spectral_case{"half_harmonic", [](double t) { return partial(t, 1) + partial(t, 1.5); }, 1.25, 0.5},
        spectral_case{"sub_octave", [](double t) { return partial(t, 1) + partial(t, 0.5); }, 0.75, 0.5},
        spectral_case{"stretched", [](double t) { return partial(t, 1) + partial(t, 2.7) + partial(t, 4.4); },
                      (1 + 2.7 + 4.4) / 3.0, 2.0 / 3.0},
        // 1.1 harmonics is within the distance that still counts as the series
        spectral_case{"slightly_sharp", [](double t) { return partial(t, 1) + partial(t, 2.1); }, 1.55, 0.0}),
    [](const ::testing::TestParamInfo<spectral_case>& info) { return std::string(info.param.name); });

// Far above the partials of any key the report plays.
TEST(HighShare, CountsPowerAboveTwelveKilohertz)
{
    const auto with_high = [](double hz) {
        return [hz](double t) { return partial(t, 1) + 8000.0 * std::sin(2 * pi * hz * t); };
    };
    EXPECT_NEAR(profile_of(note(with_high(15000.0)), key).high, 0.5, 0.01);
    EXPECT_NEAR(profile_of(note(with_high(9000.0)), key).high, 0.0, 0.001);
    EXPECT_NEAR(profile_of(note([](double t) { return partial(t, 1); }), key).high, 0.0, 0.001);
}

struct subsonic_case {
    const char* name;
    std::function<double(double)> wave;
    double share;
};

class SubsonicShare : public ::testing::TestWithParam<subsonic_case> {};

TEST_P(SubsonicShare, CountsPowerBelowTwentyHertz)
{
    const subsonic_case& c = GetParam();
    EXPECT_NEAR(profile_of(note(c.wave), key).subsonic, c.share, 0.01) << c.name;
}

// A sine of amplitude A has power A^2 / 2; an offset D has power D^2.
INSTANTIATE_TEST_SUITE_P(
    Signals, SubsonicShare,
    ::testing::Values(subsonic_case{"tone", [](double t) { return partial(t, 1); }, 0.0},
                      subsonic_case{"tone_and_drift", [](double t) {
                                        return partial(t, 1) + 8000.0 * std::sin(2 * pi * 3.0 * t);
                                    },
                                    0.5},
                      subsonic_case{"tone_and_offset", [](double t) {
                                        return partial(t, 1) + 8000.0 / std::sqrt(6.0);
                                    },
                                    0.25},
                      subsonic_case{"twenty_five_hertz", [](double t) {
                                        return partial(t, 1) + 8000.0 * std::sin(2 * pi * 25.0 * t);
                                    },
                                    0.0}),
    [](const ::testing::TestParamInfo<subsonic_case>& info) { return std::string(info.param.name); });

TEST(LevelFigures, SineAtHalfScale)
{
    // Amplitude 16384 is -6.02 dBFS at the peak and 3.01 dB lower in RMS.
    const profile p = profile_of(note([](double t) { return partial(t, 1, 16384.0); }), key);
    EXPECT_NEAR(p.m.peak_db, -6.02, 0.01);
    EXPECT_NEAR(p.m.rms_db, -9.03, 0.02);
    EXPECT_NEAR(cents(p.m.pitch_hz, key_frequency(key)), 0.0, 2.0);
}

TEST(EnvelopeFigures, LinearAttackReachesMinusThreeDecibels)
{
    // Amplitude rises linearly for 0.5 s: within 3 dB of the top (0.708) at 0.354 s.
    const profile p = profile_of(note([](double t) { return partial(t, 1) * std::min(1.0, t / 0.5); }), key);
    EXPECT_NEAR(p.m.attack_s, 0.354, 0.015);
    EXPECT_NEAR(p.m.held_db, 0.0, 0.2);
}

TEST(EnvelopeFigures, ExponentialFallsGiveDecayAndRelease)
{
    // 5 dB a second while keyed, then 60 dB in 0.15 s after the key goes up
    // (loud enough that 16-bit rounding does not cut the fall short).
    const profile p = profile_of(note([](double t) {
                                     const double keyed = std::min(t, hold_seconds);
                                     const double after = std::max(0.0, t - hold_seconds);
                                     return partial(t, 1) * std::pow(10.0, (-5.0 * keyed - 400.0 * after) / 20.0);
                                 }),
                                 key);
    EXPECT_NEAR(p.m.attack_s, 0.0, 0.011);
    // Both are means of 100 ms: from 1.5 s, and the last 100 ms keyed.
    EXPECT_NEAR(p.decay_db, -7.75, 0.3);
    EXPECT_NEAR(p.m.held_db, -9.75, 0.3);
    EXPECT_NEAR(p.m.release_s, 0.15, 0.02);
    EXPECT_FALSE(p.m.silent_at_release);
}

TEST(EnvelopeFigures, BrighteningComparesLateWithEarly)
{
    // The third harmonic enters at 0.2 s at the fundamental's amplitude: the
    // centroid goes from 1 to 2 harmonics.
    const profile p = profile_of(note([](double t) { return partial(t, 1) + (t >= 0.2 ? partial(t, 3) : 0.0); }), key);
    EXPECT_NEAR(p.brightening, 2.0, 0.05);
    const profile steady = profile_of(note([](double t) { return partial(t, 1) + partial(t, 3); }), key);
    EXPECT_NEAR(steady.brightening, 1.0, 0.03);
}

TEST(EnvelopeFigures, LevelsLateInALongNote)
{
    // 5 dB a second for 12 s: the 100 ms from 10 s lie 50 dB under the
    // first 10 ms, less the half blocks on either side.
    const rendering r = note([](double t) { return partial(t, 1, 30000.0) * std::pow(10.0, -5.0 * t / 20.0); },
                             struck_shape.hold_seconds, 0.0);
    EXPECT_NEAR(level_at_db(r, late_probe_seconds), -5.0 * (late_probe_seconds + 0.05 - 0.005), 0.3);
    EXPECT_NEAR(level_at_db(r, decay_probe_seconds), -5.0 * (decay_probe_seconds + 0.05 - 0.005), 0.3);
    const profile p = profile_of(r, key);
    EXPECT_NEAR(p.late_db, -50.2, 0.3);
    // A note keyed for 2 s has no level at 10 s.
    EXPECT_TRUE(std::isnan(profile_of(note([](double t) { return partial(t, 1); }), key).late_db));
}

double burst(double t, double hz, double amplitude, double seconds)
{
    return t < seconds ? amplitude * std::sin(2 * pi * hz * t) : 0.0;
}

struct click_case {
    const char* name;
    std::function<double(double)> wave;
    double click_db;
};

void PrintTo(const click_case& c, std::ostream* os) { *os << c.name; }

class OnsetClick : public ::testing::TestWithParam<click_case> {};

TEST_P(OnsetClick, MeasuresTheBurstAboveFiveKilohertz)
{
    const click_case& c = GetParam();
    EXPECT_NEAR(onset_click_db(note(c.wave)), c.click_db, 0.5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, OnsetClick,
    ::testing::Values(
        // Nothing above 5 kHz and a smooth start (a 5 ms raised cosine): no click.
        click_case{"low_sine", [](double t) { return partial(t, 1, 10000.0) * (t < 0.005 ? 0.5 - 0.5 * std::cos(pi * t / 0.005) : 1.0); }, 0.0},
        // A 10 kHz burst of 1 ms as loud as the tone: the band's level after
        // it is the floor, 60 dB under the first 10 ms, which the burst makes
        // 10 % stronger in power.
        click_case{"burst", [](double t) { return partial(t, 1, 10000.0) + burst(t, 10000.0, 10000.0, 0.001); },
                   60.0 - 10.0 * std::log10(1.1)},
        // A steady 8 kHz partial: as much later as at the start.
        click_case{"steady_high_partial",
                   [](double t) { return partial(t, 1, 10000.0) + 3000.0 * std::sin(2 * pi * 8000.0 * t); }, 0.0},
        // An 8 kHz partial falling 100 dB a second: its mean power from 50 to
        // 150 ms is (10^-0.5 - 10^-1.5) / (0.1 s x 10 ln 10) of its first.
        click_case{"falling_high_partial",
                   [](double t) {
                       return partial(t, 1, 10000.0) + 3000.0 * std::sin(2 * pi * 8000.0 * t) * std::pow(10.0, -5.0 * t);
                   },
                   -10.0 * std::log10((std::pow(10.0, -0.5) - std::pow(10.0, -1.5)) / (0.1 * 10.0 * std::log(10.0)))},
        // Rising over half a second: the start is the quietest part.
        click_case{"slow_attack",
                   [](double t) {
                       return std::min(1.0, t / 0.5) * (partial(t, 1, 10000.0) + 3000.0 * std::sin(2 * pi * 8000.0 * t));
                   },
                   0.0}),
    [](const ::testing::TestParamInfo<click_case>& info) { return std::string(info.param.name); });

struct alias_case {
    const char* name;
    std::function<double(double)> wave;
    double share;
};

void PrintTo(const alias_case& c, std::ostream* os) { *os << c.name; }

class AliasShare : public ::testing::TestWithParam<alias_case> {};

constexpr int high_key = 100; // 2637 Hz: the ninth harmonic lies above the Nyquist frequency

double high_partial(double t, double harmonic, double amplitude = 8000.0)
{
    return amplitude * std::sin(2 * pi * harmonic * key_frequency(high_key) * t);
}

TEST_P(AliasShare, CountsPowerOffTheHalfKeyGrid)
{
    const alias_case& c = GetParam();
    const rendering r = note(c.wave);
    const std::vector<float> x = samples(r, 0, static_cast<std::size_t>(brightness_seconds * sample_rate));
    EXPECT_NEAR(alias_share(mean_spectrum(x.data(), x.size(), sample_rate, 8192, 4096), key_frequency(high_key)),
                c.share, 0.01)
        << c.name;
    EXPECT_NEAR(profile_of(r, high_key).alias, c.share, 0.01) << c.name;
}

// Equal amplitudes give equal powers.
INSTANTIATE_TEST_SUITE_P(
    Signals, AliasShare,
    ::testing::Values(alias_case{"harmonics", [](double t) { return high_partial(t, 1) + high_partial(t, 3); }, 0.0},
                      // ML 0 puts partials halfway between the harmonics: on the grid.
                      alias_case{"half_harmonics", [](double t) { return high_partial(t, 1) + high_partial(t, 1.5); }, 0.0},
                      // The ninth harmonic, 23733 Hz, folded to 20367 Hz.
                      alias_case{"folded_ninth", [](double t) {
                                     return high_partial(t, 1) + 8000.0 * std::sin(2 * pi * (sample_rate - 9 * key_frequency(high_key)) * t);
                                 },
                                 0.5},
                      // Below the fundamental, as the folded partials of a
                      // low-pitched alias land.
                      alias_case{"below_the_key", [](double t) {
                                     return high_partial(t, 1) + high_partial(t, 2) + 8000.0 * std::sin(2 * pi * 900.0 * t);
                                 },
                                 1.0 / 3.0}),
    [](const ::testing::TestParamInfo<alias_case>& info) { return std::string(info.param.name); });

TEST(Breath, NoiseBetweenThePartials)
{
    // Noise with a hundredth of the tone's power: the band up to 12 kHz holds
    // 11980 / 22030 of it, and about 60 % of a flat spectrum lies more than
    // 0.2 harmonics off the series.
    std::mt19937 random(7);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> noise(static_cast<std::size_t>((hold_seconds + release_seconds) * sample_rate) + 1);
    for (double& n : noise)
        n = gauss(random);
    const double tone = 10000.0, noise_rms = tone / std::sqrt(2.0) / 10.0;
    const rendering breathy = note([&](double t) {
        return partial(t, 1, tone) + noise_rms * noise[static_cast<std::size_t>(std::llround(t * sample_rate))];
    });
    const double band = 11980.0 / 22030.0;
    EXPECT_NEAR(breath_db(breathy, key), 10.0 * std::log10(0.6 * 0.01 * band / (1.0 + 0.01 * band)), 0.5);
    // Hiss above 12 kHz is no breath.
    const rendering hissing = note([](double t) { return partial(t, 1) + 800.0 * std::sin(2 * pi * 17100.0 * t); });
    EXPECT_LT(breath_db(hissing, key), -80.0);
    EXPECT_NEAR(profile_of(breathy, key).breath_db, breath_db(breathy, key), 1e-9);
    // A clean tone has nothing off the series but its window's leakage.
    EXPECT_LT(breath_db(note([](double t) { return partial(t, 1) + partial(t, 2); }), key), -80.0);
}

TEST(DcOffset, MeanOverTheKeyedPart)
{
    // 100 units is -50.3 dBFS; the release does not count.
    const rendering offset = note([](double t) { return partial(t, 1) + (t < hold_seconds ? 100.0 : 5000.0); });
    EXPECT_NEAR(dc_offset_db(offset), 20.0 * std::log10(100.0 / 32768.0), 0.1);
    EXPECT_NEAR(profile_of(offset, key).dc_db, dc_offset_db(offset), 1e-9);
    EXPECT_LT(dc_offset_db(note([](double t) { return partial(t, 1); })), -100.0);
    // The lowest register key over a keyboard probe's second.
    EXPECT_LT(dc_offset_db(note([](double t) { return 30000.0 * std::sin(2 * pi * key_frequency(36) * t); }, 1.0, 0.0)),
              -100.0);
}

// Velocity only scales an FM note: its level follows velocity + 1.
TEST(ProbeShapes, VelocityAndLengthAsAsked)
{
    const rendering soft = render_melodic(57, 60, register_shape(40));
    const rendering loud = render_melodic(57, 60, register_shape(110));
    EXPECT_EQ(soft.release_frame, static_cast<unsigned>(register_shape(40).hold_seconds * sample_rate));
    EXPECT_EQ(soft.stereo.size(), 2u * soft.release_frame);
    EXPECT_NEAR(measure(loud).rms_db - measure(soft).rms_db, 20.0 * std::log10(111.0 / 41.0), 0.1);
    const rendering struck = render_melodic(1, 60, struck_shape);
    EXPECT_EQ(struck.release_frame, static_cast<unsigned>(struck_shape.hold_seconds * sample_rate));
    EXPECT_FALSE(std::isnan(profile_of(struck, 60).late_db));
}

// A record handed in directly plays exactly as the bank's own record of that program.
TEST(ToneRendering, SameRecordSameSamples)
{
    for (int program : {0, 57, 88}) {
        midisynth::FMPARAMETER tone{};
        fmOut device;
        device.factory()->get_program(program, tone);
        EXPECT_EQ(render_tone(tone, 60).stereo, render_melodic(program, 60).stereo) << program;
    }
}

} // namespace
