/*
 * Renders the built-in kit and a sampled kit note by note and prints their drum figures side by
 * side as a Markdown table with a summary. The sampled strokes, and those of an optional peer kit,
 * go through kit_figures before the report starts, so a failed reference leaves no half-printed
 * table. Profiles are looked up by note number, while the closest vectors are indexed by note
 * minus first_drum_note. drum_misses gives each row's verdict and also feeds the summary counts,
 * so table and totals rest on one check.
 */
#include "drum_compare.hpp"

#include "drum_analysis.hpp"
#include "drum_reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

namespace bankreference {

namespace {

using namespace bankanalysis;

// NaN becomes a dash, and infinities are spelled out here because C libraries may print either inf
// or infinity. snprintf cuts a text longer than 31 characters.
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

// Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is kept;
// "/a/b.sf2" gives "b.sf2".
std::string file_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Two misses read "centroid x2.31; like 61 (0.97)", and an empty list reads "ok".
std::string joined(const std::vector<drum_miss>& misses)
{
    std::string out;
    for (const drum_miss& m : misses)
        out += (out.empty() ? "" : "; ") + m.text;
    return out.empty() ? "ok" : out;
}

struct tally {
    int character = 0, notes = 0;
};

// Both ends are included and must lie inside the drum map, since the kits hold figures for those
// notes alone. The bool from keeps_character adds 0 or 1. From 35 to 81 without the designed
// filter, 47 notes are judged.
tally count(const drum_kit_figures& kit, const drum_kit_figures& reference, int from, int to, bool designed_only)
{
    tally t;
    for (int note = from; note <= to; ++note) {
        if (designed_only && is_listed_drum(note))
            continue;
        ++t.notes;
        t.character += keeps_character(drum_misses(note, kit, reference));
    }
    return t;
}

} // namespace

int print_drum_comparison(const std::string& soundfont, const std::string& peer_soundfont, bool fresh)
{
    drum_kit_figures reference, peer;
    bool have_peer = false;
    try {
        reference = kit_figures(drum_reference_renderings(soundfont, fresh));
        // An empty or unreadable peer path just leaves the peer out. One that opens but fails to
        // render lands in the catch below and ends the run with 2, like a failure of the reference
        // itself.
        if (!peer_soundfont.empty() && std::ifstream(peer_soundfont).good()) {
            peer = kit_figures(drum_reference_renderings(peer_soundfont, fresh));
            have_peer = true;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlan-bankcompare: %s\n", e.what());
        return 2;
    }
    const drum_kit_figures vorlan = vorlan_kit_figures();

    std::printf("\n# Drum kit against the sampled kit\n\n");
    std::printf("Every drum note from %d to %d struck once on channel 10 (V), beside the same stroke rendered by\n"
                "`fluidsynth` with `%s` (R): velocity %d, keyed %.0f s, released %.0f s, dry, 44100 Hz.\n\n",
                first_drum_note, last_drum_note, file_name(soundfont).c_str(), velocity, drum_hold_seconds,
                drum_release_seconds);
    std::printf("Columns: level, the RMS of the loudest %.0f ms in dB against the median level of the kit's listed\n"
                "drums (35 to 52, 80 and 81), since the two kits play at gains of their own; decay, how long the\n"
                "stroke stays within %.0f dB of its loudest 10 ms (s); centroid, the power centroid above %.0f Hz over\n"
                "the first %.1f s (Hz), and its ratio V/R; pitch, the strongest spectral peak (Hz), and the distance\n"
                "in semitones where the drum is pitched; noisiness, the share of the power outside the %d strongest\n"
                "peaks (0 a few partials, near 1 noise); pan, the position from the two channels' power (0 left,\n"
                "8192 centre, 16383 right); closest, the other note whose stroke correlates most with this one.\n\n",
                1000 * drum_level_seconds, drum_decay_db, subsonic_hz, drum_spectrum_seconds, drum_tonal_peaks);
    // The limits are printed from the constants, rounded: a drum_decay_low of 1/3 shows as x0.33.
    // The list of kept notes is plain text here and must follow is_listed_drum if that changes.
    std::printf("Targets: level within %.0f dB of the reference's; centroid x%.1f..x%.0f; decay x%.2f..x%.0f; pitch within\n"
                "%.0f semitones (pitched drums); noisiness within %.1f; no correlation above %.1f with another note.\n"
                "A drum keeps its General MIDI character when it meets every target but the level. The listed\n"
                "drums (35 to 52, 80 and 81) are kept as given; the others are designed.\n\n",
                drum_level_window_db, drum_centroid_low, drum_centroid_high, drum_decay_low, drum_decay_high,
                drum_pitch_window_semitones, drum_noisiness_window, drum_distinct_max);

    std::printf("| note | name | kind | level V | level R | decay V | decay R | centroid V | centroid R | ratio "
                "| pitch V | pitch R | st | noise V | noise R | pan V | pan R | closest | verdict |\n");
    std::printf("|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|\n");
    for (int note = first_drum_note; note <= last_drum_note; ++note) {
        const drum_profile& v = vorlan.at(note);
        const drum_profile& r = reference.at(note);
        const std::size_t i = static_cast<std::size_t>(note - first_drum_note);
        const bool pitched = is_pitched_drum(note);
        // The strings made by fixed and joined live until the end of this whole call, which is
        // what keeps their c_str pointers valid. The 19 cells must stay in the order of the header
        // above. Drums without a heard pitch get a dash for the semitones but still show both
        // peaks.
        std::printf("| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %d (%s) "
                    "| %s%s |\n",
                    note, drum_name(note), drum_kind_name(kind_of_drum(note)),
                    fixed(vorlan.relative_level(note), 1).c_str(), fixed(reference.relative_level(note), 1).c_str(),
                    fixed(v.decay_s, 2).c_str(), fixed(r.decay_s, 2).c_str(), fixed(v.centroid_hz, 0).c_str(),
                    fixed(r.centroid_hz, 0).c_str(), fixed(v.centroid_hz / r.centroid_hz, 2).c_str(),
                    fixed(v.pitch_hz, 0).c_str(), fixed(r.pitch_hz, 0).c_str(),
                    pitched ? fixed(semitones(v.pitch_hz, r.pitch_hz), 1).c_str() : "-", fixed(v.noisiness, 2).c_str(),
                    fixed(r.noisiness, 2).c_str(), fixed(v.pan, 0).c_str(), fixed(r.pan, 0).c_str(),
                    vorlan.closest_note[i], fixed(vorlan.closest[i], 2).c_str(),
                    is_listed_drum(note) ? "listed: " : "", joined(drum_misses(note, vorlan, reference)).c_str());
    }

    std::printf("\n## Drum summary\n\n");
    std::printf("- Kit levels (the median of the listed drums, dBFS): V %.1f, R %.1f.\n", vorlan.listed_level_db,
                reference.listed_level_db);
    int designed_ok = 0, designed = 0, level_ok = 0;
    for (int note = first_drum_note; note <= last_drum_note; ++note) {
        if (is_listed_drum(note))
            continue;
        ++designed;
        const std::vector<drum_miss> misses = drum_misses(note, vorlan, reference);
        designed_ok += misses.empty();
        // none_of also holds for an empty list, so level_ok is never below designed_ok. A drum
        // that misses only its centroid counts here but not in designed_ok.
        level_ok += std::none_of(misses.begin(), misses.end(),
                                 [](const drum_miss& m) { return m.target == drum_target::level; });
    }
    std::printf("- Designed drums meeting every target: %d of %d; level within %.0f dB: %d of %d.\n", designed_ok,
                designed, drum_level_window_db, level_ok, designed);
    // Despite its name, this tally takes in designed drums too: it covers the whole General MIDI
    // range from 35 to 81.
    const tally listed = count(vorlan, reference, 35, 81, false);
    const tally whole = count(vorlan, reference, first_drum_note, last_drum_note, false);
    const tally kept = count(vorlan, reference, first_drum_note, last_drum_note, true);
    // The sentence is left open so that the peer's score can follow on the same line; the full
    // stop comes after that block.
    std::printf("- Drums keeping their General MIDI character: V %d of %d General MIDI notes (35 to 81), %d of %d\n"
                "  notes of the whole map (%d of the %d designed)",
                listed.character, listed.notes, whole.character, whole.notes, kept.character, kept.notes);
    if (have_peer) {
        const tally peer_listed = count(peer, reference, 35, 81, false);
        const tally peer_whole = count(peer, reference, first_drum_note, last_drum_note, false);
        std::printf("; `%s` by the same check: %d of %d and %d of %d", file_name(peer_soundfont).c_str(),
                    peer_listed.character, peer_listed.notes, peer_whole.character, peer_whole.notes);
    }
    std::printf(".\n");
    double worst = -1.0;
    int worst_note = 0;
    for (int note = first_drum_note; note <= last_drum_note; ++note) {
        const std::size_t i = static_cast<std::size_t>(note - first_drum_note);
        // The strict comparison keeps the first note on a tie. If 40 and 41 are each closest to
        // the other at the same value, the pair is reported as 40 and 41.
        if (vorlan.closest[i] > worst)
            worst = vorlan.closest[i], worst_note = note;
    }
    std::printf("- Highest correlation between two notes' strokes: %.3f (%d and %d).\n", worst, worst_note,
                vorlan.closest_note[static_cast<std::size_t>(worst_note - first_drum_note)]);
    return 0;
}

} // namespace bankreference
