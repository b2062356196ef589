// The 64-byte state record and the user settings it carries, through the
// product library: what is saved, what is restored, what is refused, and
// that no record, however hostile, reaches beyond its byte count or turns
// the output into something that is not a bounded number.
#include "settings_host.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cstdint>
#include <random>

using settings_host::Block;
using settings_host::Instance;
using settings_host::Midi;
using settings_host::peak;
using settings_host::sameBlock;

namespace {

// Records are compared as whole vectors, so an expectation on a record covers all 64 bytes, the
// zero ones as well.
typedef std::vector<unsigned char> Bytes;

// A record written field by field, little-endian.
struct Record {
    // Starts as all zeros. Whatever a test does not set, such as the bypass byte 44, the flags at
    // 61 and 62 and the last byte, is therefore expected to be saved as zero.
    std::array<unsigned char, 64> raw{};

    Bytes bytes() const { return Bytes(raw.begin(), raw.end()); }

    Record& size(std::uint32_t v) { return u32(0, v); }
    Record& name(const std::string& text)
    {
        // Clears the full 24-byte field first, so a name shorter than the one before leaves no old
        // characters behind it. A text of 24 or more characters fills the field and leaves no
        // terminator.
        std::fill(raw.begin() + 4, raw.begin() + 28, 0);
        std::memcpy(raw.data() + 4, text.data(), std::min<size_t>(text.size(), 24));
        return *this;
    }
    Record& parameter(int index, float v)
    {
        // Copies the bit pattern instead of converting the number, so NaN and infinity reach the
        // record unchanged. Indices 0 to 3 land at offsets 28, 32, 36 and 40.
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u32(28 + 4 * index, bits);
    }
    Record& byte(int offset, unsigned char v)
    {
        raw[offset] = v;
        return *this;
    }
    Record& u32(int offset, std::uint32_t v)
    {
        // Lowest byte first, whatever the machine's own order: 64 becomes 40 00 00 00 in hex,
        // while 0x40000000 becomes 00 00 00 40, which is how refusals() gets its size field in the
        // wrong byte order.
        for (int i = 0; i < 4; ++i)
            raw[offset + i] = static_cast<unsigned char>(v >> (8 * i));
        return *this;
    }
    // The record a new instance saves.
    static Record defaults()
    {
        Record r;
        // Transpose runs from 0 to 1, with 0.5 in the middle meaning no shift. Bypass, freeze
        // meters and hide parameters stay at the zeros of the empty record.
        r.size(64).name("Default").parameter(0, 1.0f).parameter(1, 0.0f).parameter(2, 0.5f).parameter(3, 1.0f);
        // One enable byte for each MIDI channel, at offsets 45 to 60.
        for (int ch = 0; ch < 16; ++ch)
            r.byte(45 + ch, 1);
        return r;
    }
};

// The inverse of Record::parameter, but given a byte offset instead of an index. The caller must
// make sure that four bytes exist from there on.
float floatAt(const Bytes& b, int offset)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(b[offset + i]) << (8 * i);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A sustained organ note on a channel, so that changes in the sound show.
std::vector<Midi> organNote(int channel, int key = 60)
{
    // The channel is merged into the status byte, so it must be 0 to 15: channel 3 gives 0xC3 and
    // 0x93. Both events share offset 0, and the program change is listed first so that the note is
    // played with it. No note-off follows.
    return {{0, 0xC0 | channel, 16, 0}, {0, 0x90 | channel, key, 100}};
}

// Memory whose readable part ends exactly at a page that cannot be read:
// any byte read beyond the count faults.
class GuardedBytes {
public:
    GuardedBytes()
    {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Two adjacent pages: data goes at the end of the first, and the second becomes the
        // barrier.
        base = static_cast<unsigned char*>(
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base == MAP_FAILED)
            throw std::runtime_error("mmap");
        mprotect(base + page, page, PROT_NONE);
    }
    ~GuardedBytes() { munmap(base, 2 * page); }
    // The bytes copied so that the last one lies just before the guard page.
    unsigned char* place(const unsigned char* data, size_t count)
    {
        // A count of 63 starts 63 bytes before the barrier. A count of 0 returns the address of
        // the barrier itself, so reading even one byte faults. The count must not exceed one page.
        unsigned char* start = base + page - count;
        // An empty vector may hand over a null pointer, which memcpy does not permit even for zero
        // bytes.
        if (count)
            std::memcpy(start, data, count);
        return start;
    }

private:
    size_t page;
    unsigned char* base;
};

class State : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so each one starts from an instance
    // with default settings.
    Instance plug;
};

// ---------------------------------------------------------------------------
// Saving

TEST_F(State, NewInstanceSavesTheDefaults)
{
    void* data = nullptr;
    EXPECT_EQ(plug.dispatch(effGetChunk, 0, 0, &data), 64);
    ASSERT_NE(data, nullptr);
    const Bytes saved(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + 64);
    EXPECT_EQ(saved, Record::defaults().bytes());
    EXPECT_EQ(plug.dispatch(effGetChunk, 1, 0, &data), 64) << "bank and program are one record";
    // With nowhere to put the record's address, the answer is 0 instead of the size.
    EXPECT_EQ(plug.dispatch(effGetChunk, 0, 0, nullptr), 0);
}

TEST_F(State, OneRecordIsRebuiltByEveryCall)
{
    void* first = nullptr;
    void* second = nullptr;
    plug.dispatch(effGetChunk, 0, 0, &first);
    plug.set(Vorlan::kVolume, 0.25f);
    plug.dispatch(effGetChunk, 0, 0, &second);
    // The second call refills the buffer that the first one handed out, so the old pointer now
    // shows the new volume. A test that needs the earlier bytes must copy them, as Instance::chunk
    // does.
    EXPECT_EQ(first, second);
    EXPECT_EQ(floatAt(Bytes(static_cast<unsigned char*>(first), static_cast<unsigned char*>(first) + 64), 28),
              0.25f);
}

TEST_F(State, SavedFieldsFollowTheSettings)
{
    char name[] = "A name longer than the field holds";
    plug.dispatch(effSetProgramName, 0, 0, name);
    plug.set(Vorlan::kVolume, 3.5f);
    plug.set(Vorlan::kVolumeDisplay, 0.75f);
    plug.set(Vorlan::kTranspose, 0.0f);
    plug.set(Vorlan::kPushMidi, 0.25f);
    plug.object().enableChannel(6, false);
    plug.object().setFreezeMeters(true);
    plug.object().setHideParameters(true);
    Record expected;
    // The name has 34 characters, and the first 23 are "A name longer than the " with its trailing
    // space. Byte 27, the last of the field, stays zero as terminator.
    expected.size(64).name(std::string(name, 23)); // 23 characters, then zeros
    expected.parameter(0, 3.5f).parameter(1, 0.75f).parameter(2, 0.0f).parameter(3, 0.25f);
    expected.byte(61, 1).byte(62, 1);
    for (int ch = 0; ch < 16; ++ch)
        expected.byte(45 + ch, ch == 6 ? 0 : 1);
    // Compared before bypass is switched on, because the expected record leaves byte 44 at zero.
    EXPECT_EQ(plug.chunk(), expected.bytes());
    plug.dispatch(effSetBypass, 0, 1);
    EXPECT_EQ(plug.chunk()[44], 1);
}

// ---------------------------------------------------------------------------
// Restoring

TEST_F(State, TransposeExtremesSurviveTheRoundTrip)
{
    for (float normalised : {0.0f, 1.0f}) {
        Instance source;
        source.set(Vorlan::kTranspose, normalised);
        const Bytes saved = source.chunk();
        // Offset 36 is 28 + 4 * 2, the place of parameter 2.
        EXPECT_EQ(floatAt(saved, 36), normalised);
        Instance target;
        EXPECT_EQ(target.restore(saved), 64);
        EXPECT_EQ(target.get(Vorlan::kTranspose), normalised);
        // The ends of the range are one octave down and up, which agrees with 24 * value - 12: 0
        // gives -12 and 1 gives 12.
        EXPECT_EQ(target.display(Vorlan::kTranspose), normalised == 0.0f ? "-12" : "12");
    }
}

TEST_F(State, RoundTripGivesTheSameBytesAndTheSameSound)
{
    Instance source;
    char name[] = "Evening pad";
    source.dispatch(effSetProgramName, 0, 0, name);
    source.set(Vorlan::kVolume, 0.7f);
    source.set(Vorlan::kVolumeDisplay, 1.0f);
    source.set(Vorlan::kTranspose, 0.625f); // +3 semitones
    source.set(Vorlan::kPushMidi, 1.0f);
    source.object().enableChannel(5, false);
    source.object().setFreezeMeters(true);
    source.object().setHideParameters(true);
    const Bytes saved = source.chunk();

    Instance target;
    EXPECT_EQ(target.restore(saved), 64);
    EXPECT_EQ(target.chunk(), saved);
    EXPECT_EQ(target.programName(), "Evening pad");
    EXPECT_FALSE(target.object().isChannelEnabled(5));
    EXPECT_TRUE(target.object().getFreezeMeters());
    EXPECT_TRUE(target.object().getHideParameters());

    // The same music sounds the same from both; a default instance differs.
    Instance plain;
    std::vector<Midi> music = organNote(0, 60);
    music.push_back({40, 0x95, 64, 100}); // dropped: channel 5 is off
    music.push_back({80, 0x91, 67, 90});
    for (Instance* p : {&source, &target, &plain})
        p->midi(music);
    for (int block = 0; block < 8; ++block) {
        const Block a = source.render();
        const Block b = target.render();
        const Block c = plain.render();
        ASSERT_TRUE(sameBlock(a, b)) << "block " << block;
        // The restored instance must match from the first block on, but the default one has to
        // differ only from the second. It is still rendered in each pass, so that all three stay
        // at the same position in the music.
        if (block > 0) {
            EXPECT_FALSE(sameBlock(a, c)) << "block " << block;
        }
    }
}

TEST_F(State, OwnRecordCanBeHandedBack)
{
    plug.set(Vorlan::kVolume, 0.5f);
    void* data = nullptr;
    // Asks for the record directly, because Instance::chunk would return a copy. Here the plug-in
    // is given its own buffer to read from, so restoring must not spoil that buffer before it has
    // been read.
    plug.dispatch(effGetChunk, 0, 0, &data);
    EXPECT_EQ(plug.restore(data, 64), 64);
    EXPECT_EQ(plug.get(Vorlan::kVolume), 0.5f);
}

TEST_F(State, LongerCountIsAcceptedAndAnswered)
{
    Bytes longer = Record::defaults().parameter(0, 0.125f).bytes();
    // The size field inside the record still says 64; only the count passed along grows, by 36
    // filler bytes. The answer is the count that was passed, not the size of the record.
    longer.resize(100, 0xEE);
    EXPECT_EQ(plug.restore(longer), 100);
    EXPECT_EQ(plug.get(Vorlan::kVolume), 0.125f);
}

TEST_F(State, RestoredVolumeIsKeptWithinTheExtendedRange)
{
    struct Case {
        // Finite values outside 0 to 10 are pulled to the nearer end, however large: 10.5 and
        // FLT_MAX both give 10. NaN and infinity are not clamped but refuse the whole record, see
        // refusals().
        float saved, restored;
    } cases[] = {{0.3f, 0.3f},  {2.5f, 2.5f},   {10.0f, 10.0f},   {10.5f, 10.0f}, {1e30f, 10.0f},
                 {FLT_MAX, 10.0f}, {-5.0f, 0.0f}, {-FLT_MAX, 0.0f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(plug.restore(Record::defaults().parameter(0, c.saved).bytes()), 64) << c.saved;
        EXPECT_EQ(plug.get(Vorlan::kVolume), c.restored) << c.saved;
    }
}

TEST_F(State, RestoredTransposeIsClamped)
{
    EXPECT_EQ(plug.restore(Record::defaults().parameter(2, 5.0f).bytes()), 64);
    EXPECT_EQ(plug.get(Vorlan::kTranspose), 1.0f);
    EXPECT_EQ(plug.restore(Record::defaults().parameter(2, -3.0f).bytes()), 64);
    EXPECT_EQ(plug.get(Vorlan::kTranspose), 0.0f);
}

TEST_F(State, NameFieldWithoutTerminatorTakesTwentyThreeCharacters)
{
    Record r = Record::defaults();
    // Fills bytes 4 to 27 and so overwrites the zeros after "Default". The volume begins at byte
    // 28, so code that searched for a terminator would run on into it.
    for (int i = 4; i < 28; ++i)
        r.byte(i, 'n');
    EXPECT_EQ(plug.restore(r.bytes()), 64);
    EXPECT_EQ(plug.programName(), std::string(23, 'n'));
}

// ---------------------------------------------------------------------------
// Refusals: nothing changes, not even the sound

struct Refusal {
    const char* what;
    Bytes record;
    // Kept apart from the record's length, so that a full 64-byte record can be passed with a
    // count that is too short or negative.
    VstIntPtr count; // -1000: null record
};

std::vector<Refusal> refusals()
{
    // Each case below starts from this valid record and spoils one thing, so a refusal can have
    // only that cause. The setters change their object in place, hence the copy made by Record(d)
    // in each line.
    const Record d = Record::defaults();
    return {
        {"null record", d.bytes(), -1000},
        {"count 32", d.bytes(), 32},
        {"count 63", d.bytes(), 63},
        {"count 0", d.bytes(), 0},
        {"negative count", d.bytes(), -64},
        {"size 65", Record(d).size(65).bytes(), 64},
        {"size 0", Record(d).size(0).bytes(), 64},
        {"size big-endian", Record(d).size(0x40000000).bytes(), 64},
        {"NaN volume", Record(d).parameter(0, NAN).bytes(), 64},
        {"infinite volume", Record(d).parameter(0, INFINITY).bytes(), 64},
        {"NaN volume display", Record(d).parameter(1, NAN).bytes(), 64},
        {"infinite transpose", Record(d).parameter(2, -INFINITY).bytes(), 64},
        {"NaN push MIDI", Record(d).parameter(3, NAN).bytes(), 64},
    };
}

TEST_F(State, RefusedRecordsChangeNothing)
{
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.what);
        // Both instances get the same history, but only the target is offered the record. The
        // reference shows how the sound goes on when nothing has happened.
        Instance target, reference;
        for (Instance* p : {&target, &reference}) {
            char name[] = "Kept";
            p->dispatch(effSetProgramName, 0, 0, name);
            p->set(Vorlan::kVolume, 0.6f);
            p->object().enableChannel(2, false);
            p->midi(organNote(0));
            p->render();
            p->midi({{100, 0x90, 67, 100}}); // waits in the queue
        }
        // Every field is different from the current settings.
        Bytes record = r.record;
        if (record.size() == 64) {
            // If a refused record were applied in part, these bytes would show it: bypass on,
            // channel 2 on again, channel 0 with its held note off, and both flags set. The name
            // and volume from the defaults also differ from those set above.
            record[44] = 1;
            record[45 + 2] = 1;
            record[45 + 0] = 0;
            record[61] = record[62] = 1;
        }
        const Bytes before = target.chunk();
        // The null record goes with a count of 64, so the pointer alone can be the reason for the
        // refusal.
        const VstIntPtr answer =
            r.count == -1000 ? target.restore(nullptr, 64) : target.restore(record.data(), r.count);
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(target.chunk(), before);
        // Equal saved bytes do not prove that the held note and the waiting one survived.
        // Comparing the sound does: the queued note must start at frame 100 of the first block in
        // both instances.
        for (int block = 0; block < 4; ++block)
            ASSERT_TRUE(sameBlock(target.render(), reference.render())) << block;
    }
}

TEST_F(State, ShortCountsAreNeverReadBeyond)
{
    GuardedBytes memory;
    const Bytes record = Record::defaults().bytes();
    // The counts end before and inside the size field, just after it, one byte short of the end of
    // the name field, and one byte short of a full record.
    for (VstIntPtr count : {0, 1, 3, 4, 27, 63}) {
        const unsigned char* data = memory.place(record.data(), static_cast<size_t>(count));
        EXPECT_EQ(plug.restore(data, count), 0) << count;
    }
    // The counterpart to the refusals: a complete record that ends right at the barrier is
    // accepted, so 64 bytes are enough and no read goes past them.
    const unsigned char* whole = memory.place(record.data(), 64);
    EXPECT_EQ(plug.restore(whole, 64), 64);
}

// Random bytes, random counts, now and then a plausible size field or
// non-finite numbers: every answer is 0 or the count, nothing is read past
// the count, and the output stays a finite number within the volume range.
TEST_F(State, HostileRecords)
{
    GuardedBytes memory;
    // A fixed seed makes the sequence repeatable, so the round number in a failure message always
    // leads to the same record.
    std::mt19937 random(20261222);
    // Non-finite values must be refused and huge finite ones clamped. 0.5 is an ordinary value,
    // and 1e-40 is too small for a normal float and is stored as a denormal.
    const float specials[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, FLT_MAX, 0.5f, 1e-40f};
    plug.midi(organNote(0));
    for (int round = 0; round < 1500; ++round) {
        // Gives -10 to 129, so negative, short, exact and overlong counts all can occur. Negative
        // ones go with an empty vector.
        const int count = static_cast<int>(random() % 140) - 10;
        Bytes bytes(count > 0 ? count : 0);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(random());
        // Four random bytes hardly ever spell 64, and nearly all records would be refused for
        // their size alone. Setting the field in about half the rounds lets the later checks be
        // reached.
        if (bytes.size() >= 4 && random() % 2) {
            bytes[0] = 64;
            bytes[1] = bytes[2] = bytes[3] = 0;
        }
        for (int i = 0; i < 4; ++i) {
            // Parameter i ends at byte 32 + 4 * i, so the last one needs at least 44 bytes.
            // Shorter records get only the values that fit.
            if (bytes.size() >= static_cast<size_t>(32 + 4 * i) && random() % 3 == 0) {
                float v = specials[random() % (sizeof specials / sizeof *specials)];
                std::memcpy(bytes.data() + 28 + 4 * i, &v, 4);
            }
        }
        // The vector's size is the count with negatives raised to zero, so placing is always
        // valid, while restore below still receives the raw count.
        const unsigned char* data = memory.place(bytes.data(), bytes.size());
        const VstIntPtr answer = plug.restore(data, count);
        ASSERT_TRUE(answer == 0 || (answer == count && count >= 64)) << "round " << round << " answer " << answer;

        // The same instance runs through all rounds, so settings from accepted records remain in
        // force until another accepted record replaces them.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(std::isfinite(plug.get(i))) << "round " << round << " parameter " << i;
        ASSERT_GE(plug.get(Vorlan::kVolume), 0.0f);
        ASSERT_LE(plug.get(Vorlan::kVolume), 10.0f);
        // Accepted records may switch channels off, so new notes keep coming on varying channels:
        // round 30 plays key 70 on channel 14.
        if (round % 10 == 0)
            plug.midi(organNote(round % 16, 40 + round % 40));
        const Block out = plug.render();
        for (size_t i = 0; i < out.left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "round " << round;
            ASSERT_LE(std::fabs(out.left[i]), 10.0f);
            ASSERT_LE(std::fabs(out.right[i]), 10.0f);
        }
    }
}

// ---------------------------------------------------------------------------
// Channels, meters and parameters hiding (bypass: restore_test.cpp)

TEST_F(State, DisabledChannelDropsItsMessages)
{
    EXPECT_EQ(plug.restore(Record::defaults().byte(45 + 3, 0).bytes()), 64);
    EXPECT_FALSE(plug.object().isChannelEnabled(3));
    EXPECT_TRUE(plug.object().isChannelEnabled(2));
    plug.midi(organNote(3));
    for (int block = 0; block < 4; ++block)
        EXPECT_EQ(peak(plug.render()), 0.0f);
    // The control: the same kind of note on an enabled channel is heard, so the silence above
    // comes from the channel switch.
    plug.midi(organNote(0));
    plug.render();
    EXPECT_GT(peak(plug.render()), 0.0f);
}

TEST_F(State, ChannelNumberTakesItsLowFourBits)
{
    // 19 is 0x13, whose low four bits are 3. The query masks its argument in the same way, so
    // asking for 19 or 3 gives the same answer.
    plug.object().enableChannel(19, false);
    EXPECT_FALSE(plug.object().isChannelEnabled(3));
    EXPECT_FALSE(plug.object().isChannelEnabled(19));
    EXPECT_TRUE(plug.object().isChannelEnabled(4));
    EXPECT_EQ(plug.chunk()[45 + 3], 0);
    plug.object().enableChannel(-13, true); // low four bits: 3
    EXPECT_TRUE(plug.object().isChannelEnabled(3));
}

// Disabling a channel releases its held notes: the damper is lifted and the
// notes are keyed off, so even a sustained organ dies away.
TEST_F(State, DisablingReleasesHeldNotes)
{
    Instance reference;
    for (Instance* p : {&plug, &reference}) {
        p->midi({{0, 0xC3, 16, 0}, {0, 0xB3, 64, 127}, {0, 0x93, 60, 100}});
        p->renderBlocks(4);
    }
    plug.object().enableChannel(3, false);
    // renderBlocks returns only the last block, so the release may take its time: 200 blocks of
    // 256 frames are 51200 frames, about 1.16 seconds at 44100 Hz. The reference must still sound
    // then, or the silence would prove nothing.
    EXPECT_EQ(peak(plug.renderBlocks(200)), 0.0f);
    EXPECT_GT(peak(reference.renderBlocks(200)), 0.0f);
}

// Disabling also centres the pitch bend and resets the controllers: a note
// played after the channel is enabled again sounds as on a fresh channel.
TEST_F(State, DisablingResetsBendAndControllers)
{
    Instance bent, fresh, stillBent;
    for (Instance* p : {&bent, &stillBent}) {
        // Bend fully up, expression lowered to 20 and modulation at its maximum, so that anything
        // left over would alter the next note.
        p->midi({{0, 0xE3, 0x7F, 0x7F}, {0, 0xB3, 11, 20}, {0, 0xB3, 1, 127}});
        p->render();
    }
    // The fresh instance is switched off and on as well, so the two differ only in what was sent
    // before. The third keeps its bend and controllers and shows that they can be heard.
    for (Instance* p : {&bent, &fresh}) {
        p->object().enableChannel(3, false);
        p->object().enableChannel(3, true);
    }
    for (Instance* p : {&bent, &fresh, &stillBent})
        p->midi(organNote(3));
    bool differs = false;
    for (int block = 0; block < 6; ++block) {
        const Block a = bent.render();
        const Block b = fresh.render();
        const Block c = stillBent.render();
        ASSERT_TRUE(sameBlock(a, b)) << block;
        differs = differs || !sameBlock(a, c);
    }
    EXPECT_TRUE(differs) << "the bend and controllers must be audible at all";
}

// Enabling a channel that is enabled sends nothing: its controllers stay.
TEST_F(State, EnablingSendsNothing)
{
    Instance untouched;
    for (Instance* p : {&plug, &untouched}) {
        // The bend's high seven bits come second: 0x60 * 128 is 12288, halfway between the centre
        // at 8192 and the top. Had enabling reset the channel, the note below would sound
        // different.
        p->midi({{0, 0xE3, 0x00, 0x60}, {0, 0xB3, 11, 30}});
        p->render();
    }
    plug.object().enableChannel(3, true);
    for (Instance* p : {&plug, &untouched})
        p->midi(organNote(3));
    for (int block = 0; block < 6; ++block)
        ASSERT_TRUE(sameBlock(plug.render(), untouched.render())) << block;
}

TEST_F(State, FreezeMetersAndHideParametersAreOnlyStored)
{
    Instance reference;
    plug.object().setFreezeMeters(true);
    plug.object().setHideParameters(true);
    EXPECT_TRUE(plug.object().getFreezeMeters());
    EXPECT_TRUE(plug.object().getHideParameters());
    for (Instance* p : {&plug, &reference})
        p->midi(organNote(0));
    for (int block = 0; block < 4; ++block)
        ASSERT_TRUE(sameBlock(plug.render(), reference.render())) << block;
    // The meter reading must match too: freezing the meters does not change what the plug-in
    // reports to the host.
    EXPECT_EQ(plug.dispatch(effGetVu), reference.dispatch(effGetVu));

    const Bytes saved = plug.chunk();
    EXPECT_EQ(saved[61], 1);
    EXPECT_EQ(saved[62], 1);
    Instance target;
    target.restore(saved);
    EXPECT_TRUE(target.object().getFreezeMeters());
    EXPECT_TRUE(target.object().getHideParameters());
    // Restoring works in both directions: zero bytes clear the flags that the previous record set.
    target.restore(Record::defaults().bytes());
    EXPECT_FALSE(target.object().getFreezeMeters());
    EXPECT_FALSE(target.object().getHideParameters());
}

} // namespace
