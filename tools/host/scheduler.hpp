// Hands timed MIDI (a song's, a live input's) to a hosted instrument the way
// the VST 2.4 interface carries it: an event list before each process call,
// every event stamped with its offset inside that call. The renderer and the
// live player both play through it.
//
// Two rules decide where a call ends early:
// - A list holds at most kMaxEvents events, the most an instrument's queue
//   is sure to take; a denser moment goes on in the next call.
// - An instrument may apply a System Exclusive message as soon as its list
//   arrives rather than at its offset, so a SysEx goes only at the start of
//   a list (offset 0): a call ends where one is due. SysEx messages due at
//   one frame share that list, in their order, and the channel messages
//   after them join it. A SysEx must not overtake a channel message before
//   it: one that follows a channel message of its own frame waits one frame,
//   wherever the calls fall, so that the output is the same at every block
//   size.
//
// The gain (gain.hpp) is applied on the way: a Master Volume message goes to
// the instrument scaled, and after every message that resets the master
// volume, and first after restoreGain(), comes the gain's own.
//
// Real-time safe after construction: gathering and playing allocate nothing
// and never wait.
#ifndef VORLAN_TOOLS_HOST_SCHEDULER_HPP
#define VORLAN_TOOLS_HOST_SCHEDULER_HPP

#include "gain.hpp"
#include "vst_abi.hpp"

#include <cstdint>
#include <vector>

class PluginHost;

// One message on the caller's timeline of frames.
struct TimedEvent {
    std::uint64_t frame;       // when it is due; a frame already past plays at once
    const std::uint8_t* bytes; // valid until the process call that follows its list
    std::uint32_t size;
    bool sysex;                // System Exclusive (F0 form, or F7 escape form); else 1 to 3 bytes
};

// Events in time order, looked at before they are taken.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The next event, left in place; false when there is none (for now).
    virtual bool peek(TimedEvent& event) = 0;
    // Takes the event that peek() showed.
    virtual void take() = 0;
};

class EventScheduler {
public:
    static constexpr int kMaxEvents = 1024;

    explicit EventScheduler(const gain::MasterGain& gain = gain::MasterGain());
    EventScheduler(const EventScheduler&) = delete;
    EventScheduler& operator=(const EventScheduler&) = delete;

    // The instrument was started or reset, its master volume with it: the
    // gain's message goes first in the next list (nothing at 0 dB).
    void restoreGain() { gainDue_ = gain_.active(); }

    // The list for a call that starts at `pos` and would end at `end`: the
    // events of `source` due before `end`, taken from it. `end` comes back
    // where the rules end the call (always after `pos`). Null when no event
    // is due; the list stays valid until the next gather().
    VstEvents* gather(EventSource& source, std::uint64_t pos, std::uint64_t& end);

    // Plays frames [from, to) of the timeline: lists and process calls of at
    // most the host's block size; the audio lands at left[0] and right[0]
    // onward.
    void play(PluginHost& host, EventSource& source, std::uint64_t from, std::uint64_t to, float* left,
              float* right);

    std::uint64_t eventsSent() const { return eventsSent_; }

private:
    struct EventList {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[kMaxEvents];
    };

    void addMidi(int n, const TimedEvent& e, VstInt32 delta);
    void addSysEx(int n, const std::uint8_t* bytes, std::uint32_t size);

    gain::MasterGain gain_;
    gain::Message fullGain_;
    bool gainDue_ = false;
    std::uint64_t eventsSent_ = 0;

    // One slot per list entry; a scaled Master Volume lives in its slot too.
    std::vector<VstMidiEvent> midi_;
    std::vector<VstSysExEvent> sysex_;
    std::vector<gain::Message> scaled_;
    EventList list_{};
};

#endif
