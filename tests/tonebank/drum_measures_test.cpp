// The drum comparison's figures on synthetic strokes whose answers are
// known: level, decay, centroid, pitch, noisiness, pan and correlation.
#include "drum_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace bankanalysis;

namespace {

constexpr double pi = 3.14159265358979323846;

// A stroke as the comparison sees one, the same signal on both channels
// unless right is given.
rendering stroke(const std::function<double(double t)>& left, const std::function<double(double t)>& right = nullptr)
{
    const std::size_t frames = static_cast<std::size_t>((drum_hold_seconds + drum_release_seconds) * sample_rate);
    rendering r;
    r.release_frame = static_cast<unsigned>(drum_hold_seconds * sample_rate);
    r.stereo.resize(2 * frames);
    const auto sample = [](double v) {
        return static_cast<std::int16_t>(std::max(-32767.0, std::min(32767.0, std::round(v))));
    };
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sample_rate;
        r.stereo[2 * i] = sample(left(t));
        r.stereo[2 * i + 1] = sample(right ? right(t) : left(t));
    }
    return r;
}

double tone(double t, double hz, double amplitude = 8000.0) { return amplitude * std::sin(2 * pi * hz * t); }

// Falls by db_per_second from the first sample on.
double decaying(double t, double db_per_second) { return std::pow(10.0, -db_per_second * t / 20.0); }

std::function<double(double)> white_noise(double amplitude, unsigned seed)
{
    auto values = std::make_shared<std::vector<double>>();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    for (std::size_t i = 0; i < static_cast<std::size_t>(3.0 * sample_rate) + 1; ++i)
        values->push_back(uniform(random));
    return [values](double t) { return (*values)[static_cast<std::size_t>(std::lround(t * sample_rate))]; };
}

} // namespace

TEST(DrumLevel, LoudestFiftyMilliseconds)
{
    // A sine of amplitude 16384 held throughout: its RMS, 3.01 dB under -6.02 dBFS.
    EXPECT_NEAR(drum_profile_of(stroke([](double t) { return tone(t, 440, 16384); })).level_db, -9.03, 0.05);
    // A burst of 10 ms holds a fifth of the window's power: 7 dB lower.
    EXPECT_NEAR(drum_profile_of(stroke([](double t) { return t < 0.01 ? tone(t, 1000, 16384) : 0.0; })).level_db,
                -9.03 - 6.99, 0.1);
    // Silence has no level.
    EXPECT_TRUE(std::isinf(drum_profile_of(stroke([](double) { return 0.0; })).level_db));
}

struct decay_case {
    const char* name;
    std::function<double(double)> wave;
    double seconds;
};

class DrumDecay : public ::testing::TestWithParam<decay_case> {};

TEST_P(DrumDecay, TimeWithinThirtyDecibels)
{
    const decay_case& c = GetParam();
    EXPECT_NEAR(drum_profile_of(stroke(c.wave)).decay_s, c.seconds, 0.015) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Envelopes, DrumDecay,
    ::testing::Values(
        // 30 dB at 100 dB a second take 0.3 s, at 300 dB a second 0.1 s.
        decay_case{"slow_fall", [](double t) { return tone(t, 500, 30000) * decaying(t, 100); }, 0.3},
        decay_case{"fast_fall", [](double t) { return tone(t, 500, 30000) * decaying(t, 300); }, 0.1},
        // A level step: whole for 0.2 s, then gone.
        decay_case{"burst", [](double t) { return t < 0.2 ? tone(t, 500) : 0.0; }, 0.2},
        // A late start counts from the stroke, not from the render's start.
        decay_case{"late_burst", [](double t) { return t >= 0.5 && t < 0.7 ? tone(t, 500) : 0.0; }, 0.2},
        // Held to the end of the render's three seconds.
        decay_case{"held", [](double t) { return tone(t, 500); }, 3.0}),
    [](const ::testing::TestParamInfo<decay_case>& info) { return std::string(info.param.name); });

TEST(DrumSpectrum, CentroidAndPitchOfKnownPartials)
{
    // Equal amplitudes at 1000 and 3000 Hz: the power centroid is 2000 Hz.
    const drum_profile two = drum_profile_of(stroke([](double t) { return tone(t, 1000) + tone(t, 3000); }));
    EXPECT_NEAR(two.centroid_hz, 2000.0, 20.0);
    // The stronger of two partials is the pitch, refined between bins.
    const drum_profile strong = drum_profile_of(stroke([](double t) { return tone(t, 1234.5, 9000) + tone(t, 3000, 3000); }));
    EXPECT_NEAR(strong.pitch_hz, 1234.5, 1.0);
    EXPECT_NEAR(drum_profile_of(stroke([](double t) { return tone(t, 56.0); })).pitch_hz, 56.0, 1.0);
    EXPECT_EQ(drum_profile_of(stroke([](double) { return 0.0; })).pitch_hz, 0.0);
}

TEST(DrumSpectrum, NoisinessFromPartialsToNoise)
{
    // A few partials are all peak; white noise spreads over 2048 bins, of
    // which the 8 strongest peaks and their neighbours hold a few per cent.
    EXPECT_NEAR(drum_profile_of(stroke([](double t) { return tone(t, 700); })).noisiness, 0.0, 0.01);
    EXPECT_NEAR(drum_profile_of(stroke([](double t) { return tone(t, 700) + tone(t, 1900) + tone(t, 5100); })).noisiness,
                0.0, 0.01);
    const auto noise = white_noise(8000.0, 1);
    const double white = drum_profile_of(stroke(noise)).noisiness;
    EXPECT_GT(white, 0.9);
    // A sine as strong as the noise: half the power is one peak.
    const double half = drum_profile_of(stroke([&](double t) { return tone(t, 700, 8000.0 / std::sqrt(1.5)) + noise(t); }))
                            .noisiness;
    EXPECT_NEAR(half, 0.5 * white, 0.05);
}

TEST(DrumPan, InverseOfTheSineAndCosineLaw)
{
    const auto placed = [](double position) {
        const double angle = position / 16383.0 * pi / 2;
        return drum_profile_of(stroke([=](double t) { return tone(t, 440, 10000 * std::cos(angle)); },
                                      [=](double t) { return tone(t, 440, 10000 * std::sin(angle)); }))
            .pan;
    };
    EXPECT_NEAR(placed(0.0), 0.0, 1.0);
    EXPECT_NEAR(placed(16383.0), 16383.0, 1.0);
    EXPECT_NEAR(placed(8192.0), 8192.0, 5.0);
    EXPECT_NEAR(placed(3072.0), 3072.0, 5.0);
    EXPECT_EQ(pan_position(0.0, 0.0), 8192.0);
}

TEST(DrumCorrelation, SameOppositeAndUnrelated)
{
    const rendering a = stroke([](double t) { return tone(t, 440) * decaying(t, 40); });
    const rendering inverted = stroke([](double t) { return -tone(t, 440) * decaying(t, 40); });
    const rendering other = stroke([](double t) { return tone(t, 631) * decaying(t, 40); });
    EXPECT_NEAR(correlation(a, a), 1.0, 1e-9);
    EXPECT_NEAR(correlation(a, inverted), -1.0, 1e-6);
    EXPECT_NEAR(correlation(a, other), 0.0, 0.05);
    EXPECT_EQ(correlation(a, stroke([](double) { return 0.0; })), 0.0);
}

TEST(DrumDistance, Semitones)
{
    EXPECT_NEAR(semitones(880.0, 440.0), 12.0, 1e-9);
    EXPECT_NEAR(semitones(440.0 * std::pow(2.0, -7.0 / 12), 440.0), -7.0, 1e-9);
    EXPECT_TRUE(std::isnan(semitones(0.0, 440.0)));
}

// The verdict: what a stroke misses beside a reference kit's.
TEST(DrumVerdict, EachTargetCanMiss)
{
    drum_kit_figures reference, kit;
    const std::size_t notes = last_drum_note - first_drum_note + 1;
    drum_profile cowbell{-20.0, 0.2, 600.0, 470.0, 0.02, 8192.0};
    reference.notes.assign(notes, cowbell);
    reference.closest.assign(notes, 0.0);
    reference.closest_note.assign(notes, 0);
    reference.listed_level_db = -30.0;
    kit = reference;
    kit.listed_level_db = -20.0; // plays 10 dB louder throughout: the same relative level
    for (drum_profile& p : kit.notes)
        p.level_db += 10.0;
    EXPECT_TRUE(drum_misses(56, kit, reference).empty());

    const auto only_miss = [&](drum_kit_figures k, drum_target target) {
        const std::vector<drum_miss> m = drum_misses(56, k, reference);
        return m.size() == 1 && m[0].target == target;
    };
    drum_kit_figures k = kit;
    k.notes[56 - first_drum_note].level_db += 6.5;
    EXPECT_TRUE(only_miss(k, drum_target::level));
    EXPECT_TRUE(keeps_character(drum_misses(56, k, reference)));
    k = kit;
    k.notes[56 - first_drum_note].centroid_hz = 1300.0;
    EXPECT_TRUE(only_miss(k, drum_target::centroid));
    EXPECT_FALSE(keeps_character(drum_misses(56, k, reference)));
    k = kit;
    k.notes[56 - first_drum_note].decay_s = 0.05;
    EXPECT_TRUE(only_miss(k, drum_target::decay));
    k = kit;
    k.notes[56 - first_drum_note].pitch_hz = 470.0 * std::pow(2.0, 8.0 / 12);
    EXPECT_TRUE(only_miss(k, drum_target::pitch));
    k = kit;
    k.notes[56 - first_drum_note].noisiness = 0.5;
    EXPECT_TRUE(only_miss(k, drum_target::noisiness));
    k = kit;
    k.closest[56 - first_drum_note] = 0.95;
    EXPECT_TRUE(only_miss(k, drum_target::sameness));
    // A maraca has no pitch to judge.
    k = kit;
    k.notes[70 - first_drum_note].pitch_hz = 5000.0;
    EXPECT_TRUE(drum_misses(70, k, reference).empty());
}
