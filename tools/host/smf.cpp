/*
 * Turns a Standard MIDI File held in memory, bare or wrapped in RIFF, into one tick-ordered event
 * list, and converts ticks to audio frames or seconds. parse() runs readFile(), which checks the
 * header and gives each MTrk chunk its own TrackReader; the readers append to one shared Song,
 * which is then sorted by tick. A failed check throws from whatever depth it is at, and parse()
 * turns that into an error text and an empty Song. A TempoMap is built afterwards from the Song's
 * division and tempo list, and relies on that list being in tick order.
 */
#include "smf.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace smf {
namespace {

// Thrown only inside this file and caught in parse(): a malformed file is an
// ordinary outcome, and unwinding keeps every check a single line.
struct Malformed {
    std::string text;
};

// mingw's "printf" means msvcrt's dialect; its C99 printf is "gnu_printf".
#ifdef __MINGW32__
[[noreturn]] void fail(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

[[noreturn]] void fail(const char* format, ...)
{
    // A longer message is cut to 255 characters, since vsnprintf stops at the buffer's size and
    // still terminates the text.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw Malformed{text};
}

std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

std::uint32_t le32(const std::uint8_t* p)
{
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

// Reads one track chunk's body. `pos` and `end` bound the chunk; nothing
// outside them is ever read.
class TrackReader {
public:
    // `track` counts from 0 and error texts print it plus one. Byte positions in those texts count
    // from the start of the chunk's body, not of the file.
    TrackReader(const std::uint8_t* begin, const std::uint8_t* end, int track, Song& song)
        : begin_(begin), pos_(begin), end_(end), track_(track), song_(song)
    {
    }

    // Appends the track's events to song.events (in file order) and returns
    // the tick of its end.
    std::uint64_t read()
    {
        std::uint64_t tick = 0;
        int running = 0; // 0: no running status yet
        while (pos_ < end_) {
            tick += vlq("delta time");
            if (pos_ >= end_)
                fail("track %d: truncated event at byte %zu", track_ + 1, offset());
            std::uint8_t status = *pos_;
            // A byte below 0x80 is already the first data byte, so pos_ stays on it for
            // channelMessage() to read. In 90 3C 40 00 3C 00 the second event, after its delta of
            // 00, starts at 3C and reuses status 0x90.
            if (status < 0x80) {
                if (running == 0)
                    fail("track %d: data byte 0x%02X without running status at byte %zu", track_ + 1, status,
                         offset());
                status = std::uint8_t(running);
            } else {
                ++pos_;
            }

            if (status < 0xF0) {
                // Set by channel messages alone, so a SysEx or meta event in between leaves the
                // running status as it was.
                running = status;
                channelMessage(status, tick);
            } else if (status == 0xF0 || status == 0xF7) {
                sysex(status, tick);
            } else if (status == 0xFF) {
                // Bytes behind End of Track are ignored: readFile() moves on by the chunk's
                // length, not by where the reader stopped.
                if (meta(tick))
                    return tick;
            } else {
                fail("track %d: status byte 0x%02X is not allowed in a MIDI file (byte %zu)", track_ + 1, status,
                     offset() - 1);
            }
        }
        // A missing End of Track is common and harmless: the chunk end ends it.
        return tick;
    }

private:
    std::size_t offset() const { return std::size_t(pos_ - begin_); }
    std::size_t remaining() const { return std::size_t(end_ - pos_); }

    // Reads a variable-length quantity: seven bits per byte, highest first, with the top bit set
    // on each byte but the last. 81 48 gives (1 << 7) | 0x48 = 200. Four bytes give at most
    // 0x0FFFFFFF, so the value cannot overflow 32 bits.
    std::uint32_t vlq(const char* what)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= end_)
                fail("track %d: truncated %s at byte %zu", track_ + 1, what, offset());
            std::uint8_t b = *pos_++;
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return value;
        }
        fail("track %d: %s longer than 4 bytes at byte %zu", track_ + 1, what, offset() - 4);
    }

    std::uint8_t dataByte()
    {
        if (pos_ >= end_)
            fail("track %d: truncated channel message at byte %zu", track_ + 1, offset());
        std::uint8_t b = *pos_;
        if (b & 0x80)
            fail("track %d: status byte 0x%02X where a data byte belongs (byte %zu)", track_ + 1, b, offset());
        ++pos_;
        return b;
    }

    void channelMessage(std::uint8_t status, std::uint64_t tick)
    {
        Event e{};
        e.tick = tick;
        e.track = std::uint16_t(track_);
        e.kind = EventKind::Midi;
        e.midi[0] = status;
        e.midi[1] = dataByte();
        std::uint8_t type = status & 0xF0;
        // Program change and channel pressure carry one data byte, the other channel messages two.
        // Reading a second one here would swallow the next delta time.
        if (type == 0xC0 || type == 0xD0) {
            e.size = 2;
        } else {
            e.midi[2] = dataByte();
            e.size = 3;
        }
        song_.events.push_back(e);
    }

    void sysex(std::uint8_t status, std::uint64_t tick)
    {
        std::uint32_t length = vlq("SysEx length");
        // Checked before pos_ moves or any byte is copied, so a false length cannot carry the
        // reader past the chunk.
        if (length > remaining())
            fail("track %d: SysEx of %u bytes runs past the end of the track (%zu left)", track_ + 1, length,
                 remaining());
        Event e{};
        e.tick = tick;
        e.track = std::uint16_t(track_);
        e.kind = status == 0xF0 ? EventKind::SysEx : EventKind::SysExRaw;
        // The pool must stay addressable by 32-bit offsets; the file size
        // limit keeps it far below that.
        e.dataOffset = std::uint32_t(song_.sysexData.size());
        // The file's length does not count the F0 status, so it is put back to make the stored
        // message complete. An F7 event is stored without its status byte, as raw bytes.
        if (status == 0xF0)
            song_.sysexData.push_back(0xF0);
        song_.sysexData.insert(song_.sysexData.end(), pos_, pos_ + length);
        e.dataSize = std::uint32_t(song_.sysexData.size() - e.dataOffset);
        pos_ += length;
        // Only an F7 event of length 0 is empty here and dropped; an F0 event holds at least its
        // status byte.
        if (e.dataSize > 0)
            song_.events.push_back(e);
    }

    // Returns true at End of Track.
    bool meta(std::uint64_t tick)
    {
        if (pos_ >= end_)
            fail("track %d: truncated meta event at byte %zu", track_ + 1, offset());
        std::uint8_t type = *pos_++;
        std::uint32_t length = vlq("meta event length");
        if (length > remaining())
            fail("track %d: meta event of %u bytes runs past the end of the track (%zu left)", track_ + 1, length,
                 remaining());
        // Tempo is a 24-bit count of microseconds per quarter note: 07 A1 20 is 500000, or 120
        // beats per minute. Other meta events, and a tempo of any other length, are stepped over.
        if (type == 0x51 && length == 3) {
            std::uint32_t micros = (std::uint32_t(pos_[0]) << 16) | (std::uint32_t(pos_[1]) << 8) | pos_[2];
            song_.tempo.push_back(TempoChange{tick, micros});
        }
        pos_ += length;
        return type == 0x2F;
    }

    const std::uint8_t* begin_;
    const std::uint8_t* pos_;
    const std::uint8_t* end_;
    int track_;
    Song& song_;
};

// A RIFF "RMID" file wraps a Standard MIDI File in its "data" chunk.
void unwrapRiff(const std::uint8_t*& data, std::size_t& size)
{
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "RMID", 4) != 0)
        return;
    std::size_t pos = 12;
    while (size - pos >= 8) {
        std::uint32_t length = le32(data + pos + 4);
        if (length > size - pos - 8)
            fail("RIFF chunk of %u bytes runs past the end of the file", length);
        // From here on data and size describe the inner file alone, so later bounds checks and
        // byte positions refer to it.
        if (std::memcmp(data + pos, "data", 4) == 0) {
            data += pos + 8;
            size = length;
            return;
        }
        // RIFF chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14. The
        // padding may lie past the end of the file, and the test below stops size - pos from
        // wrapping around.
        pos += 8 + std::size_t(length) + (length & 1);
        if (pos > size)
            break;
    }
    fail("RIFF MIDI file without a data chunk");
}

void readFile(const std::uint8_t* data, std::size_t size, Song& song)
{
    if (data == nullptr && size != 0)
        fail("no data");
    if (size > kMaxFileSize)
        fail("file of %zu bytes is too large for a MIDI file", size);
    unwrapRiff(data, size);
    if (size < 8 || std::memcmp(data, "MThd", 4) != 0)
        fail("not a Standard MIDI File (no MThd header)");
    std::uint32_t headerLength = be32(data + 4);
    if (headerLength < 6)
        fail("MThd header of %u bytes is too short", headerLength);
    if (headerLength > size - 8)
        fail("MThd header of %u bytes runs past the end of the file", headerLength);
    int format = be16(data + 8);
    int declaredTracks = be16(data + 10);
    std::uint16_t division = be16(data + 12);
    if (format == 2)
        fail("format 2 MIDI files (independent sequences) are not supported");
    if (format > 2)
        fail("unknown MIDI file format %d", format);
    if (declaredTracks == 0)
        fail("MIDI file declares no tracks");
    if (division == 0)
        fail("MIDI file has a time division of 0");
    // With the top bit set, the high byte is the negated frame rate and the low byte the ticks per
    // frame. 0xE728 means -25 and 40: 25 frames of 40 ticks, 1000 ticks a second.
    if (division & 0x8000) {
        int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
        if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
            fail("unknown SMPTE frame rate %d", fps);
        if ((division & 0xFF) == 0)
            fail("SMPTE time division with 0 ticks per frame");
    }

    // The header may be longer than the 6 bytes read above; its own length decides where the
    // chunks begin.
    std::size_t pos = 8 + std::size_t(headerLength);
    // Every track needs at least its 8-byte chunk header.
    if (std::size_t(declaredTracks) > (size - pos) / 8)
        fail("header declares %d tracks, but the file can hold at most %zu", declaredTracks, (size - pos) / 8);

    song.format = format;
    song.division = division;
    int track = 0;
    // Only MTrk chunks count towards the declared number, and whatever follows the last declared
    // track is not read.
    while (track < declaredTracks) {
        if (size - pos < 8)
            fail("file ends after %d of %d tracks", track, declaredTracks);
        std::uint32_t length = be32(data + pos + 4);
        if (length > size - pos - 8)
            fail("chunk of %u bytes at byte %zu runs past the end of the file (%zu left)", length, pos,
                 size - pos - 8);
        const std::uint8_t* body = data + pos + 8;
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            TrackReader reader(body, body + length, track, song);
            song.endTick = std::max(song.endTick, reader.read());
            ++track;
        }
        // Chunks of other types are skipped, as the file format asks.
        pos += 8 + std::size_t(length);
    }
    song.trackCount = track;

    // Merge: a stable sort by tick keeps equal ticks in track order, then in
    // file order, because the tracks were appended one after the other.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    // Stability matters here too: of several tempo changes at one tick, TempoMap keeps the last.
    std::stable_sort(song.tempo.begin(), song.tempo.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    if (!song.events.empty())
        song.endTick = std::max(song.endTick, song.events.back().tick);
}

} // namespace

ParseResult parse(const std::uint8_t* data, std::size_t size)
{
    ParseResult result;
    try {
        readFile(data, size, result.song);
        result.ok = true;
    } catch (const Malformed& m) {
        // readFile() fills the result's Song as it goes, so the tracks read before the failure are
        // thrown away here.
        result.song = Song();
        result.error = m.text;
    } catch (const std::bad_alloc&) {
        result.song = Song();
        result.error = "out of memory while reading the MIDI file";
    }
    return result;
}

TempoMap::TempoMap(const Song& song, std::uint32_t rate) : rate_(rate)
{
    // SMPTE time runs at a fixed rate, so tempo changes are ignored and segments_ stays empty. A
    // nonzero smpteTicks_ tells the lookups to keep away from scaledMicros(), which needs a
    // segment.
    if (song.division & 0x8000) {
        int fps = -static_cast<int>(static_cast<std::int8_t>(song.division >> 8));
        smpteTicks_ = song.division & 0xFF;
        // 29 stands for the 29.97 frames per second of drop-frame timecode.
        smpteNum_ = fps == 29 ? 30000 : std::uint64_t(fps);
        smpteDen_ = fps == 29 ? 1001 : 1;
        return;
    }
    ticksPerQuarter_ = song.division ? song.division : 1;
    // Segment i runs from its tick to the next one's at its tempo; the first
    // starts at tick 0 at 120 beats per minute until the file says otherwise.
    segments_.push_back(Segment{0, 0, 500000});
    for (const TempoChange& t : song.tempo) {
        Segment& last = segments_.back();
        if (t.tick == last.tick) {
            last.microsPerQuarter = t.microsPerQuarter;
            continue;
        }
        // The sum stays multiplied by the ticks per quarter note, so no rounding builds up from
        // one segment to the next. With 480 ticks per quarter, 960 ticks at 500000 add up to
        // 480000000, which is one second only after division by 480 * 1000000.
        Uint128 micros = last.micros + Uint128::product(t.tick - last.tick, last.microsPerQuarter);
        segments_.push_back(Segment{t.tick, micros, t.microsPerQuarter});
    }
}

Uint128 TempoMap::scaledMicros(std::uint64_t tick) const
{
    // The last segment that starts at or before the tick.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                               [](std::uint64_t t, const Segment& s) { return t < s.tick; });
    // The first segment starts at tick 0, so upper_bound never returns begin() and it - 1 exists.
    const Segment& s = *(it - 1);
    return s.micros + Uint128::product(tick - s.tick, s.microsPerQuarter);
}

std::uint64_t TempoMap::frameAt(std::uint64_t tick) const
{
    // Both divisors fit in 64 bits: at most 255 * 30000, and 65535 * 10^6.
    Uint128 frame;
    if (smpteTicks_ != 0) {
        frame = Uint128::product(tick, rate_) * smpteDen_ / (smpteTicks_ * smpteNum_);
    } else {
        // Multiplying by the rate before the single division keeps the precision. A scaled time of
        // 600000000 at 480 ticks per quarter and 48000 Hz gives frame 60000, or 1.25 seconds.
        frame = scaledMicros(tick) * rate_ / (ticksPerQuarter_ * 1000000u);
    }
    // A frame beyond 64 bits becomes the largest value, so a very late tick cannot wrap round to
    // an early frame.
    if (frame.hi != 0)
        return std::numeric_limits<std::uint64_t>::max();
    return frame.lo;
}

double TempoMap::secondsAt(std::uint64_t tick) const
{
    if (smpteTicks_ != 0)
        return double(tick) * double(smpteDen_) / (double(smpteTicks_) * double(smpteNum_));
    return scaledMicros(tick).toDouble() / (double(ticksPerQuarter_) * 1e6);
}

} // namespace smf
