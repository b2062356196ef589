// Arbitrary bytes into the renderer's MIDI file reader. Fails on any
// sanitizer report, an exception, an error without text, or a song that
// breaks what the reader promises: events merged by tick then track, every
// System Exclusive payload inside the pooled bytes, channel messages of one to
// three bytes starting with a status byte, the tempo map in tick order and
// frames that never go backwards along the song.
#include "smf.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_smf: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const smf::ParseResult r = smf::parse(data, size);
    if (!r.ok) {
        require(!r.error.empty(), "a refused file without an error text");
        require(r.error.find('\n') == std::string::npos, "an error text of more than one line");
        return 0;
    }
    const smf::Song& song = r.song;
    for (std::size_t i = 0; i < song.events.size(); ++i) {
        const smf::Event& e = song.events[i];
        if (i > 0) {
            const smf::Event& p = song.events[i - 1];
            require(p.tick < e.tick || (p.tick == e.tick && p.track <= e.track), "events out of order");
        }
        require(e.tick <= song.endTick, "an event after the song's end");
        require(e.track < song.trackCount, "an event from a track that was not read");
        if (e.kind == smf::EventKind::Midi) {
            require(e.size >= 1 && e.size <= 3, "a channel message of a wrong size");
            require(e.midi[0] >= 0x80 && e.midi[0] < 0xF0, "a channel message without its status byte");
            for (int k = 1; k < e.size; ++k)
                require(e.midi[k] < 0x80, "a status byte among the data bytes");
        } else {
            require(static_cast<std::size_t>(e.dataOffset) + e.dataSize <= song.sysexData.size(),
                    "a System Exclusive payload outside the pooled bytes");
        }
    }
    for (std::size_t i = 1; i < song.tempo.size(); ++i)
        require(song.tempo[i - 1].tick <= song.tempo[i].tick, "tempo changes out of order");

    for (std::uint32_t rate : {44100u, 8000u, 192000u}) {
        const smf::TempoMap map(song, rate);
        std::uint64_t last = 0;
        for (const smf::Event& e : song.events) {
            const std::uint64_t f = map.frameAt(e.tick);
            require(f >= last, "frames going backwards along the song");
            last = f;
        }
        require(map.frameAt(song.endTick) >= last, "the song ends before its last event");
        const double seconds = map.secondsAt(song.endTick);
        require(std::isfinite(seconds) && seconds >= 0.0, "a song length that is not a time");
    }
    return 0;
}
