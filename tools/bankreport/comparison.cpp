/*
 * Plans the probes of a melodic program, measures Vorlan's side of them and words the targets a
 * program misses. program_probes fixes the order of the probes and the place of each one's
 * figures, and vorlan_figures fills the v halves of pair_figures by it. The r halves are only read
 * here, so the caller has them in place before ratio, balance_of or verdict runs. balance_of comes
 * before verdict and takes the figures of the whole bank, because a program's level is judged
 * against the medians of both sides. No state is kept between calls.
 */
#include "comparison.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace bankcomparison {

using namespace bankanalysis;

// NaN stands for a figure with nothing to measure or one left out of the run, and prints as a
// dash. Infinities are spelled here so that the text does not depend on the C library.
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

std::string signed_fixed(double v, int decimals)
{
    // fixed already writes a minus, so only the plus is added; NaN stays a bare dash. The sign is
    // taken before rounding: -0.04 at one decimal gives "-0.0", not "+0.0".
    return (v >= 0 && !std::isnan(v) ? "+" : "") + fixed(v, decimals);
}

std::string release_text(const measurement& m)
{
    // Tested first, so that release_s is not read for a note that had died away before its
    // release. A negative release_s means the note did not fall within the rendered tail, hence
    // the ">" with the tail's length.
    if (m.silent_at_release)
        return "silent";
    if (m.release_s < 0)
        return ">" + fixed(release_seconds, 1);
    return fixed(m.release_s, 2);
}

bool pitched(int p)
{
    const character c = program_character(p);
    return c == character::sustained || c == character::decaying;
}

std::vector<planned_probe> program_probes(int p)
{
    std::vector<planned_probe> probes;
    // The three probes match report[3] in pair_figures, and key_index is the position in that
    // array, not a MIDI key.
    for (int k = 0; k < 3; ++k)
        probes.push_back({bankreference::melodic_probe(p, report_keys[k]), probe_kind::report, k, 0});
    for (int k = 0; k < register_key_count; ++k)
        for (int v = 0; v < velocity_count; ++v)
            probes.push_back({bankreference::melodic_probe(p, register_keys[k], register_shape(register_velocities[v])),
                              probe_kind::keyboard, k, v});
    // is_struck sits in the loop condition, so other programs get no struck probes and their
    // struck slots stay as the caller left them.
    for (int k = 0; is_struck(p) && k < struck_key_count; ++k)
        probes.push_back({bankreference::melodic_probe(p, struck_keys[k], struck_shape), probe_kind::struck, k, 0});
    for (int k = 0; k < alias_key_count; ++k)
        probes.push_back({bankreference::melodic_probe(p, alias_keys[k], alias_shape), probe_kind::alias, k, 0});
    return probes;
}

// Maps a planned probe to its element of f; the indices are not checked, so q should come from
// program_probes. velocity_index counts for keyboard probes alone. The alias case leaves the
// switch for the final return, so every path yields a reference.
side_by_side& slot(pair_figures& f, const planned_probe& q)
{
    switch (q.kind) {
    case probe_kind::report:
        return f.report[q.key_index];
    case probe_kind::keyboard:
        return f.keyboard[q.key_index][q.velocity_index];
    case probe_kind::struck:
        return f.struck[q.key_index];
    case probe_kind::alias:
        break;
    }
    return f.alias[q.key_index];
}

// The mask of figures that verdict reads for each kind of probe. A new test in verdict needs its
// figure added here too: otherwise a judged_only run hands it NaN, and a test such as "v.high >
// high_max" is false for NaN, so the miss would go unnoticed.
unsigned judged_figures(int p, probe_kind kind)
{
    switch (kind) {
    case probe_kind::report:
        return spectral_figures | brightening_figure | subsonic_figure | level_figures | dc_figure | pitch_figure;
    case probe_kind::keyboard:
        return spectral_figures | brightening_figure | click_figure | dc_figure | (is_flute(p) ? breath_figure : 0u);
    case probe_kind::struck:
        return level_figures;
    case probe_kind::alias:
        break;
    }
    return spectral_figures;
}

void vorlan_figures(const midisynth::FMPARAMETER& tone, int p, pair_figures& f, bool judged_only)
{
    for (const planned_probe& q : program_probes(p)) {
        // The probe at velocity index 0 stands for its whole key: it is rendered with the last
        // register velocity in place of its own, and the result is copied to every velocity of
        // that key below.
        if (q.kind == probe_kind::keyboard && q.velocity_index > 0)
            continue;
        bankanalysis::note_shape shape = q.probe.shape;
        if (q.kind == probe_kind::keyboard)
            shape.velocity = register_velocities[velocity_count - 1];
        const profile v = profile_of(render_tone(tone, q.probe.key, shape), q.probe.key,
                                     judged_only ? judged_figures(p, q.kind) : all_figures);
        if (q.kind == probe_kind::keyboard)
            for (side_by_side& x : f.keyboard[q.key_index])
                x.v = v;
        else
            slot(f, q).v = v;
    }
}

bool sounds(const profile& r) { return r.m.rms_db >= reference_floor_db; }

// The zero test keeps the division defined. NaN means "nothing to compare", which callers check
// before in_window.
double ratio(const side_by_side& f)
{
    if (!sounds(f.r) || f.r.brightness <= 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    return f.v.brightness / f.r.brightness;
}

// Both limits count as inside. NaN fails both comparisons and would look like a miss, so callers
// rule it out first.
bool in_window(double r) { return r >= brightness_low && r <= brightness_high; }

// field selects which figure of the profile is averaged, from the r side if reference is set. One
// NaN among the three makes the mean NaN.
double mean_of(const side_by_side (&f)[3], double profile::*field, bool reference)
{
    double sum = 0.0;
    for (const side_by_side& x : f)
        sum += (reference ? x.r : x.v).*field;
    return sum / 3.0;
}

// The register probes at velocity 110 from key 48 up: where a character is
// judged over the keyboard (the lowest key is left to brightness alone).
namespace {

template <typename F> double mean_over_keyboard(const pair_figures& f, F value)
{
    double sum = 0.0;
    int n = 0;
    // Starts at 1 to skip the lowest key, and n counts the keys really summed. The tables need at
    // least two register keys, or the mean is 0/0.
    for (int k = 1; k < register_key_count; ++k, ++n)
        sum += value(f.keyboard[k][velocity_count - 1]);
    return sum / n;
}

} // namespace

// Unlike the breath mean, this one takes in the lowest key and every velocity, and does not skip
// keys where the reference is silent.
double inharmonic_over_keyboard(const pair_figures& f, bool reference)
{
    double sum = 0.0;
    for (int k = 0; k < register_key_count; ++k)
        for (int v = 0; v < velocity_count; ++v)
            sum += reference ? f.keyboard[k][v].r.inharmonic : f.keyboard[k][v].v.inharmonic;
    return sum / (register_key_count * velocity_count);
}

double breath_over_keyboard(const pair_figures& f, bool reference)
{
    return mean_over_keyboard(f, [&](const side_by_side& x) { return reference ? x.r.breath_db : x.v.breath_db; });
}

double breath_target_db(const pair_figures& f)
{
    // If breath_min_db were -50 and the window 6, a reference at -40 would give min(-50, -46) =
    // -50, and one at -48 would give min(-50, -54) = -54. The reference can only lower the target,
    // not raise it.
    return std::min(breath_min_db, breath_over_keyboard(f, true) - breath_window_db);
}

std::string probe_name(int key, int velocity) { return std::to_string(key) + "/" + std::to_string(velocity); }

// A struck figure passes within the window of the reference's, or below the
// floor where the reference is.
bool struck_level_ok(double v, double r)
{
    // No reference figure means nothing to miss. The reverse is not forgiven: a NaN v fails every
    // comparison below and counts as a miss.
    if (std::isnan(r))
        return true;
    return std::fabs(v - r) <= struck_window_db || (r < struck_floor_db && v < struck_floor_db);
}

// Only a slow attack fails. A reference slower than struck_attack_s sets the limit itself, and
// 1e-9 absorbs rounding when both times are equal.
bool attack_ok(const side_by_side& f) { return f.v.m.attack_s <= std::max(f.r.m.attack_s, struck_attack_s) + 1e-9; }

// The loudest onset click over the reference's, over the register probes
// where the reference sounds; the probe is returned in key and velocity.
double worst_click_excess(const pair_figures& f, int& key, int& velocity)
{
    // If the reference sounds nowhere, this stays minus infinity with key and velocity 0, and
    // verdict's comparison with the limit is false. Of equal excesses the first is kept.
    double worst = -std::numeric_limits<double>::infinity();
    key = velocity = 0;
    for (int k = 0; k < register_key_count; ++k)
        for (int v = 0; v < velocity_count; ++v) {
            const side_by_side& x = f.keyboard[k][v];
            if (!sounds(x.r))
                continue;
            const double excess = x.v.click_db - x.r.click_db;
            if (excess > worst) {
                worst = excess;
                key = register_keys[k];
                velocity = register_velocities[v];
            }
        }
    return worst;
}

double worst_alias(const pair_figures& f, bool reference, int& key)
{
    // Starting at zero, a program without aliasing returns 0 and the first alias key, so key is
    // valid in every case.
    double worst = 0.0;
    key = alias_keys[0];
    for (int k = 0; k < alias_key_count; ++k) {
        const double a = reference ? f.alias[k].r.alias : f.alias[k].v.alias;
        if (a > worst) {
            worst = a;
            key = alias_keys[k];
        }
    }
    return worst;
}

// The largest DC offset over every probe of the program that holds a note.
double worst_dc(const pair_figures& f)
{
    // worst goes first in each std::max call: max returns its first argument when the comparison
    // is false, so a NaN figure is passed over instead of replacing the result.
    double worst = -std::numeric_limits<double>::infinity();
    for (const side_by_side& x : f.report)
        worst = std::max(worst, x.v.dc_db);
    for (const auto& row : f.keyboard)
        for (const side_by_side& x : row)
            worst = std::max(worst, x.v.dc_db);
    return worst;
}

// Reads no median, which lets balance_of call it on a balance whose medians are still zero.
bool balance::comparable(const pair_figures& f) const
{
    return sounds(f.report[1].r) && f.report[1].v.m.rms_db > -100.0;
}

double balance::difference(const pair_figures& f) const
{
    // Taking each side from its own median cancels a difference in overall loudness. With V at -20
    // against a median of -24 and R at -30 against -31, the result is 4 - 1 = +3 dB.
    return (f.report[1].v.m.rms_db - v_median) - (f.report[1].r.m.rms_db - r_median);
}

balance balance_of(const std::vector<pair_figures>& figures)
{
    std::vector<double> v, r;
    balance b;
    for (const pair_figures& f : figures)
        if (b.comparable(f)) {
            v.push_back(f.report[1].v.m.rms_db);
            r.push_back(f.report[1].r.m.rms_db);
        }
    b.v_median = median(v);
    b.r_median = median(r);
    return b;
}

// Runs every test that applies to the program and joins the misses with "; ", so one string can
// name several. A fixed row returns before any figure is read.
std::string verdict(int p, const pair_figures& f, const balance& bal)
{
    if (is_fixed_row(p))
        return "fixed row";
    std::string misses;
    auto miss = [&](const std::string& what) { misses += (misses.empty() ? "" : "; ") + what; };
    for (int k = 0; k < 3; ++k) {
        const profile& v = f.report[k].v;
        const std::string at = " at " + std::to_string(report_keys[k]);
        const double r = ratio(f.report[k]);
        if (!std::isnan(r) && !in_window(r))
            miss("brightness x" + fixed(r, 2) + at);
        if (v.subsonic > subsonic_max)
            miss("subsonic " + fixed(100 * v.subsonic, 0) + " %" + at);
        // One key reports buzz or hiss, not both: the pipe limit is tried only when the buzz test
        // did not fire.
        if (pitched(p) && v.high > high_max)
            miss("buzz " + fixed(100 * v.high, 1) + " % above " + fixed(high_hz / 1000, 0) + " kHz" + at);
        else if (is_flute(p) && v.high > pipe_high_max)
            miss("hiss " + fixed(100 * v.high, 2) + " % above " + fixed(high_hz / 1000, 0) + " kHz" + at);
        if (v.m.rms_db < -60.0)
            miss("silent" + at);
        if (pitched(p)) {
            const double c = cents(v.m.pitch_hz, key_frequency(report_keys[k]));
            // NaN cents, from a note without a measurable pitch, is a miss in itself and prints as
            // a dash.
            if (std::isnan(c) || std::fabs(c) > pitch_tolerance_cents)
                miss("pitch " + fixed(c, 0) + " cents" + at);
        }
    }
    for (int k = 0; k < register_key_count; ++k)
        for (int vel = 0; vel < velocity_count; ++vel) {
            const double r = ratio(f.keyboard[k][vel]);
            if (!std::isnan(r) && !in_window(r))
                miss("brightness x" + fixed(r, 2) + " at " + probe_name(register_keys[k], register_velocities[vel]));
        }
    if (is_struck(p)) {
        for (int k = 0; k < struck_key_count; ++k) {
            const side_by_side& x = f.struck[k];
            // Decay, late level and attack are all relative to the reference, so a key it does not
            // sound is skipped whole.
            if (!sounds(x.r))
                continue;
            const std::string at = " at " + std::to_string(struck_keys[k]);
            if (!struck_level_ok(x.v.decay_db, x.r.decay_db))
                miss("1.5 s " + fixed(x.v.decay_db, 0) + " dB (R " + fixed(x.r.decay_db, 0) + ")" + at);
            if (!struck_level_ok(x.v.late_db, x.r.late_db))
                miss("10 s " + fixed(x.v.late_db, 0) + " dB (R " + fixed(x.r.late_db, 0) + ")" + at);
            if (!attack_ok(x))
                miss("attack " + fixed(x.v.m.attack_s, 2) + " s (R " + fixed(x.r.m.attack_s, 2) + ")" + at);
        }
    }
    // The medians leave out programs that are not comparable, and a difference for one of them
    // would mean nothing.
    if (bal.comparable(f) && std::fabs(bal.difference(f)) > balance_window_db)
        miss("level " + signed_fixed(bal.difference(f), 1) + " dB against the reference's balance");
    int click_key = 0, click_velocity = 0;
    const double click = worst_click_excess(f, click_key, click_velocity);
    if (click > click_excess_db)
        miss("click " + signed_fixed(click, 0) + " dB over R at " + probe_name(click_key, click_velocity));
    int alias_key = 0;
    const double alias = worst_alias(f, false, alias_key);
    if (pitched(p) && alias > alias_max)
        miss("alias " + fixed(100 * alias, 1) + " % at " + std::to_string(alias_key));
    if (worst_dc(f) > dc_max_db)
        miss("DC " + fixed(worst_dc(f), 0) + " dBFS");
    if (is_bell(p)) {
        if (inharmonic_over_keyboard(f, false) < bell_inharmonic_min)
            miss("harmonic (" + fixed(inharmonic_over_keyboard(f, false), 3) + ")");
        if (mean_of(f.report, &profile::decay_db, false) > bell_decay_max_db)
            miss("does not decay");
    }
    if (is_brightening_brass(p) && mean_of(f.report, &profile::brightening, false) < brass_brightening_min)
        miss("does not brighten");
    if (is_swelling(p)) {
        for (int k = 0; k < 3; ++k)
            if (f.report[k].v.m.attack_s < swell_attack_min_s)
                miss("attack " + fixed(f.report[k].v.m.attack_s, 2) + " s at " + std::to_string(report_keys[k]));
    }
    if (is_wind(p)) {
        for (int k = 0; k < 3; ++k) {
            const measurement& m = f.report[k].v.m;
            // A note already silent at release passes whatever its release_s. A negative release_s
            // has to be named, since it would otherwise pass as shorter than the maximum.
            if (!m.silent_at_release && (m.release_s < 0 || m.release_s > wind_release_max_s))
                miss("release " + release_text(m) + " s at " + std::to_string(report_keys[k]));
        }
    }
    if (is_flute(p) && breath_over_keyboard(f, false) < breath_target_db(f))
        miss("no breath (" + fixed(breath_over_keyboard(f, false), 0) + " dB, R " +
             fixed(breath_over_keyboard(f, true), 0) + ")");
    return misses.empty() ? "ok" : misses;
}


} // namespace bankcomparison
