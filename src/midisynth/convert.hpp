// Conversions from floating point with the machine's wrap-around instead of
// undefined behaviour: a value is truncated toward zero to 64 bits and its low
// 32 bits are kept; values outside the 64-bit range (and NaN) give 0, as the
// x86 truncating conversion does.
#ifndef MIDISYNTH_CONVERT_HPP
#define MIDISYNTH_CONVERT_HPP

#include <cstdint>

namespace midisynth {

inline std::uint32_t truncate_low32(double x)
{
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0))
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(x));
}

} // namespace midisynth

#endif
