// Rendering and measuring single notes of the built-in bank through fmOut.
// Shared by the bank report and the tone bank's regression tests, so the
// figures in docs/bank.md and the checks in the tests are the same numbers.
#ifndef VORLAN_TOOLS_BANKREPORT_ANALYSIS_HPP
#define VORLAN_TOOLS_BANKREPORT_ANALYSIS_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "midisynth.hpp"

namespace bankanalysis {

constexpr float sample_rate = 44100.0f;
constexpr int velocity = 100;
constexpr double hold_seconds = 2.0;
constexpr double release_seconds = 1.0;
constexpr int report_keys[3] = {48, 60, 72};

// What a program is expected to do, which decides the checks that apply.
enum class character {
    sustained, // holds while keyed: organs, strings, winds, leads, pads
    decaying,  // struck or plucked: falls while keyed
    effect,    // unpitched or pitch-free effect: pitch is not judged
    silent,    // Guitar Fret Noise
};

const char* program_name(int program);
// The General MIDI percussion name of a drum note, "" outside 27..87.
const char* drum_name(int note);
character program_character(int program);
// The rows the bank takes as given and keeps word for word, rather than
// designs: 0, 16, 33, 44, 56, 80, 88 and 120.
bool is_fixed_row(int program);
// The key whose pitch the fundamental should have, in Hz.
double key_frequency(int key);

// One note, interleaved stereo 16-bit, at sample_rate: keyed for hold frames,
// then released for release frames. A fresh device every time, so nothing
// carries over from an earlier note.
struct rendering {
    std::vector<std::int16_t> stereo;
    unsigned release_frame;
};
// How a probe plays its note: the report's is velocity 100, keyed 2 s,
// released 1 s.
struct note_shape {
    int velocity;
    double hold_seconds;
    double release_seconds;
};
constexpr note_shape report_shape = {velocity, hold_seconds, release_seconds};
rendering render_melodic(int program, int key, const note_shape& shape = report_shape);
rendering render_drum(int note, const note_shape& shape = report_shape);

struct measurement {
    double rms_db;      // RMS over the keyed part, dBFS (full scale 32768)
    double peak_db;     // largest sample anywhere, dBFS
    double pitch_hz;    // measured fundamental, 0 when none was found
    double attack_s;    // from note-on until the level first comes within 3 dB of its loudest
    double held_db;     // level at the end of the hold against the loudest, dB (0: holds)
    double release_s;   // from release to 60 dB below the level at release; <0: none within the render
    bool silent_at_release; // the note had already died away before release
};
// Without with_pitch the fundamental is left at 0 (finding it is the costly part).
measurement measure(const rendering& r, bool with_pitch = true);

// Fundamental of a mono signal: the first clear dip of the normalised
// difference function (the shortest period whose waveform repeats), with
// parabolic refinement. Periodicity is what FM spectra reliably have even
// when the lowest partial is weak, where spectral peaks would mislead.
// Returns 0 when no period between rate/max_hz and rate/min_hz repeats.
double estimate_pitch(const float* x, std::size_t n, double rate, double min_hz = 30.0,
                      double max_hz = 5000.0);

// Pitch error in cents; +-1200 is an octave.
double cents(double measured_hz, double expected_hz);

double level_db(double rms); // dBFS of an RMS or peak value in 16-bit units

// The level of a program: the power mean of its RMS at the three report keys, dBFS.
double program_level(const measurement (&at_keys)[3]);

double median(std::vector<double> values);

// The bank's balance and tuning criteria, as the report and the tests apply them.
constexpr double level_window_db = 6.0;       // sustained programs around the median
constexpr double pitch_tolerance_cents = 25.0; // fundamental against the key


// Spectral and envelope figures of one note, the same for a Vorlan rendering
// and for a reference rendering of the same probe.
//
// Spectra are the mean power of Blackman-Harris windowed frames, whose low
// side lobes keep a strong partial from leaking onto its neighbours' bins.
struct power_spectrum {
    std::vector<double> power; // bins 0 .. fft_size / 2
    double bin_hz = 0.0;
};
// Mean spectrum of frames of fft_size (a power of two) stepping by hop over
// x[0, n); a signal shorter than one frame is zero-padded.
power_spectrum mean_spectrum(const float* x, std::size_t n, double rate, std::size_t fft_size,
                             std::size_t hop);

constexpr double subsonic_hz = 20.0;
// Spectral centroid of the power above subsonic_hz, in harmonics of f0
// (1.0: all power at the fundamental). 0 for a silent signal.
double centroid_harmonics(const power_spectrum& s, double f0);
// Share of the power above subsonic_hz that lies more than
// inharmonic_distance harmonics from every multiple of f0 (below the
// fundamental counts as off the series).
constexpr double inharmonic_distance = 0.2;
double inharmonicity(const power_spectrum& s, double f0);
// Share of all power below subsonic_hz, DC included.
double subsonic_share(const power_spectrum& s);
// Share of the power above subsonic_hz that lies above high_hz: far above any
// instrument's useful partials, it is feedback buzz folded back from the
// Nyquist frequency, or hiss.
constexpr double high_hz = 12000.0;
double high_share(const power_spectrum& s);

// The windows the figures look at.
constexpr double brightness_seconds = 0.55; // brightness and inharmonicity: the note's start
constexpr double early_seconds = 0.08;      // brightening: the first 80 ms ...
constexpr double late_from_seconds = 0.3;   // ... against 0.3 s to brightness_seconds
constexpr double decay_probe_seconds = 1.5; // how far a struck sound has fallen by then

// Level of the 100 ms from `seconds` against the loudest 10 ms of the keyed
// part, dB, at least -120; NaN when the keyed part ends before them.
double level_at_db(const rendering& r, double seconds);

// The onset click: the loudest 1 ms of the signal above click_hz (a
// fourth-order high-pass) within the first click_seconds, against the same
// band's level over click_after_seconds that follow (dB; that level counts as
// no lower than click_floor_db under the loudest 10 ms of the whole signal),
// and 0 when the onset stands no higher. A bright tone has as much above
// click_hz later as at its start; an instrument's strike has a little more at
// first; a tone that starts with a step or a burst of deep modulation has far
// more.
constexpr double click_hz = 5000.0;
constexpr double click_seconds = 0.02;
constexpr double click_after_from_seconds = 0.05, click_after_to_seconds = 0.15;
constexpr double click_floor_db = -60.0;
double onset_click_db(const rendering& r);

// Alias share: the share of the power above subsonic_hz that lies more than
// alias_distance harmonics from every multiple of half the key's frequency.
// Every partial two operators can make lies on that grid (ML 0 is half the
// key, detune moves a partial by a hertz at most), so at high keys what lies
// off it was folded back from the Nyquist frequency.
constexpr double alias_distance = 0.1;
double alias_share(const power_spectrum& s, double f0);

// Breath: the power lying off the key's harmonic series (as inharmonicity
// counts it) from breath_from_seconds to breath_to_seconds, the held tone
// past its attack, against all of it, both between subsonic_hz and high_hz,
// dB (at least -120): noise between the partials, as air in a flute makes.
constexpr double breath_from_seconds = 0.3, breath_to_seconds = 0.85;
double breath_db(const rendering& r, int key);

// DC offset: the mean of both channels over the keyed part, Hann-weighted,
// dBFS (-inf for none).
double dc_offset_db(const rendering& r);

// Probes of the whole keyboard and of long notes.
constexpr int register_keys[5] = {36, 48, 60, 72, 84};
constexpr int register_velocities[2] = {40, 110};
constexpr note_shape register_shape(int velocity) { return {velocity, 1.0, 0.0}; }
constexpr int alias_keys[4] = {96, 100, 104, 108};
constexpr note_shape alias_shape = {velocity, 0.6, 0.0};
constexpr int struck_keys[3] = {36, 60, 84};
constexpr note_shape struck_shape = {velocity, 12.0, 0.0};
constexpr double late_probe_seconds = 10.0; // how far a struck sound has fallen by then

struct profile {
    measurement m;
    double brightness;  // centroid_harmonics over the first brightness_seconds
    double brightening; // late centroid over early centroid
    double inharmonic;  // inharmonicity over the first brightness_seconds
    double high;        // high_share over the first brightness_seconds
    double alias;       // alias_share over the first brightness_seconds
    double subsonic;    // subsonic_share over the keyed part's first hold_seconds
    double decay_db;    // level_at_db at decay_probe_seconds
    double late_db;     // level_at_db at late_probe_seconds (NaN for shorter notes)
    double click_db;    // onset_click_db
    double breath_db;   // breath_db
    double dc_db;       // dc_offset_db
};
// The figures profile_of computes (the others stay NaN); a search asks only
// for those it judges.
enum : unsigned {
    spectral_figures = 1,  // brightness, inharmonic, high, alias
    brightening_figure = 2,
    subsonic_figure = 4,
    level_figures = 8,     // decay_db, late_db
    click_figure = 16,
    breath_figure = 32,
    dc_figure = 64,
    pitch_figure = 128,    // m.pitch_hz
    all_figures = 255,
};
profile profile_of(const rendering& r, int key, unsigned figures = all_figures);
// A melodic rendering with tone in place of the bank's record of program.
rendering render_tone(const midisynth::FMPARAMETER& tone, int key, const note_shape& shape = report_shape);

// Families whose character the comparison checks beyond brightness.
bool is_bell(int program);              // inharmonic and decaying
bool is_brightening_brass(int program); // brightens as the note builds
bool is_swelling(int program);          // pads and ensembles
bool is_wind(int program);              // stops soon after the key goes up
// Struck and plucked: the piano, chromatic percussion, guitar, bass, harp,
// timpani and percussive families (the reverse cymbal swells instead).
bool is_struck(int program);
bool is_flute(int program);             // the pipes, 72..79: breath in the tone

// Targets of the comparison.
constexpr double brightness_low = 0.5, brightness_high = 2.0; // against the reference
constexpr double bell_inharmonic_min = 0.06;
constexpr double bell_decay_max_db = -15.0;
constexpr double brass_brightening_min = 1.15;
constexpr double swell_attack_min_s = 0.1;
constexpr double wind_release_max_s = 0.25;
constexpr double subsonic_max = 0.05;
constexpr double high_max = 0.01; // pitched programs
constexpr double pipe_high_max = 0.001; // pipes: their breath stays below the top octave
constexpr int register_min_programs = 100;  // of the designed ones, at each register key and velocity
constexpr double struck_window_db = 10.0;   // level at 1.5 s and 10 s against the reference's ...
constexpr double struck_floor_db = -60.0;   // ... or below this where the reference is
constexpr double struck_attack_s = 0.01;    // attack no slower than the reference's or this
constexpr double balance_window_db = 4.0;   // key 60 against the reference, both from their medians
constexpr double click_excess_db = 10.0;    // onset click over the reference's
constexpr double alias_max = 0.03;          // pitched programs at alias_keys
constexpr double dc_max_db = -60.0;
constexpr double breath_min_db = -45.0;     // pipes, or within breath_window_db of a reference with less
constexpr double breath_window_db = 10.0;

struct program_survey {
    int program;
    measurement at[3]; // at report_keys
    profile figures[3]; // the same notes' spectral figures
    double level;      // program_level
};
program_survey survey_program(int program);
// The median level over the surveyed programs that sound (all but Guitar Fret Noise).
double median_level(const std::vector<program_survey>& surveys);
// Whether the fundamental at report_keys[k] is within the tolerance of the key.
bool in_tune(const program_survey& s, int k);

} // namespace bankanalysis

#endif
