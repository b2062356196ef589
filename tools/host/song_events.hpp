// A song's events as the scheduler takes them: at their frames for one
// sample rate, counted from an origin that the player moves along.
#ifndef VORLAN_TOOLS_HOST_SONG_EVENTS_HPP
#define VORLAN_TOOLS_HOST_SONG_EVENTS_HPP

#include "scheduler.hpp"
#include "smf.hpp"

#include <cstddef>
#include <cstdint>

class SongEvents : public EventSource {
public:
    SongEvents(const smf::Song& song, std::uint32_t rate) : song_(song), map_(song, rate) {}

    // The song's frame that the timeline's frame 0 stands for: the renderer
    // leaves it at 0, the live player sets it to the song's position at the
    // start of each cycle. Events from before it are due at once.
    void setOrigin(std::uint64_t songFrame) { origin_ = songFrame; }

    // Reads the song at another rate from the next event on (allocates).
    void setRate(std::uint32_t rate);

    bool peek(TimedEvent& event) override;
    void take() override { ++next_; }

    bool finished() const { return next_ >= song_.events.size(); }
    // The song's end (its last End of Track) as a frame at the rate.
    std::uint64_t endFrame() const { return map_.frameAt(song_.endTick); }
    const smf::TempoMap& tempoMap() const { return map_; }

private:
    const smf::Song& song_;
    smf::TempoMap map_;
    std::uint64_t origin_ = 0;
    std::size_t next_ = 0;
    // The frame of event `cached_`, kept while peek() looks at it again.
    std::size_t cached_ = ~std::size_t(0);
    std::uint64_t cachedFrame_ = 0;
};

#endif
