// AVX2: 8 notes per instruction; chosen at run time on CPUs that have it.
#include "voice_lanes.hpp"

#if defined(MIDISYNTH_LANES)
#include "voice.hpp"
#include "voice_algorithms.hpp"

#include <array>
#include <cstddef>
#include <immintrin.h>
#include <utility>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define LANES_NAME avx2
#define LANES_WIDTH 8
#include "voice_lanes.inc"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
