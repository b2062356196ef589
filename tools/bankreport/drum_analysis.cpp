/*
 * Renders drum strokes, measures each into a drum_profile and judges one kit against another.
 * kit_figures gathers the profiles of a kit's strokes, the median level of its listed notes and
 * the most similar other stroke for each note; vorlan_kit_figures feeds it strokes rendered on
 * worker threads. drum_misses then compares two finished kits at one note. Position i in a kit is
 * note first_drum_note + i throughout, so strokes must be passed in note order without gaps.
 */
#include "drum_analysis.hpp"

#include "fmout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

namespace bankanalysis {

namespace {

// Averages the interleaved left and right samples, for at most as many frames as the rendering
// holds. Sound in opposite phase on the two sides cancels here.
std::vector<float> mono_of(const rendering& r, std::size_t frames)
{
    frames = std::min(frames, r.stereo.size() / 2);
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = 0.5f * (static_cast<float>(r.stereo[2 * i]) + static_cast<float>(r.stereo[2 * i + 1]));
    return x;
}

// RMS of consecutive blocks of `block` samples; a partial last block is dropped.
std::vector<double> block_rms(const float* x, std::size_t n, std::size_t block)
{
    std::vector<double> out;
    // The test for a zero block is needed because at would otherwise never advance and the loop
    // would not end.
    for (std::size_t at = 0; block > 0 && at + block <= n; at += block) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + block; ++i)
            sum += static_cast<double>(x[i]) * x[i];
        out.push_back(std::sqrt(sum / static_cast<double>(block)));
    }
    return out;
}

// Rounds to the nearest sample, so that a product just under a whole number does not lose one.
// Durations must not be negative, as the result is unsigned.
std::size_t samples_of(double seconds, double rate) { return static_cast<std::size_t>(seconds * rate + 0.5); }

} // namespace

rendering render_drum_stroke(int note, const midisynth::DRUMPARAMETER* tone, double hold_seconds)
{
    // A new device for each stroke keeps the tail of one out of the next, and gives each worker
    // thread its own. The tone is set before the note starts; a null tone keeps the device's own
    // drum.
    fmOut device;
    if (tone)
        device.factory()->set_drum_program(note, *tone);
    const std::uint32_t key = static_cast<std::uint32_t>(note) << 8;
    const unsigned hold = static_cast<unsigned>(samples_of(hold_seconds, sample_rate));
    const unsigned frames = hold + static_cast<unsigned>(samples_of(drum_release_seconds, sample_rate));
    rendering r;
    r.stereo.assign(2 * static_cast<std::size_t>(frames), 0);
    r.release_frame = hold;
    auto run = [&](unsigned from, unsigned to) {
        constexpr unsigned block = 1024;
        // The last block is cut to what is left: 2500 frames run as 1024, 1024 and 452. Each run
        // starts its own blocks, so the note-off falls exactly at frame hold, whatever the block
        // size.
        for (unsigned f = from; f < to; f += block)
            device.synthesize(&r.stereo[2 * static_cast<std::size_t>(f)], std::min(block, to - f), sample_rate);
    };
    // A MIDI short message with the status in the low byte, then key, then velocity. 0x99 is
    // note-on and 0x89 note-off on channel 10, the percussion channel; note 38 gives 0x2600 for
    // the key.
    device.midi_message(0, 0x99u | key | static_cast<std::uint32_t>(velocity) << 16);
    run(0, hold);
    device.midi_message(0, 0x89u | key | 64u << 16);
    run(hold, frames);
    return r;
}

// Sorts General MIDI percussion notes by what is struck. Any note not named, in or out of the drum
// range, is an effect, which is why is_pitched_drum has to pick out the pitched effects by number.
drum_kind kind_of_drum(int note)
{
    switch (note) {
    case 35: case 36: case 41: case 43: case 45: case 47: case 48: case 50:
    case 60: case 61: case 62: case 63: case 64: case 65: case 66: case 86: case 87:
        return drum_kind::skin;
    case 38: case 39: case 40:
        return drum_kind::snare;
    case 42: case 44: case 46: case 49: case 51: case 52: case 55: case 57: case 59:
        return drum_kind::metal;
    case 34: case 53: case 56: case 67: case 68: case 80: case 81: case 84:
        return drum_kind::bell;
    case 28: case 31: case 32: case 33: case 37: case 75: case 76: case 77: case 85:
        return drum_kind::wood;
    case 54: case 69: case 70: case 82: case 83:
        return drum_kind::shaker;
    default:
        return drum_kind::effect;
    }
}

const char* drum_kind_name(drum_kind kind)
{
    switch (kind) {
    case drum_kind::skin:
        return "skin";
    case drum_kind::snare:
        return "snare";
    case drum_kind::metal:
        return "metal";
    case drum_kind::bell:
        return "bell";
    case drum_kind::wood:
        return "wood";
    case drum_kind::shaker:
        return "shaker";
    case drum_kind::effect:
        return "effect";
    }
    return "";
}

bool is_pitched_drum(int note)
{
    const drum_kind k = kind_of_drum(note);
    // Whistles and cuicas are pitched effects; a guiro, a vibraslap or a
    // scratch is a rasp without one.
    return k == drum_kind::skin || k == drum_kind::bell || k == drum_kind::wood || note == 71 || note == 72 ||
           note == 78 || note == 79;
}

// Slides a window of span blocks along the stroke, one block at a time, and takes the highest mean
// power. Windows near the end hold fewer blocks but are still divided by span. With a span of 10,
// a single block of RMS 1000 gives sqrt(1000000 / 10), about 316, which is 10 dB below a stroke
// that holds that level.
double drum_level_db(const float* x, std::size_t n, double rate)
{
    const std::vector<double> blocks = block_rms(x, n, samples_of(drum_block_seconds, rate));
    // The added half keeps a quotient such as 9.9999 from being cut to 9 blocks.
    const std::size_t span = static_cast<std::size_t>(drum_level_seconds / drum_block_seconds + 0.5);
    double loudest = 0.0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        double power = 0.0;
        const std::size_t end = std::min(blocks.size(), i + span);
        for (std::size_t j = i; j < end; ++j)
            power += blocks[j] * blocks[j];
        // A stroke shorter than the span counts its silence too: a click is quieter than a roll.
        loudest = std::max(loudest, power / static_cast<double>(span));
    }
    return level_db(std::sqrt(loudest));
}

// The time from the first to the last block within drum_decay_db of the loudest one. Dips in
// between count as part of the stroke, so a roll is measured to its end. Silence gives 0.
double drum_decay_s(const float* x, std::size_t n, double rate)
{
    const std::vector<double> blocks = block_rms(x, n, samples_of(drum_block_seconds, rate));
    const double loudest = blocks.empty() ? 0.0 : *std::max_element(blocks.begin(), blocks.end());
    if (loudest <= 0.0)
        return 0.0;
    const double floor = loudest * std::pow(10.0, -drum_decay_db / 20.0);
    std::size_t first = blocks.size(), last = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i] >= floor) {
            first = std::min(first, i);
            last = i;
        }
    // Both end blocks are included: first 3 and last 10 give 8 blocks. first is always set by now,
    // because the loudest block itself reaches the floor.
    return static_cast<double>(last + 1 - first) * drum_block_seconds;
}

double peak_hz(const power_spectrum& s)
{
    std::size_t best = 0;
    // The first and last bins are left out so that the peak has a neighbour on each side for the
    // parabola. best == 0 therefore means that no peak was found, and the result is 0 Hz.
    for (std::size_t b = 1; b + 1 < s.power.size(); ++b)
        if (static_cast<double>(b) * s.bin_hz >= subsonic_hz && s.power[b] > s.power[best])
            best = b;
    if (best == 0 || s.power[best] <= 0.0)
        return 0.0;
    // Parabola through the log powers: a Blackman-Harris peak is close to a
    // Gaussian, whose logarithm it fits exactly.
    const double a = std::log(std::max(s.power[best - 1], 1e-30)), b = std::log(s.power[best]),
                 c = std::log(std::max(s.power[best + 1], 1e-30));
    // den is negative at a true maximum; a flat top gives no shift, and the clamp keeps the result
    // within half a bin. Logs of -1, 0 and -2 give den = -3 and a shift of 0.5 * 1 / -3 = -0.17,
    // towards the stronger left neighbour.
    const double den = a - 2.0 * b + c;
    const double shift = den < 0.0 ? std::max(-0.5, std::min(0.5, 0.5 * (a - c) / den)) : 0.0;
    return (static_cast<double>(best) + shift) * s.bin_hz;
}

// The share of the power from subsonic_hz up that lies outside the strongest peaks: near 0 for a
// few clear partials, near 1 for power spread evenly over many bins. Silence counts as 0.
double noisiness(const power_spectrum& s)
{
    const std::size_t first = static_cast<std::size_t>(std::ceil(subsonic_hz / s.bin_hz));
    double total = 0.0;
    for (std::size_t b = first; b < s.power.size(); ++b)
        total += s.power[b];
    if (total <= 0.0)
        return 0.0;
    const std::size_t reach = static_cast<std::size_t>(drum_peak_hz / s.bin_hz + 0.5);
    std::vector<bool> taken(s.power.size(), false);
    double tonal = 0.0;
    for (int peak = 0; peak < drum_tonal_peaks; ++peak) {
        // The size of the spectrum serves as "none found", so the first bin not yet taken always
        // wins and the search stops once every bin is used up.
        std::size_t best = s.power.size();
        for (std::size_t b = first; b < s.power.size(); ++b)
            if (!taken[b] && (best == s.power.size() || s.power[b] > s.power[best]))
                best = b;
        if (best == s.power.size())
            break;
        // The lower end is compared before subtracting, since best - reach could wrap around in
        // unsigned arithmetic. With first 3 and reach 2, a peak at 10 starts at 8 and one at 4
        // starts at 3. Bins shared with an earlier peak are already taken and are not added twice.
        for (std::size_t b = best > first + reach ? best - reach : first; b <= best + reach && b < s.power.size(); ++b) {
            if (!taken[b])
                tonal += s.power[b];
            taken[b] = true;
        }
    }
    // Rounding can leave tonal a little above total, so the result is held at zero.
    return std::max(0.0, 1.0 - tonal / total);
}

// The angle between the two levels on MIDI's 14-bit pan scale: left alone gives 0, right alone
// 16383, equal levels 8191.5. Silence has no angle and is put at the centre, 8192.
double pan_position(double left_rms, double right_rms)
{
    if (left_rms <= 0.0 && right_rms <= 0.0)
        return 8192.0;
    const double pi = std::acos(-1.0);
    return std::atan2(right_rms, left_rms) / (pi / 2) * 16383.0;
}

drum_profile drum_profile_of(const rendering& r)
{
    drum_profile p{};
    const std::size_t frames = r.stereo.size() / 2;
    const std::vector<float> x = mono_of(r, frames);
    p.level_db = drum_level_db(x.data(), x.size(), sample_rate);
    p.decay_s = drum_decay_s(x.data(), x.size(), sample_rate);
    // Level and decay use the whole rendering, but spectrum and pan only this opening stretch, so
    // a long tail does not outweigh the stroke itself.
    const std::size_t span = std::min(frames, samples_of(drum_spectrum_seconds, sample_rate));
    // 4096-point frames: 10.8 Hz bins resolve a drum's partials and keep a
    // click of a few milliseconds inside one frame.
    const power_spectrum s = mean_spectrum(x.data(), span, sample_rate, 4096, 1024);
    p.centroid_hz = centroid_harmonics(s, 1.0);
    p.pitch_hz = peak_hz(s);
    p.noisiness = noisiness(s);
    double left = 0.0, right = 0.0;
    for (std::size_t i = 0; i < span; ++i) {
        left += static_cast<double>(r.stereo[2 * i]) * r.stereo[2 * i];
        right += static_cast<double>(r.stereo[2 * i + 1]) * r.stereo[2 * i + 1];
    }
    // The sums are not divided by the frame count: both cover the same frames, and only their
    // ratio sets the angle.
    p.pan = pan_position(std::sqrt(left), std::sqrt(right));
    return p;
}

// Compares the waveforms sample by sample from the start, without shifting them, so both strokes
// must begin at the same frame. Gain drops out: if b is twice a, xy is 2xx and yy is 4xx, which
// gives 2 / sqrt(4) = 1. A silent side gives 0, like nothing else.
double correlation(const rendering& a, const rendering& b, double seconds)
{
    const std::size_t n = std::min({a.stereo.size() / 2, b.stereo.size() / 2, samples_of(seconds, sample_rate)});
    const std::vector<float> x = mono_of(a, n), y = mono_of(b, n);
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        xy += static_cast<double>(x[i]) * y[i];
        xx += static_cast<double>(x[i]) * x[i];
        yy += static_cast<double>(y[i]) * y[i];
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

double semitones(double measured_hz, double expected_hz)
{
    // peak_hz returns 0 when it finds no peak; NaN carries that on, where the logarithm would give
    // an infinity.
    if (measured_hz <= 0.0 || expected_hz <= 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    return 12.0 * std::log2(measured_hz / expected_hz);
}

bool is_listed_drum(int note) { return (note >= 35 && note <= 52) || note == 80 || note == 81; }

drum_kit_figures kit_figures(const std::vector<rendering>& strokes)
{
    drum_kit_figures kit;
    const std::size_t n = strokes.size();
    kit.notes.resize(n);
    // -1 is the lowest possible correlation, so practically any other stroke replaces it. A kit of
    // one stroke keeps -1 and note 0.
    kit.closest.assign(n, -1.0);
    kit.closest_note.assign(n, 0);
    std::vector<double> listed;
    for (std::size_t i = 0; i < n; ++i) {
        kit.notes[i] = drum_profile_of(strokes[i]);
        if (is_listed_drum(first_drum_note + static_cast<int>(i)))
            listed.push_back(kit.notes[i].level_db);
    }
    kit.listed_level_db = median(listed);
    // Correlation is symmetric, so each pair is computed once and offered to both notes: 4 strokes
    // take 6 correlations instead of 12. On a tie the earlier match stays.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const double c = correlation(strokes[i], strokes[j]);
            if (c > kit.closest[i])
                kit.closest[i] = c, kit.closest_note[i] = first_drum_note + static_cast<int>(j);
            if (c > kit.closest[j])
                kit.closest[j] = c, kit.closest_note[j] = first_drum_note + static_cast<int>(i);
        }
    return kit;
}

drum_kit_figures vorlan_kit_figures()
{
    std::vector<rendering> strokes(last_drum_note - first_drum_note + 1);
    std::vector<std::thread> workers;
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of one
    // worker.
    const unsigned count = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned w = 0; w < count; ++w)
        workers.emplace_back([&, w] {
            for (std::size_t i = w; i < strokes.size(); i += count)
                strokes[i] = render_drum_stroke(first_drum_note + static_cast<int>(i));
        });
    // All workers must finish before kit_figures reads the strokes, and before the locals they
    // refer to go out of scope.
    for (std::thread& t : workers)
        t.join();
    return kit_figures(strokes);
}

namespace {

// format must hold exactly one conversion for a double; text beyond 63 characters is cut off.
std::string figure(const char* format, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

} // namespace

std::vector<drum_miss> drum_misses(int note, const drum_kit_figures& kit, const drum_kit_figures& reference)
{
    std::vector<drum_miss> misses;
    const drum_profile& v = kit.at(note);
    const drum_profile& r = reference.at(note);
    if (!(r.level_db > -90.0)) // the reference has no sound there: nothing to compare
        return misses;
    // Written as a negated comparison so that a NaN level counts as silent too. Returning here
    // avoids ratios and a pitch taken from silence.
    if (!(v.level_db > -90.0)) {
        misses.push_back({drum_target::level, "silent"});
        return misses;
    }
    const double level = kit.relative_level(note) - reference.relative_level(note);
    if (std::fabs(level) > drum_level_window_db)
        misses.push_back({drum_target::level, figure("level %+.1f dB", level)});
    const double centroid = v.centroid_hz / r.centroid_hz;
    // The negated range makes NaN a miss as well, as when both centroids are zero. The decay and
    // pitch tests below follow the same pattern.
    if (!(centroid >= drum_centroid_low && centroid <= drum_centroid_high))
        misses.push_back({drum_target::centroid, figure("centroid x%.2f", centroid)});
    const double decay = v.decay_s / r.decay_s;
    if (!(decay >= drum_decay_low && decay <= drum_decay_high))
        misses.push_back({drum_target::decay, figure("decay x%.2f", decay)});
    if (is_pitched_drum(note)) {
        const double st = semitones(v.pitch_hz, r.pitch_hz);
        if (!(std::fabs(st) <= drum_pitch_window_semitones))
            misses.push_back({drum_target::pitch, std::isnan(st) ? std::string("no pitch") : figure("pitch %+.1f st", st)});
    }
    const double noise = v.noisiness - r.noisiness;
    if (std::fabs(noise) > drum_noisiness_window)
        misses.push_back({drum_target::noisiness, figure("noisiness %+.2f", noise)});
    const std::size_t i = static_cast<std::size_t>(note - first_drum_note);
    // Sameness is judged within kit alone, not against the reference. kit_figures records a pair
    // on both sides, so both notes of a too similar pair get this miss.
    if (kit.closest[i] > drum_distinct_max)
        misses.push_back({drum_target::sameness, "like " + std::to_string(kit.closest_note[i]) +
                                                     figure(" (%.3f)", kit.closest[i])});
    return misses;
}

// True when the list holds nothing but level misses, and for an empty list; one miss of any other
// target makes it false.
bool keeps_character(const std::vector<drum_miss>& misses)
{
    return std::all_of(misses.begin(), misses.end(), [](const drum_miss& m) { return m.target == drum_target::level; });
}

} // namespace bankanalysis
