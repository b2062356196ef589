// vorlan-drumsearch: a design aid for the drum kit. For the given drum notes
// (default: every designed one) it walks the bank's record by random local
// moves, scoring each candidate with the comparison's own drum figures
// against the sampled kit (level relative to the listed drums, centroid,
// decay, pitch where pitched, noisiness), and prints the best records in the
// bank's source form. The moves keep what gives a drum its character: the
// algorithm, the LFO, every attack and AMS, the carriers' multiples and a
// noise source's feedback.
// Judge the result with vorlan-bankcompare, by ear and by spectrogram, not by
// this score.
//     ./build/vorlan-drumsearch [--evaluations N] [--seed S] [notes...]
#include "drum_analysis.hpp"
#include "drum_reference.hpp"
#include "tonebank.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace bankanalysis;
using midisynth::DRUMPARAMETER;
using midisynth::FMPARAMETER;

namespace {

const std::vector<int> carriers[8] = {{3}, {3}, {3}, {3}, {1, 3}, {1, 2, 3}, {1, 2, 3}, {0, 1, 2, 3}};

bool is_silenced(const FMPARAMETER::OPERATOR& op) { return op.TL == 127; }

bool is_carrier(int alg, int i)
{
    return std::find(carriers[alg].begin(), carriers[alg].end(), i) != carriers[alg].end();
}

int clampi(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }

double log2_ratio(double a, double b) { return a > 0.0 && b > 0.0 ? std::log2(a / b) : 4.0; }

// Drum parts in songs mostly release their notes at once: the stroke must
// not end much sooner when the note-off comes after a tenth of a second.
constexpr double short_hold_seconds = 0.1;

struct score {
    double cost;
    drum_profile figures;
};

score evaluate(int note, const DRUMPARAMETER& tone, const drum_profile& reference, double target_level_db)
{
    score s{};
    const rendering r = render_drum_stroke(note, &tone);
    s.figures = drum_profile_of(r);
    const drum_profile& v = s.figures;
    double cost = 0.0;
    const double level = v.level_db - target_level_db;
    cost += level * level / 4.0;
    if (std::fabs(level) > drum_level_window_db - 1.0)
        cost += 10.0;
    const double centroid = log2_ratio(v.centroid_hz, reference.centroid_hz);
    cost += centroid * centroid / 0.0625;
    if (std::fabs(centroid) > 0.9)
        cost += 10.0;
    const double decay = log2_ratio(v.decay_s, reference.decay_s);
    cost += decay * decay / 0.25;
    if (std::fabs(decay) > 1.4)
        cost += 10.0;
    if (is_pitched_drum(note)) {
        const double st = semitones(v.pitch_hz, reference.pitch_hz);
        const double miss = std::isnan(st) ? 24.0 : st;
        cost += miss * miss / 4.0;
        if (std::fabs(miss) > drum_pitch_window_semitones - 1.0)
            cost += 10.0;
    }
    const double noise = v.noisiness - reference.noisiness;
    cost += noise * noise / 0.01;
    if (std::fabs(noise) > drum_noisiness_window - 0.05)
        cost += 10.0;
    if (v.decay_s > short_hold_seconds) {
        const double released = drum_profile_of(render_drum_stroke(note, &tone, short_hold_seconds)).decay_s;
        if (released < 0.75 * v.decay_s)
            cost += 10.0 * (1.0 - released / v.decay_s);
    }
    s.cost = cost;
    return s;
}

// One random change inside the bank's ranges that keeps the drum's character.
DRUMPARAMETER mutate(const DRUMPARAMETER& t, std::mt19937& rng)
{
    DRUMPARAMETER n = t;
    std::vector<int> used;
    for (int i = 0; i < 4; ++i)
        if (!is_silenced(t.op[i]))
            used.push_back(i);
    const int i = used[rng() % used.size()];
    const int d = rng() % 2 ? 1 : -1;
    FMPARAMETER::OPERATOR& op = n.op[i];
    const bool carrier = is_carrier(t.ALG, i);
    // A noise source stays one: full level, held, its feedback chaotic.
    if (i == 0 && t.FB == 7 && op.TL <= 1) {
        if (rng() % 2)
            op.TL = 1 - op.TL;
        else
            op.ML = clampi(op.ML + d, 0, 15);
        return n;
    }
    switch (rng() % 8) {
    case 0:
    case 1:
        op.TL = clampi(op.TL + d * (1 + static_cast<int>(rng() % 2)), 0, carrier ? 30 : 40);
        break;
    case 2:
        op.DR = clampi(op.DR + d, 0, 30);
        break;
    case 3:
        op.SR = clampi(op.SR + d, 0, 30);
        // The release follows the sustain rate, so a note-off changes little.
        op.RR = clampi((2 * op.SR - 2) / 4, 0, 15);
        break;
    case 4:
        op.SL = clampi(op.SL + d, 0, 15);
        break;
    case 5:
        if (!carrier)
            op.ML = clampi(op.ML + d, 0, 15);
        break;
    case 6:
        op.DT = static_cast<int>(rng() % 8);
        break;
    case 7:
        // FB 7 is a noise source, and anything less a buzz: only buzzes move.
        if (n.FB < 7)
            n.FB = clampi(n.FB + d, 0, 6);
        break;
    }
    return n;
}

void print_tone(int note, const DRUMPARAMETER& t, const score& s, const drum_profile& r, double target)
{
    std::printf("    // %d %s\n    {%d, {{%d, %d, %d, {", note, drum_name(note), note, t.ALG, t.FB, t.LFO);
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
    std::printf("}}, %d, %d, %d}},\n", t.key, t.panpot, t.assign);
    const drum_profile& v = s.figures;
    std::fprintf(stderr,
                 "%2d %-16s cost %7.2f level %6.1f (%6.1f) decay %5.2f (%5.2f) centroid %6.0f (%6.0f) pitch %7.1f "
                 "(%7.1f) noise %.2f (%.2f)\n",
                 note, drum_name(note), s.cost, v.level_db, target, v.decay_s, r.decay_s, v.centroid_hz,
                 r.centroid_hz, v.pitch_hz, r.pitch_hz, v.noisiness, r.noisiness);
}

} // namespace

int main(int argc, char** argv)
{
    int evaluations = 300;
    unsigned seed = 1;
    std::vector<int> notes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--evaluations") && i + 1 < argc)
            evaluations = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
            seed = static_cast<unsigned>(std::atoi(argv[++i]));
        else
            notes.push_back(std::atoi(argv[i]));
    }
    if (notes.empty())
        for (int n = first_drum_note; n <= last_drum_note; ++n)
            if (!is_listed_drum(n))
                notes.push_back(n);

    drum_kit_figures reference;
    try {
        reference = kit_figures(bankreference::drum_reference_renderings(bankreference::default_soundfont));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlan-drumsearch: %s\n", e.what());
        return 2;
    }
    const drum_kit_figures vorlan = vorlan_kit_figures();

    std::vector<DRUMPARAMETER> best(notes.size());
    std::vector<score> best_score(notes.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < 6; ++w)
        pool.emplace_back([&] {
            for (std::size_t j; (j = next++) < notes.size();) {
                const int note = notes[j];
                const tonebank::drum_tone* d = std::find_if(std::begin(tonebank::drums), std::end(tonebank::drums),
                                                            [&](const tonebank::drum_tone& t) { return t.number == note; });
                if (d == std::end(tonebank::drums) || is_listed_drum(note))
                    continue;
                const double target = vorlan.listed_level_db + reference.relative_level(note);
                const drum_profile& r = reference.at(note);
                std::mt19937 rng(seed * 1000u + static_cast<unsigned>(note));
                DRUMPARAMETER cur = d->tone;
                score cur_s = evaluate(note, cur, r, target);
                for (int e = 0; e < evaluations && cur_s.cost > 0.05; ++e) {
                    DRUMPARAMETER cand = mutate(cur, rng);
                    if (rng() % 3 == 0)
                        cand = mutate(cand, rng);
                    if (!midisynth::is_valid_drum(cand))
                        continue;
                    const score sc = evaluate(note, cand, r, target);
                    if (sc.cost <= cur_s.cost)
                        cur = cand, cur_s = sc;
                }
                best[j] = cur;
                best_score[j] = cur_s;
            }
        });
    for (std::thread& t : pool)
        t.join();
    for (std::size_t j = 0; j < notes.size(); ++j)
        if (!is_listed_drum(notes[j]))
            print_tone(notes[j], best[j], best_score[j], reference.at(notes[j]),
                       vorlan.listed_level_db + reference.relative_level(notes[j]));
    return 0;
}
