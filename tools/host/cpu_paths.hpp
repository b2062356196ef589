// The tools' per-sample loops are built twice, for AVX2 and for every
// x86-64, and each call takes the one the CPU runs. AVX2 alone, without FMA,
// rounds each step as the plain build does, so both give the same bits.
// A loop is written once as an inline body, instantiated in two functions:
//
//   VORLAN_LOOP_BODY void scaleBody(float* x, std::size_t n) { ...the loop... }
//   VORLAN_TARGET_AVX2 void scaleAvx2(float* x, std::size_t n) { scaleBody(x, n); }
//   void scalePlain(float* x, std::size_t n) { scaleBody(x, n); }
//   void scale(float* x, std::size_t n) { cpu_paths::hasAvx2() ? scaleAvx2(x, n) : scalePlain(x, n); }
//
// The choice is made in the program, not by the loader: a GNU ifunc
// resolver (target_clones) runs while the program is still being relocated,
// before a sanitizer's runtime is set up, and ThreadSanitizer's
// instrumentation of it crashes there; Windows has no ifunc at all.
#ifndef VORLAN_TOOLS_HOST_CPU_PATHS_HPP
#define VORLAN_TOOLS_HOST_CPU_PATHS_HPP

#if defined(__x86_64__) && defined(__GNUC__)

#define VORLAN_LOOP_BODY static inline __attribute__((always_inline))
#define VORLAN_TARGET_AVX2 __attribute__((target("avx2")))

namespace cpu_paths {

// Asked once per process, in a thread-safe local static.
inline bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

} // namespace cpu_paths

#else

#define VORLAN_LOOP_BODY static inline
#define VORLAN_TARGET_AVX2

namespace cpu_paths {
inline bool hasAvx2() { return false; }
} // namespace cpu_paths

#endif

#endif
