// Shared helpers of the differential tests: random tone records and the
// conversion of one record to both sides.
#ifndef VORLAN_TESTS_REF_SUPPORT_HPP
#define VORLAN_TESTS_REF_SUPPORT_HPP

#include "midisynth.hpp"
#include "ref_model.hpp"

#include <cstring>
#include <random>

namespace reftest {

static_assert(sizeof(ref::Tone) == sizeof(midisynth::FMPARAMETER), "same tone layout");
static_assert(sizeof(ref::Drum) == sizeof(midisynth::DRUMPARAMETER), "same drum layout");

inline midisynth::FMPARAMETER to_engine(const ref::Tone& t)
{
    midisynth::FMPARAMETER p;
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
        o.TL = chance(rng, 0.1) ? 127 : chance(rng, 0.3) ? 0 : uniform(rng, 0, 60);
        o.KS = uniform(rng, 0, 3);
        o.ML = uniform(rng, 0, 15);
        o.DT = uniform(rng, 0, 7);
        o.AMS = chance(rng, 0.6) ? 0 : uniform(rng, 0, 3);
    }
    return t;
}

inline ref::Drum random_drum(Rng& rng)
{
    ref::Drum d{};
    static_cast<ref::Tone&>(d) = random_tone(rng);
    d.key = uniform(rng, 0, 127);
    d.panpot = chance(rng, 0.2) ? 8192 : uniform(rng, 0, 16383);
    d.assign = chance(rng, 0.4) ? 0 : uniform(rng, -2, 4);
    return d;
}

} // namespace reftest

#endif
