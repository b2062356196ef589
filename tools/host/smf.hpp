// Standard MIDI File reader: formats 0 and 1 (and the RIFF "RMID" wrapper),
// tracks merged into one time-ordered event list, and a tempo map that turns
// ticks into sample frames exactly.
//
// The reader trusts nothing in the file: every length is checked against the
// bytes that remain, and a malformed file yields an error text, never an
// exception, a crash or an endless loop.
#ifndef VORLAN_TOOLS_HOST_SMF_HPP
#define VORLAN_TOOLS_HOST_SMF_HPP

#include "uint128.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace smf {

enum class EventKind : std::uint8_t {
    Midi,       // a channel message, 1 to 3 bytes in `midi`
    SysEx,      // F0 form: payload starts with the F0 byte itself
    SysExRaw,   // F7 (escape) form: the raw bytes as they stand
};

struct Event {
    std::uint64_t tick;       // absolute, from the start of the song
    std::uint32_t dataOffset; // SysEx kinds: payload start in Song::sysexData
    std::uint32_t dataSize;   // SysEx kinds: payload length
    std::uint16_t track;      // index of the track it came from
    EventKind kind;
    std::uint8_t size;        // Midi: number of bytes in `midi`
    std::uint8_t midi[3];
};

struct TempoChange {
    std::uint64_t tick;
    std::uint32_t microsPerQuarter;
};

struct Song {
    int format = 0;
    int trackCount = 0;         // tracks actually read
    std::uint16_t division = 0; // raw header word: ticks per quarter, or SMPTE when bit 15 is set
    std::vector<Event> events;  // merged: by tick, then track, then file order
    std::vector<std::uint8_t> sysexData;
    std::vector<TempoChange> tempo; // ordered by tick; the last of equal ticks wins
    std::uint64_t endTick = 0;  // latest End of Track (or last event) of any track
};

struct ParseResult {
    bool ok = false;
    std::string error; // one line, set when !ok
    Song song;
};

// Limits that keep hostile files cheap to refuse.
constexpr std::size_t kMaxFileSize = 64u << 20;

ParseResult parse(const std::uint8_t* data, std::size_t size);

// Converts ticks to sample frames at an integer rate. Every frame is computed
// from the absolute tick through the tempo segments in exact integer
// arithmetic, so no rounding error accumulates along a song:
//   frame = floor(rate * microseconds(tick) / 10^6)
class TempoMap {
public:
    TempoMap(const Song& song, std::uint32_t rate);
    std::uint64_t frameAt(std::uint64_t tick) const;
    // Length of the song in seconds, for limits and messages.
    double secondsAt(std::uint64_t tick) const;

private:
    struct Segment {
        std::uint64_t tick;          // where it starts
        Uint128 micros;              // time at its start, in microseconds * division
        std::uint32_t microsPerQuarter;
    };
    Uint128 scaledMicros(std::uint64_t tick) const;

    std::vector<Segment> segments_;
    std::uint32_t rate_;
    std::uint64_t ticksPerQuarter_ = 0; // metrical timing
    // SMPTE timing: ticks per second = smpteTicks_ * smpteNum_ / smpteDen_
    std::uint64_t smpteTicks_ = 0;
    std::uint64_t smpteNum_ = 1;
    std::uint64_t smpteDen_ = 1;
};

} // namespace smf

#endif
