// Shared helpers of the differential tests: random tone records and the
// conversion of one record to both sides.
#ifndef VORLAN_TESTS_REF_SUPPORT_HPP
#define VORLAN_TESTS_REF_SUPPORT_HPP

#include "midisynth.hpp"
#include "ref_model.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace reftest {

// The copies below move sizeof p bytes out of t, so a size mismatch would read past the record or
// leave part of it behind. Only the size is checked here; the field order has to be kept by hand.
static_assert(sizeof(ref::Tone) == sizeof(midisynth::FMPARAMETER), "same tone layout");
static_assert(sizeof(ref::Drum) == sizeof(midisynth::DRUMPARAMETER), "same drum layout");

inline midisynth::FMPARAMETER to_engine(const ref::Tone& t)
{
    midisynth::FMPARAMETER p;
    // The two record types are unrelated to the compiler, so the bytes are copied instead of
    // reading one type through a pointer to the other.
    std::memcpy(&p, &t, sizeof p);
    return p;
}

inline midisynth::DRUMPARAMETER to_engine(const ref::Drum& t)
{
    midisynth::DRUMPARAMETER p;
    std::memcpy(&p, &t, sizeof p);
    return p;
}

using Rng = std::mt19937;

// Both ends are included, and lo must not exceed hi. The standard leaves the distribution's
// algorithm to the library, so a seed need not give the same stream under another standard
// library.
inline int uniform(Rng& rng, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

inline float uniform_f(Rng& rng, float lo, float hi)
{
    return std::uniform_real_distribution<float>(lo, hi)(rng);
}

inline bool chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }

// A valid tone whose operators mostly sound and mostly end: fast enough rates
// that notes reach their release and finish within a test's few thousand
// samples, with a share of extremes (rate 0, TL 0, TL 127, AMS 3, FB 7).
inline ref::Tone random_tone(Rng& rng)
{
    ref::Tone t{};
    t.ALG = uniform(rng, 0, 7);
    t.FB = uniform(rng, 0, 7);
    t.LFO = uniform(rng, 0, 7);
    for (ref::Operator& o : t.op) {
        o.AR = chance(rng, 0.1) ? uniform(rng, 0, 31) : uniform(rng, 20, 31);
        o.DR = uniform(rng, 0, 31);
        o.SR = chance(rng, 0.2) ? 0 : uniform(rng, 0, 31);
        o.RR = uniform(rng, 0, 15);
        o.SL = uniform(rng, 0, 15);
        // The chances are nested: 10% get 127, 27% (0.9 * 0.3) get 0, and the remaining 63% fall
        // between 0 and 60.
        o.TL = chance(rng, 0.1) ? 127 : chance(rng, 0.3) ? 0 : uniform(rng, 0, 60);
        o.KS = uniform(rng, 0, 3);
        o.ML = uniform(rng, 0, 15);
        o.DT = uniform(rng, 0, 7);
        // The second draw can give 0 too, so 70% of operators end up with AMS 0 and 10% with each
        // of 1, 2 and 3.
        o.AMS = chance(rng, 0.6) ? 0 : uniform(rng, 0, 3);
    }
    return t;
}

inline ref::Drum random_drum(Rng& rng)
{
    ref::Drum d{};
    // Assigns only the Tone part of the record; the drum's own three fields are drawn below.
    static_cast<ref::Tone&>(d) = random_tone(rng);
    d.key = uniform(rng, 0, 127);
    // One drum in five sits exactly at the middle of the 14-bit range, which a plain draw would
    // almost never hit.
    d.panpot = chance(rng, 0.2) ? 8192 : uniform(rng, 0, 16383);
    d.assign = chance(rng, 0.4) ? 0 : uniform(rng, -2, 4);
    return d;
}

// Everything a voice holds, operator by operator.
inline ::testing::AssertionResult same_voice(const midisynth::fm_sound_generator& e, const ref::Voice& r)
{
// Carries its own return and semicolon, so several can stand on one line without separators. The
// comparison is exact for floats too, and the first difference ends the function.
#define SAME(x, y)                                                                        \
    if (!((x) == (y)))                                                                    \
        return ::testing::AssertionFailure() << #x " engine " << (x) << " model " << (y);
    for (int i = 0; i < 4; ++i) {
        const midisynth::fm_operator& a = e.op[i];
        const ref::FmOperator& b = r.op[static_cast<std::size_t>(i)];
        // Comparing inner state instead of output shows a divergence at the event that caused it,
        // even while the operator is silent. Envelope targets such as decay_end are not listed; a
        // difference there shows through level and state.
        SAME(a.phase.position, b.phase.position) SAME(a.phase.step, b.phase.step)
        SAME(a.ML, b.ML) SAME(a.DT, b.DT) SAME(a.ams_factor, b.ams_factor)
        SAME(a.ams_bias, b.ams_bias) SAME(a.eg.state, b.eg.state) SAME(a.eg.level, b.eg.level)
        SAME(a.eg.attack_step, b.eg.attack_step) SAME(a.eg.decay_step, b.eg.decay_step)
        SAME(a.eg.sustain_step, b.eg.sustain_step) SAME(a.eg.release_step, b.eg.release_step)
        SAME(a.eg.sound_off_step, b.eg.sound_off_step) SAME(a.eg.rate, b.eg.rate)
        SAME(a.eg.hold, b.eg.hold) SAME(a.eg.freeze, b.eg.freeze)
    }
    SAME(e.ams_lfo.position, r.ams_lfo.position) SAME(e.ams_lfo.step, r.ams_lfo.step)
    SAME(e.vibrato_lfo.position, r.vibrato_lfo.position) SAME(e.vibrato_lfo.step, r.vibrato_lfo.step)
    SAME(e.tremolo_lfo.position, r.tremolo_lfo.position) SAME(e.tremolo_lfo.step, r.tremolo_lfo.step)
    SAME(e.ALG, r.ALG) SAME(e.feedback_shift, r.feedback_shift) SAME(e.freq, r.freq)
    SAME(e.freq_mul, r.freq_mul) SAME(e.ams_freq, r.ams_freq) SAME(e.ams_enable, r.ams_enable)
    SAME(e.tremolo_depth, r.tremolo_depth) SAME(e.tremolo_freq, r.tremolo_freq)
    SAME(e.vibrato_depth, r.vibrato_depth) SAME(e.vibrato_freq, r.vibrato_freq)
    SAME(e.rate, r.rate) SAME(e.feedback, r.feedback) SAME(e.damper, r.damper)
    SAME(e.sostenute, r.sostenute)
#undef SAME
    return ::testing::AssertionSuccess();
}

} // namespace reftest

#endif
