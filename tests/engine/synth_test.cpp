// Note factory and synthesizer: lookups, MIDI dispatch, System Exclusive, output.
#include "midisynth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace midisynth;

namespace {

// The algorithm is stored unchecked, so callers can pass 8 to build a record that the validity
// check must refuse. Fields not set here stay zero through the empty initializer.
FMPARAMETER test_tone(int alg, int tl = 0)
{
    FMPARAMETER p{};
    p.ALG = alg;
    p.FB = 3;
    for (auto& o : p.op) {
        o.AR = 31;
        o.RR = 8;
        o.ML = 1;
        o.TL = tl;
    }
    return p;
}

// Fills the FMPARAMETER base of the drum record through a cast, leaving the drum's own three
// fields to be set afterwards. All drums share one tone, so tests tell them apart by panpot,
// assign or key.
DRUMPARAMETER test_drum(int key, int panpot, int assign)
{
    DRUMPARAMETER d{};
    static_cast<FMPARAMETER&>(d) = test_tone(7, 20);
    d.key = key;
    d.panpot = panpot;
    d.assign = assign;
    return d;
}

// Gives null for a note of another class. The tests dereference the result at once, so they rely
// on the factory making fm_note objects.
fm_note* as_fm(note* n) { return dynamic_cast<fm_note*>(n); }

} // namespace

// Starts from a record with every field at its upper bound, then breaks one field at a time, once
// below zero and once just above the bound. Copying the record afresh each time keeps exactly one
// field wrong.
TEST(Records, CheckUsesUnsignedBounds)
{
    FMPARAMETER ok = test_tone(4);
    EXPECT_TRUE(is_valid_tone(ok));
    FMPARAMETER top{};
    top.ALG = 7;
    top.FB = 7;
    top.LFO = 7;
    for (auto& o : top.op)
        o = {31, 31, 31, 15, 15, 127, 3, 15, 7, 3};
    EXPECT_TRUE(is_valid_tone(top));

    std::int32_t* words = reinterpret_cast<std::int32_t*>(&top);
    // A tone is walked as 32-bit words: 3 common fields plus 4 operators of 10 fields make 43. A
    // field added to the record changes this count.
    for (int w = 0; w < 43; ++w) {
        FMPARAMETER bad = top;
        reinterpret_cast<std::int32_t*>(&bad)[w] = -1;
        EXPECT_FALSE(is_valid_tone(bad)) << "word " << w;
        bad = top;
        reinterpret_cast<std::int32_t*>(&bad)[w] = words[w] + 1;
        EXPECT_FALSE(is_valid_tone(bad)) << "word " << w << " above its bound";
    }

    // Key 127 and panpot 16383 are the highest accepted values. The negative assign passes because
    // that field has no range check.
    DRUMPARAMETER d = test_drum(127, 16383, -5);
    EXPECT_TRUE(is_valid_drum(d));
    d.key = 128;
    EXPECT_FALSE(is_valid_drum(d));
    d.key = 0;
    d.panpot = 16384;
    EXPECT_FALSE(is_valid_drum(d));
}

// A factory holds its default tone under key -1 from the start, and clear() brings it back to that
// one entry. An unknown melodic program therefore still sounds, while a percussion program with no
// drum registered gives a null note.
TEST(Factory, DefaultToneAndRefusals)
{
    fm_note_factory f;
    ASSERT_EQ(f.programs.size(), 1u);
    const FMPARAMETER& def = f.programs.at(-1);
    EXPECT_EQ(def.ALG, 7);
    EXPECT_EQ(def.op[0].AR, 31);
    EXPECT_EQ(def.op[0].RR, 15);
    EXPECT_EQ(def.op[1].TL, 127);
    EXPECT_EQ(def.op[3].RR, 15);

    EXPECT_TRUE(f.set_program(5, test_tone(2)));
    FMPARAMETER bad = test_tone(8);
    EXPECT_FALSE(f.set_program(5, bad));
    EXPECT_EQ(f.programs.at(5).ALG, 2); // the earlier record stays

    std::unique_ptr<note> n(f.note_on(77, 60, 100, 1.0f));
    ASSERT_TRUE(n);
    EXPECT_EQ(as_fm(n.get())->fm.ALG, 7); // falls back to the default tone
    EXPECT_EQ(f.note_on(120 << 14, 36, 100, 1.0f), nullptr); // no drums registered

    f.clear();
    EXPECT_EQ(f.programs.size(), 1u);
    EXPECT_TRUE(f.drums.empty());
}

TEST(Factory, MelodicLookupChain)
{
    fm_note_factory f;
    f.set_program(5, test_tone(1));
    f.set_program((3 << 7) | 5, test_tone(3));
    // A program number packs bank MSB, bank LSB and program in 7-bit fields. The LSB and program
    // alone give (3 << 7) | 5 = 389, the key of the ALG 3 record set above.
    const int number = (121 << 14) | (3 << 7) | 5;

    std::unique_ptr<note> n(f.note_on(number, 60, 100, 2.0f));
    EXPECT_EQ(as_fm(n.get())->fm.ALG, 1); // note_on skips the bank-only step
    EXPECT_EQ(as_fm(n.get())->fm.freq_mul, 2.0f);
    EXPECT_EQ(n->panpot, 8192);
    EXPECT_EQ(n->assign, 0);

    FMPARAMETER got{};
    // Unlike note_on, get_program does try the number without its MSB, so it finds record 389 with
    // ALG 3. With LSB 0 the same step leads to plain program 5, ALG 1.
    f.get_program(number, got);
    EXPECT_EQ(got.ALG, 3);
    f.get_program((121 << 14) | 5, got);
    EXPECT_EQ(got.ALG, 1);

    f.programs.erase(-1);
    std::unique_ptr<note> z(f.note_on(9, 60, 100, 1.0f));
    ASSERT_TRUE(z);
    EXPECT_EQ(f.programs.count(-1), 1u); // a zero record was put under -1
    EXPECT_EQ(f.programs.at(-1).ALG, 0);
}

TEST(Factory, DrumLookupChain)
{
    fm_note_factory f;
    f.set_drum_program(38, test_drum(48, 8192, 38));
    // Drum records are keyed by kit and note: the low 14 bits of kit3 are 384, and 384 * 128 + 38
    // = 49190. Once this entry is erased, the lookup falls back to the bare note number 38.
    f.set_drum_program(49190, test_drum(50, 1000, 2));
    const int kit3 = (120 << 14) | (3 << 7);

    std::unique_ptr<note> a(f.note_on(kit3, 38, 100, 2.0f));
    EXPECT_EQ(a->panpot, 1000);
    f.drums.erase(49190);
    std::unique_ptr<note> b(f.note_on(kit3, 38, 100, 2.0f));
    EXPECT_EQ(b->panpot, 8192);
    EXPECT_EQ(b->assign, 38);
    EXPECT_EQ(as_fm(b.get())->fm.freq_mul, 1.0f); // drums ignore the pitch factor
    // Pitch comes from the record's key 48, not from the played note 38: 21 semitones below A4,
    // about 130.8 Hz. The comparison is exact, so the expected value is narrowed to float in the
    // same way.
    EXPECT_EQ(as_fm(b.get())->fm.freq, static_cast<float>(440 * std::pow(2.0, (48 - 69) / 12.0)));

    EXPECT_EQ(f.note_on(120 << 14, 60, 100, 1.0f), nullptr); // no default drum yet
    f.set_drum_program(-1, test_drum(36, 8192, 1));
    std::unique_ptr<note> c(f.note_on((120 << 14) | 127, 60, 100, 1.0f));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->assign, 1);

    // 119 << 14 and -1 are melodic: the default tone, centred, group 0.
    std::unique_ptr<note> m(f.note_on(119 << 14, 60, 100, 1.0f));
    EXPECT_EQ(m->assign, 0);
    std::unique_ptr<note> neg(f.note_on(-1, 60, 100, 1.0f));
    EXPECT_EQ(neg->assign, 0);
}

namespace {

// Each program number 0 to 7 selects the algorithm of the same number. The synthesizer keeps a
// pointer to the factory, which is declared first so that it is destroyed last.
struct SynthTest : ::testing::Test {
    fm_note_factory factory;
    std::unique_ptr<synthesizer> synth;

    void SetUp() override
    {
        for (int p = 0; p < 8; ++p)
            factory.set_program(p, test_tone(p));
        factory.set_drum_program(36, test_drum(36, 8192, 36));
        factory.set_drum_program(-1, test_drum(36, 8192, 1));
        synth = std::make_unique<synthesizer>(&factory);
    }
    void sysex(std::initializer_list<unsigned char> bytes)
    {
        std::vector<unsigned char> v(bytes);
        synth->sysex_message(v.data(), v.size());
    }
    channel& ch(int i) { return *synth->get_channel(i); }
};

} // namespace

TEST_F(SynthTest, PowerOn)
{
    // 0x3C00 is 120 * 128, the percussion bank, and 0x3C80 is 121 * 128, the melodic one. Channel
    // index 9 is MIDI channel 10, the usual drum channel.
    EXPECT_EQ(ch(9).program, 0x3C00 << 7);
    EXPECT_EQ(ch(0).program, 0x3C80 << 7);
    EXPECT_EQ(synth->master_volume, 16383);
    EXPECT_EQ(synth->main_volume, 8192);
    EXPECT_EQ(synth->system_mode, system_mode_default);
}

TEST_F(SynthTest, MidiDispatchMasksDataBytes)
{
    // Bit 7 of both data bytes is dropped: 0xBC becomes 60 and 0xFF becomes 127. The note then
    // holds velocity 128, one more than the MIDI value.
    synth->midi_event(0x90, 0xBC, 0xFF);
    ASSERT_EQ(ch(0).notes.size(), 1u);
    EXPECT_EQ(ch(0).notes[0].key, 60);
    EXPECT_EQ(as_fm(ch(0).notes[0].note)->velocity, 128);
    synth->midi_event(0x99, 36, 100);
    EXPECT_EQ(ch(9).notes.size(), 1u);
    synth->midi_event(0xC0, 5, 0);
    EXPECT_EQ(ch(0).program, (0x3C80 << 7) | 5);
    // The first data byte is the low half of the bend, so 0 and 64 give 64 * 128 = 8192, the
    // centre.
    synth->midi_event(0xE0, 0, 64);
    EXPECT_EQ(ch(0).pitch_bend, 8192);
    synth->midi_event(0xE1, 0x7F, 0x7F);
    EXPECT_EQ(ch(1).pitch_bend, 16383);
    synth->midi_event(0xD2, 0x85, 0);
    EXPECT_EQ(ch(2).pressure, 5);
    synth->midi_event(0xB3, 7, 0xC0);
    EXPECT_EQ(ch(3).volume, (0x40 << 7) | 0);
    // A released note stays in the channel's list until rendering finds it finished, which is why
    // the count at the end of the test is still 1.
    synth->midi_event(0x80, 60, 64);
    EXPECT_EQ(ch(0).notes[0].status, channel::released);
    synth->midi_event(0xA0, 60, 10);
    // Ignored: system messages and data bytes in the status position.
    for (int status : {0xF8, 0x45, 0xF0, 0xFF, 0x00, 0x7F})
        synth->midi_event(status, 1, 2);
    EXPECT_EQ(ch(0).notes.size(), 1u);
}

// Has no expectations of its own: it passes when no call crashes or trips an assertion. Status
// values run past one byte, and data values include negative and very large ones.
TEST_F(SynthTest, AnyBytesAreSafe)
{
    for (int status = 0; status < 512; ++status)
        for (int d : {0, 1, 64, 127, 128, 255, -1, 100000})
            synth->midi_event(status, d, d ^ 0x55);
    std::vector<std::int16_t> out(2 * 64);
    synth->synthesize(out.data(), 64, 44100.0f);
    synth->sysex_message(nullptr, 0);
    synth->sysex_message(nullptr, 8);
    const unsigned char one = 0xF0;
    synth->sysex_message(&one, 0);
    synth->sysex_message(&one, 1);
    std::vector<unsigned char> junk(300);
    for (std::size_t len = 0; len < junk.size(); ++len) {
        for (std::size_t i = 0; i < len; ++i)
            junk[i] = static_cast<unsigned char>(len * 31 + i * 7);
        // Keeps the System Exclusive start byte in front, so that the junk is not turned away for
        // its first byte alone.
        if (len)
            junk[0] = 0xF0;
        synth->sysex_message(junk.data(), len);
    }
}

// In the GS rows the byte before 0xF7 is the checksum: 0x40 + 0x7F = 0xBF, and 0x80 - 0x3F = 0x41.
TEST_F(SynthTest, SystemModes)
{
    struct Case {
        std::vector<unsigned char> bytes;
        system_mode_t mode;
    } cases[] = {
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, system_mode_gm},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, system_mode_gm2},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, system_mode_gm2},
        {{0xF0, 0x43, 0x1F, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, system_mode_xg},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, system_mode_gs},
        {{0xF0, 0x41, 0x7F, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, system_mode_gs},
    };
    for (const Case& c : cases) {
        // Returns the mode to its default, so a message that is ignored cannot pass on the mode
        // left by the case before it.
        synth->reset();
        synth->sysex_message(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(synth->system_mode, c.mode);
        for (int i = 0; i < NUM_CHANNELS; ++i)
            EXPECT_EQ(ch(i).system_mode, c.mode);
    }
}

TEST_F(SynthTest, NearMissesAreIgnored)
{
    const std::vector<std::vector<unsigned char>> misses = {
        {0xF0, 0x7E, 0x10, 0x09, 0x01, 0xF7},             // other device byte
        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7},       // one byte longer
        {0xF0, 0x7E, 0x7F, 0x09, 0x01},                   // no end
        {0xF0, 0x7E, 0x7F, 0x09, 0x04, 0xF7},             // other sub-ID
        {0xF0, 0x43, 0x2F, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
        {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x01, 0xF7},
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x01, 0x41, 0xF7},
        {0xF0, 0x41, 0x10, 0x42, 0x11, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
        {0xF0, 0x7F, 0x10, 0x04, 0x01, 0x00, 0x40, 0xF7},
        {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x00, 0x40, 0xF7},
    };
    // There is no reset between rows, so a row wrongly accepted also fails the rows after it.
    // Volume and balance are checked because the 0x7F rows resemble master settings rather than
    // mode changes.
    for (const auto& m : misses) {
        synth->sysex_message(m.data(), m.size());
        EXPECT_EQ(synth->system_mode, system_mode_default);
        EXPECT_EQ(synth->master_volume, 16383);
        EXPECT_EQ(synth->master_balance, 8192);
    }
}

TEST_F(SynthTest, MasterSettings)
{
    // Master values arrive low byte first: 0x00, 0x40 is 64 * 128 = 8192, half scale.
    sysex({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7});
    EXPECT_EQ(synth->master_volume, 8192);
    synth->midi_event(0x90, 60, 100);
    std::vector<std::int32_t> mix(2 * 16);
    synth->synthesize_mixing(mix.data(), 16, 44100.0f);
    EXPECT_EQ((synth->main_volume * synth->master_volume) / 16384, 4096);

    sysex({0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x7F, 0x7F, 0xF7});
    EXPECT_EQ(synth->master_balance, 16383);
    // 0x4C is 76, 12 semitones above the centre 64, so every multiplier becomes 2. The note
    // started earlier is retuned while it sounds.
    sysex({0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x4C, 0xF7});
    EXPECT_EQ(synth->master_coarse_tuning, 76 << 7);
    for (int i = 0; i < NUM_CHANNELS; ++i)
        EXPECT_EQ(ch(i).frequency_multiplier, 2.0f);
    EXPECT_EQ(as_fm(ch(0).notes[0].note)->fm.freq_mul, 2.0f);
    // Fine tuning 0 lies 8192 below its centre, and 8192 / 98304 is 1/12 octave, one semitone
    // down. Together with the octave up this gives 2^(11/12), about 1.888.
    sysex({0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x00, 0xF7});
    EXPECT_EQ(synth->master_fine_tuning, 0);
    EXPECT_EQ(synth->master_frequency_multiplier,
              static_cast<float>(std::pow(2.0, 1536 / 1536.0 - 8192 / 98304.0)));
}

// Assigning a rhythm part changes the channel's current bank but leaves default_bank alone, and
// reset() uses that default to make the channel melodic again.
TEST_F(SynthTest, GsRhythmPartAssignment)
{
    sysex({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x00, 0xF7});
    EXPECT_EQ(ch(2).program, 0x3C00 << 7);
    EXPECT_EQ(ch(2).default_bank, 0x3C80);
    sysex({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x00, 0x00, 0xF7});
    EXPECT_EQ(ch(2).program, 0x3C80 << 7);
    sysex({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x7F, 0xF7});
    EXPECT_EQ(ch(10).bank, 0x3C00);
    synth->reset();
    EXPECT_EQ(ch(10).program, 0x3C80 << 7);
}

// synthesize() returns the number of notes still alive. After a mode change the silenced note is
// still counted while it fades; after reset() the count is 0 at once.
TEST_F(SynthTest, ModeChangeFadesResetCuts)
{
    synth->midi_event(0x90, 60, 100);
    std::vector<std::int16_t> out(2 * 256);
    synth->synthesize(out.data(), 256, 44100.0f);
    sysex({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    EXPECT_EQ(ch(0).notes.size(), 1u);
    EXPECT_EQ(ch(0).notes[0].status, channel::silenced);
    EXPECT_EQ(synth->synthesize(out.data(), 16, 44100.0f), 1);
    synth->midi_event(0x90, 61, 100);
    synth->reset();
    EXPECT_EQ(synth->synthesize(out.data(), 256, 44100.0f), 0);
    // The buffer was used for the earlier renders, so zeros here also show that synthesize()
    // overwrites it when no note is left.
    for (std::int16_t s : out)
        ASSERT_EQ(s, 0);
}

TEST_F(SynthTest, OutputIsClippedSymmetrically)
{
    // Forty loud notes on one key range overflow 16 bits.
    for (int k = 40; k < 80; ++k)
        synth->midi_event(0x90, k, 127);
    synth->sysex_message(nullptr, 0);
    std::vector<std::int16_t> out(2 * 4096);
    synth->synthesize(out.data(), 4096, 44100.0f);
    bool clipped = false;
    for (std::int16_t s : out) {
        // Samples are limited to -32767..32767, so the lowest 16-bit value must not appear even
        // under overload.
        ASSERT_NE(s, -32768);
        clipped = clipped || s == 32767 || s == -32767;
    }
    EXPECT_TRUE(clipped);
}

TEST_F(SynthTest, ZeroFramesStillRemovesFinishedNotes)
{
    synth->midi_event(0x90, 60, 100);
    // With zero frames the null buffer is not written to, yet the live notes are still counted.
    EXPECT_EQ(synth->synthesize(nullptr, 0, 44100.0f), 1);
    synth->all_sound_off();
    std::vector<std::int16_t> out(2 * 1024);
    synth->synthesize(out.data(), 1024, 44100.0f);
    EXPECT_EQ(synth->synthesize(nullptr, 0, 44100.0f), 0);
}

TEST_F(SynthTest, PanicReleasesKeyedNotes)
{
    synth->midi_event(0x90, 60, 100);
    synth->midi_event(0x91, 62, 100);
    // Acts on all channels and only releases the notes, so they remain in their lists with their
    // release still to play.
    synth->all_note_off();
    EXPECT_EQ(ch(0).notes[0].status, channel::released);
    EXPECT_EQ(ch(1).notes[0].status, channel::released);
}

#if defined(MIDISYNTH_CHECKED)
// EXPECT_DEATH runs each statement in a child process, so c and s survive for the next line. The
// pattern is matched against the assertion's printed text, so rewording a condition in the engine
// breaks this test.
TEST(EngineAssertions, DirectCallersTripThem)
{
    fm_note_factory f;
    channel c(&f, 0x3C80);
    EXPECT_DEATH(c.note_on(128, 1), "note >= 0 && note < NUM_NOTES");
    EXPECT_DEATH(c.note_on(1, 128), "velocity >= 0 && velocity <= 127");
    EXPECT_DEATH(c.channel_pressure(-1), "value >= 0 && value <= 127");
    EXPECT_DEATH(c.control_change(7, 128), "value >= 0 && value <= 0x7F");
    EXPECT_DEATH(envelope_generator(1, 1, 1, 1, 16, 0), "SL >= 0 && SL <= 15");
    EXPECT_DEATH(envelope_generator(1, 1, 1, 1, 0, 128), "TL >= 0 && TL <= 127");
    EXPECT_DEATH(fm_operator(1, 1, 1, 1, 0, 0, 4, 1, 0, 0, 60), "KS >= 0 && KS <= 3");
    EXPECT_DEATH(fm_operator(1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 128), "key >= 0 && key <= 127");
    EXPECT_DEATH(fm_note(test_tone(1), 60, 0, 8192, 0, 1.0f), "velocity >= 1 && velocity <= 127");
    FMPARAMETER bad = test_tone(1);
    bad.ALG = 9;
    EXPECT_DEATH(fm_sound_generator(bad, 60, 1.0f), "ALG >= 0 && ALG < algorithm_count");
    synthesizer s(&f);
    EXPECT_DEATH(s.get_channel(16), "ch >= 0 && ch < NUM_CHANNELS");
    EXPECT_DEATH(s.get_channel(16), "midisynth");
}
#endif
