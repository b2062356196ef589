#include "level.hpp"

#include "cpu_paths.hpp"

#include <algorithm>
#include <cstring>

namespace level {

namespace {

// |x| as its bit pattern, which orders as the magnitudes do; a NaN counts as
// silence (it neither raises the peak nor clips). Comparing the patterns
// lets the loops run in vector registers.
VORLAN_LOOP_BODY std::uint32_t magnitudeBits(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffffu;
    // A mask, not a choice: GCC keeps a choice feeding a maximum out of
    // vector registers.
    return bits & (0u - std::uint32_t(bits <= 0x7f800000u));
}

// The same for the peak: an infinity clips, but does not count as the level
// that a song is scaled by (it would scale everything else to silence).
VORLAN_LOOP_BODY std::uint32_t finiteBits(std::uint32_t magnitude)
{
    return magnitude & (0u - std::uint32_t(magnitude < 0x7f800000u));
}

float fromBits(std::uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

const std::uint32_t kFullScaleBits = magnitudeBits(kFullScale);

void add(Measure& m, std::uint32_t peakBits, std::uint32_t clipped)
{
    m.peak = std::max(m.peak, double(fromBits(peakBits)));
    m.clipped += clipped;
}

VORLAN_LOOP_BODY void interleaveBody(const float* l, const float* r, float* out, std::size_t frames,
                                     std::uint32_t& peakBits, std::uint32_t& clippedCount)
{
    // A local copy: a store through a pointer might reach the global (the
    // build lets differently typed pointers alias), which keeps the loop
    // out of vector registers.
    const std::uint32_t full = kFullScaleBits;
    std::uint32_t peak = 0, clipped = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = l[i];
        out[2 * i + 1] = r[i];
        const std::uint32_t al = magnitudeBits(l[i]), ar = magnitudeBits(r[i]);
        peak = std::max(peak, std::max(finiteBits(al), finiteBits(ar)));
        clipped += std::uint32_t(al >= full) + std::uint32_t(ar >= full);
    }
    peakBits = peak;
    clippedCount = clipped;
}

VORLAN_LOOP_BODY void scaleBody(float* x, std::size_t n, float scale, std::uint32_t& peakBits,
                                std::uint32_t& clippedCount)
{
    const std::uint32_t full = kFullScaleBits; // as above
    std::uint32_t peak = 0, clipped = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] *= scale;
        const std::uint32_t a = magnitudeBits(x[i]);
        peak = std::max(peak, finiteBits(a));
        clipped += std::uint32_t(a >= full);
    }
    peakBits = peak;
    clippedCount = clipped;
}

VORLAN_TARGET_AVX2 void interleaveAvx2(const float* l, const float* r, float* out, std::size_t frames,
                                       std::uint32_t& peakBits, std::uint32_t& clippedCount)
{
    interleaveBody(l, r, out, frames, peakBits, clippedCount);
}

void interleavePlain(const float* l, const float* r, float* out, std::size_t frames, std::uint32_t& peakBits,
                     std::uint32_t& clippedCount)
{
    interleaveBody(l, r, out, frames, peakBits, clippedCount);
}

VORLAN_TARGET_AVX2 void scaleAvx2(float* x, std::size_t n, float scale, std::uint32_t& peakBits,
                                  std::uint32_t& clippedCount)
{
    scaleBody(x, n, scale, peakBits, clippedCount);
}

void scalePlain(float* x, std::size_t n, float scale, std::uint32_t& peakBits, std::uint32_t& clippedCount)
{
    scaleBody(x, n, scale, peakBits, clippedCount);
}

} // namespace

void interleaveAndMeasure(const float* left, const float* right, float* out, std::size_t frames, Measure& m)
{
    std::uint32_t peak = 0, clipped = 0;
    if (cpu_paths::hasAvx2())
        interleaveAvx2(left, right, out, frames, peak, clipped);
    else
        interleavePlain(left, right, out, frames, peak, clipped);
    add(m, peak, clipped);
}

void scaleAndMeasure(float* samples, std::size_t n, float scale, Measure& m)
{
    std::uint32_t peak = 0, clipped = 0;
    if (cpu_paths::hasAvx2())
        scaleAvx2(samples, n, scale, peak, clipped);
    else
        scalePlain(samples, n, scale, peak, clipped);
    add(m, peak, clipped);
}

} // namespace level
