// The level of the rendered audio: full scale as the renderer counts it,
// the level --gain auto brings a loud song to, and the loops that measure
// and scale a run of samples.
#ifndef VORLAN_RENDER_LEVEL_HPP
#define VORLAN_RENDER_LEVEL_HPP

#include <cstddef>
#include <cstdint>

namespace level {

// A sample at or beyond this magnitude is clipped: in 16 bits it would be
// full scale, 32767 or -32768.
constexpr float kFullScale = 32767.0f / 32768.0f;
// Where --gain auto puts the peak of a song that went over full scale: one
// 16-bit step under it, so that no sample reaches full scale once scaled
// and rounded.
constexpr double kAutoPeak = 32766.0 / 32768.0;

// Largest finite magnitude and count of clipped samples (infinities
// among them), gathered over runs; a NaN counts as silence.
struct Measure {
    double peak = 0.0;
    std::uint64_t clipped = 0;
};

// Interleaves a block's two sides into `out` and adds them to `m`.
void interleaveAndMeasure(const float* left, const float* right, float* out, std::size_t frames, Measure& m);
// Multiplies `n` samples by `scale` in place (1 leaves them to the bit) and
// adds them to `m`.
void scaleAndMeasure(float* samples, std::size_t n, float scale, Measure& m);

} // namespace level

#endif
