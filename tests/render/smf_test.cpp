// The MIDI file reader and its tempo map, through the library alone.
#include "midi_bytes.hpp"
#include "smf.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace midi_bytes;

namespace {

smf::ParseResult parseBytes(const Bytes& b) { return smf::parse(b.data(), b.size()); }

// Turns an event into one line of text, so that whole songs compare as string lists and a mismatch
// prints readably. A channel message shows three bytes whatever its length, with the real size
// after the slash: a two-byte program change reads "C0 05 00/2".
std::string describe(const smf::Event& e, const smf::Song& song)
{
    char text[64];
    if (e.kind == smf::EventKind::Midi) {
        std::snprintf(text, sizeof text, "%llu t%d midi %02X %02X %02X/%d", (unsigned long long)e.tick, e.track,
                      e.midi[0], e.midi[1], e.midi[2], e.size);
        return text;
    }
    std::string s = std::to_string(e.tick) + " t" + std::to_string(e.track) +
                    (e.kind == smf::EventKind::SysEx ? " sysex" : " raw");
    // SysEx and raw events hold no bytes themselves; dataOffset and dataSize mark their slice of
    // the song's shared sysexData.
    for (std::uint32_t i = 0; i < e.dataSize; ++i) {
        std::snprintf(text, sizeof text, " %02X", song.sysexData[e.dataOffset + i]);
        s += text;
    }
    return s;
}

// Keeps the order of song.events, so comparing two results also compares how the tracks were
// merged.
std::vector<std::string> describeAll(const smf::Song& song)
{
    std::vector<std::string> out;
    for (const smf::Event& e : song.events)
        out.push_back(describe(e, song));
    return out;
}

} // namespace

TEST(SmfRead, FixtureEventsTempoAndEnd)
{
    smf::ParseResult r = parseBytes(fixtureSong());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.song.format, 1);
    EXPECT_EQ(r.song.trackCount, 2);
    EXPECT_EQ(r.song.division, 96);
    const std::vector<std::string> expected = {
        "0 t1 midi C0 05 00/2",
        "0 t1 midi 90 3C 64/3",
        "96 t1 midi 90 3E 5A/3",   // running status
        "192 t1 sysex F0 7E 7F 09 01 F7", // F0 form keeps its F0
        "288 t1 midi 90 3C 00/3",
        "288 t1 midi 90 3E 00/3",  // running status after a SysEx
        "400 t1 raw F8 FA",        // F7 form: the bytes as they stand
    };
    EXPECT_EQ(describeAll(r.song), expected);
    // ASSERT and not EXPECT, because the lines below index entries 1 and 2 and would read past a
    // shorter list.
    ASSERT_EQ(r.song.tempo.size(), 3u);
    EXPECT_EQ(r.song.tempo[1].tick, 192u);
    EXPECT_EQ(r.song.tempo[1].microsPerQuarter, 250000u);
    EXPECT_EQ(r.song.tempo[2].tick, 384u);
    // The end comes from End of Track, 80 ticks after the last event at 400.
    EXPECT_EQ(r.song.endTick, 480u);
}

// The division is 96 ticks per quarter. Tick 401 lies 17 ticks into the slowest stretch, at 1.5 +
// 17/96 s; times 44100 that is 73959.375, which must come out as 73959. Rounding each stretch to
// whole frames before adding could miss such values.
TEST(SmfRead, FixtureFramesThroughTheTempoMap)
{
    smf::ParseResult r = parseBytes(fixtureSong());
    ASSERT_TRUE(r.ok) << r.error;
    // 0.5 s per quarter up to tick 192, then 0.25 s, then 1 s per quarter.
    struct Case {
        std::uint64_t tick;
        std::uint64_t frame44100, frame48000;
    };
    const Case cases[] = {
        {0, 0, 0},
        {96, 22050, 24000},                 // 0.5 s
        {192, 44100, 48000},                // 1.0 s
        {288, 55125, 60000},                // 1.25 s
        {384, 66150, 72000},                // 1.5 s
        {400, 73500, 80000},                // 1.5 s + 1/6 s
        {401, 73959, 80500},                // + 1/96 s, floored
        {480, 110250, 120000},              // 2.5 s
    };
    // The song stores ticks and tempos without a sample rate, so one parse serves both maps.
    smf::TempoMap at44(r.song, 44100), at48(r.song, 48000);
    for (const Case& c : cases) {
        EXPECT_EQ(at44.frameAt(c.tick), c.frame44100) << "tick " << c.tick;
        EXPECT_EQ(at48.frameAt(c.tick), c.frame48000) << "tick " << c.tick;
    }
    EXPECT_DOUBLE_EQ(at44.secondsAt(480), 2.5);
}

TEST(SmfRead, MergeKeepsTrackOrderThenFileOrderAtEqualTicks)
{
    // The first argument of ev is the delta from the event before it, so ev(0, ...) after ev(10,
    // ...) stays at tick 10. The second data byte serves as a label for the event.
    Bytes t0 = ev(0, {0x90, 1, 1}) + ev(10, {0x90, 2, 1}) + ev(0, {0x90, 3, 1}) + endOfTrack(0);
    Bytes t1 = ev(10, {0x91, 4, 1}) + ev(0, {0x91, 5, 1}) + endOfTrack(0);
    Bytes t2 = ev(0, {0x92, 6, 1}) + ev(10, {0x92, 7, 1}) + endOfTrack(5);
    smf::ParseResult r = parseBytes(header(1, 3, 96) + track(t0) + track(t1) + track(t2));
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<int> keys;
    for (const smf::Event& e : r.song.events)
        keys.push_back(e.midi[1]);
    // Tick 0 gives 1 and 6, from tracks 0 and 2. At tick 10 come 2 and 3 from track 0, 4 and 5
    // from track 1, then 7 from track 2. A sort by tick that is not stable could swap any of the
    // equal ones.
    EXPECT_EQ(keys, (std::vector<int>{1, 6, 2, 3, 4, 5, 7}));
    // The longest track decides: the third ends 5 ticks after its note at 10.
    EXPECT_EQ(r.song.endTick, 15u);
}

TEST(SmfRead, AcceptedVariants)
{
    // Format 0, an alien chunk between tracks, running status across a meta
    // event, a header longer than six bytes, a track without End of Track.
    Bytes body = ev(0, {0x90, 60, 100}) + ev(0, {0xFF, 0x01, 0x02, 'h', 'i'}) + ev(48, {60, 0});
    // Format 0, one track, division 96, then two surplus bytes. The parser has to skip by the
    // chunk's declared length; starting at a fixed offset, it would take 0xAA for the next chunk.
    Bytes longHeader = chunk("MThd", bytes({0, 0, 0, 1, 0, 96, 0xAA, 0xBB}));
    smf::ParseResult r = parseBytes(longHeader + chunk("XFIH", bytes({1, 2, 3})) + track(body));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.song.format, 0);
    // Two events from three: the text meta event leaves no entry in the song.
    ASSERT_EQ(r.song.events.size(), 2u);
    EXPECT_EQ(r.song.events[1].tick, 48u);
    EXPECT_EQ(r.song.events[1].midi[1], 60);
    // With no End of Track, the last event's tick stands in as the end.
    EXPECT_EQ(r.song.endTick, 48u);

    // The same song wrapped as RIFF "RMID".
    Bytes smfBytes = header(0, 1, 96) + track(body + endOfTrack(0));
    // RIFF sizes are little-endian, while the chunk sizes inside the MIDI file are big-endian.
    // Just the two low bytes are filled in here, which holds for content under 65536 bytes. The
    // outer size counts RMID, the data tag and its length field, 12 bytes more than the song.
    Bytes data(smfBytes);
    Bytes riffBody = bytes({'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'}) +
                     bytes({int(data.size()) & 0xFF, int(data.size() >> 8) & 0xFF, 0, 0}) + data;
    Bytes riff = bytes({'R', 'I', 'F', 'F'}) +
                 bytes({int(riffBody.size()) & 0xFF, int(riffBody.size() >> 8) & 0xFF, 0, 0}) + riffBody;
    smf::ParseResult wrapped = parseBytes(riff);
    ASSERT_TRUE(wrapped.ok) << wrapped.error;
    // The wrapped copy does have an End of Track, which adds no event, so the two lists still
    // match.
    EXPECT_EQ(describeAll(wrapped.song), describeAll(r.song));
}

TEST(SmfTempo, LaterTempoAtTheSameTickWins)
{
    Bytes t0 = tempo(0, 1000000) + tempo(0, 250000) + endOfTrack(96);
    smf::ParseResult r = parseBytes(header(1, 1, 96) + track(t0));
    ASSERT_TRUE(r.ok) << r.error;
    // At 1000 frames per second a frame is a millisecond. One quarter at 250000 microseconds gives
    // 250; had the first tempo won, it would be 1000.
    EXPECT_EQ(smf::TempoMap(r.song, 1000).frameAt(96), 250u);
}

TEST(SmfTempo, NoDriftOverAnHourOfTempoChanges)
{
    // Two tempos alternating every quarter note, the second given twice at
    // one tick (the later, 333334, wins): each pair of quarters lasts
    // 500000 + 333334 microseconds, an amount that no binary fraction holds,
    // so a running sum of per-event seconds would drift.
    Bytes t0;
    // Each pass covers 960 ticks. The first tempo of a pass comes 480 ticks after the previous
    // pair of changes, except at the very start, where it sits on tick 0.
    for (int i = 0; i < 3600; ++i)
        t0 = t0 + tempo(i == 0 ? 0 : 480, 500000) + tempo(480, 333333) + tempo(0, 333334);
    // The last two changes at one tick: 333334 wins, with 333333 never used.
    t0 = t0 + endOfTrack(480);
    smf::ParseResult r = parseBytes(header(1, 1, 480) + track(t0));
    ASSERT_TRUE(r.ok) << r.error;
    smf::TempoMap map(r.song, 44100);
    for (std::uint64_t pair : {1ull, 7ull, 1000ull, 3599ull, 3600ull}) {
        // The expected value is exact integer arithmetic, floored once at the end. For pair 3600
        // it is 3000002400 * 44100 / 1000000 = 132300105, and the product is far below the 64-bit
        // limit. If 333333 were used instead, each pair would be a microsecond short and this
        // frame about 159 too low.
        std::uint64_t micros = pair * 833334;
        EXPECT_EQ(map.frameAt(pair * 960), micros * 44100 / 1000000) << "pair " << pair;
    }
}

// With an SMPTE division a tick has a fixed length, so frames follow from the rate alone. A rate
// of 29 stands for 30000/1001 frames per second: at 100 ticks per frame, tick 300000 is 300000 *
// 1001 / 3000000 = 100.1 s, or frame 4804800.
TEST(SmfTempo, SmpteTimeIgnoresTempo)
{
    struct Case {
        int fps, ticksPerFrame;
        std::uint64_t tick, frame;
    };
    const Case cases[] = {
        {25, 40, 1000, 48000},            // 1000 ticks per second
        {24, 10, 240, 48000},
        {30, 80, 2400 * 5, 240000},
        {29, 100, 2997, 47999},           // 29.97 frames per second: 0.99999... s
        {29, 100, 300000, 4804800},       // 100.1 s
    };
    for (const Case& c : cases) {
        // The high byte is the frame rate negated in two's complement, the low byte the ticks per
        // frame. For 25 and 40 that is 0xE7 and 0x28, so 0xE728; the set top bit marks it as SMPTE
        // time.
        int division = ((-c.fps) & 0xFF) << 8 | c.ticksPerFrame;
        // The tempo event is there to be ignored: a map that applied it would miss the expected
        // frames.
        Bytes t0 = tempo(0, 100000) + endOfTrack(std::uint32_t(c.tick));
        smf::ParseResult r = parseBytes(header(1, 1, division) + track(t0));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(smf::TempoMap(r.song, 48000).frameAt(c.tick), c.frame) << c.fps << " fps";
    }
}

// The name becomes part of the test's name, so googletest needs it unique and made of letters,
// digits or underscores.
struct BadFile {
    const char* name;
    Bytes data;
    const char* error; // a part of the expected message
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of BadFile.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class SmfRefuses : public ::testing::TestWithParam<BadFile> {};

TEST_P(SmfRefuses, WithOneLineReason)
{
    // A refusal must name its cause in a single line and leave no events behind, so a caller
    // cannot mistake a half-read song for a result.
    const BadFile& c = GetParam();
    smf::ParseResult r = parseBytes(c.data);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << "got: " << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
    EXPECT_TRUE(r.song.events.empty());
}

// A well-formed track body, so that in the header cases the header is the one thing wrong.
const Bytes kNote = ev(0, {0x90, 60, 100}) + endOfTrack(0);

// Each entry is meant to reach one particular check, so a new one should be valid up to its
// defect, or an earlier check answers first. SysExPastTrack announces 0x10 = 16 bytes and has two.
// SysExHugeLength uses FF FF FF 7F, four groups of seven set bits, which is 268435455, the largest
// length four bytes can express. In SmpteRate the high byte 0xEC is -20, and 20 is not a standard
// rate. MissingTrack puts two note sequences in one chunk, which still counts as one track.
INSTANTIATE_TEST_SUITE_P(
    Malformed, SmfRefuses,
    ::testing::Values(
        BadFile{"Empty", Bytes(), "not a Standard MIDI File"},
        BadFile{"Text", bytes({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}), "not a Standard MIDI File"},
        BadFile{"HeaderTooShort", chunk("MThd", bytes({0, 0, 0, 1})) + track(kNote), "too short"},
        BadFile{"HeaderPastEnd", Bytes{'M', 'T', 'h', 'd', 0, 0, 1, 0, 0, 0, 0, 1, 0, 96}, "runs past the end"},
        BadFile{"Format2", header(2, 1, 96) + track(kNote), "format 2"},
        BadFile{"Format7", header(7, 1, 96) + track(kNote), "unknown MIDI file format 7"},
        BadFile{"NoTracks", header(1, 0, 96) + track(kNote), "declares no tracks"},
        BadFile{"DivisionZero", header(1, 1, 0) + track(kNote), "time division of 0"},
        BadFile{"SmpteRate", header(1, 1, 0xEC28) + track(kNote), "SMPTE frame rate"},
        BadFile{"AbsurdTrackCount", header(1, 65535, 96) + track(kNote), "can hold at most"},
        BadFile{"ChunkPastEnd",
                header(0, 1, 96) + Bytes{'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0x90, 60, 100},
                "runs past the end of the file"},
        BadFile{"MissingTrack", header(1, 2, 96) + track(kNote + kNote), "file ends after 1 of 2 tracks"},
        BadFile{"DataWithoutRunningStatus", header(0, 1, 96) + track(ev(0, {60, 100}) + endOfTrack(0)),
                "without running status"},
        BadFile{"LongVlq", header(0, 1, 96) + track(bytes({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100})),
                "longer than 4 bytes"},
        BadFile{"TruncatedDelta", header(0, 1, 96) + track(bytes({0x00, 0x90, 60, 100, 0x81})),
                "truncated delta time"},
        BadFile{"SysExPastTrack", header(0, 1, 96) + track(bytes({0x00, 0xF0, 0x10, 0x7E, 0xF7})), "SysEx of 16"},
        BadFile{"SysExHugeLength", header(0, 1, 96) + track(bytes({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0xF7})),
                "SysEx of 268435455"},
        BadFile{"MetaPastTrack", header(0, 1, 96) + track(bytes({0x00, 0xFF, 0x03, 0x20, 'a'})), "meta event of 32"},
        BadFile{"TruncatedMessage", header(0, 1, 96) + track(bytes({0x00, 0x90, 60})), "truncated channel message"},
        BadFile{"StatusAsData", header(0, 1, 96) + track(bytes({0x00, 0x90, 60, 0x90, 0x00, 0x2F})),
                "where a data byte belongs"},
        BadFile{"SystemCommon", header(0, 1, 96) + track(bytes({0x00, 0xF2, 0x00, 0x00})), "not allowed"},
        BadFile{"RiffWithoutData", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'}, "without a data chunk"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(SmfRobustness, EveryPrefixAndDamagedCopyOfTheFixture)
{
    // Truncations and random damage must end in a result, never a crash or
    // a hang; the sanitizer builds turn any stray read into a failure.
    const Bytes good = fixtureSong();
    int refused = 0;
    // Starts at zero bytes and stops one short of the full length, since the whole fixture is
    // valid and would not be refused.
    for (std::size_t n = 0; n < good.size(); ++n) {
        smf::ParseResult r = smf::parse(good.data(), n);
        if (!r.ok) {
            ++refused;
            EXPECT_FALSE(r.error.empty());
        }
    }
    // Any cut leaves the last track's chunk running past the end.
    EXPECT_EQ(refused, int(good.size()));

    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 20000; ++round) {
        // A fresh copy each round, so damage does not pile up and most of the structure survives
        // to lead the parser deeper.
        Bytes damaged = good;
        // One to four writes. They may hit the same byte or write the value already there, and a
        // changed note is still a valid file, so both outcomes are accepted below.
        int hits = 1 + int(random() % 4);
        for (int h = 0; h < hits; ++h)
            damaged[random() % damaged.size()] = std::uint8_t(random());
        smf::ParseResult r = smf::parse(damaged.data(), damaged.size());
        if (r.ok) {
            for (const smf::Event& e : r.song.events) {
                if (e.kind != smf::EventKind::Midi) {
                    // An accepted song must keep each slice inside sysexData, because readers such
                    // as describe index it unchecked. The cast comes before the addition, so that
                    // a wide size_t keeps a huge sum from wrapping round to a small one that would
                    // pass.
                    ASSERT_LE(std::size_t(e.dataOffset) + e.dataSize, r.song.sysexData.size());
                }
            }
        } else {
            EXPECT_FALSE(r.error.empty());
        }
    }
}
