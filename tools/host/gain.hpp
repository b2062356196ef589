// Output gain for hosts of the instrument (the renderer and the live client),
// applied inside the instrument before its 16-bit mix so that lowering it
// buys headroom instead of scaling an already clipped signal.
//
// The device's master volume (the universal real-time Master Volume message)
// is the control: the gain sets it at the start, a song's own Master Volume
// messages are scaled by it, and it is set again after every message that
// resets the device's master volume (GM, GM2, GS and XG system messages,
// recognised as the engine recognises them: midi_sysex.hpp). The event
// scheduler (scheduler.hpp) applies it. A gain of 0 dB sends and changes
// nothing, so the output is the plug-in's own.
//
// The instrument's level follows a square law of the master volume (the
// channel level is (volume x master x expression)^2), so a gain of G dB
// scales the master volume by 10^(G/40).
#ifndef VORLAN_TOOLS_HOST_GAIN_HPP
#define VORLAN_TOOLS_HOST_GAIN_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace gain {

// The Master Volume message: F0 7F 7F 04 01 ll mm F7.
using Message = std::array<std::uint8_t, 8>;

constexpr double kMinDb = -60.0; // -60 dB is master volume 518 of 16383
constexpr double kMaxDb = 0.0;   // the master volume cannot raise the level
constexpr std::uint16_t kFullMasterVolume = 16383;

// Parses "-6", "-6.5", "0"; false when the text is no number in range.
bool parseDb(const std::string& text, double& db);

class MasterGain {
public:
    explicit MasterGain(double db = 0.0);

    bool active() const { return factor_ != 1.0; }
    double db() const { return db_; }

    // The master volume for a song's own value (16383 when the song set none).
    std::uint16_t scaled(std::uint16_t songValue = kFullMasterVolume) const;
    Message message(std::uint16_t songValue = kFullMasterVolume) const;

private:
    double db_;
    double factor_;
};

} // namespace gain

#endif
