// exp and powers of ten in plain IEEE double arithmetic: the same bits from
// every compiler and C library, so that the effects' coefficients, and with
// them their output, are the same on Linux and Windows. Set-up only.
#ifndef VORLAN_EFFECTS_EXACT_MATH_HPP
#define VORLAN_EFFECTS_EXACT_MATH_HPP

#include <cmath>

namespace effects {

// e^x to about 1e-15 relative, for |x| < 700: x = k ln 2 + r with
// |r| <= ln 2 / 2, then a Taylor series of r and an exact scaling by 2^k.
inline double exact_exp(double x)
{
    const double ln2_hi = 0.693147180369123816490; // ln 2 in two parts, the
    const double ln2_lo = 1.90821492927058770002e-10; // first exact times k
    const double k = std::floor(x / 0.69314718055994530942 + 0.5);
    const double r = (x - k * ln2_hi) - k * ln2_lo;
    double sum = 1.0;
    for (int n = 22; n >= 1; --n)
        sum = 1.0 + sum * r / n;
    return std::ldexp(sum, static_cast<int>(k));
}

// 10^x.
inline double exact_pow10(double x) { return exact_exp(x * 2.30258509299404568402); }

} // namespace effects

#endif
