// Builds Standard MIDI File bytes for test fixtures, one chunk at a time.
#ifndef VORLAN_TESTS_RENDER_MIDI_BYTES_HPP
#define VORLAN_TESTS_RENDER_MIDI_BYTES_HPP

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace midi_bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::initializer_list<int> list)
{
    Bytes b;
    for (int v : list)
        b.push_back(std::uint8_t(v));
    return b;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes vlq(std::uint32_t value)
{
    Bytes out;
    out.push_back(std::uint8_t(value & 0x7F));
    while (value >>= 7)
        out.insert(out.begin(), std::uint8_t(0x80 | (value & 0x7F)));
    return out;
}

inline Bytes be32(std::uint32_t v)
{
    return bytes({int(v >> 24) & 0xFF, int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF});
}

inline Bytes chunk(const char* type, const Bytes& body)
{
    Bytes out(type, type + 4);
    return out + be32(std::uint32_t(body.size())) + body;
}

inline Bytes header(int format, int tracks, int division)
{
    return chunk("MThd", bytes({format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF, (division >> 8) & 0xFF,
                                division & 0xFF}));
}

// One event: delta time, then the bytes as they stand in the file.
inline Bytes ev(std::uint32_t delta, std::initializer_list<int> data) { return vlq(delta) + bytes(data); }

inline Bytes tempo(std::uint32_t delta, std::uint32_t microsPerQuarter)
{
    return ev(delta, {0xFF, 0x51, 0x03, int(microsPerQuarter >> 16) & 0xFF, int(microsPerQuarter >> 8) & 0xFF,
                      int(microsPerQuarter) & 0xFF});
}

inline Bytes endOfTrack(std::uint32_t delta) { return ev(delta, {0xFF, 0x2F, 0x00}); }

inline Bytes track(const Bytes& events) { return chunk("MTrk", events); }

// The shared fixture: format 1, 96 ticks per quarter, two tempo changes,
// running status, a SysEx in both forms.
//   track 0: tempo 500000 at 0, 250000 at tick 192, 1000000 at tick 384, end at 480
//   track 1: program 5 and note 60 at 0; note 62 at 96 by running status;
//            GM On SysEx at 192; both notes off at 288 by running status
//            (note-on with velocity 0); an F7 packet at 400; end at 480
inline Bytes fixtureSong()
{
    Bytes t0 = tempo(0, 500000) + tempo(192, 250000) + tempo(192, 1000000) + endOfTrack(96);
    Bytes t1 = ev(0, {0xC0, 0x05}) + ev(0, {0x90, 60, 100}) + ev(96, {62, 90}) +
               ev(96, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) + ev(96, {0x90, 60, 0}) + ev(0, {62, 0}) +
               ev(112, {0xF7, 0x02, 0xF8, 0xFA}) + endOfTrack(80);
    return header(1, 2, 96) + track(t0) + track(t1);
}

} // namespace midi_bytes

#endif
