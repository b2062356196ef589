// The comparison of the bank with a sampled bank, shared by the comparison
// report and the design search so that both judge by the same figures: the
// probes of every program, the figures of both sides, and the targets' tests.
#ifndef VORLAN_TOOLS_BANKREPORT_COMPARISON_HPP
#define VORLAN_TOOLS_BANKREPORT_COMPARISON_HPP

#include "analysis.hpp"
#include "reference.hpp"

#include <string>
#include <vector>

namespace bankcomparison {

using bankanalysis::profile;

constexpr int register_key_count = sizeof bankanalysis::register_keys / sizeof bankanalysis::register_keys[0];
constexpr int velocity_count = sizeof bankanalysis::register_velocities / sizeof bankanalysis::register_velocities[0];
constexpr int struck_key_count = sizeof bankanalysis::struck_keys / sizeof bankanalysis::struck_keys[0];
constexpr int alias_key_count = sizeof bankanalysis::alias_keys / sizeof bankanalysis::alias_keys[0];

// One probe's figures, Vorlan's (v) and the reference's (r).
struct side_by_side {
    profile v, r;
};
// Every figure of one program.
struct pair_figures {
    side_by_side report[3];                                    // report_keys, velocity 100
    side_by_side keyboard[register_key_count][velocity_count]; // register_keys x register_velocities
    side_by_side struck[struck_key_count];                     // is_struck programs only
    side_by_side alias[alias_key_count];                       // alias_keys
};

// The probes of one program, in the order the reference renders them, each
// with the place in pair_figures its figures go.
enum class probe_kind { report, keyboard, struck, alias };
struct planned_probe {
    bankreference::probe probe;
    probe_kind kind;
    int key_index;      // into the kind's keys
    int velocity_index; // keyboard probes: into register_velocities
};
std::vector<planned_probe> program_probes(int program);
side_by_side& slot(pair_figures& f, const planned_probe& q);

// Vorlan's figures of a program played with tone, at every probe. Keyboard
// probes render once at the louder velocity: an FM note's velocity only
// scales it, so the figures are the same at both. judged_only leaves out
// (as NaN) the figures no verdict of the probe's kind reads.
void vorlan_figures(const midisynth::FMPARAMETER& tone, int program, pair_figures& f, bool judged_only = false);

// Where the SoundFont has no sample for a key, the reference is silent and
// there is nothing to compare with.
constexpr double reference_floor_db = -80.0;
bool sounds(const profile& r);
bool pitched(int program);

double ratio(const side_by_side& f); // brightness V/R, NaN where the reference is silent
bool in_window(double ratio);
double mean_of(const side_by_side (&f)[3], double profile::*field, bool reference);
double inharmonic_over_keyboard(const pair_figures& f, bool reference);
double breath_over_keyboard(const pair_figures& f, bool reference);
// A pipe's breath: breath_min_db, or as little as the reference's less
// breath_window_db where the reference has less.
double breath_target_db(const pair_figures& f);
std::string probe_name(int key, int velocity);
bool struck_level_ok(double v, double r);
bool attack_ok(const side_by_side& f);
double worst_click_excess(const pair_figures& f, int& key, int& velocity);
double worst_alias(const pair_figures& f, bool reference, int& key);
double worst_dc(const pair_figures& f);

struct balance {
    double v_median = 0.0, r_median = 0.0;
    bool comparable(const pair_figures& f) const;
    // The program's level at key 60 from Vorlan's median, less the reference's from its.
    double difference(const pair_figures& f) const;
};
balance balance_of(const std::vector<pair_figures>& figures);

// What the program misses of its family's character and of the bank's
// targets, "ok" when nothing.
std::string verdict(int program, const pair_figures& f, const balance& bal);

std::string fixed(double v, int decimals);
std::string signed_fixed(double v, int decimals);
std::string release_text(const bankanalysis::measurement& m);

} // namespace bankcomparison

#endif
