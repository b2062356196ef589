// Compares a DAW's export with the renderer's output for the same notes:
//
//   daw_compare [--gain G] [--volume AUTOMATION.txt] [--at-most DB | --at-least DB]
//               EXPORT.wav REFERENCE.wav
//
// The DAW may start the song a few samples late (its latency), so the two
// are aligned at their first sound and then at the lag, within 256 samples
// of that, where they differ least. The difference is the energy of
// (export - G x reference) over the energy of G x reference, in dB, over the
// frames both have. With --volume the reference is scaled as the session's
// automation of the plug-in's Volume (parameter 0) scales the export: lines
// "INDEX FRAME VALUE", each value holding from its frame on. Prints the figures; with --at-most the exit status is 1
// when the difference is above DB (the export does not match), with
// --at-least when it is below DB (the export matches what it must not), and
// 1 also for a silent export. Exit status 2: unreadable input.
#include "audio.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The Volume steps of an automation file, in frame order; false when the
// file cannot be read.
struct Step {
    long frame;
    double gain;
};

bool readVolume(const char* path, std::vector<Step>& steps)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "daw_compare: cannot read %s\n", path);
        return false;
    }
    int index;
    long frame;
    double value;
    while (in >> index >> frame >> value)
        if (index == 0)
            steps.push_back({frame, value});
    return true;
}

// Scales every frame of the audio by the gain in force there.
void applyVolume(Audio& a, const std::vector<Step>& steps)
{
    double gain = 1.0;
    size_t next = 0;
    for (long f = 0; f < a.frames(); ++f) {
        while (next < steps.size() && steps[next].frame <= f)
            gain = steps[next++].gain;
        for (int c = 0; c < a.channels; ++c)
            a.samples[static_cast<size_t>(f * a.channels + c)] *= gain;
    }
}

// The first frame with a sample above the threshold; -1 for silence.
long firstSound(const Audio& a, double threshold)
{
    for (long f = 0; f < a.frames(); ++f)
        for (int c = 0; c < a.channels; ++c)
            if (std::fabs(a.samples[static_cast<size_t>(f * a.channels + c)]) > threshold)
                return f;
    return -1;
}

struct Difference {
    double error = 0.0;     // energy of the difference
    double reference = 0.0; // energy of the scaled reference
    long frames = 0;
};

// Export frame f + lag against reference frame f.
Difference differenceAt(const Audio& x, const Audio& ref, long lag, double gain)
{
    Difference d;
    const long start = lag < 0 ? -lag : 0;
    const long end = std::min(ref.frames(), x.frames() - lag);
    for (long f = start; f < end; ++f) {
        for (int c = 0; c < ref.channels; ++c) {
            const double r = gain * ref.samples[static_cast<size_t>(f * ref.channels + c)];
            const double e = x.samples[static_cast<size_t>((f + lag) * x.channels + c)] - r;
            d.error += e * e;
            d.reference += r * r;
        }
    }
    d.frames = end > start ? end - start : 0;
    return d;
}

double toDb(const Difference& d)
{
    if (d.error == 0.0)
        return -400.0;
    return d.reference > 0.0 ? 10.0 * std::log10(d.error / d.reference) : 400.0;
}

} // namespace

int main(int argc, char** argv)
{
    double gain = 1.0;
    double limit = 0.0;
    enum { none, atMost, atLeast } check = none;
    std::vector<const char*> files;
    const char* volume = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--volume" && i + 1 < argc) {
            volume = argv[++i];
        } else if ((a == "--gain" || a == "--at-most" || a == "--at-least") && i + 1 < argc) {
            const double v = std::atof(argv[++i]);
            if (a == "--gain") {
                gain = v;
            } else {
                limit = v;
                check = a == "--at-most" ? atMost : atLeast;
            }
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: daw_compare [--gain G] [--volume AUTOMATION.txt] [--at-most DB | --at-least DB] "
                             "EXPORT REFERENCE\n");
        return 2;
    }
    Audio x, ref;
    if (!readAudio(files[0], x) || !readAudio(files[1], ref))
        return 2;
    if (volume) {
        std::vector<Step> steps;
        if (!readVolume(volume, steps))
            return 2;
        applyVolume(ref, steps);
    }
    if (x.channels != ref.channels || x.rate != ref.rate) {
        std::fprintf(stderr, "daw_compare: %d channels at %d Hz against %d channels at %d Hz\n", x.channels, x.rate,
                     ref.channels, ref.rate);
        return 2;
    }

    double peak = 0.0;
    for (double s : x.samples)
        peak = std::max(peak, std::fabs(s));
    const long sx = firstSound(x, 1e-4);
    const long sr = firstSound(ref, 1e-4);
    if (sx < 0 || sr < 0) {
        std::printf("silent: export peak %g, reference %s\n", peak, sr < 0 ? "silent" : "sounds");
        return check == atLeast && sr >= 0 ? 0 : 1;
    }

    const long guess = sx - sr;
    long bestLag = guess;
    Difference best = differenceAt(x, ref, guess, gain);
    for (long lag = guess - 256; lag <= guess + 256; ++lag) {
        const Difference d = differenceAt(x, ref, lag, gain);
        if (d.frames > 0 && toDb(d) < toDb(best)) {
            best = d;
            bestLag = lag;
        }
    }
    const double db = toDb(best);
    std::printf("export peak %.6f (%.1f dBFS), lag %ld frames, %ld frames compared, difference %.1f dB\n", peak,
                20.0 * std::log10(peak), bestLag, best.frames, db);
    if (check == atMost && db > limit) {
        std::printf("the export differs from the reference by more than %.1f dB\n", limit);
        return 1;
    }
    if (check == atLeast && db < limit) {
        std::printf("the export matches the reference closer than %.1f dB\n", limit);
        return 1;
    }
    return 0;
}
