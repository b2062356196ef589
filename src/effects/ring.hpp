// Ring-buffer helpers shared by the effects: power-of-two rings addressed by an
// unsigned index that wraps by a mask, with a mirror of their first samples
// behind their end, so that every run reads and writes straight on and the
// inner loops stay plain and vector.
#ifndef VORLAN_EFFECTS_RING_HPP
#define VORLAN_EFFECTS_RING_HPP

#include "effects.hpp"

#include <cstdint>
#include <cstring>

namespace effects {
namespace ring {

// Smallest power of two >= n (n >= 1).
inline unsigned size_for(unsigned n)
{
    unsigned s = 1;
    while (s < n)
        s <<= 1;
    return s;
}

// A ring of size S is S + mirror_extent floats long: its first samples are
// repeated behind its end, so that a run of up to mirror_extent samples reads
// straight on from any start. Writes never cross the end.
constexpr unsigned mirror_extent = grid + 2;

// Repeats what was just written to ring[at .. at + n) behind the end, where
// it falls among the first mirror_extent samples.
inline void mirror(float* ring, unsigned mask, unsigned at, unsigned n)
{
    if (at < mirror_extent) {
        const unsigned end = at + n < mirror_extent ? at + n : mirror_extent;
        std::memcpy(ring + mask + 1 + at, ring + at, (end - at) * sizeof(float));
    }
}

// Whether any of the samples is other than zero (of either sign): the bits
// without the sign, or-ed, as one vector loop.
inline bool any_sound(const float* left, const float* right, unsigned n)
{
    std::uint32_t bits = 0;
    for (unsigned t = 0; t < n; ++t) {
        std::uint32_t l, r;
        std::memcpy(&l, left + t, sizeof l);
        std::memcpy(&r, right + t, sizeof r);
        bits |= l | r;
    }
    return (bits << 1) != 0;
}

} // namespace ring
} // namespace effects

#endif
