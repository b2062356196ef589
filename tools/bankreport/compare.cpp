// vorlan-bankcompare: renders every program of the built-in bank and the same
// probes through fluidsynth with a General MIDI SoundFont, and prints the
// figures side by side with each family's verdict, as Markdown: keys 48, 60
// and 72 at velocity 100 in full; brightness over the whole keyboard at two
// velocities; struck and plucked notes held 12 s; the balance between the
// programs; onset clicks, aliasing at the top of the range and DC. Set-up
// (Debian):
//     apt-get install -y fluidsynth fluid-soundfont-gm
// then
//     ./build/vorlan-bankcompare > docs/bank-compare.md
// Options: --soundfont PATH (default FluidR3_GM), --cache WAV (the reference
// rendering, kept between runs; default in $TMPDIR, named after the probes),
// --fresh (render it again), --drums (the drum kit alone), --peer SF2 (a
// second SoundFont whose drum kit is scored by the same check; default
// TimGM6mb when installed).
#include "analysis.hpp"
#include "comparison.hpp"
#include "drum_compare.hpp"
#include "reference.hpp"
#include "tonebank.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace bankanalysis;

using namespace bankcomparison;

namespace {

// Links one probe to the place its reference figures are written. The pointer leads into the
// figures vector in main, which is created with all 128 entries and must not be resized while
// slots are in use.
struct probe_slot {
    int program;
    side_by_side* figures;
};

// Prints one row per program and report key, V beside R for each figure. The header, the alignment
// row and the format string each spell out the same 26 columns, so a new column has to go into all
// three, in the same position.
void print_report_table(const std::vector<pair_figures>& figures)
{
    std::printf("| prog | name | key | bright V | bright R | ratio | brighten V | brighten R | inharm V | inharm R "
                "| attack V | attack R | sustain V | sustain R | decay V | decay R | release V | release R "
                "| subsonic V | subsonic R | high V | high R | cents V | cents R | level V | level R |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:"
                "|---:|---:|---:|---:|---:|---:|\n");
    for (int p = 0; p < 128; ++p) {
        for (int k = 0; k < 3; ++k) {
            const profile& v = figures[p].report[k].v;
            const profile& r = figures[p].report[k].r;
            const double f0 = key_frequency(report_keys[k]);
            // The pitch error is taken against the key's own frequency and means something only
            // for pitched programs; the others show a dash.
            auto c = [&](const profile& x) { return pitched(p) ? fixed(cents(x.m.pitch_hz, f0), 0) : std::string("-"); };
            // The strings made by fixed() are temporaries that live until the whole printf call
            // has finished, so their c_str() pointers stay valid while it runs. The subsonic and
            // high shares are fractions, multiplied by 100 to print as percentages.
            std::printf("| %d | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s "
                        "| %s | %s | %s | %s | %s | %s | %s | %s |\n",
                        p, program_name(p), report_keys[k], fixed(v.brightness, 2).c_str(), fixed(r.brightness, 2).c_str(),
                        fixed(ratio(figures[p].report[k]), 2).c_str(), fixed(v.brightening, 2).c_str(),
                        fixed(r.brightening, 2).c_str(), fixed(v.inharmonic, 3).c_str(), fixed(r.inharmonic, 3).c_str(),
                        fixed(v.m.attack_s, 2).c_str(), fixed(r.m.attack_s, 2).c_str(), fixed(v.m.held_db, 1).c_str(),
                        fixed(r.m.held_db, 1).c_str(), fixed(v.decay_db, 1).c_str(), fixed(r.decay_db, 1).c_str(),
                        release_text(v.m).c_str(), release_text(r.m).c_str(), fixed(100 * v.subsonic, 1).c_str(),
                        fixed(100 * r.subsonic, 1).c_str(), fixed(100 * v.high, 1).c_str(),
                        fixed(100 * r.high, 1).c_str(), c(v).c_str(), c(r).c_str(), fixed(v.m.rms_db, 1).c_str(),
                        fixed(r.m.rms_db, 1).c_str());
        }
    }
}

// The header is built with keys in the outer loop and velocities in the inner one, and the rows
// walk keyboard[key][velocity] in the same nesting. Changing one order without the other would put
// ratios under the wrong heading.
void print_keyboard_table(const std::vector<pair_figures>& figures)
{
    std::printf("| prog | name |");
    for (int key : register_keys)
        for (int vel : register_velocities)
            std::printf(" %s |", probe_name(key, vel).c_str());
    std::printf("\n|---:|---|");
    for (int i = 0; i < register_key_count * velocity_count; ++i)
        std::printf("---:|");
    std::printf("\n");
    for (int p = 0; p < 128; ++p) {
        std::printf("| %d | %s |", p, program_name(p));
        for (const auto& row : figures[p].keyboard)
            for (const side_by_side& x : row) {
                const double r = ratio(x);
                // A ratio that is NaN had no reference to compare with, so the isnan test keeps it
                // from being marked as outside the window.
                std::printf(" %s%s |", fixed(r, 2).c_str(), !std::isnan(r) && !in_window(r) ? " !" : "");
            }
        std::printf("\n");
    }
}

// Prints struck and plucked programs only, one row per struck key. The limits are applied by
// attack_ok and struck_level_ok, the same tests the summary in main counts with, so marks and
// totals agree.
void print_struck_table(const std::vector<pair_figures>& figures)
{
    std::printf("| prog | name | key | attack V | attack R | 1.5 s V | 1.5 s R | 10 s V | 10 s R |\n"
                "|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int p = 0; p < 128; ++p) {
        if (!is_struck(p))
            continue;
        for (int k = 0; k < struck_key_count; ++k) {
            const side_by_side& x = figures[p].struck[k];
            // With a silent reference there is nothing to hold Vorlan's note against: marks are
            // then suppressed and the reference's two level columns read "silent" instead of
            // giving a number.
            const bool compared = sounds(x.r);
            auto mark = [&](bool ok) { return compared && !ok ? " !" : ""; };
            std::printf("| %d | %s | %d | %s%s | %s | %s%s | %s | %s%s | %s |\n", p, program_name(p), struck_keys[k],
                        fixed(x.v.m.attack_s, 2).c_str(), mark(attack_ok(x)), fixed(x.r.m.attack_s, 2).c_str(),
                        fixed(x.v.decay_db, 1).c_str(), mark(struck_level_ok(x.v.decay_db, x.r.decay_db)),
                        compared ? fixed(x.r.decay_db, 1).c_str() : "silent", fixed(x.v.late_db, 1).c_str(),
                        mark(struck_level_ok(x.v.late_db, x.r.late_db)),
                        compared ? fixed(x.r.late_db, 1).c_str() : "silent");
        }
    }
}

// Compares programs by their distance from each side's own median, because the two sides play at
// different overall gains and absolute levels do not compare. report[1] is the middle report key,
// 60.
void print_balance_table(const std::vector<pair_figures>& figures, const balance& bal)
{
    std::printf("| prog | name | level V | level R | V from median | R from median | difference |\n"
                "|---:|---|---:|---:|---:|---:|---:|\n");
    for (int p = 0; p < 128; ++p) {
        const pair_figures& f = figures[p];
        const bool c = bal.comparable(f);
        // A program that cannot be compared gets NaN here and dashes in the median columns. The
        // mark below tests c first, so such a row is never marked.
        const double d = c ? bal.difference(f) : std::numeric_limits<double>::quiet_NaN();
        std::printf("| %d | %s | %s | %s | %s | %s | %s%s |\n", p, program_name(p), fixed(f.report[1].v.m.rms_db, 1).c_str(),
                    fixed(f.report[1].r.m.rms_db, 1).c_str(), c ? signed_fixed(f.report[1].v.m.rms_db - bal.v_median, 1).c_str() : "-",
                    c ? signed_fixed(f.report[1].r.m.rms_db - bal.r_median, 1).c_str() : "-", signed_fixed(d, 1).c_str(),
                    c && !is_fixed_row(p) && std::fabs(d) > balance_window_db ? " !" : "");
    }
}

void print_artifact_table(const std::vector<pair_figures>& figures)
{
    std::printf("| prog | name | click V | click R | at | alias V | alias R | at | DC V |\n"
                "|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int p = 0; p < 128; ++p) {
        const pair_figures& f = figures[p];
        // Zero stands for "no key chosen". The worst_ functions fill these through reference
        // parameters, and a click_key still at 0 prints as a dash.
        int click_key = 0, click_velocity = 0, alias_key = 0, alias_key_r = 0;
        const double excess = worst_click_excess(f, click_key, click_velocity);
        std::string click_v = "-", click_r = "-";
        // worst_click_excess reports a key number and a velocity, not indices, so the grid is
        // searched to recover the two click levels behind the excess. If no probe was chosen,
        // nothing matches and both columns keep their dashes.
        for (int k = 0; k < register_key_count; ++k)
            for (int v = 0; v < velocity_count; ++v)
                if (register_keys[k] == click_key && register_velocities[v] == click_velocity) {
                    click_v = fixed(f.keyboard[k][v].v.click_db, 1);
                    click_r = fixed(f.keyboard[k][v].r.click_db, 1);
                }
        // The flag picks the side: false measures Vorlan, true the reference. The key printed in
        // the table is the one where Vorlan aliases worst; the reference's worst key goes to
        // alias_key_r and is not shown, so the two percentages can come from different keys.
        const double alias = worst_alias(f, false, alias_key);
        const double dc = worst_dc(f);
        // Fixed rows are printed with their figures but carry no marks, since the targets apply to
        // designed programs. The aliasing mark also requires a pitched program.
        const bool designed = !is_fixed_row(p);
        std::printf("| %d | %s | %s%s | %s | %s | %s%s | %s | %d | %s%s |\n", p, program_name(p), click_v.c_str(),
                    designed && excess > click_excess_db ? " !" : "", click_r.c_str(),
                    click_key ? probe_name(click_key, click_velocity).c_str() : "-", fixed(100 * alias, 1).c_str(),
                    designed && pitched(p) && alias > alias_max ? " !" : "",
                    fixed(100 * worst_alias(f, true, alias_key_r), 1).c_str(), alias_key, fixed(dc, 0).c_str(),
                    designed && dc > dc_max_db ? " !" : "");
    }
}

// Shows, for three families, the figure that defines their character at each keyboard key. Each
// key takes two columns, V then R, which is why the alignment row below has twice
// register_key_count entries.
void print_character_table(const std::vector<pair_figures>& figures)
{
    std::printf("| prog | name | figure |");
    for (int key : register_keys)
        std::printf(" %d V | %d R |", key, key);
    std::printf("\n|---:|---|---|");
    for (int i = 0; i < 2 * register_key_count; ++i)
        std::printf("---:|");
    std::printf("\n");
    // The profile field is passed as a pointer to member, so one lambda prints inharmonicity,
    // brightening or breath. It reads the last register velocity only, the one main names in the
    // text above this table.
    auto row = [&](int p, const char* figure, double profile::*field, int decimals) {
        std::printf("| %d | %s | %s |", p, program_name(p), figure);
        for (const auto& keyed : figures[p].keyboard)
            std::printf(" %s | %s |", fixed(keyed[velocity_count - 1].v.*field, decimals).c_str(),
                        fixed(keyed[velocity_count - 1].r.*field, decimals).c_str());
        std::printf("\n");
    };
    // These program lists are repeated in the family lines of the summary and in the printed list
    // of targets, so a change of family has to be made in each place.
    for (int p : {9, 14, 112})
        row(p, "inharmonicity", &profile::inharmonic, 3);
    for (int p = 57; p <= 63; ++p)
        row(p, "brightening", &profile::brightening, 2);
    for (int p = 72; p <= 79; ++p)
        row(p, "breath dB", &profile::breath_db, 0);
}

} // namespace

// Runs in a fixed order: read the options, collect the probes, obtain the reference rendering,
// measure both sides in threads, then print the tables, the verdicts, the summary and the drum
// kit. The balance needs every program's figures, so nothing is printed before the measuring is
// over. Returns 2 for bad usage or a failed reference, otherwise the drum comparison's result.
int main(int argc, char** argv)
{
    std::string soundfont = bankreference::default_soundfont;
    std::string cache;
    bool fresh = false, drums_only = false;
    std::string peer = bankreference::default_peer_soundfont;
    for (int i = 1; i < argc; ++i) {
        // An option with a value matches only if another argument follows; a trailing
        // "--soundfont" falls through to the usage message. The ++i in the body consumes the
        // value: with "--cache a.wav --fresh", i goes from 1 to 2 for the file name and the loop
        // then continues at 3.
        if (!std::strcmp(argv[i], "--soundfont") && i + 1 < argc)
            soundfont = argv[++i];
        else if (!std::strcmp(argv[i], "--cache") && i + 1 < argc)
            cache = argv[++i];
        else if (!std::strcmp(argv[i], "--fresh"))
            fresh = true;
        else if (!std::strcmp(argv[i], "--drums"))
            drums_only = true;
        else if (!std::strcmp(argv[i], "--peer") && i + 1 < argc)
            peer = argv[++i];
        else {
            std::fprintf(stderr, "usage: vorlan-bankcompare [--soundfont SF2] [--cache WAV] [--fresh] [--drums] "
                                 "[--peer SF2]\n");
            return 2;
        }
    }
    // The drum check needs none of the melodic probes, so this leaves before they are collected.
    if (drums_only)
        return bankreference::print_drum_comparison(soundfont, peer, fresh);

    // The probes, program by program, each with the place its figures go.
    std::vector<pair_figures> figures(128);
    // probes and slots are parallel: entry i of one belongs to entry i of the other, and i is also
    // the index given to rendering_of. They must be filled together and in the same order.
    std::vector<bankreference::probe> probes;
    std::vector<probe_slot> slots;
    for (int p = 0; p < 128; ++p)
        for (const planned_probe& q : program_probes(p)) {
            probes.push_back(q.probe);
            slots.push_back({p, &bankcomparison::slot(figures[p], q)});
        }

    // The default name depends on the probes and the SoundFont, so it can be worked out only once
    // the probe list is complete.
    if (cache.empty())
        cache = bankreference::default_cache(probes, soundfont);
    // The old rendering has to go before reference_audio is constructed, as that is what reads the
    // cache. The result of remove is ignored because a file that does not exist is just as good
    // here. A file named with --cache is deleted too.
    if (fresh)
        std::remove(cache.c_str());
    // Held by pointer so that it can be constructed inside the try block and still be alive for
    // the worker threads below.
    std::unique_ptr<bankreference::reference_audio> reference;
    try {
        reference.reset(new bankreference::reference_audio(probes, soundfont, cache));
    } catch (const std::exception& e) {
        // Errors go to stderr because stdout is normally redirected into the Markdown file.
        std::fprintf(stderr, "vorlan-bankcompare: %s\n", e.what());
        return 2;
    }

    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound: 0 gives
    // 1 worker, 4 gives 4, and 16 is capped at 6.
    const unsigned workers = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
    // Shared counters hand out the work, so a worker that draws quick items simply takes more of
    // them and no lock is needed.
    std::atomic<std::size_t> next_probe{0};
    std::atomic<int> next_program{0};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            // The atomic increment returns the old value, so each index is claimed by exactly one
            // worker and each slot's r has one writer. The counter runs past the end once per
            // worker, which only ends the loops. rendering_of is called from several threads at
            // once.
            for (std::size_t i; (i = next_probe++) < probes.size();)
                slots[i].figures->r = profile_of(reference->rendering_of(i), probes[i].key);
            // There is no barrier between the two loops: one worker can be measuring Vorlan's side
            // of a program while another still stores reference figures for the same program.
            // vorlan_figures must therefore leave the r members alone.
            for (int p; (p = next_program++) < 128;)
                vorlan_figures(tonebank::melodic[p], p, figures[p]);
        });
    // The workers capture main's locals by reference and fill figures, so all of them have to
    // finish before anything is read.
    for (std::thread& t : pool)
        t.join();
    // The medians are taken over the whole bank, so this can run only after the last program has
    // been measured.
    const balance bal = balance_of(figures);

    std::printf("# Bank against a sampled General MIDI bank\n\n");
    // Only the file name is printed, so the report does not depend on where the SoundFont is
    // installed: "sf/bank.sf2" gives "bank.sf2". Without a slash find_last_of returns npos, and
    // adding 1 wraps to 0, which keeps the whole name.
    std::printf("Each program of the built-in bank (V) beside the same probe rendered by `fluidsynth` with\n"
                "`%s` (R), dry (no reverb, no chorus), channel 1, 44100 Hz. Regenerate with\n"
                "`./build/vorlan-bankcompare > docs/bank-compare.md` after\n"
                "`apt-get install -y fluidsynth fluid-soundfont-gm`.\n\n",
                soundfont.substr(soundfont.find_last_of('/') + 1).c_str());
    // Durations and velocities come from the constants used for measuring, but the key numbers
    // here and in the later texts are typed into the strings, so a change to the key tables has to
    // be carried over by hand.
    std::printf("The probes: keys 48, 60 and 72 at velocity %d, keyed %.0f s and released %.0f s (the first\n"
                "table); keys 36 to 84 at velocities %d and %d, keyed %.0f s (the keyboard and the clicks); the\n"
                "struck and plucked programs at keys 36, 60 and 84, velocity %d, keyed %.0f s; keys 96 to 108 at\n"
                "velocity %d, keyed %.1f s (aliasing).\n\n",
                velocity, hold_seconds, release_seconds, register_velocities[0], register_velocities[1],
                register_shape(0).hold_seconds, struck_shape.velocity, struck_shape.hold_seconds, alias_shape.velocity,
                alias_shape.hold_seconds);
    std::printf("## Keys 48 to 72\n\n");
    std::printf("Columns: brightness, the spectral centroid above %.0f Hz in harmonics of the key over the first\n"
                "%.2f s, and its ratio V/R; brightening, the centroid from %.2f to %.2f s over the first %.2f s;\n"
                "inharmonicity, the share of power more than %.1f harmonics off the key's series over the first\n"
                "%.2f s; attack, the time to within 3 dB of the loudest 10 ms; sustain, the last 100 ms keyed\n"
                "against the loudest 10 ms (dB); decay, the 100 ms from %.1f s against the loudest; release,\n"
                "key-up to 60 dB down (s); subsonic, the share of the keyed part's power below %.0f Hz; pitch,\n"
                "high, the share of the power above %.0f kHz over the first %.2f s (%%), feedback buzz or hiss;\n"
                "the fundamental's error in cents; level, RMS of the keyed part in dBFS (the reference plays at\n"
                "fluidsynth's default gain, so only differences between programs compare).\n\n",
                subsonic_hz, brightness_seconds, late_from_seconds, brightness_seconds, early_seconds,
                inharmonic_distance, brightness_seconds, decay_probe_seconds, subsonic_hz, high_hz / 1000,
                brightness_seconds);
    print_report_table(figures);

    std::printf("\n## The whole keyboard\n\n");
    std::printf("Brightness V/R at each key and velocity (key/velocity); ! marks a ratio outside x%.1f..x%.0f.\n"
                "Vorlan's tones are as bright at every velocity (velocity sets only the level, so its figures\n"
                "here are velocity 110's); the reference's darken as they are played softer.\n\n",
                brightness_low, brightness_high);
    print_keyboard_table(figures);

    std::printf("\n## Struck and plucked notes held %.0f s\n\n", struck_shape.hold_seconds);
    std::printf("Attack (s) as above; the 100 ms from %.1f s and from %.0f s against the loudest 10 ms (dB).\n"
                "! marks a level more than %.0f dB from the reference's (unless both are below %.0f dB) or an\n"
                "attack slower than the reference's and %.0f ms.\n\n",
                decay_probe_seconds, late_probe_seconds, struck_window_db, struck_floor_db, 1000 * struck_attack_s);
    print_struck_table(figures);

    std::printf("\n## Balance\n\n");
    std::printf("RMS of the keyed part at key 60, velocity %d (dBFS), and each side's level from its own median\n"
                "(V %.1f dBFS, R %.1f dBFS, over the programs both sound); ! marks a designed program more than\n"
                "%.0f dB off the reference's balance.\n\n",
                velocity, bal.v_median, bal.r_median, balance_window_db);
    print_balance_table(figures, bal);

    std::printf("\n## Clicks, aliasing and DC\n\n");
    // Constants are converted to the units of the text: hertz to kHz, seconds to ms, shares to
    // percent. click_floor_db is negated because the sentence already says "under" the loudest 10
    // ms.
    std::printf("Click: the loudest 1 ms above %.0f kHz in the first %.0f ms against that band's level from %.2f\n"
                "to %.2f s (no lower than %.0f dB under the loudest 10 ms), dB, at the keyboard probe where\n"
                "Vorlan's exceeds the reference's most. Alias: the share of the power\n"
                "more than %.1f harmonics off the grid of half the key's frequency over the first %.2f s (%%), the\n"
                "worst of keys 96 to 108. DC: the mean over the keyed part (dBFS), the worst of the probes\n"
                "that hold a note. ! marks a designed program over its target: clicks %.0f dB over the\n"
                "reference's, aliasing %.0f %% (pitched programs), DC %.0f dBFS.\n\n",
                click_hz / 1000, 1000 * click_seconds, click_after_from_seconds, click_after_to_seconds,
                -click_floor_db, alias_distance, brightness_seconds, click_excess_db,
                100 * alias_max, dc_max_db);
    print_artifact_table(figures);

    std::printf("\n## Character over the keyboard\n\n");
    std::printf("Velocity %d. Bells: inharmonicity; brass: brightening; pipes: breath, the power off the key's\n"
                "harmonic series from %.2f to %.2f s against all of it (dB).\n\n",
                register_velocities[velocity_count - 1], breath_from_seconds, breath_to_seconds);
    print_character_table(figures);

    std::printf("\n## Verdicts\n\n");
    // The eight fixed rows are listed by number here while the code asks is_fixed_row; the two
    // must agree. They also give the literal 120 used in the summary: 128 programs less 8.
    std::printf("Designed programs only (the fixed rows 0, 16, 33, 44, 56, 80, 88 and 120 are kept as given).\n"
                "Targets: brightness x%.1f..x%.0f of the reference at each key and velocity; subsonic share at most\n"
                "%.0f %%; pitch within %.0f cents and at most %.0f %% of the power above %.0f kHz (pitched programs);\n"
                "struck and plucked programs (0-15, 24-39, 46, 47, 112-118) within %.0f dB of the reference's\n"
                "level at %.1f s and %.0f s (or below %.0f dB where it is) and attacking no slower than it or\n"
                "%.0f ms; level at key 60 within %.0f dB of the reference's, each from its median; onset clicks at\n"
                "most %.0f dB over the reference's; aliasing under %.0f %% at keys 96 to 108 (pitched programs); DC\n"
                "at most %.0f dBFS; bells (9, 14, 112) inharmonicity at least %.2f over the keyboard and decay to\n"
                "%.0f dB or less by %.1f s; brass (57-63) brightening at least x%.2f; pads and ensembles (48-51,\n"
                "89-95) attack of %.2f s or more; winds (64-79) release within %.2f s; pipes (72-79) breath of\n"
                "%.0f dB or more over keys 48 to 84 (or no more than %.0f dB under a reference with less).\n\n",
                brightness_low, brightness_high, 100 * subsonic_max, pitch_tolerance_cents, 100 * high_max,
                high_hz / 1000, struck_window_db, decay_probe_seconds, late_probe_seconds, struck_floor_db,
                1000 * struck_attack_s, balance_window_db, click_excess_db, 100 * alias_max, dc_max_db,
                bell_inharmonic_min, bell_decay_max_db, decay_probe_seconds, brass_brightening_min,
                swell_attack_min_s, wind_release_max_s, breath_min_db, breath_window_db);
    std::printf("| prog | name | verdict |\n|---:|---|---|\n");
    int ok = 0;
    for (int p = 0; p < 128; ++p) {
        if (is_fixed_row(p))
            continue;
        const std::string v = verdict(p, figures[p], bal);
        // A program counts only if its verdict is exactly "ok", so that text is part of what
        // verdict() promises. The comparison adds 1 or 0.
        ok += v == "ok";
        std::printf("| %d | %s | %s |\n", p, program_name(p), v.c_str());
    }

    std::printf("\n## Summary\n\n");
    std::printf("- Programs meeting every target of their family: %d of 120.\n", ok);
    // Collects the usable ratios of all three report keys for one overall median, at most 3 x 120
    // = 360 values.
    std::vector<double> ratios;
    for (int k = 0; k < 3; ++k) {
        int within = 0, unmatched = 0;
        for (int p = 0; p < 128; ++p) {
            if (is_fixed_row(p))
                continue;
            const double r = ratio(figures[p].report[k]);
            // A NaN ratio stands for a silent reference. It is reported separately and kept out of
            // the median, but the denominator stays 120: 110 within and 2 silent reads "110 of 120
            // (2 with a silent reference, not compared)".
            if (std::isnan(r)) {
                ++unmatched;
                continue;
            }
            within += in_window(r);
            ratios.push_back(r);
        }
        std::printf("- Brightness within x%.1f..x%.0f at key %d, velocity %d: %d of 120", brightness_low,
                    brightness_high, report_keys[k], velocity, within);
        if (unmatched)
            std::printf(" (%d with a silent reference, not compared)", unmatched);
        std::printf(".\n");
    }
    std::printf("- Median brightness ratio over the designed programs at keys 48 to 72: x%.2f.\n", median(ratios));
    std::string keyboard;
    for (int k = 0; k < register_key_count; ++k)
        for (int v = 0; v < velocity_count; ++v) {
            int within = 0, too_dark = 0, too_bright = 0;
            for (int p = 0; p < 128; ++p) {
                // Fixed rows are turned into NaN so that the same isnan tests drop them and silent
                // references alike. The three counts can therefore add up to less than 120.
                const double r = is_fixed_row(p) ? std::numeric_limits<double>::quiet_NaN() : ratio(figures[p].keyboard[k][v]);
                within += !std::isnan(r) && in_window(r);
                too_dark += !std::isnan(r) && r < brightness_low;
                too_bright += !std::isnan(r) && r > brightness_high;
            }
            keyboard += (keyboard.empty() ? "" : ", ") + probe_name(register_keys[k], register_velocities[v]) + " " +
                        std::to_string(within) + " (" + std::to_string(too_dark) + " dark, " +
                        std::to_string(too_bright) + " bright)";
        }
    std::printf("- Brightness within x%.1f..x%.0f of 120 (target %d at each), key/velocity: %s.\n", brightness_low,
                brightness_high, register_min_programs, keyboard.c_str());
    // The counters cover designed programs, except far_at_10_all, which includes the fixed rows as
    // well.
    int struck = 0, struck_ok = 0, attack_count = 0, attack_fine = 0, far_at_10 = 0, far_at_10_all = 0;
    for (int p = 0; p < 128; ++p) {
        if (!is_struck(p))
            continue;
        // The two passes start true and one failing key clears them, so a program must hold at
        // every struck key that has a sounding reference. A key with a silent reference is skipped
        // and cannot fail it.
        bool levels = true, attacks = true, far = false;
        for (int k = 0; k < struck_key_count; ++k) {
            const side_by_side& x = figures[p].struck[k];
            if (!sounds(x.r))
                continue;
            levels = levels && struck_level_ok(x.v.decay_db, x.r.decay_db) && struck_level_ok(x.v.late_db, x.r.late_db);
            attacks = attacks && attack_ok(x);
            // The reference is first raised to the floor, so a note that has practically died away
            // does not make the gap look huge. With a floor of -60 dB, say, a reference at -85
            // counts as -60, and a Vorlan level of -38 is 22 dB above it and counts as far.
            if (struck_keys[k] == 60 && x.v.late_db - std::max(x.r.late_db, struck_floor_db) >= 20.0)
                far = true;
        }
        // Has to stay ahead of the fixed-row test, as this total includes those rows.
        far_at_10_all += far;
        if (is_fixed_row(p))
            continue;
        ++struck;
        struck_ok += levels;
        ++attack_count;
        attack_fine += attacks;
        far_at_10 += far;
    }
    std::printf("- Struck and plucked programs within %.0f dB of the reference at %.1f s and %.0f s at keys 36, 60\n"
                "  and 84: %d of %d designed; attacking as fast: %d of %d; 20 dB or more above the reference (or\n"
                "  its floor) at 10 s, key 60: %d of %d designed, %d with the fixed rows.\n",
                struck_window_db, decay_probe_seconds, late_probe_seconds, struck_ok, struck, attack_fine,
                attack_count, far_at_10, struck, far_at_10_all);
    int balanced = 0, balance_count = 0, clicks = 0, aliased = 0, pitched_count = 0, dc = 0;
    for (int p = 0; p < 128; ++p) {
        if (is_fixed_row(p))
            continue;
        const pair_figures& f = figures[p];
        // Programs that cannot be compared leave both the count and its denominator, so the
        // printed total may be below 120.
        if (bal.comparable(f)) {
            ++balance_count;
            balanced += std::fabs(bal.difference(f)) <= balance_window_db;
        }
        // These only receive the keys and velocity that the functions hand back; the summary needs
        // just the values.
        int ck = 0, cv = 0, ak = 0;
        clicks += worst_click_excess(f, ck, cv) <= click_excess_db;
        // Aliasing is judged on pitched programs alone and so has its own denominator, while
        // clicks and DC are counted over all designed programs.
        if (pitched(p)) {
            ++pitched_count;
            aliased += worst_alias(f, false, ak) <= alias_max;
        }
        dc += worst_dc(f) <= dc_max_db;
    }
    std::printf("- Level at key 60 within %.0f dB of the reference's balance: %d of %d designed (medians V %.1f,\n"
                "  R %.1f dBFS).\n",
                balance_window_db, balanced, balance_count, bal.v_median, bal.r_median);
    std::printf("- Onset clicks at most %.0f dB over the reference's: %d of 120; aliasing under %.0f %% at keys 96 to\n"
                "  108: %d of %d pitched designed programs; DC at most %.0f dBFS: %d of 120.\n",
                click_excess_db, clicks, 100 * alias_max, aliased, pitched_count, dc_max_db, dc);
    // Prints one line for a family, each program as its number, Vorlan's value and the
    // reference's, such as "9 0.412 (R 0.380)". value is a plain function pointer whose flag
    // selects the reference, so lambdas passed to it must not capture anything.
    auto family = [&](const char* title, std::initializer_list<int> programs, double (*value)(const pair_figures&, bool),
                      double scale, int decimals) {
        std::string line;
        for (int p : programs)
            line += (line.empty() ? "" : ", ") + std::to_string(p) + " " + fixed(scale * value(figures[p], false), decimals) +
                    " (R " + fixed(scale * value(figures[p], true), decimals) + ")";
        std::printf("- %s: %s.\n", title, line.c_str());
    };
    family("Bell inharmonicity over the keyboard", {9, 14, 112}, inharmonic_over_keyboard, 1.0, 3);
    family("Bell level at 1.5 s, dB, keys 48 to 72", {9, 14, 112},
           [](const pair_figures& f, bool r) { return mean_of(f.report, &profile::decay_db, r); }, 1.0, 1);
    family("Brass brightening, keys 48 to 72", {57, 58, 59, 60, 61, 62, 63},
           [](const pair_figures& f, bool r) { return mean_of(f.report, &profile::brightening, r); }, 1.0, 2);
    family("Pipe breath over keys 48 to 84, dB", {72, 73, 74, 75, 76, 77, 78, 79}, breath_over_keyboard, 1.0, 0);
    std::string pads;
    for (int p : {48, 49, 50, 51, 89, 90, 91, 92, 93, 94, 95}) {
        double a = 0, ar = 0;
        for (int k = 0; k < 3; ++k) {
            // Adding a third of each key's attack gives the mean directly: 0.3, 0.6 and 0.9 s add
            // 0.1 + 0.2 + 0.3 = 0.6 s.
            a += figures[p].report[k].v.m.attack_s / 3;
            ar += figures[p].report[k].r.m.attack_s / 3;
        }
        pads += (pads.empty() ? "" : ", ") + std::to_string(p) + " " + fixed(a, 2) + " (R " + fixed(ar, 2) + ")";
    }
    std::printf("- Pad and ensemble attack, s, mean of the keys: %s.\n", pads.c_str());
    double worst_release = 0;
    int worst_wind = -1;
    for (int p = 64; p <= 79; ++p)
        for (int k = 0; k < 3; ++k) {
            const measurement& m = figures[p].report[k].v.m;
            // A note already silent at key-up counts as released at once. A negative release_s
            // means the level never fell far enough within the recording; 99 makes such a note
            // rank above the measured times.
            const double r = m.silent_at_release ? 0.0 : (m.release_s < 0 ? 99.0 : m.release_s);
            if (r > worst_release) {
                worst_release = r;
                worst_wind = p;
            }
        }
    // A value beyond the recorded release, such as the 99 set above, prints as "> " and the
    // recorded length rather than as a measured time.
    std::printf("- Longest wind release (64-79): %s s (%d %s).\n",
                worst_release > release_seconds ? ("> " + fixed(release_seconds, 1)).c_str() : fixed(worst_release, 2).c_str(),
                worst_wind, program_name(worst_wind));
    // The share comes first in the pair because pairs compare by their first member; the program
    // number only settles ties.
    std::vector<std::pair<double, int>> subsonic;
    for (int p = 0; p < 128; ++p) {
        double s = 0;
        for (int k = 0; k < 3; ++k)
            s = std::max(s, figures[p].report[k].v.subsonic);
        subsonic.push_back({s, p});
    }
    // Sorting through reverse iterators puts the largest share first, so the five entries read
    // below are the worst. Fixed rows take part in this list.
    std::sort(subsonic.rbegin(), subsonic.rend());
    std::string top;
    for (int i = 0; i < 5; ++i)
        top += (top.empty() ? "" : ", ") + std::to_string(subsonic[i].second) + " " + fixed(100 * subsonic[i].first, 1) + " %";
    std::printf("- Largest subsonic shares (worst key): %s.\n", top.c_str());
    // The drum kit closes the report, and its result becomes the exit status, as it does with
    // --drums.
    return bankreference::print_drum_comparison(soundfont, peer, fresh);
}
