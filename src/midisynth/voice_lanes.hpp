// Kernels that render several notes of one kind per instruction, in 32-bit
// integer lanes: one lane per note, each lane the scalar voice's arithmetic
// to the bit. Built for x86-64 with GCC or Clang only; each instruction set
// has its own source file, compiled for it alone and chosen at run time.
#ifndef MIDISYNTH_VOICE_LANES_HPP
#define MIDISYNTH_VOICE_LANES_HPP

#include "voice_algorithms.hpp"

#include <cstdint>

#if (defined(__x86_64__) || defined(_M_X64)) && !defined(_WIN32) && defined(__GNUC__)
#define MIDISYNTH_LANES 1
#endif

namespace midisynth {

class fm_sound_generator;

namespace lanes {

// Mixes exactly `width` generators of one kind (same algorithm, amplitude
// modulation and tremolo, no vibrato) into an interleaved stereo buffer.
using mix_function = void (*)(fm_sound_generator* const* g, const int* gl, const int* gr,
                              std::int32_t* buffer, unsigned frames);

// Generators of any kinds but vibrato, kind[i] the lane index of g[i]'s.
using pool_function = void (*)(fm_sound_generator* const* g, const int* gl, const int* gr,
                               const unsigned* kind, unsigned count, std::int32_t* buffer,
                               unsigned frames);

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

// How notes of one kind are rendered together: one note per loop, up to four
// notes interleaved in one scalar loop, or lanes of four (SSE4.1) or eight
// (AVX2) with the lanes of samples for what is left. Every path gives the
// same output to the bit; the choice is speed only. The default is AVX2
// where the CPU has it and runs 256-bit integer work at full rate, else
// SSE4.1 where it has that, else the interleaved loop; benchmarks and tests
// pick others.
enum class kernel_path { single, interleaved, sse41, avx2 };

bool kernel_path_supported(kernel_path path);
// False, leaving the path as it was, when the CPU or the build lacks it.
bool use_kernel_path(kernel_path path);
kernel_path current_kernel_path();
const char* kernel_path_name(kernel_path path);

} // namespace midisynth

#endif
