// Unsigned 128-bit integers from two 64-bit halves, for the tempo map's exact
// tick-to-frame arithmetic. Written out rather than taken from a compiler
// extension because 32-bit targets (and MSVC) have no 128-bit type; every
// operation is exact modulo 2^128, so all builds compute the same frames.
#ifndef VORLAN_TOOLS_HOST_UINT128_HPP
#define VORLAN_TOOLS_HOST_UINT128_HPP

#include <cmath>
#include <cstdint>

namespace smf {

struct Uint128 {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;

    constexpr Uint128() = default;
    constexpr Uint128(std::uint64_t value) : lo(value) {} // NOLINT: widening is exact
    constexpr Uint128(std::uint64_t high, std::uint64_t low) : hi(high), lo(low) {}

    friend constexpr bool operator==(const Uint128& a, const Uint128& b) { return a.hi == b.hi && a.lo == b.lo; }
    friend constexpr bool operator!=(const Uint128& a, const Uint128& b) { return !(a == b); }
    friend constexpr Uint128 operator+(const Uint128& a, const Uint128& b)
    {
        const std::uint64_t lo = a.lo + b.lo;
        return Uint128(a.hi + b.hi + (lo < a.lo ? 1 : 0), lo);
    }

    // The full 128-bit product of two 64-bit numbers, from 32-bit pieces.
    static constexpr Uint128 product(std::uint64_t a, std::uint64_t b)
    {
        const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
        const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        // The middle column, with the carries out of its 32-bit halves.
        const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        const std::uint64_t lo = (middle << 32) | (p00 & 0xFFFFFFFFu);
        const std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        return Uint128(hi, lo);
    }

    // The product modulo 2^128, like any unsigned multiplication.
    friend constexpr Uint128 operator*(const Uint128& a, std::uint64_t b)
    {
        Uint128 low = product(a.lo, b);
        low.hi += a.hi * b;
        return low;
    }

    // Truncating division by a non-zero 64-bit divisor, one quotient bit per
    // step: the tempo map divides once per event, so plain beats clever.
    friend constexpr Uint128 operator/(const Uint128& a, std::uint64_t divisor)
    {
        // The high half divides directly; its remainder starts the low half.
        Uint128 quotient(a.hi / divisor, 0);
        std::uint64_t remainder = a.hi % divisor;
        for (int bit = 63; bit >= 0; --bit) {
            // remainder < divisor, so (remainder << 1 | next bit) fits in 65
            // bits; the bit shifted out says it is at least the divisor.
            const bool carry = (remainder >> 63) != 0;
            remainder = (remainder << 1) | ((a.lo >> bit) & 1u);
            if (carry || remainder >= divisor) {
                remainder -= divisor;
                quotient.lo |= std::uint64_t(1) << bit;
            }
        }
        return quotient;
    }

    // The nearest double (ties to even), as a conversion of a built-in
    // integer type would give.
    double toDouble() const
    {
        if (hi == 0)
            return double(lo);
        // Shift right until the value fits in 64 bits and keep every bit
        // shifted out as a sticky lowest bit: with 64 bits left, more than
        // the 53 of a double plus the rounding bit, the one rounding step
        // below then sees the same halfway cases as the exact value.
        int shift = 0;
        for (std::uint64_t h = hi; h != 0; h >>= 1)
            ++shift;
        const std::uint64_t top = shift == 64 ? hi : (lo >> shift) | (hi << (64 - shift));
        const std::uint64_t lost = shift == 64 ? lo : lo & ((std::uint64_t(1) << shift) - 1);
        return std::ldexp(double(top | (lost != 0 ? 1u : 0u)), shift);
    }
};

} // namespace smf

#endif
