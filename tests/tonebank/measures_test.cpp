// The bank comparison's figures on synthetic notes whose answers are known:
// brightness (spectral centroid in harmonics), inharmonicity, subsonic share,
// attack, release, decay and brightening.
#include "analysis.hpp"
#include "fmout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace bankanalysis;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int key = 60;

// A note as the analysis sees one: held for hold_seconds, then released.
rendering note(const std::function<double(double t)>& wave)
{
    const std::size_t hold = static_cast<std::size_t>(hold_seconds * sample_rate);
    const std::size_t frames = hold + static_cast<std::size_t>(release_seconds * sample_rate);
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
