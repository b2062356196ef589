// Measures what a listener would check on a song's audio, independently of
// how the audio was made:
//
//   daw_measure [--skip SCOPE ...] CHECKS.txt AUDIO
//
// CHECKS.txt holds one check a line: KIND SCOPE T1 T2 LENGTH LOW HIGH TEXT,
// the times in seconds; a check passes when its figure lies in LOW..HIGH.
// Checks of a skipped scope are left out (Ardour 7 passes no System
// Exclusive message to a VST 2 plug-in, so its export skips "sysex").
// The kinds, each over the windows of LENGTH seconds at T1 and T2:
//   level    the level at T2 against the level at T1, in dB
//   balance  right against left at T1, in dB (T2 is not used)
//   pitch    the pitch at T2 against the pitch at T1, in semitones
//   differ   what is left of the window at T2 once the window at T1,
//            scaled to fit it best, is taken away, in dB of the window at
//            T2: very low for the same sound at any level, near 0 for
//            unlike sounds
// Prints every figure; exit status 1 when a check fails, 2 for unreadable
// input.
#include "audio.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Window {
    long start = 0;
    long frames = 0;
};

Window window(const Audio& a, double seconds, double length)
{
    Window w;
    w.start = std::lround(seconds * a.rate);
    w.frames = std::lround(length * a.rate);
    return w;
}

bool inside(const Audio& a, const Window& w) { return w.start >= 0 && w.frames > 0 && w.start + w.frames <= a.frames(); }

double toDb(double ratio) { return ratio > 0.0 ? 10.0 * std::log10(ratio) : -400.0; }

// Energy of one channel, or of all for -1.
double energy(const Audio& a, const Window& w, int channel)
{
    double sum = 0.0;
    for (long f = w.start; f < w.start + w.frames; ++f)
        for (int c = 0; c < a.channels; ++c)
            if (channel < 0 || c == channel)
                sum += a.at(f, c) * a.at(f, c);
    return sum;
}

double level(const Audio& a, const Window& w1, const Window& w2)
{
    const double e1 = energy(a, w1, -1), e2 = energy(a, w2, -1);
    if (e1 == 0.0)
        return e2 == 0.0 ? 0.0 : 400.0;
    return toDb(e2 / e1);
}

double balance(const Audio& a, const Window& w)
{
    const double left = energy(a, w, 0), right = energy(a, w, a.channels > 1 ? 1 : 0);
    if (left == 0.0)
        return right == 0.0 ? 0.0 : 400.0;
    return toDb(right / left);
}

double differ(const Audio& a, const Window& w1, const Window& w2)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (long i = 0; i < w1.frames; ++i)
        for (int c = 0; c < a.channels; ++c) {
            const double x = a.at(w1.start + i, c), y = a.at(w2.start + i, c);
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
    if (yy == 0.0)
        return xx == 0.0 ? -400.0 : 0.0;
    const double gain = xx > 0.0 ? xy / xx : 0.0;
    double rest = 0.0;
    for (long i = 0; i < w1.frames; ++i)
        for (int c = 0; c < a.channels; ++c) {
            const double e = a.at(w2.start + i, c) - gain * a.at(w1.start + i, c);
            rest += e * e;
        }
    return toDb(rest / yy);
}

// The fundamental in Hz from the normalised autocorrelation of the mixed
// channels between 50 and 2000 Hz: past the first dip below zero, the
// shortest period whose peak comes within 10 % of the highest, refined by a
// parabola through the peak. 0 when no period shows.
double pitch(const Audio& a, const Window& w)
{
    std::vector<double> m(static_cast<size_t>(w.frames));
    for (long i = 0; i < w.frames; ++i)
        for (int c = 0; c < a.channels; ++c)
            m[static_cast<size_t>(i)] += a.at(w.start + i, c);
    const long shortest = a.rate / 2000, longest = a.rate / 50;
    const long span = w.frames - longest - 1;
    if (span <= 0)
        return 0.0;
    std::vector<double> r(static_cast<size_t>(longest + 2), 0.0);
    for (long lag = shortest; lag <= longest + 1; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (long n = 0; n < span; ++n) {
            const double x = m[static_cast<size_t>(n)], y = m[static_cast<size_t>(n + lag)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        r[static_cast<size_t>(lag)] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    }
    long from = shortest;
    while (from <= longest && r[static_cast<size_t>(from)] > 0.0)
        ++from;
    double highest = 0.0;
    for (long lag = from; lag <= longest; ++lag)
        highest = std::max(highest, r[static_cast<size_t>(lag)]);
    if (highest < 0.5)
        return 0.0;
    for (long lag = from + 1; lag <= longest; ++lag) {
        const double y0 = r[static_cast<size_t>(lag - 1)], y1 = r[static_cast<size_t>(lag)],
                     y2 = r[static_cast<size_t>(lag + 1)];
        if (y1 >= 0.9 * highest && y1 >= y0 && y1 >= y2) {
            const double bend = y0 - 2.0 * y1 + y2;
            const double offset = bend != 0.0 ? 0.5 * (y0 - y2) / bend : 0.0;
            return a.rate / (static_cast<double>(lag) + offset);
        }
    }
    return 0.0;
}

struct Check {
    std::string kind, scope, text;
    double t1 = 0, t2 = 0, length = 0, low = 0, high = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::set<std::string> skipped;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--skip" && i + 1 < argc)
            skipped.insert(argv[++i]);
        else
            files.push_back(argv[i]);
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: daw_measure [--skip SCOPE ...] CHECKS.txt AUDIO\n");
        return 2;
    }
    std::ifstream in(files[0]);
    if (!in) {
        std::fprintf(stderr, "daw_measure: cannot read %s\n", files[0]);
        return 2;
    }
    Audio audio;
    if (!readAudio(files[1], audio))
        return 2;

    int failed = 0, total = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Check c;
        if (!(fields >> c.kind >> c.scope >> c.t1 >> c.t2 >> c.length >> c.low >> c.high)) {
            std::fprintf(stderr, "daw_measure: %s: bad line: %s\n", files[0], line.c_str());
            return 2;
        }
        std::getline(fields >> std::ws, c.text);
        if (skipped.count(c.scope))
            continue;
        ++total;
        const Window w1 = window(audio, c.t1, c.length), w2 = window(audio, c.t2, c.length);
        if (!inside(audio, w1) || !inside(audio, w2)) {
            std::printf("FAILED %s: the audio ends before %.3f s: %s\n", c.kind.c_str(), std::max(c.t1, c.t2) + c.length,
                        c.text.c_str());
            ++failed;
            continue;
        }
        double value = 0.0;
        const char* unit = "dB";
        if (c.kind == "level") {
            value = level(audio, w1, w2);
        } else if (c.kind == "balance") {
            value = balance(audio, w1);
        } else if (c.kind == "differ") {
            value = differ(audio, w1, w2);
        } else if (c.kind == "pitch") {
            const double f1 = pitch(audio, w1), f2 = pitch(audio, w2);
            unit = "semitones";
            value = f1 > 0.0 && f2 > 0.0 ? 12.0 * std::log2(f2 / f1) : 400.0;
            std::printf("       pitch %.2f Hz at %.3f s, %.2f Hz at %.3f s\n", f1, c.t1, f2, c.t2);
        } else {
            std::fprintf(stderr, "daw_measure: %s: unknown check %s\n", files[0], c.kind.c_str());
            return 2;
        }
        const bool ok = value >= c.low && value <= c.high;
        if (!ok)
            ++failed;
        std::printf("%-6s %-7s %8.2f %s in [%g, %g]: %s\n", ok ? "ok" : "FAILED", c.kind.c_str(), value, unit, c.low,
                    c.high, c.text.c_str());
    }
    std::printf("%d of %d checks passed\n", total - failed, total);
    return failed ? 1 : 0;
}
