/*
 * Hands out a song's events in order with frames relative to a movable origin; peek() does not
 * advance, so it can repeat until take() steps on.
 */
#include "song_events.hpp"

void SongEvents::setRate(std::uint32_t rate)
{
    map_ = smf::TempoMap(song_, rate);
    // The kept frame belongs to the old rate; this index matches no event, so the next peek()
    // converts again.
    cached_ = ~std::size_t(0);
}

bool SongEvents::peek(TimedEvent& event)
{
    if (next_ >= song_.events.size())
        return false;
    const smf::Event& e = song_.events[next_];
    if (cached_ != next_) {
        cachedFrame_ = map_.frameAt(e.tick);
        cached_ = next_;
    }
    event.frame = cachedFrame_ > origin_ ? cachedFrame_ - origin_ : 0;
    event.sysex = e.kind != smf::EventKind::Midi;
    event.bytes = event.sysex ? song_.sysexData.data() + e.dataOffset : e.midi;
    event.size = event.sysex ? e.dataSize : e.size;
    return true;
}
