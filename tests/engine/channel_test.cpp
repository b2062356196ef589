// Channel: note list, controllers, parameters, pedals, pitch and mixing.
#include "recording.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace midisynth;

namespace {

// GoogleTest builds a fresh fixture for each test, so no list, log or controller state carries
// over. The factory is declared before the channel because the channel takes its address; members
// are destroyed in reverse order, so the factory outlives the channel and its notes.
struct ChannelTest : ::testing::Test {
    recording_factory factory;
    channel ch{&factory, 0x3C80};

    // Swaps the log out and leaves an empty one behind, so whatever a test checks afterwards
    // covers just the calls made since.
    std::vector<std::string> take_log()
    {
        std::vector<std::string> l;
        l.swap(factory.log);
        return l;
    }
    // Matches whole entries, so the key and the value must both agree, and leaves the log in
    // place. Without a take_log() before it, the count runs from the start of the test.
    int count(const std::string& entry) const
    {
        return static_cast<int>(std::count(factory.log.begin(), factory.log.end(), entry));
    }
    void render(unsigned frames = 16)
    {
        std::vector<std::int32_t> buffer(2 * frames);
        ch.synthesize(buffer.data(), frames, 44100.0f, 8191, 8192);
    }
};

} // namespace

TEST_F(ChannelTest, PowerOnValues)
{
    // The bank sits above a 7-bit program number. 0x3C80 is itself 121 << 7, so it stands for bank
    // MSB 121 and LSB 0.
    EXPECT_EQ(ch.program, 0x3C80 << 7);
    EXPECT_EQ(ch.bank, 0x3C80);
    // 12800 is 100 << 7: MSB 100 with LSB 0.
    EXPECT_EQ(ch.volume, 12800);
    EXPECT_EQ(ch.expression, 16383);
    EXPECT_EQ(ch.panpot, 8192);
    // Sensitivity and modulation range keep semitones above the low seven bits: 256 is 2 semitones
    // and 64 is half a semitone.
    EXPECT_EQ(ch.pitch_bend_sensitivity, 256);
    EXPECT_EQ(ch.modulation_depth_range, 64);
    // 0x3FFF is MSB 127 and LSB 127, the MIDI null number, so data entry has no target until a
    // parameter is selected.
    EXPECT_EQ(ch.RPN, 0x3FFF);
    EXPECT_EQ(ch.NRPN, 0x3FFF);
    EXPECT_EQ(ch.tremolo_frequency, 3.0f);
    EXPECT_EQ(ch.frequency_multiplier, 1.0f);
    EXPECT_GE(ch.notes.capacity(), 16u);
}

TEST_F(ChannelTest, RetriggerKeysOffTheSoundingEntry)
{
    ch.note_on(60, 100);
    // The entry already sounding on this key is keyed off with velocity 64 and stays in the list
    // to ring out, while the new note is appended behind it.
    ch.note_on(60, 90);
    ASSERT_EQ(ch.notes.size(), 2u);
    EXPECT_EQ(ch.notes[0].status, channel::released);
    EXPECT_EQ(ch.notes[1].status, channel::sounding);
    EXPECT_EQ(count("60 note_off 64"), 1);
    take_log();
    ch.note_off(60, 30);
    EXPECT_EQ(take_log(), std::vector<std::string>{"60 note_off 30"}); // only the second
    ch.note_off(60, 30);
    EXPECT_TRUE(take_log().empty()); // only released entries left
    EXPECT_EQ(factory.requests[0].program, 0x3C80 << 7);
    EXPECT_EQ(factory.requests[1].velocity, 90);
}

TEST_F(ChannelTest, VelocityZeroIsNoteOff)
{
    ch.note_on(64, 100);
    take_log();
    // Takes the note-off path with the default velocity 64; the factory is not asked for a note
    // and the list does not grow.
    ch.note_on(64, 0);
    EXPECT_EQ(take_log(), std::vector<std::string>{"64 note_off 64"});
    EXPECT_EQ(ch.notes.size(), 1u);
    EXPECT_EQ(factory.requests.size(), 1u);
}

TEST_F(ChannelTest, MonoModeSilencesEverythingElse)
{
    ch.control_change(126, 1);
    EXPECT_TRUE(ch.mono);
    ch.note_on(60, 100);
    // In mono mode a different key cuts the previous note with sound_off and marks it silenced,
    // where a poly retrigger would key it off and mark it released.
    ch.note_on(62, 100);
    ASSERT_EQ(ch.notes.size(), 2u);
    EXPECT_EQ(ch.notes[0].status, channel::silenced);
    EXPECT_EQ(ch.notes[1].status, channel::sounding);
    EXPECT_EQ(count("60 sound_off"), 1);
    // Going back to poly also releases the note that is still sounding.
    ch.control_change(127, 0);
    EXPECT_FALSE(ch.mono);
    EXPECT_EQ(ch.notes[1].status, channel::released);
}

TEST_F(ChannelTest, RefusedNoteLeavesEarlierSteps)
{
    ch.note_on(60, 100);
    factory.refuse = true;
    // The old entry is keyed off before the factory is asked, so a refusal does not bring it back:
    // the list still holds one note, now released.
    ch.note_on(60, 100);
    EXPECT_EQ(ch.notes.size(), 1u);
    EXPECT_EQ(ch.notes[0].status, channel::released);
}

TEST_F(ChannelTest, ExclusiveGroupSoundsOffWithoutStatusChange)
{
    // Keys 42 and 46 share exclusive group 42; any other key forms a group of its own.
    factory.assign_of = [](int key) { return key == 42 || key == 46 ? 42 : key; };
    ch.note_on(42, 100);
    ch.note_on(38, 100);
    ch.note_on(46, 100);
    EXPECT_EQ(count("42 sound_off"), 1);
    EXPECT_EQ(count("38 sound_off"), 0);
    // The group cut reaches the note but not the entry's status, so status alone does not tell
    // whether a note is still audible.
    EXPECT_EQ(ch.notes[0].status, channel::sounding);
    ch.note_on(38, 100); // the same drum: keyed off, then cut
    EXPECT_EQ(count("38 note_off 64"), 1);
    EXPECT_EQ(count("38 sound_off"), 1);
}

TEST_F(ChannelTest, NewNotesInheritFreezeDamperVibratoTremoloButNotSostenuto)
{
    ch.control_change(69, 10);
    ch.control_change(64, 127);
    // This pedal goes down before the note exists, so the expected log below has no sostenute
    // entry for key 70.
    ch.control_change(66, 127);
    ch.control_change(1, 64);
    ch.channel_pressure(50);
    take_log();
    ch.note_on(70, 100);
    // The order is part of the check: the new note is given freeze, damper, vibrato and tremolo in
    // that sequence.
    const std::vector<std::string> expected = {"70 freeze 10", "70 damper 127", "70 vibrato",
                                               "70 tremolo 50"};
    EXPECT_EQ(take_log(), expected);
    // The divisor 2097024 is 16383 * 128. Depth 64 << 7 = 8192 times the power-on range 64 gives
    // 524288, and the quotient is about 0.25.
    EXPECT_EQ(factory.made.back()->vibrato, static_cast<float>(64 << 7) * 64 / 2097024.0f);
}

TEST_F(ChannelTest, PressureReachesSoundingNotesOnly)
{
    // Sets a known pressure first, so that the repeated 0 further down is certain to be no change.
    ch.channel_pressure(0);
    ch.note_on(60, 100);
    ch.note_on(61, 100);
    ch.note_off(61, 0);
    take_log();
    ch.channel_pressure(0); // unchanged: nothing
    EXPECT_TRUE(take_log().empty());
    ch.channel_pressure(50);
    ch.channel_pressure(50);
    EXPECT_EQ(take_log(), std::vector<std::string>{"60 tremolo 50"});
    // Key pressure follows the same rule as channel pressure: key 61 is already released and gets
    // nothing.
    ch.polyphonic_key_pressure(60, 20);
    ch.polyphonic_key_pressure(61, 20);
    EXPECT_EQ(take_log(), std::vector<std::string>{"60 tremolo 20"});
    // Key pressure goes straight to the note and leaves the channel's stored pressure alone.
    EXPECT_EQ(ch.pressure, 50);
}

TEST_F(ChannelTest, PedalsRepeatAndReachAllNotes)
{
    ch.note_on(60, 100);
    // Released but still in the list, so key 60 must go on receiving pedal changes, unlike
    // pressure.
    ch.note_off(60, 0);
    ch.note_on(61, 100);
    take_log();
    ch.control_change(64, 127);
    ch.control_change(64, 127);
    // Two notes and two identical messages give 2 entries, not 4: a repeated damper value is
    // dropped.
    EXPECT_EQ(count("60 damper 127") + count("61 damper 127"), 2);
    take_log();
    ch.control_change(66, 127);
    ch.control_change(66, 127);
    // Sostenuto is passed on even when its value repeats, so two notes and two messages give 4
    // entries.
    EXPECT_EQ(count("60 sostenute 127") + count("61 sostenute 127"), 4);
    take_log();
    ch.control_change(69, 64);
    ch.control_change(69, 64);
    EXPECT_EQ(count("60 freeze 64"), 1);
}

TEST_F(ChannelTest, AllNotesOperations)
{
    ch.note_on(60, 100);
    ch.note_on(61, 100);
    ch.note_off(61, 0);
    // Controller 120 silences the released note as well as the sounding one.
    ch.control_change(120, 0);
    EXPECT_EQ(ch.notes[0].status, channel::silenced);
    EXPECT_EQ(ch.notes[1].status, channel::silenced);
    ch.note_on(62, 100);
    for (int c : {123, 124, 125}) {
        // The earlier entry for key 63 is released by now, so each round appends a new one and
        // back() is the note under test.
        ch.note_on(63, 100);
        ch.control_change(c, 0);
        EXPECT_EQ(ch.notes.back().status, channel::released) << c;
    }
    // Deletes the notes at once, with no further block for a fade.
    ch.all_sound_off_immediately();
    EXPECT_TRUE(ch.notes.empty());
    EXPECT_EQ(count("60 deleted"), 1);
    // The filler value 7 shows that with an empty list synthesize() returns 0 and leaves the
    // buffer untouched, neither adding to it nor clearing it.
    std::vector<std::int32_t> buffer(32, 7);
    EXPECT_EQ(ch.synthesize(buffer.data(), 16, 44100.0f, 8191, 8192), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int v) { return v == 7; }));
}

TEST_F(ChannelTest, FourteenBitControllers)
{
    // Controllers 32 above the coarse ones set the low seven bits: (100 << 7) | 5 = 12805.
    ch.control_change(39, 5);
    EXPECT_EQ(ch.volume, 12805);
    // The coarse controller keeps the low bits already set: (64 << 7) | 5 = 8197.
    ch.control_change(7, 64);
    EXPECT_EQ(ch.volume, 8197);
    ch.control_change(10, 0);
    ch.control_change(42, 3);
    EXPECT_EQ(ch.panpot, 3);
    ch.control_change(11, 1);
    // Expression starts at 16383, so its low seven bits are still 127 and the result is 255, not
    // 128.
    EXPECT_EQ(ch.expression, (1 << 7) | 0x7F);
    ch.control_change(200, 5); // beyond 127: ignored
    ch.control_change(3, 5);   // not in the table: ignored
    EXPECT_EQ(ch.volume, 8197);
}

TEST_F(ChannelTest, RegisteredParameters)
{
    ch.control_change(101, 0);
    ch.control_change(100, 0);
    ch.control_change(6, 12);
    EXPECT_EQ(ch.pitch_bend_sensitivity, 1536);
    // Writing the field directly bypasses the recalculation, hence the explicit call that follows.
    ch.pitch_bend = 16383;
    ch.update_frequency_multiplier();
    // 12582912 is 8192 * 1536, so a full upward bend of 8191 steps at a range of 12 semitones
    // gives 8191/8192 of an octave.
    EXPECT_EQ(ch.frequency_multiplier,
              static_cast<float>(std::pow(2.0, 8191 * 1536 / 12582912.0)));
    ch.control_change(38, 3);
    EXPECT_EQ(ch.pitch_bend_sensitivity, 1539);

    ch.control_change(100, 0); // RPN stays selected; decrement and increment
    // Writes all 14 bits of the selected parameter at once. Controllers 96 and 97 then move it by
    // one, and the value stops at 0 and 16383 instead of wrapping.
    ch.set_registered_parameter(256);
    ch.control_change(96, 0);
    EXPECT_EQ(ch.pitch_bend_sensitivity, 257);
    ch.set_registered_parameter(0);
    ch.control_change(97, 0);
    EXPECT_EQ(ch.pitch_bend_sensitivity, 0);
    ch.set_registered_parameter(16383);
    ch.control_change(96, 0);
    EXPECT_EQ(ch.pitch_bend_sensitivity, 16383);

    // Centres the bend so the sensitivity of 16383 left by the steps above has no effect on the
    // factor.
    ch.pitch_bend = 8192;
    // Controller 101 is not sent again: the MSB 0 chosen at the start still applies.
    ch.control_change(100, 2);
    ch.control_change(6, 76);
    EXPECT_EQ(ch.coarse_tuning, 76 << 7);
    // Coarse tuning is centred on 64, so 76 means 12 semitones up, a factor of 2.
    EXPECT_EQ(ch.frequency_multiplier, 2.0f);

    ch.control_change(100, 5);
    ch.control_change(6, 1);
    // The low bits of the power-on value 64 survive the coarse write: 128 | 64 = 192.
    EXPECT_EQ(ch.modulation_depth_range, 128 | (64 & 0x7F));

    // Selecting a non-registered parameter resets RPN to null, so the data entry and increment
    // below must not reach coarse tuning, the last table entry but one that was selected.
    ch.control_change(99, 1);
    ch.control_change(98, 8);
    EXPECT_EQ(ch.RPN, 0x3FFF);
    EXPECT_EQ(ch.get_registered_parameter(), 0);
    const int before = ch.coarse_tuning;
    ch.control_change(6, 99);
    ch.control_change(96, 0);
    EXPECT_EQ(ch.coarse_tuning, before);
    ch.control_change(100, 3); // an RPN outside the table reads 0 and ignores writes
    EXPECT_EQ(ch.NRPN, 0x3FFF);
    EXPECT_EQ(ch.get_registered_parameter(), 0);
}

TEST_F(ChannelTest, PitchFactorFromBendAndTunings)
{
    ch.note_on(60, 100);
    take_log();
    ch.pitch_bend = 0;
    ch.update_frequency_multiplier();
    // (0 - 8192) * 256 / 12582912 is -1/6 octave, two semitones down.
    EXPECT_EQ(ch.frequency_multiplier, static_cast<float>(std::pow(2.0, -1.0 / 6)));
    EXPECT_EQ(factory.made[0]->multiplier, ch.frequency_multiplier);
    ch.update_frequency_multiplier(); // unchanged factor: no note update
    EXPECT_EQ(count("60 multiplier"), 1);
    ch.pitch_bend = 8192;
    // The master factor multiplies the channel's own, which is 1 with centred bend and tunings.
    ch.master_frequency_multiplier = 1.5f;
    ch.update_frequency_multiplier();
    EXPECT_EQ(ch.frequency_multiplier, 1.5f);
    ch.note_on(61, 100);
    // A new note receives the current factor in its creation request, not through a later update.
    EXPECT_EQ(factory.requests.back().multiplier, 1.5f);
}

TEST_F(ChannelTest, ModulationUpdatesEveryNote)
{
    ch.note_on(60, 100);
    ch.note_off(60, 0);
    ch.control_change(1, 127);
    ch.control_change(33, 127);
    EXPECT_EQ(ch.modulation_depth, 16383);
    // Full depth times range 64 over 16383 * 128 is exactly 0.5. The note was released beforehand
    // and is still updated.
    EXPECT_EQ(factory.made[0]->vibrato, static_cast<float>(16383 * 64) / 2097024.0f);
}

TEST_F(ChannelTest, ResetAllControllerKeepsVolumeAndPan)
{
    ch.note_on(60, 100);
    ch.control_change(7, 50);
    ch.control_change(10, 0);
    ch.control_change(11, 10);
    ch.control_change(64, 100);
    ch.control_change(69, 100);
    ch.channel_pressure(30);
    // Moves RPN away from null so that its return to 0x3FFF shows the reset at work.
    ch.control_change(101, 0);
    take_log();
    ch.control_change(121, 0);
    EXPECT_EQ(ch.volume, 50 << 7);
    EXPECT_EQ(ch.panpot, 0);
    EXPECT_EQ(ch.expression, 16383);
    EXPECT_EQ(ch.RPN, 0x3FFF);
    // Vibrato and sostenute are sent although this test never moved those controllers. No
    // multiplier entry appears, because the pitch factor did not change.
    const std::vector<std::string> expected = {"60 tremolo 0", "60 vibrato", "60 damper 0",
                                               "60 sostenute 0", "60 freeze 0"};
    EXPECT_EQ(take_log(), expected);
}

TEST_F(ChannelTest, ResetAllParameters)
{
    ch.bank = 5;
    ch.program = 77;
    ch.mono = true;
    ch.fine_tuning = 100;
    ch.system_mode = system_mode_xg;
    ch.reset_all_parameters();
    EXPECT_EQ(ch.program, 0x3C80 << 7);
    EXPECT_EQ(ch.bank, 0x3C80);
    EXPECT_FALSE(ch.mono);
    EXPECT_EQ(ch.fine_tuning, 8192);
    EXPECT_EQ(ch.system_mode, system_mode_default);
}

TEST(ChannelBank, SelectionPerSystemMode)
{
    // In the default and GS cases, a channel whose default bank is 0x3C00 ignores the MSB and
    // takes just the LSB. GM ignores both bytes. GM2 turns MSB 120, and XG turns MSB 127, into
    // 0x3C00 plus the LSB; GS leaves a 0x3C80 channel where it is on MSB 120.
    struct Case {
        system_mode_t mode;
        int default_bank, start, msb, lsb, expected;
    } cases[] = {
        {system_mode_default, 0x3C80, 0x3C80, 1, 3, (1 << 7) | 3},
        {system_mode_default, 0x3C00, 0x3C00, 1, 3, 0x3C00 | 3},
        {system_mode_gm2, 0x3C00, 0x3C00, 121, 0, 0x3C00},
        {system_mode_gm2, 0x3C80, 0x3C80, 120, 2, 0x3C00 | 2},
        {system_mode_gm, 0x3C80, 0x3C80, 1, 3, 0x3C80},
        {system_mode_gs, 0x3C80, 0x3C80, 120, 0, 0x3C80 | 0},
        {system_mode_gs, 0x3C80, 0x3C80, 8, 0, 8 << 7},
        {system_mode_gs, 0x3C00, 0x3C00, 8, 0, 0x3C00},
        {system_mode_gs, 0x3C00, 0x3C00, 120, 1, 0x3C00 | 1},
        {system_mode_xg, 0x3C80, 0x3C80, 127, 4, 0x3C00 | 4},
        {system_mode_xg, 0x3C80, 0x3C80, 64, 4, (64 << 7) | 4},
        {system_mode_xg, 0x3C00, 0x3C00, 0, 4, 0x3C00 | 4},
    };
    for (const Case& c : cases) {
        recording_factory f;
        channel ch(&f, c.default_bank);
        ch.system_mode = c.mode;
        ch.bank = c.start;
        ch.control_change(0, c.msb);
        ch.control_change(32, c.lsb);
        EXPECT_EQ(ch.bank, c.expected) << "mode " << c.mode << " msb " << c.msb;
    }
}

TEST(ChannelBank, ProgramChangeTakesTheBank)
{
    recording_factory f;
    channel ch(&f, 0x3C80);
    ch.control_change(0, 1);
    ch.control_change(32, 3);
    EXPECT_EQ(ch.bank, 131);
    EXPECT_EQ(ch.program, 0x3C80 << 7); // only the next program change takes it up
}

TEST_F(ChannelTest, MixingGainsFromLevelAndPan)
{
    // First row: 12800/16383 * 8191/16383 is about 0.3906; squared and scaled by 16383 it gives
    // about 2500, and the centre gain cos 45° brings that to just above 1767, which is truncated.
    struct Case {
        int volume, expression, master, pan, note_pan, balance;
        int left, right;
    } cases[] = {
        {12800, 16383, 8191, 8192, 8192, 8192, 1767, 1767},
        {16383, 16383, 16383, 16383, 8192, 8192, 0, 16383},
        {16383, 16383, 16383, 0, 8192, 8192, 16383, 0},
        {16383, 0, 16383, 8192, 8192, 8192, 0, 0},
    };
    for (const Case& c : cases) {
        recording_factory f;
        // Must be set before note_on, since the note is made with the factory's pan.
        f.panpot = c.note_pan;
        channel cc(&f, 0x3C80);
        cc.volume = c.volume;
        cc.expression = c.expression;
        cc.panpot = c.pan;
        cc.note_on(60, 100);
        std::vector<std::int32_t> buffer(32);
        EXPECT_EQ(cc.synthesize(buffer.data(), 16, 44100.0f, c.master, c.balance), 1);
        EXPECT_EQ(f.made[0]->last_left, c.left) << c.pan;
        EXPECT_EQ(f.made[0]->last_right, c.right) << c.pan;
        EXPECT_EQ(f.made[0]->last_rate, 44100.0f);
    }
}

TEST_F(ChannelTest, MixingLevelFollowsTheSquareLaw)
{
    recording_factory f;
    channel cc(&f, 0x3C80);
    cc.volume = 8192;
    cc.note_on(60, 100);
    std::vector<std::int32_t> buffer(32);
    cc.synthesize(buffer.data(), 16, 44100.0f, 16383, 8192);
    // 4397241253887 is 16383 cubed, so y is the product of volume, expression and master as a
    // fraction of full scale, here about 0.5. Squaring it leaves a quarter of 16383, about 4096.
    const double y = 8192.0 * 16383 * 16383 / 4397241253887.0;
    const double level = y * y * 16383;
    EXPECT_NEAR(level, 4096, 1);
    // The angle runs over pan - 1: 8191/32764 is a quarter of pi, which gives equal gains at the
    // centre.
    EXPECT_EQ(f.made[0]->last_left, static_cast<int>(std::cos(8191 * 3.14159265358979323846 / 32764) * level));
}

TEST_F(ChannelTest, DrumPanIsSqueezedTowardsTheChannelPan)
{
    recording_factory f;
    f.panpot = 3072;
    channel cc(&f, 0x3C00);
    cc.volume = 16383;
    cc.panpot = 16383;
    cc.note_on(38, 100);
    std::vector<std::int32_t> buffer(32);
    cc.synthesize(buffer.data(), 16, 44100.0f, 16383, 8192);
    // The note's pan lies 5120 left of centre, and plain addition would give 16383 - 5120 = 11263.
    // The expected angle instead belongs to position 16382, one step from the channel's own pan.
    const double angle = 16381 * 3.14159265358979323846 / 32764;
    EXPECT_EQ(f.made[0]->last_right, static_cast<int>(std::sin(angle) * 16383.0 * std::pow(16383.0 * 16383 * 16383 / 4397241253887.0, 2)));
}

TEST_F(ChannelTest, FinishedNotesLeaveAfterTheirLastBlock)
{
    ch.note_on(60, 100);
    ch.note_on(61, 100);
    ch.note_on(62, 100);
    factory.made[1]->alive = false;
    std::vector<std::int32_t> buffer(32);
    // The return value counts notes rendered in this block, including the one that finishes in it.
    EXPECT_EQ(ch.synthesize(buffer.data(), 16, 44100.0f, 8191, 8192), 3);
    ASSERT_EQ(ch.notes.size(), 2u);
    EXPECT_EQ(ch.notes[0].key, 60);
    EXPECT_EQ(ch.notes[1].key, 62); // order kept
    EXPECT_EQ(factory.made[2]->blocks, 1); // the entry that moved up was rendered too
    EXPECT_EQ(count("61 deleted"), 1);
    factory.made[0]->alive = false;
    factory.made[2]->alive = false;
    EXPECT_EQ(ch.synthesize(buffer.data(), 16, 44100.0f, 8191, 8192), 2);
    EXPECT_EQ(ch.synthesize(buffer.data(), 16, 44100.0f, 8191, 8192), 0);
}
