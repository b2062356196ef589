// vorlan-banksearch: a design aid. For the given programs (default: every
// designed one) it searches the operator fields of the bank's record by
// random local moves, scoring each candidate with the comparison's own
// figures and targets (brightness over the keyboard against the sampled
// reference, the struck notes' levels at 1.5 s and 10 s, the balance against
// the reference's, clicks, aliasing, DC, pitch and the family's character),
// and prints the best records in the bank's source form. Judge the result
// with vorlan-bankcompare, not by this score.
//     ./build/vorlan-banksearch [--evaluations N] [--seed S] [--cache WAV] [programs...]
#include "analysis.hpp"
#include "comparison.hpp"
#include "reference.hpp"
#include "tonebank.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace bankanalysis;
using namespace bankcomparison;
using midisynth::FMPARAMETER;

namespace {

const std::vector<int> carriers[8] = {{3}, {3}, {3}, {3}, {1, 3}, {1, 2, 3}, {1, 2, 3}, {0, 1, 2, 3}};

bool is_silenced(const FMPARAMETER::OPERATOR& op) { return op.TL == 127; }

bool is_carrier(int alg, int i)
{
    return std::find(carriers[alg].begin(), carriers[alg].end(), i) != carriers[alg].end();
}

// A pitched program must sound at the key over the range songs use; checked
// only for candidates that could be accepted.
int pitch_misses_across_range(const FMPARAMETER& tone)
{
    int misses = 0;
    for (int key = 28; key <= 96; key += 4) {
        const double c = cents(measure(render_tone(tone, key)).pitch_hz, key_frequency(key));
        misses += std::isnan(c) || std::fabs(c) > 18.0;
    }
    return misses;
}

// The bank-wide levels the balance is judged from, kept where they are.
constexpr double design_median_db = -28.5;    // the bank report's median of programs
constexpr double design_median_60_db = -28.9; // the median at key 60 that goes with it

struct levels {
    double v_median;      // Vorlan's median at key 60
    double r_median;      // the reference's
    double report_median; // the bank report's median of the three report keys' power mean
};

// A penalty that starts at `from` and grows by `slope` a unit, plus a step
// so that any miss outweighs a small gain elsewhere.
double over(double value, double from, double slope, double step = 1.0)
{
    return value > from ? step + slope * (value - from) : 0.0;
}

double cost_of(int p, const pair_figures& f, const levels& lv, double* level_out)
{
    double cost = 0.0;
    const character c = program_character(p);
    auto brightness = [&](const side_by_side& x) {
        const double r = ratio(x);
        if (std::isnan(r))
            return;
        const double l = x.v.brightness > 0 ? std::log2(r) : 4.0;
        cost += 0.5 * l * l + over(std::fabs(l), 0.85, 10.0, 2.0);
    };
    for (const side_by_side& x : f.report)
        brightness(x);
    for (const auto& row : f.keyboard)
        for (const side_by_side& x : row)
            brightness(x);

    for (int k = 0; k < 3; ++k) {
        const profile& v = f.report[k].v;
        if (pitched(p)) {
            const double ct = cents(v.m.pitch_hz, key_frequency(report_keys[k]));
            if (std::isnan(ct) || std::fabs(ct) > 18.0)
                cost += 100.0;
            // Off-series power in a pitched tone that is not a bell is
            // feedback noise or a buzz.
            if (!is_bell(p))
                cost += over(v.inharmonic, 0.03, 100.0, 0.0);
        }
        cost += over(v.subsonic, 0.025, 200.0, 0.0);
        if (c == character::decaying && v.m.held_db > -4.0)
            cost += 50.0;
        if (c == character::sustained && (v.m.held_db < -13.0 || v.m.silent_at_release))
            cost += 50.0;
        if (v.m.attack_s > 0.9 || v.m.peak_db > -2.0 || v.m.rms_db < -55.0)
            cost += 50.0;
        if (is_swelling(p))
            cost += over(0.14 - v.m.attack_s, 0.0, 10.0 / 0.14);
        if (is_wind(p) && !v.m.silent_at_release && (v.m.release_s < 0 || v.m.release_s > 0.2))
            cost += 20.0;
        // Brightness bought with buzz above 12 kHz does not count.
        cost += over(v.high, 0.005, 400.0, 10.0);
        if (is_flute(p))
            cost += over(v.high, pipe_high_max * 0.7, 4000.0, 5.0);
    }

    if (is_struck(p)) {
        for (const side_by_side& x : f.struck) {
            if (!sounds(x.r))
                continue;
            for (const auto& at : {std::make_pair(x.v.decay_db, x.r.decay_db), std::make_pair(x.v.late_db, x.r.late_db)}) {
                const double v = at.first, r = at.second;
                if (r < struck_floor_db) {
                    cost += over(v, struck_floor_db - 3.0, 0.5, 2.0);
                } else {
                    const double d = std::fabs(v - r);
                    cost += 0.02 * d * d + over(d, struck_window_db - 3.0, 0.5, 2.0);
                }
            }
            cost += over(x.v.m.attack_s, std::max(x.r.m.attack_s, struck_attack_s) + 1e-9, 100.0, 5.0);
        }
    }

    // Balance: the reference's level against its median, from Vorlan's.
    const double level = f.report[1].v.m.rms_db;
    if (level_out)
        *level_out = level;
    if (sounds(f.report[1].r)) {
        const double target = lv.v_median + (f.report[1].r.m.rms_db - lv.r_median);
        const double d = std::fabs(level - target);
        cost += 0.25 * d * d + over(d, balance_window_db - 1.0, 4.0);
    }
    // The bank's own window around its median holds the sustained programs.
    measurement m[3] = {f.report[0].v.m, f.report[1].v.m, f.report[2].v.m};
    if (c == character::sustained)
        cost += over(std::fabs(program_level(m) - lv.report_median), level_window_db - 0.5, 4.0);

    int key = 0, velocity = 0;
    cost += over(worst_click_excess(f, key, velocity), click_excess_db - 2.0, 1.0, 5.0);
    if (pitched(p))
        cost += over(worst_alias(f, false, key), alias_max - 0.005, 200.0, 5.0);
    cost += over(worst_dc(f), dc_max_db - 3.0, 0.5, 5.0);

    if (is_bell(p)) {
        const double inh = inharmonic_over_keyboard(f, false);
        cost += over(0.07 - inh, 0.0, 20.0 / 0.07);
        cost += over(mean_of(f.report, &profile::decay_db, false), bell_decay_max_db - 3.0, 0.5);
    }
    if (is_brightening_brass(p)) {
        cost += over(brass_brightening_min + 0.1 - mean_of(f.report, &profile::brightening, false), 0.0, 10.0);
        // ... and at every key of the keyboard, not only the middle.
        for (const auto& row : f.keyboard)
            cost += over(1.05 - row[velocity_count - 1].v.brightening, 0.0, 5.0, 0.5);
    }
    if (is_flute(p))
        cost += over(breath_target_db(f) + 2.0 - breath_over_keyboard(f, false), 0.0, 0.5);
    return cost;
}

int clampi(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }

// One random change to a used operator or the feedback, inside the bank's ranges.
FMPARAMETER mutate(int p, const FMPARAMETER& t, std::mt19937& rng)
{
    FMPARAMETER n = t;
    std::vector<int> used;
    for (int i = 0; i < 4; ++i)
        if (!is_silenced(t.op[i]))
            used.push_back(i);
    std::uniform_int_distribution<int> pick_op(0, static_cast<int>(used.size()) - 1);
    std::uniform_int_distribution<int> pick_field(0, 12);
    std::uniform_int_distribution<int> sign(0, 1);
    const int d = sign(rng) ? 1 : -1;
    const int i = used[static_cast<std::size_t>(pick_op(rng))];
    FMPARAMETER::OPERATOR& op = n.op[i];
    const bool carrier = is_carrier(t.ALG, i);
    switch (pick_field(rng)) {
    case 0:
    case 1:
        op.TL = clampi(op.TL + d * (carrier ? 1 : 1 + static_cast<int>(rng() % 2)), 0, 24);
        break;
    case 2:
        op.AR = clampi(op.AR + d * (1 + static_cast<int>(rng() % 3)), 2, 31);
        break;
    case 3:
    case 4:
        op.DR = clampi(op.DR + d * (1 + static_cast<int>(rng() % 2)), 0, 28);
        break;
    case 5:
    case 6:
        op.SR = clampi(op.SR + d * (1 + static_cast<int>(rng() % 2)), 0, 25);
        break;
    case 7:
        // Release shapes nothing the score sees while the key is held, so a
        // free walk would only lengthen tails: winds alone move it.
        if (is_wind(p))
            op.RR = clampi(op.RR + d * (1 + static_cast<int>(rng() % 2)), 0, 15);
        break;
    case 8:
        op.SL = clampi(op.SL + d, 0, 10);
        break;
    case 9:
        op.KS = clampi(op.KS + d, 0, 3);
        break;
    case 10:
        if (!carrier)
            op.ML = rng() % 4 == 0 ? 0 : clampi(op.ML + d, 0, 15);
        else if (rng() % 4 == 0)
            op.ML = clampi(op.ML + d, 0, 15);
        break;
    case 11: {
        static const int detunes[5] = {0, 1, 2, 3, 7};
        op.DT = detunes[rng() % 5];
        break;
    }
    case 12:
        n.FB = clampi(n.FB + d, 0, 7);
        break;
    }
    return n;
}

void print_tone(int p, const FMPARAMETER& t, double cost, double level)
{
    std::printf("    // %d %s\n    {%d, %d, %d, {", p, program_name(p), t.ALG, t.FB, t.LFO);
    for (int i = 0; i < 4; ++i) {
        const FMPARAMETER::OPERATOR& o = t.op[i];
        if (i)
            std::printf(", ");
        if (is_silenced(o))
            std::printf("silent");
        else
            std::printf("{%d, %d, %d, %d, %d, %d, %d, %d, %d, %d}", o.AR, o.DR, o.SR, o.RR, o.SL, o.TL, o.KS, o.ML,
                        o.DT, o.AMS);
    }
    std::printf("}},\n");
    std::fflush(stdout);
    std::fprintf(stderr, "%3d %-24s cost %8.3f level %6.1f\n", p, program_name(p), cost, level);
}

} // namespace

int main(int argc, char** argv)
{
    int evaluations = 400;
    unsigned seed = 1;
    std::string cache;
    std::vector<int> programs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--evaluations") && i + 1 < argc)
            evaluations = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
            seed = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--cache") && i + 1 < argc)
            cache = argv[++i];
        else
            programs.push_back(std::atoi(argv[i]));
    }
    if (programs.empty())
        for (int p = 0; p < 128; ++p)
            if (!is_fixed_row(p) && p != 85) // 85 plays 52's record
                programs.push_back(p);

    // The comparison's probes, so that its rendering of the reference serves.
    std::vector<bankreference::probe> probes;
    std::vector<std::vector<planned_probe>> planned(128);
    std::vector<std::size_t> first(128);
    for (int p = 0; p < 128; ++p) {
        planned[p] = program_probes(p);
        first[p] = probes.size();
        for (const planned_probe& q : planned[p])
            probes.push_back(q.probe);
    }
    if (cache.empty())
        cache = bankreference::default_cache(probes, bankreference::default_soundfont);
    std::unique_ptr<bankreference::reference_audio> reference;
    try {
        reference.reset(new bankreference::reference_audio(probes, bankreference::default_soundfont, cache));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlan-banksearch: %s\n", e.what());
        return 2;
    }

    // The reference's figures of every program (the medians need all), and
    // the bank's present levels.
    std::vector<pair_figures> base(128);
    std::atomic<int> next_program{0};
    std::vector<std::thread> pool;
    const unsigned workers = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            for (int p; (p = next_program++) < 128;) {
                for (std::size_t j = 0; j < planned[p].size(); ++j)
                    slot(base[p], planned[p][j]).r = profile_of(reference->rendering_of(first[p] + j), planned[p][j].probe.key);
                vorlan_figures(tonebank::melodic[p], p, base[p], true);
            }
        });
    for (std::thread& t : pool)
        t.join();
    pool.clear();
    const balance bal = balance_of(base);
    // Vorlan's medians stay where the renderer's default gain was chosen
    // against, whatever the records searched before.
    const levels lv{design_median_60_db, bal.r_median, design_median_db};
    std::fprintf(stderr, "medians: V %.1f, R %.1f, report %.1f dBFS\n", lv.v_median, lv.r_median, lv.report_median);

    std::vector<FMPARAMETER> best(programs.size());
    std::vector<double> best_cost(programs.size()), best_level(programs.size());
    std::atomic<std::size_t> next{0};
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            for (std::size_t j; (j = next++) < programs.size();) {
                const int p = programs[j];
                pair_figures f = base[p];
                // Lead 6 (voice) plays Choir Aahs' record: one record answers to both references.
                pair_figures twin = base[85];
                auto evaluate = [&](const FMPARAMETER& tone, double bound, double* level) {
                    vorlan_figures(tone, p, f, true);
                    double cost = cost_of(p, f, lv, level);
                    if (p == 52) {
                        vorlan_figures(tone, 85, twin, true);
                        cost += cost_of(85, twin, lv, nullptr);
                    }
                    if (pitched(p) && cost < bound)
                        cost += 100.0 * pitch_misses_across_range(tone);
                    return cost;
                };
                std::mt19937 rng(seed * 1000u + static_cast<unsigned>(p));
                FMPARAMETER cur = tonebank::melodic[p];
                double level = 0.0;
                double cur_cost = evaluate(cur, 1e9, &level);
                FMPARAMETER top = cur;
                double top_cost = cur_cost, top_level = level;
                // A walk that takes small losses now and then, restarted from
                // the best record when it strays.
                double temperature = 0.5;
                for (int e = 0; e < evaluations && top_cost > 0.02; ++e) {
                    FMPARAMETER cand = mutate(p, cur, rng);
                    for (int extra = static_cast<int>(rng() % 3); extra > 0; --extra)
                        cand = mutate(p, cand, rng);
                    double cand_level = 0.0;
                    const double c = evaluate(cand, cur_cost + temperature, &cand_level);
                    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
                    if (c <= cur_cost || u < std::exp((cur_cost - c) / temperature)) {
                        cur = cand;
                        cur_cost = c;
                    }
                    if (c < top_cost) {
                        top = cand;
                        top_cost = c;
                        top_level = cand_level;
                    }
                    if (cur_cost > top_cost + 5.0) {
                        cur = top;
                        cur_cost = top_cost;
                    }
                    temperature = std::max(0.02, temperature * 0.995);
                }
                best[j] = top;
                best_cost[j] = top_cost;
                best_level[j] = top_level;
                std::fprintf(stderr, "%3d %-24s from %8.3f to %8.3f\n", p, program_name(p),
                             evaluate(tonebank::melodic[p], 0.0, nullptr), top_cost);
            }
        });
    for (std::thread& t : pool)
        t.join();
    for (std::size_t j = 0; j < programs.size(); ++j)
        print_tone(programs[j], best[j], best_cost[j], best_level[j]);
    return 0;
}
