// Factory, channels and synthesizer against the model: random MIDI streams
// over a factory of random tones and drums, rendered in random block sizes.
#include "ref_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace midisynth;
using reftest::chance;
using reftest::uniform;
using reftest::same_voice;

namespace {

// Both factories, filled with the same records (invalid ones included).
struct Factories {
    fm_note_factory engine;
    ref::Factory model;
};

ref::Tone synth_tone(reftest::Rng& rng)
{
    ref::Tone t = reftest::random_tone(rng);
    // Mostly releases that end within a stream, so polyphony stays bounded.
    for (ref::Operator& o : t.op)
        if (chance(rng, 0.9))
            o.RR = uniform(rng, 7, 15);
    return t;
}

void fill(Factories& f, reftest::Rng& rng)
{
    // Overwrites one random word in about a tenth of the records with -1 or 200. That does not
    // always make the record invalid: 200 is an ordinary panpot, for instance. So the checks below
    // compare the two verdicts with each other and don't expect a refusal.
    auto spoil = [&](std::int32_t* w, int words) {
        if (chance(rng, 0.1))
            w[uniform(rng, 0, words - 1)] = chance(rng, 0.5) ? -1 : 200;
    };
    for (int n = 0; n < 60; ++n) {
        ref::Tone t = synth_tone(rng);
        // 43 is the word count of a Tone: 3 + 4 * 10.
        spoil(reinterpret_cast<std::int32_t*>(&t), 43);
        int number;
        switch (uniform(rng, 0, 4)) {
        case 0: number = (121 << 14) | uniform(rng, 0, 127); break;
        // Bank MSB 121 with an LSB of 0 to 3. LSB 2 and program 5, for example, give 1982464 + 256
        // + 5 = 1982725. The next case uses the same LSBs under MSB 0, and the default case uses
        // bank 0 alone.
        case 1: number = (121 << 14) | (uniform(rng, 0, 3) << 7) | uniform(rng, 0, 127); break;
        case 2: number = (uniform(rng, 0, 3) << 7) | uniform(rng, 0, 127); break;
        case 3: number = -1; break;
        default: number = uniform(rng, 0, 127); break;
        }
        ASSERT_EQ(f.engine.set_program(number, reftest::to_engine(t)),
                  f.model.set_program(number, t));
    }
    // Some seeds get few drums or none, so notes on the drum channel without a record of their own
    // are covered as well.
    const int drums = uniform(rng, 0, 40);
    for (int n = 0; n < drums; ++n) {
        ref::Drum d = reftest::random_drum(rng);
        for (ref::Operator& o : d.op)
            o.RR = uniform(rng, 8, 15);
        d.assign = chance(rng, 0.5) ? 0 : uniform(rng, -1, 3);
        spoil(reinterpret_cast<std::int32_t*>(&d), 46);
        // step() plays notes 33 to 62 on channel 9, a little beyond this range at both ends, so
        // some of them have no drum whatever the seed.
        const int note = uniform(rng, 35, 60);
        int key;
        switch (uniform(rng, 0, 5)) {
        case 0: key = (3 << 14) | note; break;                 // bank LSB 3, set 0
        case 1: key = (1 << 7) | note; break;                  // set 1
        case 2: key = (3 << 14) | (1 << 7) | note; break;      // LSB 3, set 1
        case 3: key = -1; break;
        default: key = note; break;
        }
        ASSERT_EQ(f.engine.set_drum_program(key, reftest::to_engine(d)),
                  f.model.set_drum_program(key, d));
    }
}

// Reuses the name of the macro in ref_support.hpp, which is undefined there after use. This one
// needs a semicolon and takes a label; the label is evaluated only on a mismatch, so the string
// building for notes costs nothing extra while the values agree.
#define SAME(a, b, what)                                                             \
    do {                                                                             \
        if (!((a) == (b)))                                                           \
            return ::testing::AssertionFailure()                                     \
                   << what << ": engine " << (a) << " model " << (b);                \
    } while (0)

::testing::AssertionResult same_channel(const channel& e, const ref::Channel& r, int ch)
{
    const std::string c = "channel " + std::to_string(ch) + " ";
    SAME(e.default_bank, r.default_bank, c + "default_bank");
    SAME(e.program, r.program, c + "program");
    SAME(e.bank, r.bank, c + "bank");
    SAME(e.panpot, r.panpot, c + "panpot");
    SAME(e.volume, r.volume, c + "volume");
    SAME(e.expression, r.expression, c + "expression");
    SAME(e.pressure, r.pressure, c + "pressure");
    SAME(e.pitch_bend, r.pitch_bend, c + "pitch_bend");
    SAME(e.pitch_bend_sensitivity, r.pitch_bend_sensitivity, c + "pitch_bend_sensitivity");
    SAME(e.modulation_depth, r.modulation_depth, c + "modulation_depth");
    SAME(e.modulation_depth_range, r.modulation_depth_range, c + "modulation_depth_range");
    SAME(e.damper, r.damper, c + "damper");
    SAME(e.sostenute, r.sostenute, c + "sostenute");
    SAME(e.freeze, r.freeze, c + "freeze");
    SAME(e.fine_tuning, r.fine_tuning, c + "fine_tuning");
    SAME(e.coarse_tuning, r.coarse_tuning, c + "coarse_tuning");
    SAME(e.RPN, r.RPN, c + "RPN");
    SAME(e.NRPN, r.NRPN, c + "NRPN");
    SAME(e.mono, r.mono, c + "mono");
    SAME(e.tremolo_frequency, r.tremolo_frequency, c + "tremolo_frequency");
    SAME(e.vibrato_frequency, r.vibrato_frequency, c + "vibrato_frequency");
    SAME(e.frequency_multiplier, r.frequency_multiplier, c + "frequency_multiplier");
    SAME(e.master_frequency_multiplier, r.master_frequency_multiplier,
         c + "master_frequency_multiplier");
    // The two enumerations are separate types, so they are compared as numbers. Their enumerators
    // must keep equal values on both sides.
    SAME(static_cast<int>(e.system_mode), static_cast<int>(r.system_mode), c + "system_mode");
    // Has to come before the loop: it returns when the counts differ, which keeps r.notes[i]
    // within range below.
    SAME(e.notes.size(), r.notes.size(), c + "note count");
    for (std::size_t i = 0; i < e.notes.size(); ++i) {
        const std::string n = c + "note " + std::to_string(i) + " ";
        SAME(e.notes[i].key, r.notes[i].key, n + "key");
        SAME(e.notes[i].status, r.notes[i].status, n + "status");
        SAME(e.notes[i].note->assign, r.notes[i].note->assign, n + "assign");
        SAME(e.notes[i].note->panpot, r.notes[i].note->panpot, n + "panpot");
        // The engine's entry points to a general note, while velocity and the voice belong to
        // fm_note, so the concrete type is checked before they are read.
        const auto* fe = dynamic_cast<const fm_note*>(e.notes[i].note);
        if (!fe)
            return ::testing::AssertionFailure() << n << "is not an fm_note";
        SAME(fe->velocity, r.notes[i].note->velocity, n + "velocity");
        // A failure from same_voice names only the field; the channel and note index are appended
        // on the way out.
        auto v = reftest::same_voice(fe->fm, r.notes[i].note->fm);
        if (!v)
            return v << " (" << n << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_synth(synthesizer& e, const ref::Synth& r)
{
    SAME(e.main_volume, r.main_volume, "main_volume");
    SAME(e.master_volume, r.master_volume, "master_volume");
    SAME(e.master_balance, r.master_balance, "master_balance");
    SAME(e.master_fine_tuning, r.master_fine_tuning, "master_fine_tuning");
    SAME(e.master_coarse_tuning, r.master_coarse_tuning, "master_coarse_tuning");
    SAME(e.master_frequency_multiplier, r.master_frequency_multiplier,
         "master_frequency_multiplier");
    SAME(static_cast<int>(e.system_mode), static_cast<int>(r.system_mode), "system_mode");
    for (int ch = 0; ch < NUM_CHANNELS; ++ch) {
        auto res = same_channel(*e.get_channel(ch), *r.channels[ch], ch);
        if (!res)
            return res;
    }
    return ::testing::AssertionSuccess();
}
#undef SAME

using Bytes = std::vector<unsigned char>;

// Every message of the table, with its variable bytes drawn at random.
Bytes table_sysex(reftest::Rng& rng)
{
    // v, w and n are drawn before the switch, so each call uses up these three draws whichever
    // message is chosen.
    const unsigned char v = static_cast<unsigned char>(uniform(rng, 0, 127));
    const unsigned char w = static_cast<unsigned char>(uniform(rng, 0, 127));
    const unsigned char n = static_cast<unsigned char>(0x10 | uniform(rng, 0, 15));
    switch (uniform(rng, 0, 9)) {
    case 0: return {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    case 1: return {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7};
    case 2: return {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7};
    case 3: return {0xF0, 0x7F, 0x7F, 0x04, 0x01, v, w, 0xF7};
    case 4: return {0xF0, 0x7F, 0x7F, 0x04, 0x02, v, w, 0xF7};
    case 5:
        // The high byte stays within 8 of the centre 0x40, which keeps the fine tuning small.
        return {0xF0, 0x7F, 0x7F, 0x04, 0x03, v,
                static_cast<unsigned char>(uniform(rng, 0x38, 0x48)), 0xF7};
    case 6:
        // 0x34 to 0x4C is 12 below to 12 above the centre 0x40, so the coarse tuning moves by an
        // octave at most either way.
        return {0xF0, 0x7F, 0x7F, 0x04, 0x04, v,
                static_cast<unsigned char>(uniform(rng, 0x34, 0x4C)), 0xF7};
    case 7: return {0xF0, 0x43, n, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    case 8:
        // The device byte takes any value here, including those above 127 that are not valid MIDI
        // data. Whatever the engine makes of them, the model has to do the same.
        return {0xF0, 0x41, static_cast<unsigned char>(uniform(rng, 0, 255)), 0x42, 0x12, 0x40, 0x00,
                0x7F, 0x00, 0x41, 0xF7};
    default:
        // The value byte is 0 in about 30% of the messages, 1 in about 21% (0.7 * 0.3) and
        // otherwise v. The random w stands in the checksum's place. Draws inside braces run from
        // left to right, so their order is fixed.
        return {0xF0, 0x41, n,    0x42, 0x12, 0x40, static_cast<unsigned char>(0x10 | uniform(rng, 0, 15)),
                0x15, static_cast<unsigned char>(chance(rng, 0.3) ? 0 : chance(rng, 0.3) ? 1 : v), w, 0xF7};
    }
}

// A message of the table, or a near miss: one byte changed, shortened,
// lengthened, or another device byte.
Bytes random_sysex(reftest::Rng& rng)
{
    Bytes b = table_sysex(rng);
    // Four draws in seven alter the message and three leave it whole, so both accepted and refused
    // messages turn up often.
    switch (uniform(rng, 0, 6)) {
    case 0: {
        std::size_t i = static_cast<std::size_t>(uniform(rng, 0, static_cast<int>(b.size()) - 1));
        // Either flips one of the byte's eight bits or replaces the byte outright. The first and
        // last bytes can be hit too, which breaks the framing.
        b[i] = static_cast<unsigned char>(chance(rng, 0.5) ? b[i] ^ (1u << uniform(rng, 0, 7))
                                                           : uniform(rng, 0, 255));
        break;
    }
    case 1: b.pop_back(); break;
    // Inserted before the last byte, so the message grows but still ends as it did.
    case 2: b.insert(b.end() - 1, static_cast<unsigned char>(uniform(rng, 0, 127))); break;
    case 3: b[2] = static_cast<unsigned char>(uniform(rng, 0, 255)); break;
    default: break;
    }
    return b;
}

class Stream {
public:
    // polyphony 0 keeps the default; pooled notes come from a note pool.
    Stream(unsigned seed, int polyphony_ = 0, bool pooled_ = false)
        : rng(seed), polyphony(polyphony_), pooled(pooled_)
    {
    }

    void run(int events, float rate)
    {
        // The factories are filled before either synthesizer exists and stay unchanged for the
        // rest of the stream.
        fill(f, rng);
        // A failed ASSERT inside fill() only leaves fill(), so the stream has to ask for it and
        // stop here. The check after render() below has the same purpose.
        if (::testing::Test::HasFatalFailure())
            return;
        for (int n = 0; n < 200; ++n) {
            // fill() sets at most 60 tones out of some two million numbers, so nearly all of these
            // lookups name a number without a record. That compares the answer for missing
            // programs, and -2 and -1 cover negative numbers.
            const int number = uniform(rng, -2, 1 << 21);
            FMPARAMETER a;
            // Zeroed first so that memcmp works on known bytes even if the lookup leaves a field
            // alone.
            a = FMPARAMETER{};
            f.engine.get_program(number, a);
            const ref::Tone b = f.model.get_program(number);
            ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << "get_program " << number;
        }
        e = std::make_unique<synthesizer>(&f.engine);
        r = std::make_unique<ref::Synth>(&f.model);
        if (polyphony > 0) {
            e->set_polyphony(polyphony);
            r->polyphony = polyphony;
        }
        // Must follow set_polyphony, because the pool's size is worked out from the limit in
        // force.
        if (pooled)
            f.engine.install_pool(fm_note_factory::make_pool(
                static_cast<std::size_t>(synthesizer::note_capacity(e->get_polyphony()))));
        ASSERT_TRUE(same_synth(*e, *r)) << "after construction";
        for (int n = 0; n < events; ++n) {
            std::string what = step();
            // Comparing the complete state after each event pins a divergence to the event that
            // caused it, and the log gives the way there.
            ASSERT_TRUE(same_synth(*e, *r)) << "event " << n << " " << what << "\nlog:\n"
                                            << log.str();
            // One event in five is followed by a render. A new rate comes up in 0.2 * 0.02 = 0.4%
            // of events, about eight times in a stream of 2000, and stays in force until the next
            // change.
            if (chance(rng, 0.2)) {
                // Now and then the host changes its sample rate under sounding notes.
                if (chance(rng, 0.02))
                    rate = static_cast<float>(uniform(rng, 8000, 192000));
                render(rate);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
    }

private:
    int pick_channel()
    {
        // Favours a few channels so that notes and controllers meet: channels 0, 1 and 9 each get
        // about 20% of the events (1/6 + 1/2 * 1/16), and the other thirteen share the rest.
        switch (uniform(rng, 0, 5)) {
        case 0: return 9;
        case 1: return 0;
        case 2: return 1;
        default: return uniform(rng, 0, 15);
        }
    }

    // About one value in twenty lies above 127, outside the range of a MIDI data byte, so both
    // sides must also agree on how they treat those.
    int data() { return chance(rng, 0.05) ? uniform(rng, 128, 255) : uniform(rng, 0, 127); }

    void midi(int status, int d1, int d2)
    {
        log << std::hex << status << " " << d1 << " " << d2 << std::dec << "\n";
        e->midi_event(status, d1, d2);
        r->midi_event(status, d1, d2);
    }

    std::string step()
    {
        const int ch = pick_channel();
        // The bounds below are cumulative percentages: 38 note on, 14 note off, 24 control, 5
        // program, 5 bend, 3 channel pressure, 3 key pressure, 4 sysex, 2 any status and 2 direct
        // calls. Note-ons outnumber note-offs, so notes pile up. To change one share, shift every
        // bound after it.
        const int kind = uniform(rng, 0, 99);
        std::ostringstream what;
        if (kind < 38) {
            // Only twelve melodic keys are played, so repeated keys are common and note-offs often
            // find a sounding note.
            const int note = ch == 9 ? uniform(rng, 33, 62) : uniform(rng, 55, 66);
            // A tenth have velocity 0, which MIDI defines as a note-off.
            const int vel = chance(rng, 0.1) ? 0 : uniform(rng, 1, 127);
            midi(0x90 | ch, note, vel);
            what << "note on";
        } else if (kind < 52) {
            midi(0x80 | ch, ch == 9 ? uniform(rng, 33, 62) : uniform(rng, 55, 66), data());
            what << "note off";
        } else if (kind < 76) {
            static const int controllers[] = {0,  32, 1,  33, 6,   38,  7,   39,  10,  42,
                                              11, 43, 64, 66, 69,  96,  97,  98,  99,  100,
                                              101, 120, 121, 123, 124, 125, 126, 127, 5, 65};
            // 29 is the last index of the table above and has to follow when an entry is added or
            // removed.
            int c = controllers[uniform(rng, 0, 29)];
            if (chance(rng, 0.05))
                c = uniform(rng, 0, 255);
            int v = data();
            // Keeps most parameter selections on numbers 0 to 5: the high byte (99, 101) becomes 0
            // and the low byte (98, 100) a small number. Fully random bytes would seldom select a
            // parameter that data entry can change.
            if (c >= 98 && c <= 101 && chance(rng, 0.7))
                v = (c == 99 || c == 101) ? 0 : uniform(rng, 0, 5);
            // Half of the bank selects are steered to 120 (25% of all), 127 or 121 (12.5% each);
            // the rest keep their random value.
            if (c == 0 && chance(rng, 0.5))
                v = chance(rng, 0.5) ? 120 : (chance(rng, 0.5) ? 127 : 121);
            if (c == 6 && chance(rng, 0.5))
                v = uniform(rng, 60, 68); // keep tunings musical most of the time
            // Low volumes would make much of the stream silent, and the test requires a minimum
            // share of nonzero samples.
            if (c == 7 || c == 11)
                v = uniform(rng, 40, 127);
            midi(0xB0 | ch, c, v);
            what << "control " << c;
        } else if (kind < 81) {
            // A program change has one data byte; the second is random to show that both sides
            // treat it alike.
            midi(0xC0 | ch, data(), data());
            what << "program";
        } else if (kind < 86) {
            // A high byte of 64 puts the bend at or just above the centre 8192 (64 << 7), so
            // pitches return near normal now and then.
            midi(0xE0 | ch, data(), chance(rng, 0.3) ? 64 : data());
            what << "bend";
        } else if (kind < 89) {
            midi(0xD0 | ch, chance(rng, 0.3) ? 0 : data(), data());
            what << "channel pressure";
        } else if (kind < 92) {
            midi(0xA0 | ch, uniform(rng, 55, 66), data());
            what << "key pressure";
        } else if (kind < 96) {
            Bytes b = random_sysex(rng);
            if (chance(rng, 0.1)) { // any bytes at all, of any length
                b.resize(static_cast<std::size_t>(uniform(rng, 0, 12)));
                for (unsigned char& x : b)
                    x = static_cast<unsigned char>(uniform(rng, 0, 255));
            }
            log << "sysex";
            for (unsigned char x : b)
                log << " " << std::hex << int(x) << std::dec;
            log << "\n";
            // An empty message goes out as a null pointer about half the time. Inside this block
            // the local name hides the member function data().
            const unsigned char* data = b.empty() && chance(rng, 0.5) ? nullptr : b.data();
            e->sysex_message(data, b.size());
            r->sysex_message(data, b.size());
            what << "sysex";
        } else if (kind < 98) {
            // Covers status bytes below 0x80 and system messages as well, which the branches above
            // don't send.
            midi(uniform(rng, 0, 255), data(), data());
            what << "any status";
        } else {
            const int op = uniform(rng, 0, 6);
            log << "call " << op << "\n";
            switch (op) {
            case 0: e->reset(); r->reset(); break;
            case 1: e->reset_all_controller(); r->reset_all_controller(); break;
            case 2: e->all_note_off(); r->all_note_off(); break;
            case 3: e->all_sound_off(); r->all_sound_off(); break;
            case 4: e->all_sound_off_immediately(); r->all_sound_off_immediately(); break;
            case 5: {
                const int m = uniform(rng, 0, 4);
                // The same number is cast to both enumerations, which again relies on their values
                // agreeing.
                e->set_system_mode(static_cast<system_mode_t>(m));
                r->set_system_mode(static_cast<ref::Mode>(m));
                break;
            }
            default: e->reset_all_parameters(); r->reset_all_parameters(); break;
            }
            what << "call " << op;
        }
        return what.str();
    }

    void render(float rate)
    {
        // Taken before rendering, since notes that finish during the block would no longer count.
        // Peaks between two renders go unseen.
        peak_notes = std::max(peak_notes, e->active_notes());
        // 10% of the blocks are empty, 9% hold a single frame and the rest 2 to 400, so the edges
        // of block handling are met often.
        const unsigned frames =
            static_cast<unsigned>(chance(rng, 0.1) ? 0 : chance(rng, 0.1) ? 1 : uniform(rng, 2, 400));
        log << "render " << frames << "\n";
        // One sample more than the block needs, preset to 12345 on both sides. The last loop
        // compares that one too, so a write just past the end by one side shows up. It also keeps
        // the vectors non-empty when frames is 0.
        std::vector<std::int16_t> a(2 * frames + 1, 12345), b(2 * frames + 1, 12345);
        const int ca = e->synthesize(a.data(), frames, rate);
        const int cb = r->synthesize(b.data(), frames, rate);
        ASSERT_EQ(ca, cb) << "note count of render " << frames << "\nlog:\n" << log.str();
        notes_rendered += ca;
        frames_rendered += frames;
        for (unsigned i = 0; i < 2 * frames; ++i)
            nonzero += a[i] != 0;
        for (unsigned i = 0; i < 2 * frames + 1; ++i)
            ASSERT_EQ(a[i], b[i]) << "sample " << i << " of render " << frames << "\nlog:\n"
                                  << log.str();
        ASSERT_TRUE(same_synth(*e, *r)) << "after render\nlog:\n" << log.str();
    }

public:
    // nonzero counts single samples while frames_rendered counts frames of two. For 100 frames the
    // final check therefore wants more than 25 nonzero samples out of 200.
    long notes_rendered = 0, frames_rendered = 0, nonzero = 0;
    int peak_notes = 0;

private:
    reftest::Rng rng;
    int polyphony;
    bool pooled;
    // Declared before the synthesizers, which hold pointers into it. Members are destroyed in
    // reverse order, so both synthesizers are gone before their factories.
    Factories f;
    std::unique_ptr<synthesizer> e;
    std::unique_ptr<ref::Synth> r;
    std::ostringstream log;
};

struct StreamCase {
    unsigned seed;
    int events;
    float rate;
    int polyphony; // 0: the default
    bool pooled;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in its
// output, so it must stay in the namespace of StreamCase.
void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << "seed " << c.seed << ", " << c.events << " events at " << c.rate << " Hz";
    if (c.polyphony)
        *os << ", polyphony " << c.polyphony;
    if (c.pooled)
        *os << ", pooled";
}

class RefSynth : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RefSynth, RandomMidiStream)
{
    const StreamCase c = GetParam();
    Stream s(c.seed, c.polyphony, c.pooled);
    // A fatal failure in run() only ends run(). The checks below still execute and may then add
    // failures of their own about a stream cut short.
    s.run(c.events, c.rate);
    // With a small limit the streams must have reached it, or no steal was compared.
    if (c.polyphony > 0 && c.polyphony < 16) {
        EXPECT_GE(s.peak_notes, c.polyphony);
    }
    // A stream that never sounded would compare nothing.
    EXPECT_GT(s.nonzero, s.frames_rendered / 4);
}

std::vector<StreamCase> cases()
{
    std::vector<StreamCase> v;
    // The seed picks the rest of the case by remainder. Seed 4 runs at 32000 Hz with the default
    // limit and a pool (4 % 4 == 0); seed 45 runs at 96000 Hz (45 % 7 == 3) with a limit of 1 and
    // no pool. There are 52 cases in all.
    const float rates[] = {44100.0f, 48000.0f, 22050.0f, 96000.0f, 32000.0f, 8000.0f, 192000.0f};
    for (unsigned seed = 1; seed <= 40; ++seed)
        v.push_back({seed, 2000, rates[seed % 7], 0, seed % 4 == 0});
    // Small limits: stealing, fading and cutting on every few note-ons.
    for (unsigned seed = 41; seed <= 52; ++seed)
        v.push_back({seed, 2000, rates[seed % 7], seed % 3 == 0 ? 1 : seed % 3 == 1 ? 3 : 8, seed % 2 == 0});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Streams, RefSynth, ::testing::ValuesIn(cases()));

} // namespace

namespace {

// A null message of any stated length is no message: both sides ignore it.
TEST(RefSynthSysex, NullMessageOfAnyLengthIsIgnored)
{
    Factories f;
    synthesizer e(&f.engine);
    ref::Synth r(&f.model);
    // Sets a volume by a valid message first, so that a null message wrongly acted upon would have
    // something to disturb.
    const unsigned char volume[] = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x11, 0x22, 0xF7};
    e.sysex_message(volume, sizeof volume);
    r.sysex_message(volume, sizeof volume);
    // 6, 8, 9 and 11 are the lengths of the messages in table_sysex. At those lengths a check of
    // the length alone would let the null pointer through to be read.
    for (std::size_t n : {0, 1, 6, 8, 9, 11, 64}) {
        e.sysex_message(nullptr, n);
        r.sysex_message(nullptr, n);
        ASSERT_TRUE(same_synth(e, r)) << "length " << n;
    }
    // The low byte comes first: 0x22 * 128 + 0x11 = 4369. This also proves that the first message
    // was accepted, which agreement between the two sides alone would not.
    EXPECT_EQ(e.master_volume, (0x22 << 7) | 0x11);
}

} // namespace
