/*
 * Plays single notes on a fresh fmOut and turns the recorded samples into figures for loudness,
 * envelope, pitch, spectrum, onset click, breath and DC offset. The render functions share one
 * routine that returns samples plus the frame where the key went up, and profile_of passes that
 * rendering to measure and to the figure functions. The spectral figures work on a mono mix passed
 * through mean_spectrum, and they are ratios, so its power needs no absolute scale. survey_program
 * repeats this at the three report keys and reduces the result to one level. The state shared
 * between calls is the cache of transform and window tables, which a mutex guards.
 */
#include "analysis.hpp"

#include "fmout.hpp"
#include "gm_names.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace bankanalysis {

namespace {

// The General MIDI percussion map, with the GM2 notes at both ends.
const char* const percussion_names[87 - 27 + 1] = {
    "High Q", "Slap", "Scratch Push", "Scratch Pull", "Sticks", "Square Click", "Metronome Click",
    "Metronome Bell", "Acoustic Bass Drum", "Bass Drum 1", "Side Stick", "Acoustic Snare", "Hand Clap",
    "Electric Snare", "Low Floor Tom", "Closed Hi-Hat", "High Floor Tom", "Pedal Hi-Hat",
    "Low Tom", "Open Hi-Hat", "Low-Mid Tom", "Hi-Mid Tom", "Crash Cymbal 1", "High Tom",
    "Ride Cymbal 1", "Chinese Cymbal", "Ride Bell", "Tambourine", "Splash Cymbal", "Cowbell",
    "Crash Cymbal 2", "Vibraslap", "Ride Cymbal 2", "Hi Bongo", "Low Bongo", "Mute Hi Conga",
    "Open Hi Conga", "Low Conga", "High Timbale", "Low Timbale", "High Agogo", "Low Agogo",
    "Cabasa", "Maracas", "Short Whistle", "Long Whistle", "Short Guiro", "Long Guiro",
    "Claves", "Hi Wood Block", "Low Wood Block", "Mute Cuica", "Open Cuica", "Mute Triangle",
    "Open Triangle", "Shaker", "Jingle Bell", "Bell Tree", "Castanets", "Mute Surdo", "Open Surdo",
};

// The largest number of frames asked of the synthesizer in one call.
constexpr unsigned block_frames = 1024;
constexpr unsigned level_block = 441; // 10 ms, the grain of the envelope figures

// A negative program sends no program change, which is how render_drum plays its channel. A tone,
// when given, replaces that program's record on this device before the note starts.
rendering render(int channel, int program, int key, const note_shape& shape,
                 const midisynth::FMPARAMETER* tone = nullptr)
{
    fmOut device;
    if (tone)
        device.factory()->set_program(program, *tone);
    const std::uint32_t ch = static_cast<std::uint32_t>(channel);
    if (program >= 0)
        device.midi_message(0, 0xC0u | ch | static_cast<std::uint32_t>(program) << 8);
    // Status goes in the low byte, then key, then velocity: channel 0, key 60, velocity 100 packs
    // to 0x643C90.
    device.midi_message(0, 0x90u | ch | static_cast<std::uint32_t>(key) << 8 |
                               static_cast<std::uint32_t>(shape.velocity) << 16);

    // Fractions of a frame are dropped. The report shape gives 88200 held and 44100 released
    // frames, so the buffer holds 264600 samples.
    const unsigned hold = static_cast<unsigned>(shape.hold_seconds * sample_rate);
    const unsigned release = static_cast<unsigned>(shape.release_seconds * sample_rate);
    rendering r;
    r.stereo.assign(2 * static_cast<std::size_t>(hold + release), 0);
    r.release_frame = hold;
    // Fills frames [from, to), cutting the last block short so that it ends exactly at to. The
    // key-up message between the two runs therefore lands on release_frame: a hold of 88200 frames
    // is 86 full blocks and one of 136.
    auto run = [&](unsigned from, unsigned to) {
        for (unsigned f = from; f < to; f += block_frames)
            device.synthesize(&r.stereo[2 * static_cast<std::size_t>(f)],
                              std::min(block_frames, to - f), sample_rate);
    };
    run(0, hold);
    device.midi_message(0, 0x80u | ch | static_cast<std::uint32_t>(key) << 8 | 64u << 16);
    run(hold, hold + release);
    return r;
}

// RMS of frames [from, to) over both channels; frames past the end count as silence.
double rms(const rendering& r, std::size_t from, std::size_t to)
{
    const std::size_t frames = r.stereo.size() / 2;
    if (to <= from || from >= frames)
        return 0.0;
    // The requested length is kept before clipping, because the mean divides by it. With 441
    // frames asked for and 100 left, the sum covers 200 samples but is divided by 882.
    const std::size_t span = to - from;
    to = std::min(to, frames);
    if (to <= from)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = 2 * from; i < 2 * to; ++i)
        sum += static_cast<double>(r.stereo[i]) * r.stereo[i];
    return std::sqrt(sum / static_cast<double>(2 * span));
}

// A table of each size, made once and shared by the threads that measure at
// once; a map keeps every table where it was made. One cache per Kind. Not
// thread_local: a static mingw build frees thread_local objects twice when
// a thread ends.
template <typename Kind, typename T, typename Make>
const std::vector<T>& made_once(std::size_t n, Make make)
{
    static std::mutex lock;
    static std::map<std::size_t, std::vector<T>> made;
    // The lock is held while the table is made, so a second thread asking for the same size waits
    // and then finds it finished. For that reason make must not ask for a table of the same kind
    // itself. Entries are not erased, so the returned reference stays valid after the lock is
    // released.
    const std::lock_guard<std::mutex> hold(lock);
    auto it = made.find(n);
    if (it == made.end())
        it = made.emplace(n, make(n)).first;
    return it->second;
}

// In-place iterative radix-2 transform; n is a power of two. The twiddle
// factors of each size are made once.
void fft(std::vector<std::complex<double>>& a)
{
    // The result is not scaled by the size. estimate_pitch, which also uses this transform as an
    // inverse, divides by the size itself.
    const std::size_t n = a.size();
    const std::vector<std::complex<double>>* twiddles =
        &made_once<struct twiddle_kind, std::complex<double>>(n, [](std::size_t size) {
            const double pi = std::acos(-1.0);
            std::vector<std::complex<double>> t(size / 2);
            for (std::size_t k = 0; k < size / 2; ++k)
                t[k] = std::polar(1.0, -2 * pi * static_cast<double>(k) / static_cast<double>(size));
            return t;
        });
    // Puts the samples in bit-reversed order, which the in-place passes below need. j counts
    // upwards from the top bit while i counts from the bottom: with n = 8, i = 1 meets j = 4 and i
    // = 3 meets j = 6. Swapping only when i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Plain arithmetic on the parts: std::complex's product checks for
    // infinities on every call.
    double* x = reinterpret_cast<double*>(a.data());
    // The standard lets an array of std::complex<double> be read as pairs of doubles, real part
    // first.
    const double* w = reinterpret_cast<const double*>(twiddles->data());
    // Joins transforms of length half into transforms of length len. The twiddle table is made for
    // the full size, so shorter passes stride through it: with n = 8 and len = 4, step is 2 and k
    // = 1 uses entry 2, which is -i.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2, step = n / len;
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < half; ++k) {
                double* u = x + 2 * (i + k);
                double* v = x + 2 * (i + k + half);
                const double wr = w[2 * k * step], wi = w[2 * k * step + 1];
                const double vr = v[0] * wr - v[1] * wi, vi = v[0] * wi + v[1] * wr;
                // v is written before u because both results need the old u.
                v[0] = u[0] - vr;
                v[1] = u[1] - vi;
                u[0] += vr;
                u[1] += vi;
            }
        }
    }
}

// The window of each size, made once.
const std::vector<double>& blackman_harris(std::size_t n)
{
    return made_once<struct blackman_harris_kind, double>(n, [](std::size_t size) {
        const double pi = std::acos(-1.0);
        std::vector<double> window(size);
        // The angle is divided by size, not size - 1, so the window is periodic, as suits a
        // transform. It peaks at 1 in the middle, where the four coefficients add up, and falls to
        // 0.00006 at i = 0.
        for (std::size_t i = 0; i < size; ++i) {
            const double t = 2 * pi * static_cast<double>(i) / static_cast<double>(size);
            window[i] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        }
        return window;
    });
}

// Averages the two channels and stays in 16-bit units. The range is clipped to the rendering, and
// a start at or past its end gives an empty vector, which the test on to > from ensures before the
// unsigned subtraction.
std::vector<float> mono(const rendering& r, std::size_t from, std::size_t to)
{
    to = std::min(to, r.stereo.size() / 2);
    std::vector<float> x(to > from ? to - from : 0);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * (static_cast<float>(r.stereo[2 * (from + i)]) +
                       static_cast<float>(r.stereo[2 * (from + i) + 1]));
    return x;
}

// Rounds down to whole frames: 0.001 s is 44.1 frames and gives 44.
std::size_t frames_of(double seconds) { return static_cast<std::size_t>(seconds * sample_rate); }

} // namespace

power_spectrum mean_spectrum(const float* x, std::size_t n, double rate, std::size_t fft_size, std::size_t hop)
{
    power_spectrum s;
    s.bin_hz = rate / static_cast<double>(fft_size);
    s.power.assign(fft_size / 2 + 1, 0.0);
    const std::vector<double>& window = blackman_harris(fft_size);
    std::vector<std::complex<double>> a(fft_size);
    std::size_t frames = 0;
    // The first frame is taken even when the signal is shorter than fft_size; later ones must fit
    // whole. With n = 24255, fft_size = 8192 and hop = 4096 the frames start at 0, 4096, 8192 and
    // 12288, and the last 3775 samples go unused. A hop of 0 is raised to 1 so the loop still
    // advances.
    for (std::size_t start = 0; frames == 0 || start + fft_size <= n; start += std::max<std::size_t>(hop, 1)) {
        for (std::size_t i = 0; i < fft_size; ++i)
            a[i] = start + i < n ? x[start + i] * window[i] : 0.0;
        fft(a);
        // One-sided: every bin but DC and Nyquist also stands for its negative twin.
        for (std::size_t b = 0; b < s.power.size(); ++b)
            s.power[b] += (b == 0 || b == fft_size / 2 ? 1.0 : 2.0) * std::norm(a[b]);
        ++frames;
        if (start + fft_size >= n)
            break;
    }
    // At least one frame was counted, so this never divides by zero, even for an empty signal.
    for (double& p : s.power)
        p /= static_cast<double>(frames);
    return s;
}

// The power-weighted mean frequency divided by f0: equal power at f0 and 3 f0 gives 2.0. Bins
// below subsonic_hz are left out because a DC offset would pull the mean down.
double centroid_harmonics(const power_spectrum& s, double f0)
{
    double total = 0.0, moment = 0.0;
    for (std::size_t b = 0; b < s.power.size(); ++b) {
        const double f = static_cast<double>(b) * s.bin_hz;
        if (f < subsonic_hz)
            continue;
        total += s.power[b];
        moment += s.power[b] * f;
    }
    return total > 0.0 && f0 > 0.0 ? moment / total / f0 : 0.0;
}

// f0 must be positive, since it is used as a divisor without a check. A spectrum with no power
// above subsonic_hz gives 0.
double inharmonicity(const power_spectrum& s, double f0)
{
    double total = 0.0, off = 0.0;
    for (std::size_t b = 0; b < s.power.size(); ++b) {
        const double f = static_cast<double>(b) * s.bin_hz;
        if (f < subsonic_hz)
            continue;
        const double h = f / f0;
        total += s.power[b];
        // A bin at h = 2.1 is on the series and one at 2.3 is off it. The first test is needed
        // because h = 0.1 rounds to 0, and that multiple is not a partial.
        if (h < 1.0 - inharmonic_distance || std::fabs(h - std::round(h)) > inharmonic_distance)
            off += s.power[b];
    }
    return total > 0.0 ? off / total : 0.0;
}

// The high band is also part of the total, so the result runs from 0 to 1.
double high_share(const power_spectrum& s)
{
    double total = 0.0, high = 0.0;
    for (std::size_t b = 0; b < s.power.size(); ++b) {
        const double f = static_cast<double>(b) * s.bin_hz;
        if (f < subsonic_hz)
            continue;
        total += s.power[b];
        if (f > high_hz)
            high += s.power[b];
    }
    return total > 0.0 ? high / total : 0.0;
}

double subsonic_share(const power_spectrum& s)
{
    // Unlike the other shares, the total here keeps the bins below subsonic_hz. With the
    // 32768-point frames profile_of uses, those are bins 0 to 14.
    double total = 0.0, low = 0.0;
    for (std::size_t b = 0; b < s.power.size(); ++b) {
        total += s.power[b];
        if (static_cast<double>(b) * s.bin_hz < subsonic_hz)
            low += s.power[b];
    }
    return total > 0.0 ? low / total : 0.0;
}

// measure runs for every request, while the other figures are computed only when their bit is set.
// A NaN in the result thus means either that the figure was not asked for or that the note was too
// short for it.
profile profile_of(const rendering& r, int key, unsigned figures)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    // One NaN for each field after m, in the order profile declares them. A field added there
    // needs another one here, or it starts at 0 and looks like a measured value.
    profile p{{}, none, none, none, none, none, none, none, none, none, none, none};
    p.m = measure(r, (figures & pitch_figure) != 0);
    const double f0 = key_frequency(key);
    if (figures & spectral_figures) {
        // 8192-point frames (5.4 Hz bins) separate the partials at key 28 and up.
        const std::vector<float> start = mono(r, 0, frames_of(brightness_seconds));
        const power_spectrum whole = mean_spectrum(start.data(), start.size(), sample_rate, 8192, 4096);
        p.brightness = centroid_harmonics(whole, f0);
        p.inharmonic = inharmonicity(whole, f0);
        p.high = high_share(whole);
        p.alias = alias_share(whole, f0);
    }
    // Both parts use 4096-point frames so their centroids compare like with like. The early part
    // has 3528 samples and is zero-padded to one frame; the late part, 0.3 s to 0.55 s, gives four
    // overlapping ones. A silent early part yields 0 instead of a division by zero.
    if (figures & brightening_figure) {
        const std::vector<float> early = mono(r, 0, frames_of(early_seconds));
        const std::vector<float> late = mono(r, frames_of(late_from_seconds), frames_of(brightness_seconds));
        const double early_c = centroid_harmonics(mean_spectrum(early.data(), early.size(), sample_rate, 4096, 4096), f0);
        const double late_c = centroid_harmonics(mean_spectrum(late.data(), late.size(), sample_rate, 4096, 2048), f0);
        p.brightening = early_c > 0.0 ? late_c / early_c : 0.0;
    }
    if (figures & subsonic_figure) {
        // 32768-point frames: 1.3 Hz bins resolve the band below 20 Hz.
        const std::vector<float> held = mono(r, 0, std::min<std::size_t>(r.release_frame, frames_of(hold_seconds)));
        p.subsonic = subsonic_share(mean_spectrum(held.data(), held.size(), sample_rate, 32768, 16384));
    }
    // With the report's 2 s hold decay_db can be measured, but late_db stays NaN because its probe
    // starts at 10 s.
    if (figures & level_figures) {
        p.decay_db = level_at_db(r, decay_probe_seconds);
        p.late_db = level_at_db(r, late_probe_seconds);
    }
    if (figures & click_figure)
        p.click_db = onset_click_db(r);
    if (figures & breath_figure)
        p.breath_db = breath_db(r, key);
    if (figures & dc_figure)
        p.dc_db = dc_offset_db(r);
    return p;
}

double level_at_db(const rendering& r, double seconds)
{
    const std::size_t from = frames_of(seconds), to = from + frames_of(0.1);
    if (to > r.release_frame)
        return std::numeric_limits<double>::quiet_NaN();
    // The reference is the loudest whole 10 ms block; a shorter remainder at the end of the hold
    // is not looked at. A probe with a tenth of that RMS reads -20 dB, and silence reads -120.
    double loudest = 0.0;
    for (std::size_t f = 0; f + level_block <= r.release_frame; f += level_block)
        loudest = std::max(loudest, rms(r, f, f + level_block));
    const double at = rms(r, from, to);
    return loudest > 0.0 && at > 0.0 ? std::max(-120.0, 20.0 * std::log10(at / loudest)) : -120.0;
}

// Finds the loudest 10 ms of the unfiltered signal, high-passes the start of the note, then
// compares the strongest 1 ms of the onset with the mean power of a later stretch of the same
// filtered signal.
double onset_click_db(const rendering& r)
{
    const std::vector<float> x = mono(r, 0, r.stereo.size() / 2);
    double loudest = 0.0;
    for (std::size_t f = 0; f + level_block <= x.size(); f += level_block) {
        double sum = 0.0;
        for (std::size_t i = f; i < f + level_block; ++i)
            sum += static_cast<double>(x[i]) * x[i];
        loudest = std::max(loudest, std::sqrt(sum / level_block));
    }
    // Two Butterworth sections (Q 0.5412 and 1.3066), bilinear transform.
    const double pi = std::acos(-1.0);
    // The tangent warps the cutoff in advance, so that the bilinear transform puts it back at
    // click_hz. For 5000 Hz at 44100 Hz it is about 0.372.
    const double k = std::tan(pi * click_hz / sample_rate);
    struct section {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
        double run(double in)
        {
            const double out = b0 * in + z1;
            // z1 takes the old z2, so z2 must be updated after it.
            z1 = b1 * in - a1 * out + z2;
            z2 = b2 * in - a2 * out;
            return out;
        }
    };
    std::vector<section> filter;
    for (double q : {0.54119610, 1.30656296}) {
        const double norm = 1.0 / (1.0 + k / q + k * k);
        // The three feed-forward terms, norm, -2 norm and norm, add up to zero, so a constant
        // offset settles to nothing. The delays z1 and z2 start at 0 from their default
        // initializers.
        filter.push_back({norm, -2.0 * norm, norm, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm});
    }
    // window is 44 frames. onset_end reaches one window past click_seconds, 926 frames in all, so
    // that a 1 ms stretch starting right at 20 ms is still measured whole.
    const std::size_t window = frames_of(0.001), onset_end = std::min(x.size(), frames_of(click_seconds) + window);
    const std::size_t after_from = std::min(x.size(), frames_of(click_after_from_seconds));
    const std::size_t after_to = std::min(x.size(), frames_of(click_after_to_seconds));
    std::vector<double> squares(std::max(onset_end, after_to));
    // The sections carry state from sample to sample, so filtering runs from the first frame
    // without gaps, including the stretch between the onset and the later part that neither figure
    // uses.
    for (std::size_t i = 0; i < squares.size(); ++i) {
        double v = x[i];
        for (section& s : filter)
            v = s.run(v);
        squares[i] = v * v;
    }
    double sum = 0.0, peak = 0.0;
    // A running sum over the last window squares: the new one is added and the one that drops out
    // is subtracted. The peak is not judged until the sum covers a full window, at i = 43.
    for (std::size_t i = 0; i < onset_end; ++i) {
        sum += squares[i];
        if (i >= window)
            sum -= squares[i - window];
        if (i + 1 >= window)
            peak = std::max(peak, sum / static_cast<double>(window));
    }
    double after = 0.0;
    for (std::size_t i = after_from; i < after_to; ++i)
        after += squares[i];
    // A rendering that ends before the later stretch leaves 0 here, and the floor below then
    // serves as the reference.
    after = after_to > after_from ? after / static_cast<double>(after_to - after_from) : 0.0;
    if (loudest <= 0.0 || peak <= 0.0)
        return 0.0;
    // Squared units, hence the division by 10: a loudest block of 10000 with a floor of -60 dB
    // gives 100. Without it, a sound that dies away quickly would leave almost nothing to divide
    // by and show an enormous click.
    const double floor = loudest * loudest * std::pow(10.0, click_floor_db / 10.0);
    // A peak mean square of 400 against 100 reads 6 dB.
    return std::max(0.0, 10.0 * std::log10(peak / std::max(after, floor)));
}

double alias_share(const power_spectrum& s, double f0)
{
    double total = 0.0, off = 0.0;
    for (std::size_t b = 0; b < s.power.size(); ++b) {
        const double f = static_cast<double>(b) * s.bin_hz;
        if (f < subsonic_hz)
            continue;
        const double halves = 2.0 * f / f0; // position on the grid of half the key
        total += s.power[b];
        // One step of halves is half a harmonic, so the tolerance is doubled to match. A bin at
        // 1.5 f0 lies at 3 and is on the grid; one at 1.3 f0 lies at 2.6, 0.4 from the nearest
        // point, and is off. The second test excludes the multiple 0, as in inharmonicity.
        if (std::fabs(halves - std::round(halves)) > 2.0 * alias_distance || halves < 1.0 - 2.0 * alias_distance)
            off += s.power[b];
    }
    return total > 0.0 ? off / total : 0.0;
}

double breath_db(const rendering& r, int key)
{
    // The range stops at key-up so the release does not count as breath. A note released at or
    // before breath_from_seconds leaves no samples and gives NaN.
    const std::size_t to = std::min<std::size_t>(r.release_frame, frames_of(breath_to_seconds));
    const std::vector<float> x = mono(r, frames_of(breath_from_seconds), to);
    if (x.empty())
        return std::numeric_limits<double>::quiet_NaN();
    // Below high_hz only: noise folded up against the Nyquist frequency is
    // hiss, not breath.
    const power_spectrum s = mean_spectrum(x.data(), x.size(), sample_rate, 8192, 2048);
    const double f0 = key_frequency(key);
    double total = 0.0, off = 0.0;
    for (std::size_t b = 0; b < s.power.size(); ++b) {
        const double f = static_cast<double>(b) * s.bin_hz;
        if (f < subsonic_hz || f > high_hz)
            continue;
        const double h = f / f0;
        // Both sums are limited to the same band, which is why inharmonicity, whose total has no
        // upper limit, cannot be called here.
        total += s.power[b];
        if (h < 1.0 - inharmonic_distance || std::fabs(h - std::round(h)) > inharmonic_distance)
            off += s.power[b];
    }
    const double share = total > 0.0 ? off / total : 0.0;
    // The share is a ratio of powers, so the factor is 10: 1% off the series reads -20 dB.
    return share > 0.0 ? std::max(-120.0, 10.0 * std::log10(share)) : -120.0;
}

namespace {

// The centred Hann window of each length, made once.
const std::vector<double>& hann_window(std::size_t n)
{
    // The half-sample shift makes the window symmetric and keeps its ends above zero, so the
    // weights in dc_offset_db have a positive sum even for a single frame, whose weight is 1. Each
    // new length adds a table that stays in the cache.
    return made_once<struct hann_kind, double>(n, [](std::size_t size) {
        const double pi = std::acos(-1.0);
        std::vector<double> w(size);
        for (std::size_t i = 0; i < size; ++i)
            w[i] = 0.5 - 0.5 * std::cos(2 * pi * (static_cast<double>(i) + 0.5) / static_cast<double>(size));
        return w;
    });
}

} // namespace

double dc_offset_db(const rendering& r)
{
    // Leaves early because without keyed frames the weights would sum to 0.
    if (r.release_frame == 0)
        return -std::numeric_limits<double>::infinity();
    // Hann weights: a plain mean over a part that ends mid-period keeps a
    // share of the low partials (a 65 Hz tone over 1 s leaves 1/400 of its
    // amplitude); the window's leakage at the lowest key is far below that.
    const std::size_t n = r.release_frame;
    const std::vector<double>& hann = hann_window(n);
    double sum = 0.0, weights = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Both channels go into one sum, so opposite offsets cancel: +100 on the left and -100 on
        // the right count as none. About 33 units on both reads -60 dBFS.
        sum += hann[i] * (static_cast<double>(r.stereo[2 * i]) + r.stereo[2 * i + 1]);
        weights += 2.0 * hann[i];
    }
    return level_db(std::fabs(sum) / weights);
}

bool is_bell(int p) { return p == 9 || p == 14 || p == 112; }
bool is_brightening_brass(int p) { return p >= 56 && p <= 63; }
bool is_swelling(int p) { return (p >= 48 && p <= 51) || (p >= 88 && p <= 95); }
bool is_wind(int p) { return p >= 64 && p <= 79; }
// This is not the same set as character::decaying: 29, 30 and 39 are struck here but sustained
// there, while 45 and 55 are decaying there but not struck here.
bool is_struck(int p)
{
    return p <= 15 || (p >= 24 && p <= 39) || p == 46 || p == 47 || (p >= 112 && p <= 118);
}
bool is_flute(int p) { return p >= 72 && p <= 79; }

// Out-of-range programs give an empty string rather than a null pointer, so the result can be
// printed without a check.
const char* program_name(int program)
{
    return program >= 0 && program < gm_names::numPrograms ? gm_names::programNames[program] : "";
}

const char* drum_name(int note)
{
    return note >= 27 && note <= 87 ? percussion_names[note - 27] : "";
}

// Programs that match none of the lists count as sustained, so a new decaying program has to be
// named here or it will be judged as one that holds.
character program_character(int p)
{
    if (p == 120)
        return character::silent;
    if (p == 119 || p >= 121)
        return character::effect;
    const bool decays = p <= 15 || (p >= 24 && p <= 28) || p == 31 || (p >= 32 && p <= 38) ||
                        (p >= 45 && p <= 47) || p == 55 || p == 96 || p == 98 ||
                        (p >= 104 && p <= 108) || (p >= 112 && p <= 118);
    return decays ? character::decaying : character::sustained;
}

bool is_fixed_row(int program)
{
    for (int p : {0, 16, 33, 44, 56, 80, 88, 120})
        if (p == program)
            return true;
    return false;
}

// Equal temperament with key 69 at 440 Hz: twelve keys up doubles the frequency, and key 60 gives
// 261.63 Hz.
double key_frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

rendering render_melodic(int program, int key, const note_shape& shape) { return render(0, program, key, shape); }

// Channel 9, counted from 0, is General MIDI's percussion channel, where the key picks the drum.
rendering render_drum(int note, const note_shape& shape) { return render(9, -1, note, shape); }

// The tone takes the place of program 0 on a device that lasts for this one note, so other
// renderings are unaffected.
rendering render_tone(const midisynth::FMPARAMETER& tone, int key, const note_shape& shape)
{
    return render(0, 0, key, shape, &tone);
}

// Expects a magnitude, since negative input is treated as silence. 32768 gives 0 dBFS and 16384
// about -6.
double level_db(double value)
{
    if (value <= 0.0)
        return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(value / 32768.0);
}

// A pitch of 0, which estimate_pitch returns when it finds none, becomes NaN here. 443 Hz against
// 440 Hz is about 11.8 cents.
double cents(double measured_hz, double expected_hz)
{
    if (measured_hz <= 0.0 || expected_hz <= 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    return 1200.0 * std::log2(measured_hz / expected_hz);
}

double estimate_pitch(const float* x, std::size_t n, double rate, double min_hz, double max_hz)
{
    // The limits become lags in samples: at 44100 Hz, 5000 Hz gives 8 and 30 Hz gives 1470. A
    // short signal lowers max_lag to half its length, so that part of it is left to compare with
    // its shifted copy.
    const std::size_t min_lag = std::max<std::size_t>(2, static_cast<std::size_t>(rate / max_hz));
    std::size_t max_lag = static_cast<std::size_t>(rate / min_hz);
    if (n < 2 * max_lag)
        max_lag = n / 2;
    // Too few lags to search. An empty signal also leaves here, before n - 1 below could wrap
    // around.
    if (max_lag <= min_lag + 2)
        return 0.0;
    // Averaging neighbours removes content at the Nyquist frequency, which
    // steep feedback waveforms can carry and which would otherwise make every
    // even lag look like a period.
    std::vector<double> y(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i)
        y[i] = 0.5 * (static_cast<double>(x[i]) + x[i + 1]);
    // Averaging pairs leaves one sample fewer. The window is chosen so that even the largest lag
    // stays inside y, and so that all lags compare the same number of pairs: 6143 - 1470 = 4673
    // for the call in measure.
    --n;
    const std::size_t window = n - max_lag;

    double energy = 0.0;
    for (std::size_t j = 0; j < window; ++j)
        energy += y[j] * y[j];
    if (energy <= 0.0)
        return 0.0;

    // The squared difference at each lag, sum of (y[j] - y[j + lag])^2 over
    // the window, is the window's energy plus the shifted window's (from
    // running sums of y^2) less twice their correlation, which one transform
    // gives for every lag at once.
    std::size_t size = 1;
    // The transform correlates in a circle, so it needs room for both lengths or the end would
    // wrap onto the start. 6143 + 4673 = 10816 is rounded up to 16384, a power of two as fft
    // requires.
    while (size < n + window)
        size <<= 1;
    std::vector<std::complex<double>> head(size), whole(size);
    for (std::size_t j = 0; j < n; ++j) {
        whole[j] = y[j];
        if (j < window)
            head[j] = y[j];
    }
    fft(head);
    fft(whole);
    for (std::size_t k = 0; k < size; ++k)
        whole[k] = std::conj(std::conj(head[k]) * whole[k]); // conjugated for the inverse
    // The forward transform of conjugated input is the conjugate of the inverse, times size. Only
    // real parts are read below, so the last conjugation is left out and the division is done
    // there.
    fft(whole);
    std::vector<double> squares(n + 1, 0.0); // squares[i]: sum of y^2 over [0, i)
    for (std::size_t j = 0; j < n; ++j)
        squares[j + 1] = squares[j] + y[j] * y[j];

    // d'(lag): squared difference normalised by its running mean, which turns
    // the trivial dip at lag 0 into 1 and leaves true periods near 0.
    std::vector<double> d(max_lag + 1, 1.0);
    double running = 0.0;
    for (std::size_t lag = 1; lag <= max_lag; ++lag) {
        const double correlation = whole[lag].real() / static_cast<double>(size);
        const double shifted = squares[lag + window] - squares[lag];
        // Rounding in the transforms can push a near-perfect match slightly below zero, which
        // would upset the running sum.
        const double sum = std::max(0.0, energy + shifted - 2.0 * correlation);
        running += sum;
        // Multiplying by lag and dividing by the running sum is a division by the mean so far.
        // Differences of 4, 4 and 1 at lags 1 to 3 give 1 * 3 / 9 = 0.33 at lag 3.
        d[lag] = running > 0.0 ? sum * static_cast<double>(lag) / running : 1.0;
    }

    // A high note's period falls between whole lags: a bright tone then
    // repeats badly at both neighbours, and only the parabola through the
    // dip shows how deep it really is.
    auto dip_depth = [&](std::size_t lag) {
        // Lags at the edge of the range or not at a local minimum have no dip to fit and keep
        // their own value.
        if (lag <= min_lag || lag + 1 > max_lag || d[lag] > d[lag - 1] || d[lag] > d[lag + 1])
            return d[lag];
        const double a = d[lag - 1], b = d[lag], c = d[lag + 1];
        const double den = a - 2.0 * b + c;
        // With neighbours 0.6 and 0.2 around 0.17, den is 0.46 and the parabola bottoms out at
        // about 0.127. That passes the 0.15 threshold, which the whole lag alone would miss.
        return den > 0.0 ? std::max(0.0, b - (a - c) * (a - c) / (8.0 * den)) : b;
    };
    constexpr double threshold = 0.15;
    std::size_t best = 0;
    // Searching upwards takes the shortest period that repeats well; a multiple of it matches too
    // and would read an octave or more low. best = 0 can mean none found because min_lag is at
    // least 2.
    for (std::size_t lag = min_lag; lag < max_lag; ++lag) {
        if (dip_depth(lag) < threshold) {
            // The deepest point of this dip. Decaying notes give broad dips, and
            // content near the Nyquist frequency makes them jagged, so the first
            // local minimum can lie short of the period: look a quarter further.
            best = lag;
            // From lag 100 this looks up to 124, well short of 200, so it cannot slip to twice the
            // period.
            for (std::size_t end = std::min(max_lag, lag + lag / 4); lag < end; ++lag)
                if (d[lag] < d[best])
                    best = lag;
            break;
        }
    }
    if (best == 0) {
        // Nothing repeats clearly: take the deepest dip if it is still a fair one.
        best = min_lag;
        for (std::size_t lag = min_lag; lag < max_lag; ++lag)
            if (d[lag] < d[best])
                best = lag;
        if (d[best] > 0.5)
            return 0.0;
    }
    double period = static_cast<double>(best);
    if (best > min_lag && best + 1 <= max_lag) {
        const double a = d[best - 1], b = d[best], c = d[best + 1];
        const double den = a - 2.0 * b + c;
        // The parabola's lowest point gives the fraction of a lag. With 0.6, 0.17 and 0.2 around
        // lag 100 the period becomes about 100.43, which is 439.1 Hz at 44100 Hz where the whole
        // lag would give 441.
        if (den > 0.0)
            period += 0.5 * (a - c) / den;
    }
    return rate / period;
}

measurement measure(const rendering& r, bool with_pitch)
{
    measurement m{};
    const std::size_t frames = r.stereo.size() / 2;
    const std::size_t hold = r.release_frame;

    m.rms_db = level_db(rms(r, 0, hold));
    int peak = 0;
    // Widening to int before std::abs lets -32768 become 32768, which reads as 0 dBFS. The release
    // part is searched as well.
    for (std::int16_t s : r.stereo)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    m.peak_db = level_db(peak);

    // Envelope in 10 ms blocks over the keyed part.
    std::vector<double> blocks;
    for (std::size_t f = 0; f + level_block <= hold; f += level_block)
        blocks.push_back(rms(r, f, f + level_block));
    const double loudest = blocks.empty() ? 0.0 : *std::max_element(blocks.begin(), blocks.end());
    m.attack_s = 0.0;
    // The time is the start of the first block that is loud enough, in steps of 10 ms, so a note
    // that is loud at once reads 0 and one that gets there in its third block reads 0.02.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i] > 0.0 && level_db(blocks[i]) >= level_db(loudest) - 3.0) {
            m.attack_s = static_cast<double>(i * level_block) / sample_rate;
            break;
        }
    }
    const std::size_t tail = static_cast<std::size_t>(0.1 * sample_rate);
    const double end_level = rms(r, hold - tail, hold);
    // The last 100 ms are set against the loudest 10 ms: a steady tone reads about 0 and one that
    // has halved reads -6. Silence is given -120 so the logarithm is not taken of zero.
    m.held_db = loudest > 0.0 && end_level > 0.0 ? 20.0 * std::log10(end_level / loudest) : -120.0;
    m.held_db = std::max(m.held_db, -120.0);

    // Release: 60 dB below the last 50 ms before the key went up.
    const double at_release = rms(r, hold - static_cast<std::size_t>(0.05 * sample_rate), hold);
    // -90 dBFS is about one 16-bit unit, so there is nothing left whose fall could be timed, and
    // release_s stays 0.
    m.silent_at_release = level_db(at_release) < -90.0;
    m.release_s = 0.0;
    if (!m.silent_at_release) {
        // -1 remains if the rendering ends before the level has fallen far enough.
        m.release_s = -1.0;
        const double target = level_db(at_release) - 60.0;
        for (std::size_t f = hold; f + level_block <= frames; f += level_block) {
            // A note at -20 dBFS on release must fall below -80. A block of pure zeros has level
            // -inf and so passes whatever the target is.
            if (level_db(rms(r, f, f + level_block)) < target) {
                m.release_s = static_cast<double>(f - hold) / sample_rate;
                break;
            }
        }
    }

    // Pitch from the loudest of three windows, so slow attacks and fast
    // decays are both measured where the tone is well above silence.
    const std::size_t window = 6144;
    std::vector<float> mono(window);
    double best_energy = 0.0;
    std::size_t best_start = 0;
    for (double t : {0.05, 0.3, 1.0}) {
        const std::size_t start = static_cast<std::size_t>(t * sample_rate);
        // The start times rise, so once one window does not fit the later ones cannot either. A
        // 0.6 s note is judged on the first two.
        if (start + window > frames)
            break;
        const double e = rms(r, start, start + window);
        if (e > best_energy) {
            best_energy = e;
            best_start = start;
        }
    }
    m.pitch_hz = 0.0;
    if (with_pitch && best_energy > 0.0) {
        for (std::size_t i = 0; i < window; ++i)
            mono[i] = 0.5f * (static_cast<float>(r.stereo[2 * (best_start + i)]) +
                              static_cast<float>(r.stereo[2 * (best_start + i) + 1]));
        m.pitch_hz = estimate_pitch(mono.data(), window, sample_rate);
    }
    return m;
}

// Averages powers, not decibels: -20, -20 and -30 give about -21.5. A silent key has -inf and adds
// 0, and three silent keys give -inf.
double program_level(const measurement (&at_keys)[3])
{
    double power = 0.0;
    for (const measurement& m : at_keys)
        power += std::pow(10.0, m.rms_db / 10.0);
    return 10.0 * std::log10(power / 3.0);
}

program_survey survey_program(int program)
{
    program_survey s{};
    s.program = program;
    for (int k = 0; k < 3; ++k) {
        s.figures[k] = profile_of(render_melodic(program, report_keys[k]), report_keys[k]);
        // The measurement is copied out of the profile because program_level takes a plain array
        // of measurements.
        s.at[k] = s.figures[k].m;
    }
    s.level = program_level(s.at);
    return s;
}

double median_level(const std::vector<program_survey>& surveys)
{
    std::vector<double> levels;
    // Effects are counted in; only the silent character is left out, as its level says nothing
    // about the bank's balance. With no levels left, median returns 0, which would read as full
    // scale.
    for (const program_survey& s : surveys)
        if (program_character(s.program) != character::silent)
            levels.push_back(s.level);
    return median(levels);
}

bool in_tune(const program_survey& s, int k)
{
    // The fundamental is NaN cents off when no pitch was found, and that counts as out of tune. At
    // key 60 the 25 cents allowed are about 3.8 Hz. k must be 0 to 2.
    const double c = cents(s.at[k].pitch_hz, key_frequency(report_keys[k]));
    return !std::isnan(c) && std::fabs(c) <= pitch_tolerance_cents;
}

// Takes its argument by value so that sorting leaves the caller's list alone. An even count
// averages the middle two: 1, 3, 5, 9 gives 4. The values must not include NaN, which std::sort
// cannot order.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

} // namespace bankanalysis
