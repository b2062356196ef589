// The steps of one voice sample, written once over a lane type, as portable
// SIMD code writes them: with `scalar_lanes` a value is one sample of one
// note (the scalar paths); the lane kernels instantiate the same steps with
// vectors whose lanes are several notes side by side, or several consecutive
// samples of one note. Every lane computes the scalar arithmetic to the bit.
//
// A lane type L provides vint and vuint (32-bit signed and unsigned lanes),
// `shift` (how operator 1's feedback shift is held) and the operations the
// steps need: wrapping mul and add, bits (the same lanes unsigned), div16
// (truncating toward zero), sine (sine_table at indices below 4096) and
// feedback_modulation.
//
// Included by sound_generator.cpp and, inside their target pragmas, by the
// lane kernels' files. Everything here has internal linkage, so that no copy
// compiled for a wider instruction set can stand in for another file's.
#ifndef MIDISYNTH_VOICE_STEPS_HPP
#define MIDISYNTH_VOICE_STEPS_HPP

#include "voice.hpp"
#include "voice_algorithms.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

// The steps sit in the kernels' inner loops: a call there would cost more
// than the step, and the kernels are many enough that the compiler's own
// inlining budget gives out.
#if defined(__GNUC__)
#define VOICE_INLINE inline __attribute__((always_inline))
#else
#define VOICE_INLINE inline
#endif

namespace midisynth {
namespace {

// One lane: plain integers.
struct scalar_lanes {
    using vint = std::int32_t;
    using vuint = std::uint32_t;
    using shift = int;

    static VOICE_INLINE vint mul(vint a, vint b) { return fm_operator::mul32(a, b); }
    static VOICE_INLINE vint add(vint a, vint b)
    {
        return static_cast<vint>(static_cast<vuint>(a) + static_cast<vuint>(b));
    }
    static VOICE_INLINE vuint bits(vint a) { return static_cast<vuint>(a); }
    static VOICE_INLINE vint div16(vint x) { return x / 16; }
    static VOICE_INLINE vint sine(vuint index) { return sine_table[index]; }
    // (2 * feedback >> shift) / 16: a shift of 31 (FB 0) leaves 0 or -1,
    // which the division turns into 0.
    static VOICE_INLINE vint feedback_modulation(vint feedback, shift s)
    {
        return ((feedback * 2) >> s) / 16;
    }
};

// Vibrato scales each phase step by a 64-bit product: the scalar paths only.
template <class L>
struct vibrato_fields {
    static constexpr bool vibrato = false;
};

template <>
struct vibrato_fields<scalar_lanes> {
    static constexpr bool vibrato = true;
    std::uint32_t vibrato_pos, vibrato_step;
    int vibrato_depth;
};

// What a voice sample reads and changes, in lanes of L. Phases are the
// oscillators' positions with their steps per sample (for lanes of samples,
// per group of samples).
template <class L>
struct voice : vibrato_fields<L> {
    using vint = typename L::vint;
    using vuint = typename L::vuint;

    vuint pos[4], step[4];
    // AM gain = (am * ams_factor + ams_bias) / 32768 (15-bit, 32768 = 1.0).
    vint ams_factor[4], ams_bias[4];
    vint feedback; // operator 1's output of the sample before
    typename L::shift feedback_shift;
    vuint ams_pos, ams_step;
    vuint tremolo_pos, tremolo_step;
    vint tremolo_depth;
};

// The one list of a voice's fields, each beside the same field of another
// voice (of another lane type): phase(pos, step, other_pos, other_step) for
// the oscillators, value(field, other_field) for the rest. The operators are
// unrolled here, not in a loop: a field indexed by a loop counter would keep
// a voice of vectors in memory instead of in registers.
template <class A, class B, class Phase, class Value, std::size_t... K>
VOICE_INLINE void each_field(A& a, B& b, Phase phase, Value value, std::index_sequence<K...>)
{
    (phase(a.pos[K], a.step[K], b.pos[K], b.step[K]), ...);
    phase(a.ams_pos, a.ams_step, b.ams_pos, b.ams_step);
    phase(a.tremolo_pos, a.tremolo_step, b.tremolo_pos, b.tremolo_step);
    (value(a.ams_factor[K], b.ams_factor[K]), ...);
    (value(a.ams_bias[K], b.ams_bias[K]), ...);
    value(a.feedback, b.feedback);
    value(a.feedback_shift, b.feedback_shift);
    value(a.tremolo_depth, b.tremolo_depth);
    if constexpr (A::vibrato && B::vibrato) {
        phase(a.vibrato_pos, a.vibrato_step, b.vibrato_pos, b.vibrato_step);
        value(a.vibrato_depth, b.vibrato_depth);
    }
}

template <class A, class B, class Phase, class Value>
VOICE_INLINE void each_field(A& a, B& b, Phase phase, Value value)
{
    each_field(a, b, phase, value, std::make_index_sequence<4>());
}

using scalar_voice = voice<scalar_lanes>;

// A voice is held in locals while a block runs: the mix buffer could alias
// the generator's members, which would force a reload of every field after
// each store.
VOICE_INLINE void load(scalar_voice& v, const fm_sound_generator& g)
{
    for (int k = 0; k < 4; ++k) {
        v.pos[k] = g.op[k].phase.position;
        v.step[k] = g.op[k].phase.step;
        v.ams_factor[k] = g.op[k].ams_factor;
        v.ams_bias[k] = g.op[k].ams_bias;
    }
    v.feedback = g.feedback;
    v.feedback_shift = g.feedback_shift;
    v.ams_pos = g.ams_lfo.position;
    v.ams_step = g.ams_lfo.step;
    v.tremolo_pos = g.tremolo_lfo.position;
    v.tremolo_step = g.tremolo_lfo.step;
    v.tremolo_depth = g.tremolo_depth;
    v.vibrato_pos = g.vibrato_lfo.position;
    v.vibrato_step = g.vibrato_lfo.step;
    v.vibrato_depth = g.vibrato_depth;
}

// Only what a sample changes goes back.
VOICE_INLINE void store(const scalar_voice& v, fm_sound_generator& g)
{
    for (int k = 0; k < 4; ++k)
        g.op[k].phase.position = v.pos[k];
    g.feedback = v.feedback;
    g.ams_lfo.position = v.ams_pos;
    g.tremolo_lfo.position = v.tremolo_pos;
    g.vibrato_lfo.position = v.vibrato_pos;
}

// Operator 1 alone, rendered ahead of the rest of its voice.
VOICE_INLINE void store_first(const scalar_voice& v, fm_sound_generator& g)
{
    g.op[0].phase.position = v.pos[0];
    g.feedback = v.feedback;
}

// The amplitude-modulation oscillator's value for this sample, -256..255;
// without AM it stands still.
template <class L, bool AM>
VOICE_INLINE typename L::vint am_step(voice<L>& v)
{
    if (!AM)
        return typename L::vint{};
    v.ams_pos += v.ams_step;
    return L::sine((v.ams_pos >> 15) & 4095) >> 7;
}

// Operator k: the phase advances, then the sine at it plus the modulation
// (in table steps, 4096 per cycle) times the envelope's amplitude (15-bit)
// >> 15 gives a 16-bit sample, amplitude-modulated when AM is on.
template <class L, bool AM>
VOICE_INLINE typename L::vint operator_step(voice<L>& v, int k, typename L::vint amplitude,
                                            typename L::vint am, typename L::vint modulation)
{
    v.pos[k] += v.step[k];
    const typename L::vuint index = ((v.pos[k] >> 15) + L::bits(modulation)) & 4095;
    const typename L::vint plain = L::mul(L::sine(index), amplitude) >> 15;
    return AM ? L::mul(L::add(L::mul(am, v.ams_factor[k]), v.ams_bias[k]), plain) >> 15 : plain;
}

// Operator 1, modulated by its own output of the sample before; its output
// is the next sample's feedback.
template <class L, bool AM>
VOICE_INLINE typename L::vint feedback_step(voice<L>& v, typename L::vint amplitude,
                                            typename L::vint am)
{
    const typename L::vint out =
        operator_step<L, AM>(v, 0, amplitude, am, L::feedback_modulation(v.feedback, v.feedback_shift));
    v.feedback = out;
    return out;
}

template <class L, unsigned Mask>
VOICE_INLINE typename L::vint sum_of(const typename L::vint (&out)[4])
{
    typename L::vint s{};
    for (unsigned k = 0; k < 4; ++k)
        if (Mask >> k & 1)
            s = L::add(s, out[k]);
    return s;
}

// One division of the modulators' sum, not a sum of divided terms.
template <class L, unsigned Mask>
VOICE_INLINE typename L::vint modulation_of(const typename L::vint (&out)[4])
{
    return Mask == 0 ? typename L::vint{} : L::div16(sum_of<L, Mask>(out));
}

// The gain swings between 1 and 1 - depth / 128 with the oscillator: 12-bit
// fixed point, 4096 = 1.0.
template <class L>
VOICE_INLINE typename L::vint tremolo_step(voice<L>& v, typename L::vint s)
{
    v.tremolo_pos += v.tremolo_step;
    const typename L::vint t = L::sine((v.tremolo_pos >> 15) & 4095);
    const typename L::vint dip = L::mul(v.tremolo_depth, t + 32768) >> 11;
    return L::mul(s, 4096 - dip) >> 12;
}

// Operators 2 to 4 from operator 1's output, wired by the algorithm; the
// carriers' sum, after tremolo, is the voice's sample.
template <class L, int ALG, bool AM, bool TREMOLO>
VOICE_INLINE typename L::vint later_operators(voice<L>& v, typename L::vint first,
                                              typename L::vint am, typename L::vint e1,
                                              typename L::vint e2, typename L::vint e3)
{
    constexpr voice_wiring::algorithm a = voice_wiring::algorithms[ALG];
    typename L::vint out[4] = {first};
    out[1] = operator_step<L, AM>(v, 1, e1, am, modulation_of<L, a.modulators[1]>(out));
    out[2] = operator_step<L, AM>(v, 2, e2, am, modulation_of<L, a.modulators[2]>(out));
    out[3] = operator_step<L, AM>(v, 3, e3, am, modulation_of<L, a.modulators[3]>(out));
    const typename L::vint s = sum_of<L, a.carriers>(out);
    return TREMOLO ? tremolo_step(v, s) : s;
}

// One sample of the voice from the four envelope amplitudes of that sample.
template <class L, int ALG, bool AM, bool TREMOLO>
VOICE_INLINE typename L::vint voice_sample(voice<L>& v, typename L::vint e0, typename L::vint e1,
                                           typename L::vint e2, typename L::vint e3)
{
    const typename L::vint am = am_step<L, AM>(v);
    const typename L::vint first = feedback_step<L, AM>(v, e0, am);
    return later_operators<L, ALG, AM, TREMOLO>(v, first, am, e1, e2, e3);
}

// Vibrato, scalar only: the oscillator's sine scales its depth into an
// offset of vibrato_table, a 16.16 ratio - 1 that stretches each operator's
// coming phase advance.
VOICE_INLINE void vibrato_step(scalar_voice& v)
{
    v.vibrato_pos += v.vibrato_step;
    const int s = sine_table[(v.vibrato_pos >> 15) & 4095];
    const std::int64_t x = vibrato_table[8192 + ((v.vibrato_depth * s) >> 15)];
    for (int k = 0; k < 4; ++k)
        v.pos[k] += static_cast<std::uint32_t>((x * v.step[k]) >> 16);
}

} // namespace
} // namespace midisynth

#endif
