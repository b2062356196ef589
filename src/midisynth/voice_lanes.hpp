// The lane kernels' tables, between the generator's mix_many and the files
// that build them: kernels that render several notes of one kind per
// instruction, in 32-bit integer lanes, each lane the scalar voice's
// arithmetic to the bit. Built for x86-64 with GCC or Clang only; each
// instruction set has its own source file, compiled for it alone and chosen
// at run time (kernel_path, voice.hpp).
#ifndef MIDISYNTH_VOICE_LANES_HPP
#define MIDISYNTH_VOICE_LANES_HPP

#include "voice.hpp"
#include "voice_algorithms.hpp"

#include <cstdint>

#if (defined(__x86_64__) || defined(_M_X64)) && !defined(_WIN32) && defined(__GNUC__)
#define MIDISYNTH_LANES 1
#endif

namespace midisynth {

namespace lanes {

// Mixes exactly `width` generators of one kind (same algorithm, amplitude
// modulation and tremolo, no vibrato) into an interleaved stereo buffer.
using mix_function = void (*)(fm_sound_generator* const* g, const int* gl, const int* gr,
                              std::int32_t* buffer, unsigned frames, envelope_path envelopes);

// Generators of any kinds but vibrato, kind[i] the lane index of g[i]'s.
using pool_function = void (*)(fm_sound_generator* const* g, const int* gl, const int* gr,
                               const unsigned* kind, unsigned count, std::int32_t* buffer,
                               unsigned frames, envelope_path envelopes);

// Indexed by voice_kind::lane_index.
struct kernel_set {
    unsigned width;
    mix_function mix[voice_kind::lane_count];
    // One generator, `width` of its samples per instruction.
    mix_function one[voice_kind::lane_count];
    // The notes that fill no lanes of their own kind, in lanes of samples.
    pool_function pool;
};

#if defined(MIDISYNTH_LANES)
extern const kernel_set sse41;
extern const kernel_set avx2;
#endif

} // namespace lanes

} // namespace midisynth

#endif
