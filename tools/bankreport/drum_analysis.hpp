// Figures of one drum stroke, the same for a Vorlan rendering and for a
// reference rendering of the same note: how loud, how long, how bright, at
// what pitch and how noisy. Shared by the comparison and the kit's tests.
#ifndef VORLAN_TOOLS_BANKREPORT_DRUM_ANALYSIS_HPP
#define VORLAN_TOOLS_BANKREPORT_DRUM_ANALYSIS_HPP

#include "analysis.hpp"

#include <string>
#include <vector>

namespace bankanalysis {

// The General MIDI percussion map with the GM2 additions at both ends.
constexpr int first_drum_note = 27, last_drum_note = 87;

// What a drum is, which decides the figures that judge it.
enum class drum_kind {
    skin,  // pitched membrane: bass drums, toms, congas, bongos, timbales, surdos
    snare, // membrane with snares or a clap: a noise burst over a body
    metal, // cymbals and hi-hats: noise-like, bright
    bell,  // pitched and metallic: cowbell, agogos, bells, triangles
    wood,  // a short pitched click: sticks, claves, wood blocks, castanets, clicks
    shaker, // shaped noise: maracas, cabasa, shaker, tambourine
    effect, // whistles, guiros, cuicas, vibraslap, scratches, high Q
};
drum_kind kind_of_drum(int note);
const char* drum_kind_name(drum_kind kind);
// Whether a listener hears a pitch in the drum, so that its pitch is judged.
bool is_pitched_drum(int note);

constexpr double drum_block_seconds = 0.01;   // envelope grain
constexpr double drum_level_seconds = 0.05;   // level: the loudest 50 ms
constexpr double drum_decay_db = 30.0;        // decay: how long the stroke stays within 30 dB of its loudest 10 ms
constexpr double drum_spectrum_seconds = 0.5; // spectral figures: the stroke's first half second
constexpr int drum_tonal_peaks = 8;           // noisiness: power outside the strongest 8 peaks
constexpr double drum_peak_hz = 32.0;         // ... each taken as its strongest bin +- this

struct drum_profile {
    double level_db;    // RMS of the loudest drum_level_seconds, dBFS; -inf when silent
    double decay_s;     // from the first to the end of the last 10 ms within drum_decay_db of the loudest
    double centroid_hz; // power centroid above subsonic_hz
    double pitch_hz;    // the strongest spectral peak above subsonic_hz, refined; 0 when silent
    double noisiness;   // share of the power above subsonic_hz outside the drum_tonal_peaks strongest peaks
    double pan;         // position from the two channels' power, 0 left .. 16383 right, 8192 centre
};

// One stroke on the drum channel through fmOut at the analysis rate and
// velocity: keyed for hold seconds, then released for drum_release_seconds;
// with tone, that record stands in for the kit's record of note.
constexpr double drum_hold_seconds = 2.0, drum_release_seconds = 1.0;
rendering render_drum_stroke(int note, const midisynth::DRUMPARAMETER* tone = nullptr,
                             double hold = drum_hold_seconds);

// The figures of a rendering whose stroke starts at its first frame.
drum_profile drum_profile_of(const rendering& r);

// The pieces of drum_profile_of, for signals given as one channel.
double drum_level_db(const float* x, std::size_t n, double rate);
double drum_decay_s(const float* x, std::size_t n, double rate);
// The strongest peak of a spectrum above subsonic_hz, refined between bins.
double peak_hz(const power_spectrum& s);
double noisiness(const power_spectrum& s);
// Position of a source in the stereo field from its channels' RMS, the
// inverse of a sine and cosine pan law.
double pan_position(double left_rms, double right_rms);

// Zero-lag correlation of two renderings' mono sums over their first
// `seconds`: 1 for the same stroke, near 0 for unrelated ones.
double correlation(const rendering& a, const rendering& b, double seconds = drum_spectrum_seconds);

// Pitch distance in semitones, positive when measured lies above expected.
double semitones(double measured_hz, double expected_hz);

// Targets the kit is held to against the reference.
constexpr double drum_level_window_db = 6.0; // level relative to each kit's listed drums
constexpr double drum_centroid_low = 0.5, drum_centroid_high = 2.0;
constexpr double drum_decay_low = 1.0 / 3.0, drum_decay_high = 3.0;
constexpr double drum_pitch_window_semitones = 7.0;
constexpr double drum_noisiness_window = 0.3;
constexpr double drum_distinct_max = 0.9; // correlation with any other note of the kit

// The notes whose records the bank keeps as given: 35..52, 80 and 81.
bool is_listed_drum(int note);

// A kit's figures for every note from first_drum_note to last_drum_note.
struct drum_kit_figures {
    std::vector<drum_profile> notes;   // [note - first_drum_note]
    std::vector<double> closest;       // highest correlation with another note's rendering
    std::vector<int> closest_note;     // ... and that note
    double listed_level_db = 0.0;      // median level of the listed drums
    const drum_profile& at(int note) const { return notes[static_cast<std::size_t>(note - first_drum_note)]; }
    // Level against the kit's listed median: kits play at gains of their own,
    // so only levels relative to the same drums compare.
    double relative_level(int note) const { return at(note).level_db - listed_level_db; }
};
drum_kit_figures kit_figures(const std::vector<rendering>& strokes); // one per note, in note order
// The figures of the built-in kit, each note through render_drum_stroke.
drum_kit_figures vorlan_kit_figures();

enum class drum_target { level, centroid, decay, pitch, noisiness, sameness };
struct drum_miss {
    drum_target target;
    std::string text; // "centroid x2.31", "like 61 (0.97)"
};
// What note of kit misses of the targets beside the reference kit; empty
// when it meets them all. Every target but the level is the drum's character.
std::vector<drum_miss> drum_misses(int note, const drum_kit_figures& kit, const drum_kit_figures& reference);
bool keeps_character(const std::vector<drum_miss>& misses);

} // namespace bankanalysis

#endif
