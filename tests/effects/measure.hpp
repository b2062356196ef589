// Measurements on rendered effect output: decay time from the energy decay
// curve in an octave band, correlation of two signals, and test signals.
#ifndef VORLAN_TESTS_EFFECTS_MEASURE_HPP
#define VORLAN_TESTS_EFFECTS_MEASURE_HPP

#include <cmath>
#include <cstdint>
#include <vector>

namespace measure {

// Deterministic white noise in [-1, 1).
struct noise {
    std::uint32_t state = 12345;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(state)) * (1.0f / 2147483648.0f);
    }
};

// Octave band-pass (RBJ, 0 dB at the centre), in double precision.
inline std::vector<double> octave_band(const std::vector<float>& x, double centre, double rate)
{
    const double w = 2 * 3.14159265358979323846 * centre / rate, q = std::sqrt(2.0);
    const double alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = b0 * x[i] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        y[i] = v;
    }
    return y;
}

// RT60 in seconds from Schroeder's backward integral of an impulse response,
// the line fitted between -5 and -35 dB (T30) and extended to -60 dB.
// Answers 0 when the response does not fall that far.
inline double rt60(const std::vector<double>& h, double rate)
{
    std::vector<double> edc(h.size() + 1, 0.0);
    for (std::size_t i = h.size(); i-- > 0;)
        edc[i] = edc[i + 1] + h[i] * h[i];
    if (edc[0] <= 0)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    long count = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double db = 10 * std::log10(edc[i] / edc[0]);
        if (db > -5)
            continue;
        if (db < -35)
            break;
        const double t = i / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    if (count < 10)
        return 0;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return slope < 0 ? -60 / slope : 0;
}

// Pearson correlation of a[from, to) and b[from, to).
template <class T>
double correlation(const std::vector<T>& a, const std::vector<T>& b, std::size_t from,
                   std::size_t to)
{
    double ma = 0, mb = 0;
    for (std::size_t i = from; i < to; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(to - from);
    mb /= double(to - from);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = from; i < to; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

} // namespace measure

#endif
