// The kernels for CPUs with AVX2: eight floats per vector.
#include "kernels.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define KERNEL_WIDTH 8
#else
#define KERNEL_WIDTH 4
#endif

#define KERNEL_NAME avx2_path
#include "kernels.inc"

#if defined(__x86_64__) || defined(__i386__)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace effects {
namespace kernels {
const set avx2 = {"avx2", avx2_path::network, avx2_path::chorus};
} // namespace kernels
} // namespace effects
