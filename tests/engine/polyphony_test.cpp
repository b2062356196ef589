// Bounded polyphony: which note a note-on beyond the limit steals, that the
// stolen note fades instead of stopping, that the note lists never outgrow
// their room, that a key repeated under a pedal does not stack notes, the
// note pool, and the mixing buffer's pieces.
#include "midisynth.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace midisynth;

namespace {

// Instant attack, no decay: a held note stays at full level; a released one
// falls at a moderate rate.
FMPARAMETER held_tone()
{
    FMPARAMETER p{};
    p.ALG = 7;
    for (auto& o : p.op) {
        o.AR = 31;
        o.RR = 6;
        o.ML = 1;
        o.TL = 10;
    }
    return p;
}

struct Rig {
    fm_note_factory factory;
    synthesizer synth;
    std::vector<std::int16_t> pcm;

    explicit Rig(int polyphony) : factory(), synth(&factory), pcm()
    {
        for (int program = 0; program < 128; ++program)
            factory.set_program(program, held_tone());
        synth.set_polyphony(polyphony);
    }
    void on(int ch, int key, int velocity = 100) { synth.midi_event(0x90 | ch, key, velocity); }
    void off(int ch, int key) { synth.midi_event(0x80 | ch, key, 64); }
    void render(unsigned frames)
    {
        pcm.assign(2 * frames, 0);
        synth.synthesize(pcm.data(), frames, 44100.0f);
    }
    const channel::NOTE* find(int ch, int key)
    {
        for (const channel::NOTE& e : synth.get_channel(ch)->notes)
            if (e.key == key)
                return &e;
        return nullptr;
    }
    int status(int ch, int key) { return find(ch, key) ? find(ch, key)->status : -1; }
    int live()
    {
        int n = 0;
        for (int ch = 0; ch < NUM_CHANNELS; ++ch)
            for (const channel::NOTE& e : synth.get_channel(ch)->notes)
                n += e.status != channel::silenced;
        return n;
    }
};

constexpr int gone = -1;

struct Steal {
    const char* name;
    // Notes played before the limit is reached (channel, key, velocity); a
    // negative velocity plays the note and releases it.
    std::vector<std::vector<int>> before;
    int victim_channel, victim_key;
};

void PrintTo(const Steal& c, std::ostream* os) { *os << c.name; }

class Stealing : public ::testing::TestWithParam<Steal> {};

TEST_P(Stealing, ANoteOnBeyondTheLimitFadesOutTheRightNote)
{
    const Steal& c = GetParam();
    Rig rig(3);
    for (const std::vector<int>& n : c.before) {
        rig.on(n[0], n[1], n[2] < 0 ? -n[2] : n[2]);
        rig.render(64);
    }
    for (const std::vector<int>& n : c.before)
        if (n[2] < 0)
            rig.off(n[0], n[1]);
    rig.render(64);
    ASSERT_EQ(rig.live(), 3);

    rig.on(5, 90);
    EXPECT_EQ(rig.live(), 3);
    EXPECT_EQ(rig.status(5, 90), channel::sounding);
    // The victim fades out: silenced, but still there and still heard.
    EXPECT_EQ(rig.status(c.victim_channel, c.victim_key), channel::silenced);
    for (const std::vector<int>& n : c.before)
        if (n[0] != c.victim_channel || n[1] != c.victim_key) {
            EXPECT_NE(rig.status(n[0], n[1]), channel::silenced) << "channel " << n[0] << " key " << n[1];
        }
    rig.render(16);
    EXPECT_NE(rig.find(c.victim_channel, c.victim_key), nullptr) << "cut instead of faded";
    // A short fade: gone within 50 ms.
    for (int i = 0; i < 35; ++i)
        rig.render(64);
    EXPECT_EQ(rig.status(c.victim_channel, c.victim_key), gone);
}

INSTANTIATE_TEST_SUITE_P(
    Victims, Stealing,
    ::testing::Values(Steal{"oldest_when_all_sound", {{0, 60, 100}, {1, 62, 100}, {0, 64, 100}}, 0, 60},
                      Steal{"oldest_across_channels", {{2, 60, 100}, {1, 62, 100}, {0, 64, 100}}, 2, 60},
                      Steal{"released_before_older_sounding", {{0, 60, 100}, {1, 62, -100}, {0, 64, 100}}, 1, 62},
                      Steal{"quietest_released", {{0, 60, -120}, {1, 62, -30}, {2, 64, -90}}, 1, 62}),
    [](const ::testing::TestParamInfo<Steal>& info) { return std::string(info.param.name); });

TEST(Polyphony, TheNoteListsNeverOutgrowTheirRoom)
{
    Rig rig(8);
    for (int i = 0; i < 1000; ++i) {
        rig.on(i % 16, 20 + (i * 7) % 100);
        ASSERT_LE(rig.live(), 8);
        ASSERT_LE(rig.synth.active_notes(), synthesizer::note_capacity(8)) << "note-on " << i;
    }
    // Everything beyond the limit is fading; it dies away.
    for (int i = 0; i < 100; ++i)
        rig.render(64);
    EXPECT_EQ(rig.synth.active_notes(), 8);
}

TEST(Polyphony, LimitIsClampedAndLoweringItStealsAtTheNextNoteOn)
{
    Rig rig(256);
    EXPECT_EQ(rig.synth.get_polyphony(), 256);
    rig.synth.set_polyphony(0);
    EXPECT_EQ(rig.synth.get_polyphony(), 1);
    rig.synth.set_polyphony(1 << 20);
    EXPECT_EQ(rig.synth.get_polyphony(), synthesizer::max_polyphony);

    rig.synth.set_polyphony(16);
    for (int key = 40; key < 56; ++key)
        rig.on(0, key);
    EXPECT_EQ(rig.live(), 16);
    rig.synth.set_polyphony(4);
    EXPECT_EQ(rig.live(), 16); // nothing is stolen until a note needs room
    rig.on(1, 70);
    EXPECT_EQ(rig.live(), 4);
}

struct Pedal {
    const char* name;
    int control;
    bool press_after_note; // sostenuto holds only notes present when pressed
};

void PrintTo(const Pedal& c, std::ostream* os) { *os << c.name; }

class RepeatedKey : public ::testing::TestWithParam<Pedal> {};

// The most notes key 60 has on channel 0 while it is struck 40 times, about
// 60 ms apart, with the pedal (control 0: none) down.
std::size_t most_notes(int control, bool press_after_note)
{
    Rig rig(256);
    if (control && !press_after_note)
        rig.synth.midi_event(0xB0, control, 127);
    std::size_t most = 0;
    for (int i = 0; i < 40; ++i) {
        rig.on(0, 60);
        if (control && press_after_note && i == 0)
            rig.synth.midi_event(0xB0, control, 127);
        for (int b = 0; b < 40; ++b)
            rig.render(64);
        most = std::max(most, rig.synth.get_channel(0)->notes.size());
    }
    return most;
}

TEST_P(RepeatedKey, UnderAPedalLetsTheOldNotesGo)
{
    const Pedal& c = GetParam();
    // The old strikes release as if no pedal were down; held, all 40 would ring on.
    const std::size_t free_keys = most_notes(0, false);
    EXPECT_LT(free_keys, 40u);
    EXPECT_EQ(most_notes(c.control, c.press_after_note), free_keys);
}

INSTANTIATE_TEST_SUITE_P(Pedals, RepeatedKey,
                         ::testing::Values(Pedal{"damper", 64, false}, Pedal{"freeze", 69, false},
                                           Pedal{"sostenuto", 66, true}),
                         [](const ::testing::TestParamInfo<Pedal>& info) { return std::string(info.param.name); });

TEST(RepeatedKey, WithoutAPedalTheOldNoteKeepsItsOwnRelease)
{
    Rig a(256), b(256);
    a.synth.midi_event(0xB0, 64, 127);
    a.synth.midi_event(0xB0, 64, 0); // pressed and let up: no pedal at the strike
    a.on(0, 60);
    b.on(0, 60);
    a.render(500);
    b.render(500);
    a.on(0, 60);
    b.on(0, 60);
    a.render(2000);
    b.render(2000);
    EXPECT_EQ(a.pcm, b.pcm);
    EXPECT_EQ(a.synth.get_channel(0)->notes.size(), 2u);
}

TEST(NotePool, SlotsComeBackAndAFullPoolGivesNoNote)
{
    fm_note_factory factory;
    factory.install_pool(fm_note_factory::make_pool(2));
    note* a = factory.note_on(0, 60, 100, 1.0f);
    note* b = factory.note_on(0, 61, 100, 1.0f);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(factory.pool()->owns(a));
    EXPECT_EQ(factory.note_on(0, 62, 100, 1.0f), nullptr);
    factory.release_note(a);
    note* c = factory.note_on(0, 63, 100, 1.0f);
    EXPECT_EQ(c, a); // the slot just given back
    factory.release_note(b);
    factory.release_note(c);
    EXPECT_EQ(factory.pool()->in_use(), 0u);
}

TEST(NotePool, AReplacedPoolIsHandedBackOnlyWhenItsNotesHaveEnded)
{
    fm_note_factory factory;
    factory.install_pool(fm_note_factory::make_pool(4));
    note_pool* first = factory.pool();
    note* old_note = factory.note_on(0, 60, 100, 1.0f);
    ASSERT_TRUE(factory.install_pool(fm_note_factory::make_pool(8)));
    EXPECT_EQ(factory.take_retired_pool(), nullptr);
    note* new_note = factory.note_on(0, 61, 100, 1.0f);
    EXPECT_TRUE(factory.pool()->owns(new_note));
    factory.release_note(old_note); // back into the retired pool
    note_pool* done = factory.take_retired_pool();
    EXPECT_EQ(done, first);
    delete done;
    factory.release_note(new_note);
}

TEST(NotePool, TooManyRetiredPoolsRefuseAnother)
{
    fm_note_factory factory;
    std::vector<note*> held;
    for (int i = 0; i <= fm_note_factory::retired_room; ++i) {
        ASSERT_TRUE(factory.install_pool(fm_note_factory::make_pool(1)));
        held.push_back(factory.note_on(0, 60, 100, 1.0f));
    }
    note_pool* extra = fm_note_factory::make_pool(1);
    EXPECT_FALSE(factory.install_pool(extra));
    delete extra;
    for (note* n : held)
        factory.release_note(n);
}

TEST(MixBuffer, ABlockMixedInPiecesEqualsOneMixedWhole)
{
    Rig whole(256), pieces(256);
    whole.synth.set_max_block(4096);
    pieces.synth.set_max_block(100);
    for (Rig* r : {&whole, &pieces}) {
        for (int key = 50; key < 60; ++key)
            r->on(key % 3, key, 40 + key);
        r->off(1, 52);
    }
    for (int i = 0; i < 5; ++i) {
        whole.render(3000);
        pieces.render(3000);
        ASSERT_EQ(whole.pcm, pieces.pcm) << "block " << i;
    }
}

} // namespace
