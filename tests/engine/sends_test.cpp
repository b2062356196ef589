// Effect sends: controllers 91 and 93 and their resets, the send buses beside
// the 16-bit output (which they must leave exactly as it is), and the System
// Exclusive messages that choose the effects.
#include "midisynth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace midisynth;

namespace {

// Operator values are positional, in the order of op() in the golden test. The first three
// operators get TL 20 and the last gets 0, and ML rises by one per operator, so tone(6, 4) has ML
// 4, 5, 6 and 7.
FMPARAMETER tone(int alg, int ml)
{
    FMPARAMETER p{};
    p.ALG = alg;
    p.FB = 3;
    for (int i = 0; i < 4; ++i)
        p.op[i] = {26, 6, 2, 7, 3, i == 3 ? 0 : 20, 0, ml + i, 1, 0};
    return p;
}

// The cast to the base class assigns the FM part alone, so the drum's own fields have to be set
// afterwards. What is not set stays zero from the braces.
DRUMPARAMETER drum()
{
    DRUMPARAMETER d{};
    static_cast<FMPARAMETER&>(d) = tone(5, 1);
    d.key = 40;
    d.panpot = 4000;
    d.assign = 36;
    return d;
}

// A synthesizer with four known programs (ALG 0, 2, 4, 6) and one drum on key 36. The synthesizer
// is given the factory's address, so the factory is declared first: members are destroyed in
// reverse order, and the synthesizer goes before the factory.
struct Engine {
    fm_note_factory factory;
    std::unique_ptr<synthesizer> synth;
    Engine()
    {
        for (int p = 0; p < 4; ++p)
            factory.set_program(p, tone(p * 2, p + 1));
        factory.set_drum_program(36, drum());
        synth = std::make_unique<synthesizer>(&factory);
    }
    // Takes the whole message, from 0xF0 to 0xF7 inclusive, and copies it into a vector to get the
    // pointer and length that sysex_message wants.
    void sysex(std::initializer_list<unsigned char> bytes)
    {
        std::vector<unsigned char> v(bytes);
        synth->sysex_message(v.data(), v.size());
    }
};

// Reverb left and right, then chorus left and right, with one float per frame, zero at the start.
struct buses {
    std::vector<float> rl, rr, cl, cr;
    explicit buses(unsigned n) : rl(n), rr(n), cl(n), cr(n) {}
    // Points the four buses at frame `at`, which must be below the size given to the constructor
    // because each vector is indexed there.
    send_buses view(unsigned at) { return {&rl[at], &rr[at], &cl[at], &cr[at]}; }
};

struct reset_case {
    const char* name;
    std::vector<unsigned char> message; // empty: synthesizer::reset
};

} // namespace

TEST(EffectSends, ControllersAndTheirResets)
{
    const reset_case cases[] = {
        {"reset", {}},
        {"GM System On", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {"GM2 System On", {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}},
        {"GS Reset", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
        {"XG System On", {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}},
    };
    // Every case gets a new engine, so a reset that does nothing cannot pass on the state left by
    // the one before.
    for (const reset_case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        for (int ch = 0; ch < NUM_CHANNELS; ++ch) {
            EXPECT_EQ(e.synth->get_channel(ch)->reverb_send, 40);
            EXPECT_EQ(e.synth->get_channel(ch)->chorus_send, 0);
        }
        e.synth->midi_event(0xB3, 91, 0xFF); // data bytes masked: 127
        // Both sends are moved off their defaults of 40 and 0, so that the return to them below is
        // visible.
        e.synth->midi_event(0xB3, 93, 17);
        e.synth->midi_event(0xB3, 121, 0); // Reset All Controllers keeps them
        EXPECT_EQ(e.synth->get_channel(3)->reverb_send, 127);
        EXPECT_EQ(e.synth->get_channel(3)->chorus_send, 17);
        if (c.message.empty())
            e.synth->reset();
        else
            e.synth->sysex_message(c.message.data(), c.message.size());
        EXPECT_EQ(e.synth->get_channel(3)->reverb_send, 40);
        EXPECT_EQ(e.synth->get_channel(3)->chorus_send, 0);
        EXPECT_TRUE(e.synth->take_effect_changes().has(effect_changes::reset));
    }
}

// A song on five channels with every kind of send, sends moving while it
// plays, rendered with and without buses in blocks of changing size.
TEST(EffectSends, BusesLeaveTheOutputExactlyAsItIs)
{
    Engine plain, wet;
    const float rate = 44100;
    const unsigned total = 3 * 44100;
    std::vector<std::int16_t> a(2 * total), b(2 * total);
    buses bus(total);
    // Both engines get their events from this one function, so the buses are the only difference
    // between them. It acts at frames 0, 30000 and 70000 alone, and the list in the render loop
    // must name the same frames.
    auto play = [](synthesizer& s, unsigned frame) {
        if (frame == 0) {
            s.midi_event(0xB0, 91, 0);   // channel 1: dry only
            s.midi_event(0xB3, 91, 127); // channel 4: both sends
            s.midi_event(0xB3, 93, 64);
            s.midi_event(0xB2, 93, 30); // channel 3: reverb 40 and chorus
            s.midi_event(0xC1, 1, 0);
            s.midi_event(0xC2, 2, 0);
            s.midi_event(0xC3, 3, 0);
            // Three notes on each of four channels: channel index 0 plays keys 48, 52 and 56,
            // index 3 plays 69, 73 and 77, at velocities 90, 100 and 110.
            for (int ch = 0; ch < 4; ++ch)
                for (int k = 0; k < 3; ++k)
                    s.midi_event(0x90 | ch, 48 + 7 * ch + 4 * k, 90 + 10 * k);
            // The fifth channel, index 9, plays the drum set up by Engine. Its sends are left at
            // the defaults.
            s.midi_event(0x99, 36, 120);
        }
        if (frame == 30000) {
            s.midi_event(0xB1, 91, 127); // channel 2 joins channel 4's pair
            s.midi_event(0xB1, 93, 64);
            s.midi_event(0x99, 36, 100);
            s.midi_event(0x90, 72, 127);
        }
        if (frame == 70000) {
            s.midi_event(0xB3, 91, 0); // and channel 4 falls dry
            s.midi_event(0xB3, 93, 0);
            for (int ch = 0; ch < 4; ++ch)
                s.midi_event(0xB0 | ch, 123, 0);
        }
    };
    const unsigned blocks[] = {1, 333, 64, 4096, 1000, 7};
    for (unsigned at = 0, k = 0; at < total; ++k) {
        unsigned n = std::min(blocks[k % 6], total - at);
        // Events fire only when a block starts exactly on their frame, so a block that would run
        // past one is cut short. At frame 27903 the next size is 4096, which would pass 30000, so
        // n becomes 2097. A cut block still has at least one frame, so the loop always advances.
        for (unsigned event : {0u, 30000u, 70000u}) {
            if (event == at) {
                play(*plain.synth, at);
                play(*wet.synth, at);
            }
            if (event > at && event < at + n)
                n = event - at;
        }
        // The 16-bit output is interleaved stereo, hence 2 * at, while the buses hold one value
        // per frame and side.
        plain.synth->synthesize(&a[2 * at], n, rate);
        wet.synth->synthesize(&b[2 * at], n, rate, bus.view(at));
        at += n;
    }
    EXPECT_EQ(a, b);
    // Two silent outputs would also be equal, so more than 10000 samples must exceed 1000 in
    // magnitude.
    long loud = 0;
    for (std::int16_t v : a)
        loud += std::abs(v) > 1000;
    EXPECT_GT(loud, 10000);
    // Peaks on one reverb side and one chorus side show that the buses carried signal while the
    // output stayed the same.
    float reverb = 0, chorus = 0;
    for (unsigned i = 0; i < total; ++i) {
        reverb = std::max(reverb, std::fabs(bus.rl[i]));
        chorus = std::max(chorus, std::fabs(bus.cr[i]));
    }
    EXPECT_GT(reverb, 0.01f);
    EXPECT_GT(chorus, 0.01f);
}

// Each channel alone, then together: each bus side is that side of the
// channels' mixes weighted by their sends, and a channel that sends nothing
// adds nothing. The parts are panned apart so that a bus fed from the other
// side shows.
TEST(EffectSends, BusesAreTheChannelsWeightedBySend)
{
    const float rate = 44100;
    const unsigned frames = 8192;
    struct part {
        int channel, reverb, chorus, key, pan;
    };
    // One part sends to reverb alone, one to both at different levels, and one to neither.
    const part parts[] = {{0, 127, 0, 60, 20}, {5, 50, 100, 67, 110}, {7, 0, 0, 52, 64}};
    auto render = [&](const std::vector<part>& which, std::vector<std::int16_t>& out, buses& bus) {
        // A new engine for each render, so the solo and joint renders start from the same state.
        Engine e;
        // The expected bus values are computed from the 16-bit output, and a clipped sample would
        // make them wrong.
        e.synth->midi_event(0xB0, 7, 40); // low enough never to clip
        for (const part& p : which) {
            e.synth->midi_event(0xB0 | p.channel, 7, 40);
            e.synth->midi_event(0xB0 | p.channel, 10, p.pan);
            e.synth->midi_event(0xB0 | p.channel, 91, p.reverb);
            e.synth->midi_event(0xB0 | p.channel, 93, p.chorus);
            e.synth->midi_event(0x90 | p.channel, p.key, 100);
        }
        out.assign(2 * frames, 0);
        e.synth->synthesize(out.data(), frames, rate, bus.view(0));
    };
    std::vector<std::int16_t> alone[3], together;
    std::vector<buses> alone_bus(3, buses(frames));
    buses together_bus(frames);
    for (int i = 0; i < 3; ++i)
        render({parts[i]}, alone[i], alone_bus[i]);
    render({parts[0], parts[1], parts[2]}, together, together_bus);

    // bus, the side of the mix it takes, and the send that weighs it
    struct side {
        const char* name;
        std::vector<float> buses::*bus;
        int channel;
        int part::*send;
    };
    // The third column picks the sample within an interleaved frame: 0 is left, 1 is right.
    const side sides[] = {
        {"reverb left", &buses::rl, 0, &part::reverb},
        {"reverb right", &buses::rr, 1, &part::reverb},
        {"chorus left", &buses::cl, 0, &part::chorus},
        {"chorus right", &buses::cr, 1, &part::chorus},
    };
    for (const side& s : sides) {
        SCOPED_TRACE(s.name);
        double energy = 0;
        for (unsigned k = 0; k < frames; ++k) {
            double sum = 0;
            for (int i = 0; i < 3; ++i) {
                // A sample of 1270 at send 50 gives 1270 * 50 / 127 = 500, and 500 / 32768 is
                // about 0.01526 on the bus. The tolerance of 1e-6 is about a thirtieth of one
                // 16-bit step.
                const double expected = alone[i][2 * k + s.channel] * (parts[i].*s.send / 127.0) / 32768.0;
                sum += expected;
                ASSERT_NEAR((alone_bus[i].*s.bus)[k], expected, 1e-6) << "part " << i << " frame " << k;
            }
            // The joint render is compared with the sum of the solo ones, so channels must add on
            // the bus without affecting each other.
            ASSERT_NEAR((together_bus.*s.bus)[k], sum, 1e-6) << k;
            energy += sum * sum;
        }
        // Guards against a bus side that matches only because everything on it is zero.
        EXPECT_GT(energy, 1e-3);
    }
    // The third part has both sends at 0. The tolerance above would let a faint leak through, so
    // the sum of its four buses is compared exactly.
    for (unsigned k = 0; k < frames; ++k)
        ASSERT_EQ(alone_bus[2].rl[k] + alone_bus[2].cl[k] + alone_bus[2].rr[k] + alone_bus[2].cr[k],
                  0.0f);
    // The panned parts really are unequal on the two sides.
    long apart = 0;
    for (unsigned k = 0; k < frames; ++k)
        apart += std::abs(alone[0][2 * k] - alone[0][2 * k + 1]) > 100;
    EXPECT_GT(apart, 1000);
}

namespace {

// One message and the changes it must leave behind. A mask of 0 with no values means that the
// message is ignored.
struct effect_message_case {
    const char* name;
    std::vector<unsigned char> bytes;
    unsigned changed;               // bits of effect_changes
    std::vector<std::pair<unsigned, int>> values;
};

// The same kind number is a bit position in `changed` and an index into `value`. It must be below
// 32, the width of the mask.
constexpr unsigned bit(unsigned kind) { return 1u << kind; }

} // namespace

TEST(EffectSends, SystemExclusiveChoosesTheEffects)
{
    using k = effect_changes;
    // Switching an effect off differs from asking for one that is not available: "XG reverb off"
    // reports a change to -1, while the types without a counterpart report nothing. Order within a
    // message matters too: a chorus type drops a depth sent before it, but parameters sent after
    // the type are kept.
    const effect_message_case cases[] = {
        {"GM2 reverb type plate", {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x08, 0xF7},
         bit(k::reverb_type), {{k::reverb_type, 8}}},
        {"GM2 reverb type 5 is none", {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x05, 0xF7},
         0, {}},
        {"GM2 reverb time", {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x50, 0xF7},
         bit(k::reverb_time), {{k::reverb_time, 80}}},
        {"GM2 chorus type and two parameters",
         {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x05, 0x01, 0x09, 0x04, 0x7F, 0xF7},
         bit(k::chorus_type) | bit(k::chorus_rate) | bit(k::chorus_send_to_reverb),
         {{k::chorus_type, 5}, {k::chorus_rate, 9}, {k::chorus_send_to_reverb, 127}}},
        {"GM2 chorus depth then type drops the depth",
         {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x02, 0x02, 0x30, 0x00, 0x01, 0xF7},
         bit(k::chorus_type), {{k::chorus_type, 1}}},
        {"GM2 chorus feedback", {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x02, 0x03, 0x40, 0xF7},
         bit(k::chorus_feedback), {{k::chorus_feedback, 64}}},
        {"GM2 other device", {0xF0, 0x7F, 0x10, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x08, 0xF7}, 0, {}},
        {"GM2 other slot", {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x03, 0x00, 0x01, 0xF7}, 0, {}},
        {"GS reverb Room 2", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x01, 0x0E, 0xF7},
         bit(k::reverb_type), {{k::reverb_type, 1}}},
        {"GS reverb Plate", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x05, 0x0A, 0xF7},
         bit(k::reverb_type), {{k::reverb_type, 8}}},
        {"GS reverb Delay has no counterpart", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x06, 0x09, 0xF7},
         0, {}},
        {"GS chorus Flanger", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x38, 0x05, 0x02, 0xF7},
         bit(k::chorus_type), {{k::chorus_type, 5}}},
        {"XG reverb Hall 2", {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x02, 0x00, 0xF7},
         bit(k::reverb_type), {{k::reverb_type, 4}}},
        {"XG reverb off", {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x00, 0x00, 0xF7},
         bit(k::reverb_type), {{k::reverb_type, -1}}},
        {"XG chorus 4", {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x20, 0x41, 0x08, 0xF7},
         bit(k::chorus_type), {{k::chorus_type, 3}}},
        {"XG chorus Flanger, MSB alone", {0xF0, 0x43, 0x12, 0x4C, 0x02, 0x01, 0x20, 0x43, 0xF7},
         bit(k::chorus_type), {{k::chorus_type, 5}}},
        {"XG chorus of a kind not here", {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x20, 0x48, 0x00, 0xF7}, 0, {}},
    };
    for (const effect_message_case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        // Empties whatever a new engine already reports, so that the next take holds this
        // message's changes alone.
        e.synth->take_effect_changes();
        e.synth->sysex_message(c.bytes.data(), c.bytes.size());
        const effect_changes got = e.synth->take_effect_changes();
        // The whole mask is compared, so an extra change fails the case as surely as a missing
        // one.
        EXPECT_EQ(got.changed, c.changed);
        for (const auto& [kind, value] : c.values)
            EXPECT_EQ(got.value[kind], value) << kind;
        // Taking the changes also clears them, so a second take finds none.
        EXPECT_EQ(e.synth->take_effect_changes().changed, 0u);
        // Effect messages are no resets: the channels keep their state.
        EXPECT_EQ(e.synth->system_mode, system_mode_default);
    }
    // A reset after changes leaves only the reset.
    Engine e;
    // The reverb type comes before the reset and is dropped by it. The reverb time comes after and
    // survives, so the final mask holds the reset and the time.
    e.sysex({0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x02, 0x00, 0xF7});
    e.sysex({0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7});
    e.sysex({0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x50, 0xF7});
    const effect_changes got = e.synth->take_effect_changes();
    EXPECT_EQ(got.changed, bit(k::reset) | bit(k::reverb_time));
}
