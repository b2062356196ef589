// vorlan-bankcompare: renders every program of the built-in bank at keys 48,
// 60 and 72 and the same probes through fluidsynth with a General MIDI
// SoundFont, and prints per program and key the figures side by side with the
// family verdict, as Markdown. Set-up (Debian):
//     apt-get install -y fluidsynth fluid-soundfont-gm
// then
//     ./build/vorlan-bankcompare > docs/bank-compare.md
// Options: --soundfont PATH (default FluidR3_GM), --cache WAV (the reference
// rendering, kept between runs; default in $TMPDIR), --fresh (render it again).
#include "analysis.hpp"
#include "reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace bankanalysis;

namespace {

// NaN becomes "-" so a figure with nothing to compare shows as an empty cell, and the infinities
// get plain words. Everything else is rounded to the given number of decimals: fixed(2.314, 2)
// gives "2.31".
std::string fixed(double v, int decimals)
{
    if (std::isnan(v))
        return "-";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    // snprintf bounds the text to 31 characters plus the terminator, so a longer number would be
    // cut rather than overrun the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The silent flag is tested before release_s, so a note that died while still keyed reads "silent"
// whatever its release figure holds. A negative release_s means the level never fell 60 dB within
// the render, which prints as ">1.0", the length of the released part.
std::string release_text(const measurement& m)
{
    if (m.silent_at_release)
        return "silent";
    if (m.release_s < 0)
        return ">" + fixed(release_seconds, 1);
    return fixed(m.release_s, 2);
}

// Effects and the silent program fall outside this. They skip the buzz and pitch checks in verdict
// and show "-" in the cents columns.
bool pitched(int p)
{
    const character c = program_character(p);
    return c == character::sustained || c == character::decaying;
}

// Index k in both arrays stands for report_keys[k], so the two entries with the same k describe
// the same probe.
struct pair_figures {
    profile vorlan[3];
    profile reference[3];
};

// Where the SoundFont has no sample for a key, the reference is silent and
// there is nothing to compare with: NaN.
constexpr double reference_floor_db = -80.0;

// Brightness of the bank over that of the reference: 3.0 harmonics against 2.0 gives 1.5. The test
// for a brightness of zero also keeps the division defined. Callers must check for NaN before they
// judge or collect the result.
double ratio(const pair_figures& f, int k)
{
    if (f.reference[k].m.rms_db < reference_floor_db || f.reference[k].brightness <= 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    return f.vorlan[k].brightness / f.reference[k].brightness;
}

// Both limits are inclusive. NaN fails both comparisons and so counts as outside, which is why
// callers sort out unmatched keys first.
bool in_window(double r) { return r >= brightness_low && r <= brightness_high; }

// The member pointer picks which figure to average, so one function serves inharmonicity, decay
// and brightening. It reaches only direct members of profile, not those inside the nested
// measurement.
double mean_of(const profile (&p)[3], double profile::*field)
{
    return (p[0].*field + p[1].*field + p[2].*field) / 3.0;
}

// What the program misses of its family's character, "" when nothing.
std::string verdict(int p, const pair_figures& f)
{
    if (is_fixed_row(p))
        return "fixed row";
    // Misses are collected rather than stopping at the first, joined by "; ", as in "brightness
    // x2.31 at 60; silent at 72".
    std::string misses;
    auto miss = [&](const std::string& what) { misses += (misses.empty() ? "" : "; ") + what; };
    // These checks run per key, so one bad key is enough for a miss and the text names it.
    // Brightness, subsonic share and silence are judged for effects too; buzz and pitch only for
    // pitched programs.
    for (int k = 0; k < 3; ++k) {
        // A key with a silent reference gives NaN and is passed over, so a gap in the SoundFont
        // never counts against the bank.
        if (!std::isnan(ratio(f, k)) && !in_window(ratio(f, k)))
            miss("brightness x" + fixed(ratio(f, k), 2) + " at " + std::to_string(report_keys[k]));
        if (f.vorlan[k].subsonic > subsonic_max)
            miss("subsonic " + fixed(100 * f.vorlan[k].subsonic, 0) + " % at " + std::to_string(report_keys[k]));
        if (pitched(p) && f.vorlan[k].high > high_max)
            miss("buzz " + fixed(100 * f.vorlan[k].high, 1) + " % above " + fixed(high_hz / 1000, 0) + " kHz at " +
                 std::to_string(report_keys[k]));
        if (f.vorlan[k].m.rms_db < -60.0)
            miss("silent at " + std::to_string(report_keys[k]));
        if (pitched(p)) {
            const double c = cents(f.vorlan[k].m.pitch_hz, key_frequency(report_keys[k]));
            // NaN needs its own test because every comparison with it is false, and it would
            // otherwise pass as in tune. The error is taken without its sign: 30 cents flat and 30
            // cents sharp both exceed the 25 allowed.
            if (std::isnan(c) || std::fabs(c) > pitch_tolerance_cents)
                miss("pitch " + fixed(c, 0) + " cents at " + std::to_string(report_keys[k]));
        }
    }
    // Bells are judged on the mean of the three keys, so one weak key can be made up by the
    // others. Levels are negative dB: a mean of -12 lies above the -15 limit and is reported as
    // not decaying.
    if (is_bell(p)) {
        if (mean_of(f.vorlan, &profile::inharmonic) < bell_inharmonic_min)
            miss("harmonic");
        if (mean_of(f.vorlan, &profile::decay_db) > bell_decay_max_db)
            miss("does not decay");
    }
    if (is_brightening_brass(p) && mean_of(f.vorlan, &profile::brightening) < brass_brightening_min)
        miss("does not brighten");
    // Unlike the bell and brass checks, attack is judged at each key, so a swell that is slow only
    // in the low register still misses.
    if (is_swelling(p)) {
        for (int k = 0; k < 3; ++k)
            if (f.vorlan[k].m.attack_s < swell_attack_min_s)
                miss("attack " + fixed(f.vorlan[k].m.attack_s, 2) + " s at " + std::to_string(report_keys[k]));
    }
    if (is_wind(p)) {
        for (int k = 0; k < 3; ++k) {
            const measurement& m = f.vorlan[k].m;
            // A note already silent at key-up passes outright. A negative release_s must be caught
            // separately, since it means no end was found and would otherwise compare as shorter
            // than the limit.
            if (!m.silent_at_release && (m.release_s < 0 || m.release_s > wind_release_max_s))
                miss("release " + release_text(m) + " s at " + std::to_string(report_keys[k]));
        }
    }
    // main counts passing programs by comparing with exactly "ok", so this word must stay the same
    // in both places.
    return misses.empty() ? "ok" : misses;
}

} // namespace

// All rendering and measuring finishes before the first line goes to stdout. A usage error or a
// failed reference therefore returns 2 with its message on stderr and no partial report in a
// redirected file.
int main(int argc, char** argv)
{
    std::string soundfont = bankreference::default_soundfont;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one and falls back to /tmp.
    std::string cache = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlan-bank-reference.wav";
    bool fresh = false;
    for (int i = 1; i < argc; ++i) {
        // An option that takes a value matches only when another argument follows, and ++i
        // consumes that value. A trailing "--cache" thus falls through to the usage message.
        if (!std::strcmp(argv[i], "--soundfont") && i + 1 < argc)
            soundfont = argv[++i];
        else if (!std::strcmp(argv[i], "--cache") && i + 1 < argc)
            cache = argv[++i];
        else if (!std::strcmp(argv[i], "--fresh"))
            fresh = true;
        else {
            std::fprintf(stderr, "usage: vorlan-bankcompare [--soundfont SF2] [--cache WAV] [--fresh]\n");
            return 2;
        }
    }
    // This waits until all options are read, so that "--fresh --cache X" removes X and not the
    // default file.
    if (fresh)
        std::remove(cache.c_str());

    const std::vector<bankreference::probe> probes = bankreference::all_probes();
    std::vector<rendering> reference;
    try {
        reference = bankreference::reference_renderings(probes, soundfont, cache);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlan-bankcompare: %s\n", e.what());
        return 2;
    }

    // Sized before the threads start, so the workers write into existing elements and the vector
    // never reallocates under them.
    std::vector<pair_figures> figures(128);
    // hardware_concurrency may return 0 when the count is unknown; the outer max still leaves one
    // worker. Six is the upper limit.
    const unsigned workers = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&, w] {
            // Each worker strides through the probes: with four workers, worker 1 takes 1, 5, 9
            // and so on. No two share an index. w is captured by value because the loop goes on
            // changing it.
            for (std::size_t i = w; i < probes.size(); i += workers) {
                // The key slot comes from the position in the list, not from the probe's key. The
                // probes must therefore come in threes per program, in the order of report_keys:
                // index 5 fills slot 2, which is later labelled key 72. That order also gives each
                // probe its own slot, so no lock is needed.
                const int p = probes[i].program, k = static_cast<int>(i % 3);
                figures[p].vorlan[k] = profile_of(render_melodic(p, probes[i].key), probes[i].key);
                figures[p].reference[k] = profile_of(reference[i], probes[i].key);
            }
        });
    // The figures may be read only after every worker has been joined.
    for (std::thread& t : pool)
        t.join();

    std::printf("# Bank against a sampled General MIDI bank\n\n");
    // Only the file name of the SoundFont is printed. For a path without a slash find_last_of
    // returns npos, and npos + 1 wraps to 0, which keeps the whole string.
    std::printf("Each program of the built-in bank (V) beside the same probe rendered by `fluidsynth` with\n"
                "`%s` (R), dry (no reverb, no chorus): channel 1, velocity %d, keyed %.0f s, released %.0f s,\n"
                "44100 Hz. Regenerate with `./build/vorlan-bankcompare > docs/bank-compare.md` after\n"
                "`apt-get install -y fluidsynth fluid-soundfont-gm`.\n\n",
                soundfont.substr(soundfont.find_last_of('/') + 1).c_str(), velocity, hold_seconds, release_seconds);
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

    // The header, the alignment row and the row format below must keep the same columns in the
    // same order.
    std::printf("| prog | name | key | bright V | bright R | ratio | brighten V | brighten R | inharm V | inharm R "
                "| attack V | attack R | sustain V | sustain R | decay V | decay R | release V | release R "
                "| subsonic V | subsonic R | high V | high R | cents V | cents R | level V | level R |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:"
                "|---:|---:|---:|---:|---:|---:|\n");
    for (int p = 0; p < 128; ++p) {
        for (int k = 0; k < 3; ++k) {
            const profile& v = figures[p].vorlan[k];
            const profile& r = figures[p].reference[k];
            const double f0 = key_frequency(report_keys[k]);
            auto c = [&](const profile& x) { return pitched(p) ? fixed(cents(x.m.pitch_hz, f0), 0) : std::string("-"); };
            // The strings behind the c_str() calls are temporaries that live until the end of this
            // statement, so the pointers stay valid for the whole printf. Shares are fractions and
            // are multiplied by 100 for display.
            std::printf("| %d | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s "
                        "| %s | %s | %s | %s | %s | %s | %s | %s |\n",
                        p, program_name(p), report_keys[k], fixed(v.brightness, 2).c_str(), fixed(r.brightness, 2).c_str(),
                        fixed(ratio(figures[p], k), 2).c_str(), fixed(v.brightening, 2).c_str(),
                        fixed(r.brightening, 2).c_str(), fixed(v.inharmonic, 3).c_str(), fixed(r.inharmonic, 3).c_str(),
                        fixed(v.m.attack_s, 2).c_str(), fixed(r.m.attack_s, 2).c_str(), fixed(v.m.held_db, 1).c_str(),
                        fixed(r.m.held_db, 1).c_str(), fixed(v.decay_db, 1).c_str(), fixed(r.decay_db, 1).c_str(),
                        release_text(v.m).c_str(), release_text(r.m).c_str(), fixed(100 * v.subsonic, 1).c_str(),
                        fixed(100 * r.subsonic, 1).c_str(), fixed(100 * v.high, 1).c_str(),
                        fixed(100 * r.high, 1).c_str(), c(v).c_str(), c(r).c_str(), fixed(v.m.rms_db, 1).c_str(),
                        fixed(r.m.rms_db, 1).c_str());
        }
    }

    std::printf("\n## Verdicts\n\n");
    // The limits are filled in from the constants, but the program numbers are plain text here and
    // in the lists of the summary. A change to the family predicates has to be carried over by
    // hand.
    std::printf("Designed programs only (the fixed rows 0, 16, 33, 44, 56, 80, 88 and 120 are kept as given).\n"
                "Targets: brightness x%.1f..x%.0f of the reference at each key; subsonic share at most %.0f %%; pitch\n"
                "within %.0f cents and at most %.0f %% of the power above %.0f kHz (pitched programs); bells (9, 14,\n"
                "112) inharmonicity at least %.2f and decay to %.0f dB or less by %.1f s; brass (57-63) brightening\n"
                "at least x%.2f; pads and ensembles (48-51, 89-95) attack of %.2f s or more; winds (64-79) release\n"
                "within %.2f s.\n\n",
                brightness_low, brightness_high, 100 * subsonic_max, pitch_tolerance_cents, 100 * high_max,
                high_hz / 1000, bell_inharmonic_min,
                bell_decay_max_db, decay_probe_seconds, brass_brightening_min, swell_attack_min_s, wind_release_max_s);
    std::printf("| prog | name | verdict |\n|---:|---|---|\n");
    int ok = 0;
    for (int p = 0; p < 128; ++p) {
        if (is_fixed_row(p))
            continue;
        const std::string v = verdict(p, figures[p]);
        ok += v == "ok";
        std::printf("| %d | %s | %s |\n", p, program_name(p), v.c_str());
    }

    std::printf("\n## Summary\n\n");
    // Declared outside the key loop, so the median covers all three keys together.
    std::vector<double> ratios;
    // 120 is the 128 programs less the eight fixed rows, written out here and in the lines per
    // key.
    std::printf("- Programs meeting every target of their family: %d of 120.\n", ok);
    for (int k = 0; k < 3; ++k) {
        int within = 0, unmatched = 0;
        for (int p = 0; p < 128; ++p) {
            if (is_fixed_row(p))
                continue;
            const double r = ratio(figures[p], k);
            if (std::isnan(r)) {
                // An unmatched key counts neither as within nor towards the median, yet stays part
                // of the 120, so its number is printed beside the result.
                ++unmatched;
                continue;
            }
            within += in_window(r);
            ratios.push_back(r);
        }
        std::printf("- Brightness within x%.1f..x%.0f at key %d: %d of 120", brightness_low, brightness_high,
                    report_keys[k], within);
        if (unmatched)
            std::printf(" (%d with a silent reference, not compared)", unmatched);
        std::printf(".\n");
    }
    std::printf("- Median brightness ratio over the designed programs and keys: x%.2f.\n", median(ratios));
    // Prints one line for a family, each program with its mean over the keys and the reference's
    // in brackets, such as "9 0.120 (R 0.095)".
    auto family = [&](const char* title, std::initializer_list<int> programs, double profile::*field, double scale,
                      int decimals) {
        std::string line;
        for (int p : programs) {
            line += (line.empty() ? "" : ", ") + std::to_string(p) + " " +
                    fixed(scale * mean_of(figures[p].vorlan, field), decimals) + " (R " +
                    fixed(scale * mean_of(figures[p].reference, field), decimals) + ")";
        }
        std::printf("- %s: %s.\n", title, line.c_str());
    };
    family("Bell inharmonicity, mean of the keys", {9, 14, 112}, &profile::inharmonic, 1.0, 3);
    family("Bell level at 1.5 s, dB", {9, 14, 112}, &profile::decay_db, 1.0, 1);
    family("Brass brightening", {57, 58, 59, 60, 61, 62, 63}, &profile::brightening, 1.0, 2);
    std::string pads, winds;
    // Attack lies in the nested measurement, out of reach of the member pointer family takes, so
    // the means are built here by adding a third per key.
    for (int p : {48, 49, 50, 51, 89, 90, 91, 92, 93, 94, 95}) {
        double a = 0, ar = 0;
        for (int k = 0; k < 3; ++k) {
            a += figures[p].vorlan[k].m.attack_s / 3;
            ar += figures[p].reference[k].m.attack_s / 3;
        }
        pads += (pads.empty() ? "" : ", ") + std::to_string(p) + " " + fixed(a, 2) + " (R " + fixed(ar, 2) + ")";
    }
    std::printf("- Pad and ensemble attack, s, mean of the keys: %s.\n", pads.c_str());
    double worst_release = 0;
    int worst_wind = -1;
    for (int p = 64; p <= 79; ++p)
        for (int k = 0; k < 3; ++k) {
            const measurement& m = figures[p].vorlan[k].m;
            // Puts every case on one scale for the maximum: a note silent at key-up counts as 0,
            // and one that never fell 60 dB as 99, a marker above the rendered second. The line
            // below turns anything over release_seconds into "> 1.0", so the 99 is never printed.
            const double r = m.silent_at_release ? 0.0 : (m.release_s < 0 ? 99.0 : m.release_s);
            // The strict comparison keeps the first program found when several tie.
            if (r > worst_release) {
                worst_release = r;
                worst_wind = p;
            }
        }
    std::printf("- Longest wind release (64-79): %s s (%d %s).\n",
                worst_release > release_seconds ? ("> " + fixed(release_seconds, 1)).c_str() : fixed(worst_release, 2).c_str(),
                worst_wind, program_name(worst_wind));
    // The share comes first in the pair because pairs compare by their first member; the program
    // number only breaks ties.
    std::vector<std::pair<double, int>> subsonic;
    for (int p = 0; p < 128; ++p) {
        double s = 0;
        // The largest of the three keys is taken, not the mean, so a problem at a single key still
        // shows.
        for (int k = 0; k < 3; ++k)
            s = std::max(s, figures[p].vorlan[k].subsonic);
        subsonic.push_back({s, p});
    }
    // Sorting through reverse iterators leaves the vector in descending order, with the largest
    // shares in front for the five printed below.
    std::sort(subsonic.rbegin(), subsonic.rend());
    std::string top;
    for (int i = 0; i < 5; ++i)
        top += (top.empty() ? "" : ", ") + std::to_string(subsonic[i].second) + " " + fixed(100 * subsonic[i].first, 1) + " %";
    std::printf("- Largest subsonic shares (worst key): %s.\n", top.c_str());
    // Missed targets do not affect the exit status; they appear only in the report.
    return 0;
}
