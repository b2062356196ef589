// vorlan-bankreport: renders every program of the built-in bank and every
// drum of its kit through fmOut and prints level, pitch and envelope figures
// as a Markdown report. Regenerate docs/bank.md with
//     ./build/vorlan-bankreport > docs/bank.md
// Any program numbers given as arguments restrict the report to those.
#include "analysis.hpp"
#include "drum_analysis.hpp"
#include "fmout.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bankanalysis;

namespace {

// The switch has no default, so a compiler can warn when a new character is left out; the empty
// string covers a value outside the enumeration.
const char* character_name(character c)
{
    switch (c) {
    case character::sustained:
        return "sustained";
    case character::decaying:
        return "decaying";
    case character::effect:
        return "effect";
    case character::silent:
        return "silent";
    }
    return "";
}

// Decides which programs have an expected frequency and an error in cents, and which enter the
// count of pitch misses. Effects and silent programs stay out of all three.
bool pitched(character c) { return c == character::sustained || c == character::decaying; }

// A dash stands for NaN, which is how a pitch error without a measurable period shows in the
// tables. Infinities are written out by hand so that their spelling doesn't depend on the C
// library.
std::string fixed(double v, int decimals)
{
    if (std::isnan(v))
        return "-";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The silent case is tested first, so such a note shows no time at all. A negative release_s means
// the drop was not reached within the released part, so the text gives that part's length as a
// lower bound. A release of 0.254 s reads "0.25".
std::string release_text(const measurement& m)
{
    if (m.silent_at_release)
        return "silent";
    if (m.release_s < 0)
        return "> " + fixed(release_seconds, 2);
    return fixed(m.release_s, 2);
}

// Every note of the percussion map and, for all notes outside it, the
// default drum; the record's key, pan and exclusive group beside the figures.
void print_drum_kit()
{
    std::printf("\n## Drum kit\n\n");
    std::printf("Notes %d to %d on channel 10, struck at velocity %d, keyed %.0f s: key, pan and exclusive group\n"
                "of the record; level, the RMS of the loudest %.0f ms; peak; decay, how long the stroke stays within\n"
                "%.0f dB of its loudest 10 ms; centroid, the power centroid over the first %.1f s; pitch, the strongest\n"
                "spectral peak; noisiness, the share of the power outside the %d strongest peaks. Notes %d, %d and %d\n"
                "to %d are listed and kept as given; note %d stands for every note outside the map, which plays\n"
                "the default drum.\n\n",
                first_drum_note, last_drum_note, velocity, drum_hold_seconds, 1000 * drum_level_seconds, drum_decay_db,
                drum_spectrum_seconds, drum_tonal_peaks, 80, 81, 35, 52, first_drum_note - 1);
    std::printf("| note | name | kind | key | pan | group | level dBFS | peak dBFS | decay s | centroid Hz | pitch Hz "
                "| noisiness |\n");
    std::printf("|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    // This device only serves to look up the kit's records; the sound of each row comes from
    // render_drum_stroke.
    fmOut device;
    // The loop runs one step past the map: n = 88 is turned into note 26, just below the first
    // drum, and gives the row for the default drum. That makes 62 rows, 61 of them for the map.
    for (int n = first_drum_note; n <= last_drum_note + 1; ++n) {
        const int note = n > last_drum_note ? first_drum_note - 1 : n;
        const auto& kit = device.factory()->drums;
        // Key -1 holds the default drum and must be present, since a note without a record of its
        // own falls back to it. The same count test below picks the row's name and kind.
        const midisynth::DRUMPARAMETER& d = kit.count(note) ? kit.at(note) : kit.at(-1);
        const rendering r = render_drum_stroke(note);
        // Both analyses read the one rendering, so the figures of a row describe the same stroke.
        // Only the peak is taken from measure; the rest comes from the drum profile.
        const drum_profile p = drum_profile_of(r);
        const measurement m = measure(r);
        std::printf("| %d | %s | %s | %d | %d | %d | %s | %s | %s | %s | %s | %s |\n", note,
                    kit.count(note) ? drum_name(note) : "(default drum, any other note)",
                    kit.count(note) ? drum_kind_name(kind_of_drum(note)) : "-", d.key, d.panpot, d.assign,
                    fixed(p.level_db, 1).c_str(), fixed(m.peak_db, 1).c_str(), fixed(p.decay_s, 2).c_str(),
                    fixed(p.centroid_hz, 0).c_str(), fixed(p.pitch_hz, 0).c_str(), fixed(p.noisiness, 2).c_str());
    }
}

// What the figures of docs/bank-compare.md show across the keyboard: the
// engine scales no level by key, so each record's modulation depths and
// ratios hold one brightness in harmonics over the range, and a program whose
// sampled counterpart darkens or brightens steeply with the key trades one
// end of the keyboard for the other.
const char* const keyboard_notes =
    "\n## Across the keyboard\n\n"
    "The engine scales no level by key: a record's modulation depths and ratios give one brightness\n"
    "in harmonics of the key over the whole range, and key scaling (KS) only speeds the envelopes up\n"
    "towards the top, which darkens a decaying modulator sooner there. Against the sampled bank\n"
    "(docs/bank-compare.md) most programs hold within x0.5..x2 from key 36 to 84; these trade one end\n"
    "for the other:\n\n"
    "- 10 Music Box: the sampled bank's music box sounds octaves above the key at keys 36 to 60; the\n"
    "  record keeps the key's pitch and is judged too dark there, right from key 72 up.\n"
    "- 26 Electric Guitar (jazz): the sampled note at key 60 is far brighter than its neighbours; the\n"
    "  record follows keys 48 and 72 and is dark at 60.\n"
    "- 52 Choir Aahs and 85 Lead 6 (voice) play one record; it sits between the two references, dark\n"
    "  against the choir at keys 36 and 48 and within the voice lead's range.\n"
    "- 57 Trombone: dark at key 36, where the sample turns brassy; right from key 48 up, and\n"
    "  brightening as each note builds.\n"
    "- 60 French Horn: bright at keys 72 and 84 when played softly; the sample darkens with velocity,\n"
    "  the record cannot.\n"
    "- 61 Brass Section: modulated lightly enough to keep the top keys free of aliasing and the\n"
    "  held note free of an offset, and so dark from key 36 to 60.\n"
    "- 84 Lead 5 (charang): dark at key 60.\n"
    "- 116 Taiko Drum, 117 Melodic Tom, 118 Synth Drum: bright from key 60 or 84 up; the sampled\n"
    "  drums stay dark however high they are played.\n"
    "- 123 Bird Tweet, 124 Telephone Ring, 126 Applause: effects whose brightness in harmonics of the\n"
    "  key means little; the sampled ones keep a fixed spectrum at every key.\n";

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> programs;
    for (int i = 1; i < argc; ++i)
        programs.push_back(std::atoi(argv[i]));
    // Taken before the list is filled, because afterwards an empty request can't be told from 128
    // chosen programs. It also decides the summary's first line and whether the keyboard notes are
    // printed.
    const bool whole_bank = programs.empty();
    if (whole_bank)
        for (int p = 0; p < 128; ++p)
            programs.push_back(p);

    std::printf("# Bank report\n\n");
    std::printf("Every program of the built-in bank through `fmOut`, channel 1, at keys 48, 60 and 72,\n"
                "velocity %d, keyed for %.0f s then released for %.0f s at %.0f Hz; every drum of the kit\n"
                "on channel 10 the same way. Regenerate with `./build/vorlan-bankreport > docs/bank.md`.\n\n",
                velocity, hold_seconds, release_seconds, static_cast<double>(sample_rate));
    std::printf("Columns: RMS over the keyed part and peak over the whole note (dBFS); fundamental\n"
                "measured from the waveform's period against the key's frequency, and the error in\n"
                "cents; attack: time to come within 3 dB of the loudest 10 ms; held: the last 100 ms\n"
                "of the keyed part against the loudest 10 ms; release: from key-up to 60 dB below the\n"
                "level at key-up (\"silent\": the note had died away while keyed).\n\n");

    std::printf("## Programs\n\n");
    std::printf("| program | name | character | key | RMS dBFS | peak dBFS | fundamental Hz | expected Hz "
                "| cents | attack s | held dB | release s |\n");
    std::printf("|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");

    // Kept for the summary, since the median that each level is held against is known only after
    // the last program has been surveyed.
    std::vector<program_survey> results;
    for (int p : programs) {
        const program_survey r = survey_program(p);
        results.push_back(r);
        const character c = program_character(p);
        // The entries of r.at and report_keys run in parallel, so k picks the measurement together
        // with its key.
        for (int k = 0; k < 3; ++k) {
            const measurement& m = r.at[k];
            const double expected = key_frequency(report_keys[k]);
            // The measured pitch is shown for any character as long as it is positive, while the
            // expected frequency and the cents appear for pitched programs only. The 12 cells
            // follow the header above.
            std::printf("| %d | %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |\n", p,
                        program_name(p), character_name(c), report_keys[k], fixed(m.rms_db, 1).c_str(),
                        fixed(m.peak_db, 1).c_str(), m.pitch_hz > 0 ? fixed(m.pitch_hz, 1).c_str() : "-",
                        pitched(c) ? fixed(expected, 1).c_str() : "-",
                        pitched(c) ? fixed(cents(m.pitch_hz, expected), 0).c_str() : "-",
                        fixed(m.attack_s, 2).c_str(), fixed(m.held_db, 1).c_str(), release_text(m).c_str());
        }
    }

    // The drum section is printed even when the arguments restrict the report to some programs.
    print_drum_kit();

    // Summary: balance against the median of every sounding program, pitch
    // misses over the pitched ones.
    const double mid = median_level(results);

    std::printf("\n## Summary\n\n");
    std::printf("%s\n\n", whole_bank ? "Whole bank." : "Selected programs only.");
    std::printf("- Median program level (power mean of the three keys, sounding programs): %.1f dBFS.\n", mid);
    std::string sustained_out, other_out, misses;
    int sustained_count = 0, sustained_outside = 0, miss_count = 0, pitched_notes = 0;
    // Both start far outside any level, so the first sustained program sets them both.
    double lowest = 1e9, highest = -1e9;
    for (const program_survey& r : results) {
        const character c = program_character(r.program);
        if (c == character::silent)
            continue;
        // Positive means louder than the median: a level of -17.0 dBFS against a median of -18.5
        // gives +1.5 dB. The plus sign is added by hand below because fixed writes only a minus.
        const double dev = r.level - mid;
        const std::string item = std::to_string(r.program) + " " + program_name(r.program) + " (" +
                                 (dev >= 0 ? "+" : "") + fixed(dev, 1) + " dB)";
        if (c == character::sustained) {
            ++sustained_count;
            lowest = std::min(lowest, dev);
            highest = std::max(highest, dev);
        }
        // A deviation of exactly level_window_db still counts as inside, and louder and quieter
        // are treated alike.
        if (std::fabs(dev) > level_window_db) {
            // Sustained programs have a list and a count of their own; decaying ones and effects
            // share the other list, which is printed for information without a count.
            std::string& list = c == character::sustained ? sustained_out : other_out;
            list += (list.empty() ? "" : ", ") + item;
            if (c == character::sustained)
                ++sustained_outside;
        }
        if (pitched(c)) {
            // Misses are counted by note, not by program, so one program can add up to three. Two
            // pitched programs give a total of 6 notes.
            for (int k = 0; k < 3; ++k) {
                ++pitched_notes;
                if (!in_tune(r, k)) {
                    ++miss_count;
                    const double cc = cents(r.at[k].pitch_hz, key_frequency(report_keys[k]));
                    // One entry names program, key and error, and a NaN error reads "no period". A
                    // waveform that repeats an octave below its key has half the frequency, which
                    // is -1200 cents.
                    misses += (misses.empty() ? "" : ", ") + std::to_string(r.program) + " " +
                              program_name(r.program) + " at " + std::to_string(report_keys[k]) + " (" +
                              (std::isnan(cc) ? std::string("no period") : fixed(cc, 0) + " cents") +
                              (is_fixed_row(r.program) ? ", fixed row" : "") + ")";
                }
            }
        }
    }
    // Without a sustained program the starting values of 1e9 and -1e9 would be printed as the
    // spread.
    if (sustained_count > 0)
        std::printf("- Sustained pitched programs: %d, spread %+.1f to %+.1f dB around the median.\n",
                    sustained_count, lowest, highest);
    // These row numbers are plain text, not derived from is_fixed_row, so a change to the fixed
    // rows has to be made here as well.
    std::printf("- Fixed rows (kept as given, not designed here): 0, 16, 33, 44, 56, 80, 88, 120. Drawbar Organ\n"
                "  (16) has a strong 16-foot component on operator 1 (ML 0), so its waveform repeats an\n"
                "  octave below the key.\n");
    // The colon is printed only when a list follows, so a bank without outliers ends in "0.".
    std::printf("- Sustained pitched programs outside +-%.0f dB: %d%s%s.\n", level_window_db, sustained_outside,
                sustained_out.empty() ? "" : ": ", sustained_out.c_str());
    std::printf("- Other programs outside +-%.0f dB (struck, plucked and effects, for information): %s.\n",
                level_window_db, other_out.empty() ? "none" : other_out.c_str());
    std::printf("- Pitch misses (pitched programs, more than %.0f cents from the key): %d of %d notes%s%s.\n",
                pitch_tolerance_cents, miss_count, pitched_notes, misses.empty() ? "" : ": ", misses.c_str());
    // The notes are fixed text about the bank as a whole, not computed from this run, and need
    // updating by hand when the records they name change.
    if (whole_bank)
        std::printf("%s", keyboard_notes);
    return 0;
}
