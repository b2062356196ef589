// The send effects measured on their output: each reverb type's decay time
// and pre-delay, the stereo spread of the tail, each chorus type's sweep,
// rate and feedback, silence after the tail, and the same samples whatever
// the block sizes.
#include "effects.hpp"
#include "exact_math.hpp"
#include "kernels.hpp"
#include "measure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace effects;

namespace {

// Two channels of equal length, starting as silence. size() looks at the left one only, so whoever
// resizes one must resize the other.
struct stereo {
    std::vector<float> left, right;
    explicit stereo(std::size_t n = 0) : left(n, 0.0f), right(n, 0.0f) {}
    std::size_t size() const { return left.size(); }
};

// Compares bytes, which is stricter than ==: 0.0 and -0.0 count as different. The sizes are
// compared first, so memcmp cannot read past the end of b.
bool same_bits(const stereo& a, const stereo& b)
{
    return a.size() == b.size() &&
           std::memcmp(a.left.data(), b.left.data(), a.size() * sizeof(float)) == 0 &&
           std::memcmp(a.right.data(), b.right.data(), a.size() * sizeof(float)) == 0;
}

// Runs an effect over the input, cut into blocks of the given sizes in turn.
template <class Effect>
stereo run(Effect& fx, const stereo& in, const std::vector<unsigned>& blocks = {4096})
{
    stereo out(in.size());
    std::size_t at = 0;
    // The sizes repeat in a cycle and the last block is cut to what remains. With {1, 4096, 17,
    // 64, 3000} and 5000 frames the blocks are 1, 4096, 17, 64 and 822. A size of 0 alone would
    // never advance. The effect keeps its state from block to block, and from one call of run to
    // the next.
    for (std::size_t k = 0; at < in.size(); ++k) {
        const std::size_t n = std::min<std::size_t>(blocks[k % blocks.size()], in.size() - at);
        fx.process(in.left.data() + at, in.right.data() + at, out.left.data() + at,
                   out.right.data() + at, n);
        at += n;
    }
    return out;
}

// A single sample of the given level on both sides at frame 0, then silence; frames must be at
// least 1.
stereo impulse(std::size_t frames, float level = 1.0f)
{
    stereo in(frames);
    in.left[0] = in.right[0] = level;
    return in;
}

// Bursts of noise with stretches of silence in between, long enough for
// the chorus (but not the reverb) to fall idle in the gaps.
stereo bursts(std::size_t frames, double rate)
{
    stereo in(frames);
    measure::noise n;
    // At 44100 Hz the period is 66150 frames: 22050 of noise, then 44100 of silence.
    const std::size_t period = static_cast<std::size_t>(1.5 * rate);
    for (std::size_t i = 0; i < frames; ++i)
        if (i % period < period / 3) {
            // Left and right take successive values at different levels, so swapped or mixed-up
            // channels would change the output.
            in.left[i] = 0.5f * n.next();
            in.right[i] = 0.3f * n.next();
        }
    return in;
}

// Covers single frames, sizes on either side of 64, odd sizes and a mixed sequence, so that state
// carried across a block boundary is tested at many positions.
const std::vector<std::vector<unsigned>> block_patterns = {
    {1}, {2}, {3}, {7}, {31}, {63}, {64}, {65}, {100}, {128}, {441},
    {512}, {1000}, {1024}, {2048}, {4096}, {1, 4096, 17, 64, 3000, 2, 511, 129},
};

float stated_time(const reverb_preset& p) { return gm2_reverb_time(p.time_value); }

// ---------------------------------------------------------------------------
// Reverb

class ReverbDecay : public ::testing::TestWithParam<double> {};

// Measures the response to an impulse in the 1000 Hz octave, because higher frequencies are meant
// to fall faster and would shorten a full-band figure.
TEST_P(ReverbDecay, EachTypeFallsAtItsStatedTime)
{
    const double rate = GetParam();
    for (const reverb_preset& p : reverb_presets) {
        SCOPED_TRACE(p.name);
        reverb fx;
        fx.set_sample_rate(rate);
        ASSERT_TRUE(fx.set_type(p.type));
        const double stated = stated_time(p);
        EXPECT_FLOAT_EQ(fx.time(), stated);
        // Leaves room for the whole decay: a stated time of 1 s gives 2.7 s of output, 119070
        // frames at 44100 Hz.
        const stereo out = run(fx, impulse(static_cast<std::size_t>((2.5 * stated + 0.2) * rate)));
        const double left = measure::rt60(measure::octave_band(out.left, 1000, rate), rate);
        const double right = measure::rt60(measure::octave_band(out.right, 1000, rate), rate);
        std::printf("%-12s %6.0f Hz: stated RT60 %.3f s, measured %.3f s left, %.3f s right\n",
                    p.name, rate, stated, left, right);
        // Allows a fifth either way, so a stated 1 s may measure from 0.8 to 1.2 s.
        EXPECT_NEAR(left, stated, 0.2 * stated);
        EXPECT_NEAR(right, stated, 0.2 * stated);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ReverbDecay, ::testing::Values(44100.0, 48000.0, 96000.0));

TEST(Reverb, TimeParameterSetsTheDecay)
{
    const double rate = 44100;
    for (int value : {0, 20, 80, 110}) {
        SCOPED_TRACE(value);
        reverb fx;
        fx.set_sample_rate(rate);
        fx.set_type(large_room);
        // Must follow set_type, which loads the type's own stated time and would replace the one
        // set here.
        fx.set_time(gm2_reverb_time(value));
        const double stated = gm2_reverb_time(value);
        const stereo out = run(fx, impulse(static_cast<std::size_t>((2.5 * stated + 0.2) * rate)));
        const double measured = measure::rt60(measure::octave_band(out.left, 1000, rate), rate);
        EXPECT_NEAR(measured, stated, 0.2 * stated);
    }
}

TEST(Reverb, HighFrequenciesDieFirst)
{
    const double rate = 44100;
    for (const reverb_preset& p : reverb_presets) {
        SCOPED_TRACE(p.name);
        reverb fx;
        fx.set_sample_rate(rate);
        fx.set_type(p.type);
        const stereo out = run(fx, impulse(static_cast<std::size_t>(2.5 * fx.time() * rate)));
        const double mid = measure::rt60(measure::octave_band(out.left, 1000, rate), rate);
        const double high = measure::rt60(measure::octave_band(out.left, 8000, rate), rate);
        // The 8 kHz octave must fall clearly faster than the 1 kHz one, but not collapse: with a
        // damping of 0.5 and a mid time of 2 s, the high time has to lie between 0.5 s and 1.9 s.
        EXPECT_LT(high, 0.95 * mid);
        EXPECT_GT(high, 0.5 * p.damping * mid);
    }
}

TEST(Reverb, TailIsDecorrelatedAndBalanced)
{
    const double rate = 44100;
    for (const reverb_preset& p : reverb_presets) {
        SCOPED_TRACE(p.name);
        reverb fx;
        fx.set_sample_rate(rate);
        fx.set_type(p.type);
        stereo in(static_cast<std::size_t>(1.5 * rate));
        measure::noise n;
        // Noise fills the first third, half a second. As both inputs are equal, any difference
        // between the outputs is made by the reverb itself.
        for (std::size_t i = 0; i < in.size() / 3; ++i)
            in.left[i] = in.right[i] = n.next(); // the same signal on both sides
        const stereo out = run(fx, in);
        // The tail after the input has stopped.
        const std::size_t from = in.size() / 3 + static_cast<std::size_t>(0.05 * rate);
        const double r = measure::correlation(out.left, out.right, from, out.size());
        EXPECT_LT(std::fabs(r), 0.2) << "correlation " << r;
        double el = 0, er = 0;
        for (std::size_t i = from; i < out.size(); ++i) {
            el += double(out.left[i]) * out.left[i];
            er += double(out.right[i]) * out.right[i];
        }
        EXPECT_GT(el, 0);
        // The energies of the two sides may differ by 3 dB, about a factor of two.
        EXPECT_NEAR(10 * std::log10(el / er), 0.0, 3.0);
    }
}

TEST(Reverb, NothingBeforeThePreDelayThenTheRoom)
{
    for (double rate : {44100.0, 96000.0})
        for (const reverb_preset& p : reverb_presets) {
            SCOPED_TRACE(p.name);
            reverb fx;
            fx.set_sample_rate(rate);
            fx.set_type(p.type);
            const stereo out = run(fx, impulse(static_cast<std::size_t>(0.2 * rate)));
            // The pre-delay is in seconds and is rounded to the nearest frame; 0.02 s would be 882
            // frames at 44100 Hz.
            const std::size_t pre = static_cast<std::size_t>(std::lround(p.pre_delay * rate));
            // Stays at the end if the output is silent. That is 0.2 s, which the upper bound below
            // rejects for any pre-delay under 0.185 s.
            std::size_t first = out.size();
            // Compares with exact zero, so even the faintest sample ahead of the pre-delay counts
            // as a sound that came too early.
            for (std::size_t i = 0; i < out.size(); ++i)
                if (out.left[i] != 0.0f || out.right[i] != 0.0f) {
                    first = i;
                    break;
                }
            EXPECT_GE(first, pre);
            // The first reflection (or, without early part, the first line) follows soon.
            EXPECT_LT(first, pre + static_cast<std::size_t>(0.015 * rate));
        }
}

TEST(Reverb, UnknownTypesChangeNothing)
{
    reverb fx;
    fx.set_sample_rate(44100);
    // Set to a known type first, so that a refused number that still switched the type would show.
    fx.set_type(plate);
    for (int type : {-1, 5, 6, 7, 9, 127}) {
        EXPECT_FALSE(fx.set_type(type));
        EXPECT_EQ(fx.type(), plate);
    }
    EXPECT_EQ(find_reverb_preset(6), nullptr);
    EXPECT_STREQ(find_reverb_preset(medium_hall)->name, "Medium Hall");
}

// ---------------------------------------------------------------------------
// Chorus

// Delay of the first echo of each impulse, measured as the centroid of the
// output in the window where that echo can fall.
struct sweep_trace {
    // One entry per impulse in all three: the time it went in, and the delay of its first echo on
    // each side.
    std::vector<double> time, left, right; // seconds
    // Summed over all impulses, from the left output only; their ratio is the gain of one trip
    // round the feedback path.
    double first_left = 0, second_left = 0; // echo sums, for the feedback
};

// Sends a train of impulses through one chorus type at its preset values. Each impulse samples the
// moving delay once, so the train draws the curve of the sweep.
sweep_trace trace_sweep(const chorus_preset& p, double rate, double seconds)
{
    chorus fx;
    fx.set_sample_rate(rate);
    fx.set_type(p.type);
    const double depth = gm2_chorus_depth(p.depth_value);
    const double period = 1.0 / gm2_chorus_rate(p.rate_value);
    // Aims at 32 impulses per sweep, kept between 0.02 s and 0.25 s apart. A rate value of 3 is
    // 0.366 Hz, a period of 2.73 s, which gives 0.085 s or 3765 frames at 44100 Hz.
    const std::size_t spacing =
        static_cast<std::size_t>(std::min(0.25, std::max(0.02, period / 32)) * rate);
    stereo in(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < in.size(); i += spacing)
        in.left[i] = in.right[i] = 1.0f;
    const stereo out = run(fx, in);
    // The window runs from the shortest to the longest delay, with a little room for an echo
    // spread over neighbouring frames. A delay of 5 ms and a depth of 2 ms at 44100 Hz give frames
    // 219 to 311.
    const long lo = static_cast<long>(std::floor(p.delay * rate)) - 1;
    const long hi = static_cast<long>(std::ceil((p.delay + depth) * rate)) + 2;
    sweep_trace tr;
    // Stops while the window of the second echo, which reaches 2 * hi frames past the impulse,
    // still lies inside the output.
    for (std::size_t i = 0; i + 2 * hi + 2 < out.size(); i += spacing) {
        // w is the sum of the echo's samples and m the sum weighted by position, for left and
        // right. m / w gives delays between frames: 0.25 at frame 100 and 0.75 at frame 101 make
        // 100.75.
        double w[2] = {0, 0}, m[2] = {0, 0};
        for (long k = lo; k <= hi; ++k) {
            w[0] += out.left[i + k];
            m[0] += k * double(out.left[i + k]);
            w[1] += out.right[i + k];
            m[1] += k * double(out.right[i + k]);
        }
        tr.time.push_back(i / rate);
        tr.left.push_back(m[0] / w[0] / rate);
        tr.right.push_back(m[1] / w[1] / rate);
        tr.first_left += w[0];
        // The second echo has passed the delay twice, so it is looked for at twice the distance.
        for (long k = 2 * lo + 1; k <= 2 * hi; ++k)
            tr.second_left += out.left[i + k];
    }
    return tr;
}

// Period of a slowly swinging curve from its rising crossings of its mean.
double swing_period(const std::vector<double>& t, const std::vector<double>& v)
{
    double mean = 0;
    for (double x : v)
        mean += x;
    mean /= double(v.size());
    std::vector<double> crossings;
    // Each crossing is placed between two points by linear interpolation: values 2 and 4 around a
    // mean of 3, at 1.0 s and 1.1 s, cross at 1.05 s. Testing < on one side and >= on the other
    // counts a point lying exactly on the mean once.
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i - 1] < mean && v[i] >= mean)
            crossings.push_back(t[i - 1] + (t[i] - t[i - 1]) * (mean - v[i - 1]) / (v[i] - v[i - 1]));
    // With fewer than three crossings there are not two full swings to average, and 0 is returned.
    // The caller's 1 / period then becomes infinite and fails its check.
    if (crossings.size() < 3)
        return 0;
    // Three crossings enclose two periods, hence the minus one.
    return (crossings.back() - crossings.front()) / double(crossings.size() - 1);
}

class ChorusSweep : public ::testing::TestWithParam<double> {};

TEST_P(ChorusSweep, EachTypeSweepsAtItsRateAndDepth)
{
    const double rate = GetParam();
    for (const chorus_preset& p : chorus_presets) {
        SCOPED_TRACE(p.name);
        const double hz = gm2_chorus_rate(p.rate_value), depth = gm2_chorus_depth(p.depth_value);
        // 3.6 sweeps hold at least three rising crossings wherever the sweep starts, which
        // swing_period needs.
        const sweep_trace tr = trace_sweep(p, rate, 3.6 / hz);
        // At 32 impulses per sweep about 115 points are expected. Stopping here also protects the
        // use of tr.time[1] and the iterators below.
        ASSERT_GT(tr.left.size(), 64u);
        const double period = swing_period(tr.time, tr.left);
        const auto [lmin, lmax] = std::minmax_element(tr.left.begin(), tr.left.end());
        const auto [rmin, rmax] = std::minmax_element(tr.right.begin(), tr.right.end());
        std::printf("%-10s %6.0f Hz: rate %.3f Hz (measured %.3f), depth %.2f ms (%.2f left, "
                    "%.2f right), shortest delay %.2f ms (%.2f)\n",
                    p.name, rate, hz, 1 / period, depth * 1e3, (*lmax - *lmin) * 1e3,
                    (*rmax - *rmin) * 1e3, p.delay * 1e3, *lmin * 1e3);
        EXPECT_NEAR(1 / period, hz, 0.05 * hz);
        EXPECT_NEAR(*lmax - *lmin, depth, 0.05 * depth);
        EXPECT_NEAR(*rmax - *rmin, depth, 0.05 * depth);
        // One frame is added to the tolerance, since a small depth alone would allow less than the
        // sampling can resolve.
        EXPECT_NEAR(*lmin, p.delay, 0.05 * depth + 1 / rate);
        // Quadrature: uncorrelated at once, alike a quarter period apart.
        EXPECT_LT(std::fabs(measure::correlation(tr.left, tr.right, 0, tr.left.size())), 0.2);
        const double step = tr.time[1] - tr.time[0];
        // A quarter sweep counted in impulses, 8 when the spacing is a 32nd of the period.
        const std::size_t quarter = static_cast<std::size_t>(std::lround(0.25 / hz / step));
        // Pairs the right side now with the left side a quarter sweep later, so the test demands
        // that right leads left and would fail for the opposite order. Both copies lose the same
        // number of points and stay equally long.
        std::vector<double> ahead(tr.right.begin(), tr.right.end() - quarter);
        std::vector<double> behind(tr.left.begin() + quarter, tr.left.end());
        EXPECT_GT(measure::correlation(ahead, behind, 0, ahead.size()), 0.95);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ChorusSweep, ::testing::Values(44100.0, 48000.0));

TEST(Chorus, EachEchoIsTheFeedbackTimesTheLast)
{
    const double rate = 44100;
    for (const chorus_preset& p : chorus_presets) {
        SCOPED_TRACE(p.name);
        // One second is enough here, because only the echo sums are used and not the shape of the
        // sweep.
        const sweep_trace tr = trace_sweep(p, rate, 1.0);
        const double fb = gm2_chorus_feedback(p.feedback_value);
        // The added 1e-3 keeps the tolerance above zero for a type without feedback.
        EXPECT_NEAR(tr.second_left / tr.first_left, fb, 0.05 * fb + 1e-3);
    }
}

TEST(Chorus, ParametersTakeTheirValues)
{
    chorus fx;
    fx.set_sample_rate(44100);
    fx.set_type(chorus3);
    // All three values lie outside their ranges and must be limited, not refused: 100 Hz to 20 Hz,
    // a depth of 1 s to 0.05 s and a feedback of -3 to -0.98.
    fx.set_rate(100);
    fx.set_depth(1.0f);
    fx.set_feedback(-3);
    EXPECT_EQ(fx.rate_hz(), 20.0f);
    EXPECT_EQ(fx.depth(), 0.05f);
    EXPECT_EQ(fx.feedback(), -0.98f);
    EXPECT_FALSE(fx.set_type(6));
    EXPECT_EQ(fx.type(), chorus3);
}

// ---------------------------------------------------------------------------
// Both

struct gm2_value_case {
    float (*decode)(int);
    int value;
    double expected;
};

TEST(Gm2Values, DecodeToTheirUnits)
{
    const gm2_value_case cases[] = {
        {gm2_reverb_time, 40, 1.0},        {gm2_reverb_time, 64, 1.8221},
        {gm2_reverb_time, 0, 0.3679},      {gm2_reverb_time, 127, 8.8022},
        {gm2_chorus_rate, 3, 0.366},       {gm2_chorus_rate, 127, 15.494},
        {gm2_chorus_depth, 0, 0.0003125},  {gm2_chorus_depth, 127, 0.04},
        {gm2_chorus_feedback, 112, 0.85456}, {gm2_chorus_send_to_reverb, 127, 0.99949},
        {gm2_reverb_time, 200, 8.8022},    {gm2_chorus_rate, -5, 0.0},
    };
    for (const gm2_value_case& c : cases)
        EXPECT_NEAR(c.decode(c.value), c.expected, 1e-4 * c.expected + 1e-7) << c.value;
}

TEST(ExactMath, ExpAndPowersOfTenAgreeWithTheLibrary)
{
    for (double x : {-60.0, -7.3, -1.0, -0.025, 0.0, 1e-9, 0.5, 0.6931471805599453, 2.175, 40.0})
        EXPECT_NEAR(exact_exp(x), std::exp(x), 4e-15 * std::exp(x)) << x;
    for (double x : {-3.0, -0.0123, 0.0, 1.0, 2.5})
        EXPECT_NEAR(exact_pow10(x), std::pow(10.0, x), 4e-15 * std::pow(10.0, x)) << x;
}

TEST(SendEffects, SilenceInGivesExactSilenceOut)
{
    send_effects fx;
    fx.set_sample_rate(44100);
    const stereo zero(44100);
    stereo out(zero.size());
    fx.process(zero.left.data(), zero.right.data(), zero.left.data(), zero.right.data(),
               out.left.data(), out.right.data(), zero.size());
    // Bitwise equality with zero also rules out -0.0 and any noise added to keep the filters
    // running.
    EXPECT_TRUE(same_bits(out, zero));
    EXPECT_TRUE(fx.reverb_unit().idle());
    EXPECT_TRUE(fx.chorus_unit().idle());
}

TEST(SendEffects, TailEndsInExactZerosAndStaysThere)
{
    const double rate = 44100;
    for (int type : {small_room, large_hall, plate}) {
        SCOPED_TRACE(type);
        reverb fx;
        fx.set_sample_rate(rate);
        fx.set_type(type);
        fx.set_time(gm2_reverb_time(90)); // 3.5 s
        // A loud second of noise, then nothing.
        stereo in(static_cast<std::size_t>((1 + 3 * fx.time() + 1) * rate));
        measure::noise n;
        for (std::size_t i = 0; i < std::size_t(rate); ++i)
            in.left[i] = in.right[i] = 4 * n.next();
        const stereo out = run(fx, in, {512});
        EXPECT_TRUE(fx.idle());
        // Ends as the index of the last frame where either side is not exactly zero.
        std::size_t last = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out.left[i] != 0.0f || out.right[i] != 0.0f)
                last = i;
        // Silent for the last second, and what came before was already far
        // below anything a 24-bit output could show.
        EXPECT_LT(last, out.size() - std::size_t(rate));
        // The peak over the last 65 sounding frames, which shows how loud the tail still was when
        // it was cut to zero.
        float tail = 0;
        for (std::size_t i = last - 64; i <= last; ++i)
            tail = std::max({tail, std::fabs(out.left[i]), std::fabs(out.right[i])});
        EXPECT_LT(tail, 1e-6f);
        // The tail must not be cut too soon either: it has to last two decay times after the
        // noise, a fall of 120 dB.
        EXPECT_GT(last, std::size_t((1 + 2 * fx.time()) * rate));
    }
    // The chorus too, at its strongest feedback.
    chorus ch;
    ch.set_sample_rate(rate);
    ch.set_type(flanger);
    // Set after the type, since choosing a type loads that type's own feedback. 0.98 is the
    // largest value the chorus keeps.
    ch.set_feedback(0.98f);
    stereo in(static_cast<std::size_t>(4 * rate));
    measure::noise n;
    for (std::size_t i = 0; i < 4410; ++i)
        in.left[i] = in.right[i] = n.next();
    const stereo out = run(ch, in, {100});
    EXPECT_TRUE(ch.idle());
    EXPECT_EQ(out.left.back(), 0.0f);
}

TEST(SendEffects, OffTypesSilenceAnEffectUntilTheNextType)
{
    send_effects fx;
    fx.set_sample_rate(44100);
    const stereo in = impulse(44100);
    // Sends the same impulse into both buses and adds up one second of the left output. All calls
    // use the same unit, so its settings and any sound left over carry on into the next call.
    auto energy = [&]() {
        stereo out(in.size());
        fx.process(in.left.data(), in.right.data(), in.left.data(), in.right.data(),
                   out.left.data(), out.right.data(), in.size());
        double e = 0;
        for (float v : out.left)
            e += double(v) * v;
        return e;
    };
    const double both = energy();
    fx.set_reverb_type(send_effects::off);
    const double chorus_only = energy();
    fx.set_chorus_type(send_effects::off);
    // Exactly zero, so switching off must also silence what was still ringing from the calls
    // before.
    EXPECT_EQ(energy(), 0.0);
    fx.set_reverb_type(plate);
    // Choosing a real type turns the reverb on again, while the chorus stays off until it gets a
    // type of its own.
    EXPECT_GT(energy(), 0.0);
    EXPECT_TRUE(fx.reverb_on());
    EXPECT_FALSE(fx.chorus_on());
    EXPECT_GT(both, chorus_only);
    EXPECT_GT(chorus_only, 0.0);
    // A reset turns on the chorus that was off and replaces plate with medium_hall.
    fx.reset();
    EXPECT_TRUE(fx.chorus_on());
    EXPECT_EQ(fx.reverb_unit().type(), medium_hall);
}

TEST(SendEffects, ChorusSendToReverbFeedsTheRoom)
{
    const double rate = 44100;
    // The reverb's own input is silent, so the room can be reached only through the chorus send.
    auto tail_energy = [&](int send) {
        send_effects fx;
        fx.set_sample_rate(rate);
        fx.set_chorus_type(chorus1);
        fx.set_chorus_send_to_reverb(send);
        const stereo zero(static_cast<std::size_t>(rate));
        stereo chorus_in = impulse(zero.size());
        stereo out(zero.size());
        fx.process(zero.left.data(), zero.right.data(), chorus_in.left.data(),
                   chorus_in.right.data(), out.left.data(), out.right.data(), zero.size());
        double e = 0;
        // Skips the first 0.1 s, in which the chorus's own echoes fall. What remains comes from
        // the room, which is why a send of 0 can be compared with exactly zero.
        for (std::size_t i = static_cast<std::size_t>(0.1 * rate); i < out.size(); ++i)
            e += double(out.left[i]) * out.left[i];
        return e;
    };
    EXPECT_EQ(tail_energy(0), 0.0);
    EXPECT_GT(tail_energy(127), 1e-4);
}

// Both buses through the send effects with parameter changes at fixed
// samples, cut into blocks of the given sizes in turn.
stereo render_with_changes(const std::vector<unsigned>& blocks)
{
    const double rate = 44100;
    const std::size_t frames = static_cast<std::size_t>(6 * rate);
    const stereo reverb_in = bursts(frames, rate);
    stereo chorus_in = bursts(frames, rate);
    // Only the left side is turned round. It now begins with a second of silence while the right
    // begins with noise, so the two buses and the two sides rise and fall at different times.
    std::reverse(chorus_in.left.begin(), chorus_in.left.end());
    struct change {
        std::size_t frame;
        std::function<void(send_effects&)> apply;
    };
    // Must be in rising order of frame, because the loop looks only at the next one and subtracts
    // at from its frame. Odd positions such as 30001 keep the changes off the usual block
    // boundaries.
    const std::vector<change> changes = {
        {0, [](send_effects& fx) { fx.set_chorus_send_to_reverb(40); }},
        {30001, [](send_effects& fx) { fx.set_reverb_time(90); }},
        {77777, [](send_effects& fx) { fx.set_chorus_type(flanger); }},
        {100003, [](send_effects& fx) { fx.set_chorus_rate(100); }},
        {150000, [](send_effects& fx) { fx.set_reverb_type(plate); }},
        {200001, [](send_effects& fx) { fx.set_chorus_feedback(127); }},
    };
    send_effects fx;
    fx.set_sample_rate(rate);
    stereo out(frames);
    std::size_t at = 0, next = 0;
    for (std::size_t k = 0; at < frames; ++k) {
        // Equality is enough, since blocks are cut to end exactly at the next change; the loop
        // lets several changes share a frame.
        while (next < changes.size() && changes[next].frame == at)
            changes[next++].apply(fx);
        std::size_t n = std::min<std::size_t>(blocks[k % blocks.size()], frames - at);
        if (next < changes.size())
            n = std::min(n, changes[next].frame - at);
        fx.process(reverb_in.left.data() + at, reverb_in.right.data() + at,
                   chorus_in.left.data() + at, chorus_in.right.data() + at, out.left.data() + at,
                   out.right.data() + at, n);
        at += n;
    }
    return out;
}

TEST(SendEffects, EveryBlockSizeGivesTheSameOutput)
{
    const stereo reference = render_with_changes({4096});
    double energy = 0;
    for (float v : reference.left)
        energy += double(v) * v;
    // Two silent renders would also be equal, so the reference must contain sound before the
    // comparison means anything.
    ASSERT_GT(energy, 1.0);
    // The list includes {4096} itself, which checks that a second render with the same blocks
    // repeats the first.
    for (const auto& blocks : block_patterns) {
        SCOPED_TRACE(blocks.front());
        EXPECT_TRUE(same_bits(render_with_changes(blocks), reference));
    }
}

TEST(SendEffects, EveryKernelPathGivesTheSameBits)
{
    // Remembered so that the last line can put the choice back, as select affects every unit set
    // up later in the process.
    const char* fastest = kernels::chosen().name;
    ASSERT_TRUE(kernels::select("generic"));
    const stereo reference = render_with_changes({100});
    if (!kernels::select("avx2"))
        GTEST_SKIP() << "this CPU has no AVX2";
    EXPECT_TRUE(same_bits(render_with_changes({100}), reference));
    // An unknown name must be refused.
    EXPECT_FALSE(kernels::select("avx9"));
    kernels::select(fastest);
}

// A renderer's batch sets units up on several threads at once; each must
// find the same kernels as one set up alone.
TEST(Concurrency, UnitsSetUpOnSeveralThreadsAgree)
{
    const stereo in = bursts(22050, 44100);
    auto render = [&]() {
        send_effects fx;
        fx.set_sample_rate(44100);
        stereo out(in.size());
        fx.process(in.left.data(), in.right.data(), in.left.data(), in.right.data(),
                   out.left.data(), out.right.data(), in.size());
        return out;
    };
    // Sized before the threads start and not changed afterwards, because each thread holds a
    // reference to its own element.
    std::vector<stereo> outs(4);
    std::vector<std::thread> threads;
    for (stereo& out : outs)
        threads.emplace_back([&render, &out]() { out = render(); });
    for (std::thread& t : threads)
        t.join();
    // Rendered after all threads are joined, so in this test the concurrent set-ups come first and
    // do not find work done by a lone one.
    const stereo alone = render();
    for (const stereo& out : outs)
        EXPECT_TRUE(same_bits(out, alone));
}

TEST(SendEffects, HugeInputStaysFinite)
{
    send_effects fx;
    fx.set_sample_rate(44100);
    fx.set_reverb_type(large_hall);
    // The longest decay, the strongest feedback and the full send together, under input scaled by
    // 1000, are the hardest case for the feedback loops.
    fx.set_reverb_time(127);
    fx.set_chorus_type(feedback_chorus);
    fx.set_chorus_feedback(127);
    fx.set_chorus_send_to_reverb(127);
    stereo in(5 * 44100);
    measure::noise n;
    for (std::size_t i = 0; i < in.size(); ++i)
        in.left[i] = in.right[i] = 1000 * n.next();
    stereo out(in.size());
    fx.process(in.left.data(), in.right.data(), in.left.data(), in.right.data(), out.left.data(),
               out.right.data(), in.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    const float peak = *std::max_element(out.left.begin(), out.left.end());
    // A finite output could still be growing, so the peak is also held below a thousand times the
    // input's scale.
    EXPECT_LT(peak, 1000 * 1000.0f);
}

} // namespace
