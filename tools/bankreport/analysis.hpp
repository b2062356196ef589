// Rendering and measuring single notes of the built-in bank through fmOut.
// Shared by the bank report and the tone bank's regression tests, so the
// figures in docs/bank.md and the checks in the tests are the same numbers.
#ifndef VORLAN_TOOLS_BANKREPORT_ANALYSIS_HPP
#define VORLAN_TOOLS_BANKREPORT_ANALYSIS_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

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
// The General MIDI percussion name of a drum note, "" outside 35..81.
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
rendering render_melodic(int program, int key);
rendering render_drum(int note);

struct measurement {
    double rms_db;      // RMS over the keyed part, dBFS (full scale 32768)
    double peak_db;     // largest sample anywhere, dBFS
    double pitch_hz;    // measured fundamental, 0 when none was found
    double attack_s;    // from note-on until the level first comes within 3 dB of its loudest
    double held_db;     // level at the end of the hold against the loudest, dB (0: holds)
    double release_s;   // from release to 60 dB below the level at release; <0: none within the render
    bool silent_at_release; // the note had already died away before release
};
measurement measure(const rendering& r);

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

struct program_survey {
    int program;
    measurement at[3]; // at report_keys
    double level;      // program_level
};
program_survey survey_program(int program);
// The median level over the surveyed programs that sound (all but Guitar Fret Noise).
double median_level(const std::vector<program_survey>& surveys);
// Whether the fundamental at report_keys[k] is within the tolerance of the key.
bool in_tune(const program_survey& s, int k);

} // namespace bankanalysis

#endif
