// The effects' inner loops, compiled once for every x86-64 CPU and once for
// AVX2, and chosen when an effect is set up. Every path does the same IEEE
// operations per sample in the same order, so their outputs are the same bits.
#ifndef VORLAN_EFFECTS_KERNELS_HPP
#define VORLAN_EFFECTS_KERNELS_HPP

#include <cstddef>
#include <cstdint>

namespace effects {
namespace kernels {

// One run of n samples of the reverb, every pointer at the run's first sample.
struct network_run {
    std::size_t n;
    float* out_left;
    float* out_right;
    const float* early_left[6]; // input ring at each early tap
    const float* early_right[6];
    float early_gain_left[6], early_gain_right[6];
    const float* pre;           // input ring at the pre-delay
    const float* read[8];       // each line one sample before its delay
    float* write[8];            // each line at the write index
    float a[8], b[8];           // loop filter taps
    float tail;
    float in_scale;
};

// One run of n samples of one side of the chorus.
struct chorus_run {
    std::size_t n;
    const float* in;
    float* out;
    float* line;                // the ring
    unsigned mask;
    unsigned at;                // write index of the run's first sample
    std::uint32_t phase, step;  // LFO
    float delay_min, delay_span, feedback;
};

struct set {
    const char* name;
    void (*network)(const network_run&);
    void (*chorus)(const chorus_run&);
};

extern const set generic;
extern const set avx2;

// The set this CPU runs fastest, or the one named by select (tests).
const set& chosen();
// "generic" or "avx2"; false when the CPU cannot run it (nothing changes).
bool select(const char* name);

} // namespace kernels
} // namespace effects

#endif
