// Oscillator, operator, four-operator voice and note against the model:
// random valid tones, keys, multipliers, vibrato, tremolo and pedals.
#include "ref_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace midisynth;
using reftest::chance;
using reftest::uniform;
using reftest::uniform_f;
using reftest::same_voice;

namespace {

// Drives the engine and the model side by side with the same input and demands equal state and
// output, with no tolerance. Oscillator and operator are compared directly; whole voices and notes
// follow a Script that random_script draws and apply feeds to both sides. generator_cases compares
// single samples or mixed blocks, note_cases goes through synthesize with random block lengths,
// and the last test uses a fixed grid of cases. Seeds are constants, and both sides must receive
// each event at the same sample.
TEST(RefOscillator, CycleStepAndModulation)
{
    reftest::Rng rng(3);
    for (int n = 0; n < 200000; ++n) {
        // About one cycle in a hundred is zero, so both sides must agree on that input too; the
        // rest split evenly between short cycles down to 0.1 and long ones up to 200000.
        float cycle = chance(rng, 0.01) ? 0.0f
                      : chance(rng, 0.5) ? uniform_f(rng, 0.1f, 100.0f)
                                         : uniform_f(rng, 1.0f, 200000.0f);
        sine_wave_generator e;
        ref::Oscillator r;
        e.set_cycle(cycle);
        r.set_cycle(cycle);
        ASSERT_EQ(e.step, r.step) << "cycle " << cycle;
        const std::int32_t x = uniform(rng, -65495, 106367042);
        // Both sides start from one shared random phase, so the comparison is not limited to
        // positions near a fresh start.
        e.position = r.position = static_cast<std::uint32_t>(rng());
        e.add_modulation(x);
        r.add_modulation(x);
        ASSERT_EQ(e.position, r.position) << "x " << x << " step " << r.step;
        const int m = uniform(rng, -8192, 8192);
        ASSERT_EQ(e.get_next(m), r.next(m));
    }
}

TEST(RefOperator, ConstructionAndPitch)
{
    reftest::Rng rng(4);
    for (int n = 0; n < 20000; ++n) {
        ref::Tone t = reftest::random_tone(rng);
        const ref::Operator& o = t.op[0];
        const int key = uniform(rng, 0, 127);
        // The engine takes the parameters one by one and the model takes the record, so the order
        // here matters: two swapped arguments would show up as a mismatch below.
        fm_operator e(o.AR, o.DR, o.SR, o.RR, o.SL, o.TL, o.KS, o.ML, o.DT, o.AMS, key);
        ref::FmOperator r(o, key);
        ASSERT_EQ(e.ML, r.ML);
        ASSERT_EQ(e.DT, r.DT);
        ASSERT_EQ(e.ams_factor, r.ams_factor);
        ASSERT_EQ(e.ams_bias, r.ams_bias);
        ASSERT_EQ(e.eg.AR, r.eg.AR);
        ASSERT_EQ(e.eg.DR, r.eg.DR);
        ASSERT_EQ(e.eg.SR, r.eg.SR);
        ASSERT_EQ(e.eg.RR, r.eg.RR);
        const float freq = uniform_f(rng, 5.0f, 15000.0f);
        const float rate = chance(rng, 0.05) ? 0.0f : static_cast<float>(uniform(rng, 8000, 192000));
        e.set_freq_rate(freq, rate);
        r.set_freq_rate(freq, rate);
        ASSERT_EQ(e.phase.step, r.phase.step) << "freq " << freq << " rate " << rate;
        ASSERT_EQ(e.eg.rate, r.eg.rate);
        ASSERT_EQ(e.eg.attack_step, r.eg.attack_step);
        // Both output paths are mixed at random on the same operator pair, so each must advance
        // the phase and envelope exactly as the model does, or a later sample differs.
        for (int i = 0; i < 64; ++i) {
            const int m = uniform(rng, -4096, 4096);
            const int am = uniform(rng, -256, 255);
            if (chance(rng, 0.5))
                ASSERT_EQ(e.get_next(m), r.plain(m));
            else
                ASSERT_EQ(e.get_next(am, m), r.modulated(am, m));
        }
    }
}

// One random note life: settings before the first rate, then events at
// random samples (pedals, vibrato, tremolo, multiplier, key-off, sound-off).
struct Script {
    ref::Tone tone;
    int key;
    float multiplier;
    float rate;
    struct Event {
        int at;
        // Selects the call: 0 damper, 1 sostenuto, 2 freeze, 3 vibrato, 4 tremolo, 5 frequency
        // multiplier, 6 key-off, 7 sound-off, 8 nothing but a split between blocks.
        int kind;
        int value;
        // Vibrato uses both, tremolo uses b beside value, and the multiplier uses a; the other
        // kinds ignore them.
        float a, b;
    };
    std::vector<Event> events;
    int length;
};

// Returns events sorted by sample, so callers can walk them with a single index. All draws come
// from the one generator in sequence, so adding, removing or reordering a draw changes every later
// case of a seed.
Script random_script(reftest::Rng& rng, bool odd_rates = false)
{
    Script s;
    s.tone = reftest::random_tone(rng);
    s.key = uniform(rng, 0, 127);
    s.multiplier = chance(rng, 0.3) ? 1.0f : uniform_f(rng, 0.25f, 4.0f);
    s.rate = static_cast<float>(chance(rng, 0.3) ? 44100 : uniform(rng, 8000, 96000));
    s.length = uniform(rng, 200, 5000);
    // Replaces the rate already drawn: 1 Hz half the time, 0 and 192000 a quarter each.
    if (odd_rates)
        s.rate = chance(rng, 0.5) ? 1.0f : chance(rng, 0.5) ? 0.0f : 192000.0f;
    const int count = uniform(rng, 0, 10);
    for (int i = 0; i < count; ++i) {
        Script::Event ev;
        // Nearly a third of the events are put at sample 0 to exercise settings made before the
        // first rate; the others stay below length, so the sample loop reaches them.
        ev.at = chance(rng, 0.3) ? 0 : uniform(rng, 0, s.length - 1);
        ev.kind = uniform(rng, 0, 8);
        ev.value = chance(rng, 0.3) ? (chance(rng, 0.5) ? 0 : 127) : uniform(rng, 0, 127);
        ev.a = chance(rng, 0.2) ? 0.0f : uniform_f(rng, 0.0f, 2.0f);
        ev.b = uniform_f(rng, 0.5f, 12.0f);
        // Restricted to events after sample 0, so a vibrato or tremolo set before the rate has a b
        // of at least 0.5.
        if ((ev.kind == 3 || ev.kind == 4) && ev.at > 0 && chance(rng, 0.05))
            ev.b = 0.0f; // a standing oscillator
        // apply adds 0.25 to a: -0.25 gives a multiplier of exactly 0 and 1000 gives 1000.25,
        // while the ordinary draws of 0 to 2 give 0.25 to 2.25.
        if (ev.kind == 5 && chance(rng, 0.05))
            ev.a = chance(rng, 0.5) ? -0.25f : 1000.0f; // factor 0, or far above hearing
        if (ev.kind == 3 && chance(rng, 0.1))
            ev.a = 128.0f; // the deepest vibrato the table serves
        if (ev.kind == 4 && chance(rng, 0.1))
            ev.value = 128; // the full tremolo dip
        s.events.push_back(ev);
    }
    std::sort(s.events.begin(), s.events.end(),
              [](const Script::Event& x, const Script::Event& y) { return x.at < y.at; });
    // Most notes get a key-off in their first half, which leaves the second half for the release.
    // The stable sort below then places it after the events that share its sample.
    if (chance(rng, 0.8))
        s.events.push_back({uniform(rng, 0, s.length / 2), 6, 0, 0, 0});
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const Script::Event& x, const Script::Event& y) { return x.at < y.at; });
    return s;
}

// E is the bare generator in generator_cases and the whole fm_note in note_cases; the model passes
// its voice in both, directly or as r.fm.
template <class E, class R>
void apply(const Script::Event& ev, E& e, R& r)
{
    switch (ev.kind) {
    case 0: e.set_damper(ev.value); r.set_damper(ev.value); break;
    case 1: e.set_sostenute(ev.value); r.set_sostenute(ev.value); break;
    case 2: e.set_freeze(ev.value); r.set_freeze(ev.value); break;
    case 3: e.set_vibrato(ev.a, ev.b); r.set_vibrato(ev.a, ev.b); break;
    case 4: e.set_tremolo(ev.value, ev.b); r.set_tremolo(ev.value, ev.b); break;
    case 5: e.set_frequency_multiplier(ev.a + 0.25f); r.set_frequency_multiplier(ev.a + 0.25f); break;
    default: break; // 6, 7 by the caller; 8: a block boundary only
    }
}

// Text for failure messages. Operator fields come in the order AR, DR, SR, RR, SL, TL, KS, ML, DT,
// AMS, and events read as @sample:kind/value/a/b, so "@120:6/0/..." is a key-off at sample 120.
// std::to_string prints six decimals, so floats may appear rounded.
std::string describe(const Script& s)
{
    std::string d = "ALG " + std::to_string(s.tone.ALG) + " FB " + std::to_string(s.tone.FB) +
                    " LFO " + std::to_string(s.tone.LFO) + " key " + std::to_string(s.key) +
                    " rate " + std::to_string(s.rate) + " mul " + std::to_string(s.multiplier);
    for (const ref::Operator& o : s.tone.op)
        d += " | " + std::to_string(o.AR) + "," + std::to_string(o.DR) + "," +
             std::to_string(o.SR) + "," + std::to_string(o.RR) + "," + std::to_string(o.SL) + "," +
             std::to_string(o.TL) + "," + std::to_string(o.KS) + "," + std::to_string(o.ML) + "," +
             std::to_string(o.DT) + "," + std::to_string(o.AMS);
    for (const Script::Event& ev : s.events)
        d += " @" + std::to_string(ev.at) + ":" + std::to_string(ev.kind) + "/" +
             std::to_string(ev.value) + "/" + std::to_string(ev.a) + "/" + std::to_string(ev.b);
    return d;
}

// Must return void because ASSERT macros leave by a plain return. That ends the run at the first
// mismatch, and the caller carries on after it.
void generator_cases(unsigned seed, int count, bool odd_rates, bool blocks)
{
    reftest::Rng rng(seed);
    for (int n = 0; n < count; ++n) {
        const Script s = random_script(rng, odd_rates);
        const FMPARAMETER p = reftest::to_engine(s.tone);
        fm_sound_generator e(p, s.key, s.multiplier);
        ref::Voice r(s.tone, s.key, s.multiplier);
        // First event not yet applied. The loop below stops at the first event of kind 5 or above,
        // even if more settings follow at sample 0: with kinds 3, 5, 1 only the vibrato precedes
        // the rate, and the other two are applied at i = 0.
        std::size_t next = 0;
        // Settings at sample 0 come before the rate, as the owner applies them.
        while (next < s.events.size() && s.events[next].at == 0 && s.events[next].kind < 5)
            apply(s.events[next++], e, r);
        ASSERT_TRUE(same_voice(e, r)) << "case " << n << " before the rate";
        e.set_rate(s.rate);
        r.set_rate(s.rate);
        ASSERT_TRUE(same_voice(e, r)) << "case " << n << " after the rate";
        for (int i = 0; i < s.length; ++i) {
            while (next < s.events.size() && s.events[next].at <= i) {
                const Script::Event& ev = s.events[next++];
                if (ev.kind == 6) {
                    e.key_off();
                    r.key_off();
                } else if (ev.kind == 7) {
                    e.sound_off();
                    r.sound_off();
                } else {
                    apply(ev, e, r);
                }
                ASSERT_TRUE(same_voice(e, r)) << "case " << n << " after event " << ev.kind
                                              << " at " << i << ": " << describe(s);
            }
            if (blocks) {
                // The generator's own block path, against the model sample by sample.
                int len = uniform(rng, 1, 300);
                // Events up to i are already consumed, so the next one lies at least one sample
                // ahead. The block ends just before it: at i = 100 with an event at 130, a length
                // of 300 becomes 30.
                if (next < s.events.size())
                    len = std::min(len, s.events[next].at - i);
                len = std::max(1, std::min(len, s.length - i));
                const int gl = uniform(rng, 0, 16383), gr = uniform(rng, 0, 16383);
                // The nonzero fill shows whether mix adds to the buffer, as the model side does,
                // or overwrites it.
                std::vector<std::int32_t> be(2 * static_cast<std::size_t>(len), 17), br = be;
                e.mix(be.data(), static_cast<unsigned>(len), gl, gr);
                for (int j = 0; j < len; ++j) {
                    const int v = r.get_next();
                    // Multiplying as unsigned lets a large product wrap modulo 2^32, where signed
                    // overflow would be undefined. The shift then scales by 16384: a gain of 8192
                    // and a sample of 1000 add 500.
                    br[2 * j] += static_cast<std::int32_t>(static_cast<std::uint32_t>(gl) *
                                                           static_cast<std::uint32_t>(v)) >> 14;
                    br[2 * j + 1] += static_cast<std::int32_t>(static_cast<std::uint32_t>(gr) *
                                                               static_cast<std::uint32_t>(v)) >> 14;
                }
                ASSERT_EQ(be, br) << "case " << n << " block at " << i << " gains " << gl << ","
                                  << gr << ": " << describe(s);
                ASSERT_EQ(e.is_finished(), r.is_finished()) << "case " << n << " sample " << i;
                // The loop's own increment supplies the last step of the block.
                i += len - 1;
                continue;
            }
            const int a = e.get_next();
            const int b = r.get_next();
            ASSERT_EQ(a, b) << "case " << n << " sample " << i << ": " << describe(s);
            ASSERT_EQ(e.is_finished(), r.is_finished()) << "case " << n << " sample " << i;
        }
    }
}

TEST(RefVoice, SoundGeneratorSampleBySample) { generator_cases(5, 1500, false, false); }

TEST(RefVoice, SoundGeneratorMixInBlocks) { generator_cases(25, 1500, false, true); }

// Rates of 0 (never set: silence) and 1 Hz, where steps and levels run far
// beyond their usual ranges, and a very high rate.
TEST(RefVoice, SoundGeneratorAtOddRates)
{
    generator_cases(15, 600, true, false);
    generator_cases(35, 600, true, true);
}

// Unlike generator_cases, the rate is handed to synthesize with each block, so the settings at
// sample 0 reach the note before it has seen one.
void note_cases(unsigned seed, int count, bool odd_rates)
{
    reftest::Rng rng(seed);
    for (int n = 0; n < count; ++n) {
        const Script s = random_script(rng, odd_rates);
        const FMPARAMETER p = reftest::to_engine(s.tone);
        const int velocity = uniform(rng, 1, 127);
        const int left = chance(rng, 0.1) ? 0 : uniform(rng, 0, 16383);
        const int right = chance(rng, 0.1) ? 16383 : uniform(rng, 0, 16383);
        fm_note e(p, s.key, velocity, 8192, 0, s.multiplier);
        ref::Note r(s.tone, s.key, velocity, 8192, 0, s.multiplier);
        std::size_t next = 0;
        while (next < s.events.size() && s.events[next].at == 0 && s.events[next].kind < 5)
            apply(s.events[next++], e, r.fm);
        // Room for 600 stereo frames, the longest block drawn below; the two numbers must change
        // together.
        std::vector<std::int32_t> be(2 * 600), br(2 * 600);
        int i = 0;
        while (i < s.length) {
            while (next < s.events.size() && s.events[next].at <= i) {
                const Script::Event& ev = s.events[next++];
                if (ev.kind == 6) {
                    e.note_off(64);
                    r.fm.key_off();
                } else if (ev.kind == 7) {
                    e.sound_off();
                    r.fm.sound_off();
                } else {
                    apply(ev, e, r.fm);
                }
            }
            // A tenth of the blocks are empty. They must leave the buffer as it was and still
            // return the same result as the model; i stays put and the loop draws again.
            unsigned frames = static_cast<unsigned>(chance(rng, 0.1) ? 0 : uniform(rng, 1, 600));
            if (next < s.events.size())
                frames = std::min<unsigned>(frames, static_cast<unsigned>(s.events[next].at - i));
            // Gives each slot its own starting value, -4000, 3919, 11838 and so on, so output that
            // is overwritten, shifted or put in the wrong channel cannot match by chance of equal
            // fill.
            for (unsigned j = 0; j < 2 * frames; ++j)
                be[j] = br[j] = static_cast<std::int32_t>(j * 7919) - 4000; // a mix underneath
            const bool ae = e.synthesize(be.data(), frames, s.rate, left, right);
            const bool ar = r.synthesize(br.data(), frames, s.rate, left, right);
            for (unsigned j = 0; j < 2 * frames; ++j)
                ASSERT_EQ(be[j], br[j]) << "case " << n << " frame " << i + static_cast<int>(j / 2)
                                        << (j % 2 ? " right" : " left") << " vel " << velocity
                                        << " gains " << left << "," << right << ": "
                                        << describe(s);
            ASSERT_EQ(ae, ar) << "case " << n << " at " << i;
            i += static_cast<int>(frames);
        }
    }
}

TEST(RefVoice, NoteInRandomBlocks) { note_cases(6, 1500, false); }

TEST(RefVoice, NoteInRandomBlocksAtOddRates) { note_cases(16, 600, true); }

// Four full-scale carriers in the sample where their attacks overshoot the
// peak, at low rates where the overshoot is largest, with sound-off landing
// on that sample: the products at the edge of 32 bits and the conversion of
// a level above 32767.
TEST(RefVoice, OvershootingCarriers)
{
    struct Case {
        float rate;
        int alg, tl, ar, ks;
    };
    const Case cases[] = {
        {8000.0f, 7, 0, 31, 3},  {8000.0f, 7, 0, 31, 0},  {11025.0f, 7, 0, 30, 3},
        {8000.0f, 5, 0, 31, 3},  {22050.0f, 6, 0, 31, 3}, {44100.0f, 7, 0, 31, 3},
        {8000.0f, 4, 0, 31, 2},  {8000.0f, 7, 20, 31, 3}, {16000.0f, 7, 0, 29, 3},
    };
    // Nine cases, 19 keys (0 to 126) and seven sound-off positions (0 to 18) make 1197 runs.
    for (const Case& c : cases)
        for (int key = 0; key < 128; key += 7)
            for (int off_at = 0; off_at < 20; off_at += 3) {
                ref::Tone t{};
                t.ALG = c.alg;
                t.FB = 7;
                // All four operators get identical settings, so their envelopes rise together and
                // the carriers peak in the same sample.
                for (ref::Operator& o : t.op)
                    o = {c.ar, 5, 3, 9, 2, c.tl, c.ks, 1, 0, 0};
                const FMPARAMETER p = reftest::to_engine(t);
                fm_note e(p, key, 127, 8192, 0, 1.0f);
                ref::Note r(t, key, 127, 8192, 0, 1.0f);
                // Must hold off_at + 40 frames; the largest off_at is 18, so 58 of the 64 are
                // used.
                std::int32_t be[2 * 64] = {}, br[2 * 64] = {};
                // ASSERT_EQ evaluates each argument once, so the synthesis can run inside it. With
                // off_at 0 this is an empty block, and sound-off arrives before the first sample.
                ASSERT_EQ(e.synthesize(be, static_cast<unsigned>(off_at), c.rate, 16383, 16383),
                          r.synthesize(br, static_cast<unsigned>(off_at), c.rate, 16383, 16383));
                e.sound_off();
                r.fm.sound_off();
                // Continues in the same buffers right behind the first part, so the loop below
                // checks the samples on both sides of the sound-off in one pass.
                ASSERT_EQ(e.synthesize(be + 2 * off_at, 40, c.rate, 16383, 16383),
                          r.synthesize(br + 2 * off_at, 40, c.rate, 16383, 16383));
                for (int j = 0; j < 2 * (off_at + 40); ++j)
                    ASSERT_EQ(be[j], br[j]) << "rate " << c.rate << " ALG " << c.alg << " key "
                                            << key << " sound off at " << off_at << " value " << j;
            }
}

} // namespace
