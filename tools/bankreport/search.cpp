// vorlan-banksearch: a design aid. For the given programs (default: every
// designed one) it searches the operator fields of the bank's record by
// random local moves, scoring each candidate with the comparison's own
// figures (brightness against the sampled reference, level against the
// program's present level, pitch, subsonic share and the family's
// character), and prints the best records in the bank's source form.
// Judge the result with vorlan-bankcompare, not by this score.
//     ./build/vorlan-banksearch [--evaluations N] [--seed S] [--cache WAV] [programs...]
#include "analysis.hpp"
#include "reference.hpp"
#include "tonebank.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace bankanalysis;
using midisynth::FMPARAMETER;

namespace {

const std::vector<int> carriers[8] = {{3}, {3}, {3}, {3}, {1, 3}, {1, 2, 3}, {1, 2, 3}, {0, 1, 2, 3}};

bool is_silenced(const FMPARAMETER::OPERATOR& op) { return op.TL == 127; }

bool is_carrier(int alg, int i)
{
    return std::find(carriers[alg].begin(), carriers[alg].end(), i) != carriers[alg].end();
}

struct score {
    double cost;
    profile at[3];
    double level;
};

bool pitched(int p)
{
    const character c = program_character(p);
    return c == character::sustained || c == character::decaying;
}

// The low and high ends of the range songs use, checked only for candidates
// that could be accepted: a pitched program must sound at the key there too.
int pitch_misses_across_range(const FMPARAMETER& tone)
{
    int misses = 0;
    for (int key : {28, 36, 84, 96}) {
        const double c = cents(measure(render_tone(tone, key)).pitch_hz, key_frequency(key));
        misses += std::isnan(c) || std::fabs(c) > 18.0;
    }
    return misses;
}

// reference holds the sampled bank's brightness at the report keys, and for
// Choir Aahs also Lead 6 (voice)'s, since both programs play one record.
score evaluate(int p, const FMPARAMETER& tone, const std::vector<double>& reference, double target_level,
               double bound)
{
    score s{};
    measurement m[3];
    for (int k = 0; k < 3; ++k) {
        s.at[k] = profile_of(render_tone(tone, report_keys[k]), report_keys[k]);
        m[k] = s.at[k].m;
    }
    s.level = program_level(m);
    double cost = 0.0;
    const character c = program_character(p);
    for (int k = 0; k < 3; ++k) {
        const profile& f = s.at[k];
        for (std::size_t j = static_cast<std::size_t>(k); j < reference.size(); j += 3) {
            if (reference[j] <= 0) // the reference has no sample there
                continue;
            const double r = f.brightness > 0 ? std::log2(f.brightness / reference[j]) : 4.0;
            cost += r * r;
            if (std::fabs(r) > 0.8)
                cost += 10.0 * (std::fabs(r) - 0.8);
        }
        if (pitched(p)) {
            const double ct = cents(f.m.pitch_hz, key_frequency(report_keys[k]));
            if (std::isnan(ct) || std::fabs(ct) > 18.0)
                cost += 100.0;
        }
        if (f.subsonic > 0.025)
            cost += 200.0 * (f.subsonic - 0.025);
        if (c == character::decaying && f.m.held_db > -4.0)
            cost += 50.0;
        if (c == character::sustained && (f.m.held_db < -13.0 || f.m.silent_at_release))
            cost += 50.0;
        if (f.m.attack_s > 0.9 || f.m.peak_db > -2.0 || f.m.rms_db < -55.0)
            cost += 50.0;
        if (is_swelling(p) && f.m.attack_s < 0.14)
            cost += 10.0 * (0.14 - f.m.attack_s) / 0.14 + 1.0;
        if (is_wind(p) && !f.m.silent_at_release && (f.m.release_s < 0 || f.m.release_s > 0.2))
            cost += 20.0;
        // Off-series power in a pitched tone that is not a bell is feedback
        // noise or a buzz.
        if (pitched(p) && !is_bell(p) && f.inharmonic > 0.03)
            cost += 100.0 * (f.inharmonic - 0.03);
        // Brightness bought with buzz above 12 kHz does not count.
        if (f.high > 0.005)
            cost += 400.0 * (f.high - 0.005) + 1.0;
    }
    const double dl = std::fabs(s.level - target_level);
    if (dl > 0.75)
        cost += 4.0 * (dl - 0.75) * (dl - 0.75) + 1.0;
    if (is_bell(p)) {
        const double inh = (s.at[0].inharmonic + s.at[1].inharmonic + s.at[2].inharmonic) / 3;
        const double dec = (s.at[0].decay_db + s.at[1].decay_db + s.at[2].decay_db) / 3;
        if (inh < 0.07)
            cost += 20.0 * (0.07 - inh) / 0.07 + 1.0;
        if (dec > -18.0)
            cost += 0.5 * (dec + 18.0) + 1.0;
    }
    if (is_brightening_brass(p)) {
        const double b = (s.at[0].brightening + s.at[1].brightening + s.at[2].brightening) / 3;
        if (b < 1.25)
            cost += 10.0 * (1.25 - b) + 1.0;
    }
    if (pitched(p) && cost < bound)
        cost += 100.0 * pitch_misses_across_range(tone);
    s.cost = cost;
    return s;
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
    std::uniform_int_distribution<int> pick_field(0, 9);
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
        op.DR = clampi(op.DR + d * (1 + static_cast<int>(rng() % 2)), 0, 28);
        break;
    case 4:
        op.SR = clampi(op.SR + d, 0, 25);
        break;
    case 5:
        // Release shapes nothing the score sees while the key is held, so a
        // free walk would only lengthen tails: winds alone move it.
        if (is_wind(p))
            op.RR = clampi(op.RR + d * (1 + static_cast<int>(rng() % 2)), 0, 15);
        break;
    case 6:
        op.SL = clampi(op.SL + d, 0, 10);
        break;
    case 7:
        if (!carrier)
            op.ML = rng() % 4 == 0 ? 0 : clampi(op.ML + d, 0, 15);
        else if (rng() % 4 == 0)
            op.ML = clampi(op.ML + d, 0, 15);
        break;
    case 8: {
        static const int detunes[5] = {0, 1, 2, 3, 7};
        op.DT = detunes[rng() % 5];
        break;
    }
    case 9:
        n.FB = clampi(n.FB + d, 0, 7);
        break;
    }
    return n;
}

// Starting points that give a family its character, tried beside the record itself.
std::vector<FMPARAMETER> seeds(int p, const FMPARAMETER& t)
{
    std::vector<FMPARAMETER> out{t};
    for (int i = 0; i < 4; ++i) {
        if (is_silenced(t.op[i]))
            continue;
        const bool carrier = is_carrier(t.ALG, i);
        FMPARAMETER n = t;
        if (is_bell(p) && !carrier) {
            n.op[i].ML = 0;
            out.push_back(n);
        }
        if (is_brightening_brass(p) && !carrier) {
            n.op[i].AR = clampi(t.op[i].AR - 6, 2, 31);
            out.push_back(n);
        }
    }
    // Bells: a quiet carrier an octave below, ringing longer than the strike,
    // is the hum of a real bell and puts partials off the key's series.
    if (is_bell(p) && (t.ALG == 4 || t.ALG == 5)) {
        FMPARAMETER n = t;
        FMPARAMETER::OPERATOR& hum = n.op[3];
        hum.ML = 0;
        hum.TL = clampi(hum.TL + 6, 0, 24);
        hum.DR = 4;
        hum.SR = 3;
        hum.SL = 1;
        if (t.ALG == 4)
            n.op[2].TL = 20;
        n.op[1].DR = clampi(t.op[1].DR + 3, 0, 28);
        out.push_back(n);
    }
    for (int fb : {t.FB - 1, t.FB - 2}) {
        if (fb < 0)
            continue;
        FMPARAMETER n = t;
        n.FB = fb;
        out.push_back(n);
    }
    FMPARAMETER all = t;
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        if (is_silenced(t.op[i]))
            continue;
        const bool carrier = is_carrier(t.ALG, i);
        if (is_brightening_brass(p) && !carrier)
            all.op[i].AR = clampi(t.op[i].AR - 5, 2, 31), changed = true;
        if (is_swelling(p))
            all.op[i].AR = clampi(std::min(t.op[i].AR, 17), 2, 31), changed = true;
        if (is_wind(p) && carrier)
            all.op[i].RR = std::max(t.op[i].RR, 10), changed = true;
        if (is_bell(p))
            all.op[i].DR = clampi(t.op[i].DR + 3, 0, 28), changed = true;
    }
    if (changed)
        out.push_back(all);
    return out;
}

void print_tone(int p, const FMPARAMETER& t, const score& s)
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
    std::fprintf(stderr, "%3d %-24s cost %7.3f level %6.1f bright %.2f %.2f %.2f\n", p, program_name(p), s.cost,
                 s.level, s.at[0].brightness, s.at[1].brightness, s.at[2].brightness);
}

} // namespace

int main(int argc, char** argv)
{
    int evaluations = 200;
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

    const std::vector<bankreference::probe> probes = bankreference::all_probes();
    if (cache.empty())
        cache = bankreference::default_cache(probes, bankreference::default_soundfont);
    std::vector<rendering> reference;
    try {
        const bankreference::reference_audio audio(probes, bankreference::default_soundfont, cache);
        for (std::size_t i = 0; i < audio.size(); ++i)
            reference.push_back(audio.rendering_of(i));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlan-banksearch: %s\n", e.what());
        return 2;
    }

    std::vector<FMPARAMETER> best(programs.size());
    std::vector<score> best_score(programs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < 6; ++w)
        pool.emplace_back([&] {
            for (std::size_t j; (j = next++) < programs.size();) {
                const int p = programs[j];
                std::vector<double> ref;
                for (int q : {p, p == 52 ? 85 : -1})
                    for (int k = 0; q >= 0 && k < 3; ++k)
                        ref.push_back(profile_of(reference[static_cast<std::size_t>(3 * q + k)], report_keys[k]).brightness);
                const FMPARAMETER original = tonebank::melodic[p];
                measurement m[3];
                for (int k = 0; k < 3; ++k)
                    m[k] = measure(render_melodic(p, report_keys[k]));
                const double target = program_level(m);
                std::mt19937 rng(seed * 1000u + static_cast<unsigned>(p));
                FMPARAMETER cur = original;
                score cur_s = evaluate(p, cur, ref, target, 1e9);
                for (const FMPARAMETER& s : seeds(p, original)) {
                    const score sc = evaluate(p, s, ref, target, cur_s.cost);
                    if (sc.cost < cur_s.cost)
                        cur = s, cur_s = sc;
                }
                for (int e = 0; e < evaluations && cur_s.cost > 0.02; ++e) {
                    FMPARAMETER cand = mutate(p, cur, rng);
                    if (rng() % 3 == 0)
                        cand = mutate(p, cand, rng);
                    const score sc = evaluate(p, cand, ref, target, cur_s.cost);
                    if (sc.cost <= cur_s.cost)
                        cur = cand, cur_s = sc;
                }
                best[j] = cur;
                best_score[j] = cur_s;
            }
        });
    for (std::thread& t : pool)
        t.join();
    for (std::size_t j = 0; j < programs.size(); ++j)
        print_tone(programs[j], best[j], best_score[j]);
    return 0;
}
