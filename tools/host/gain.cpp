#include "gain.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace gain {

bool parseDb(const std::string& text, double& db)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(value) || value < kMinDb || value > kMaxDb)
        return false;
    db = value;
    return true;
}

// Half the decibels on the master volume: the level squares it.
MasterGain::MasterGain(double db) : db_(db), factor_(db == 0.0 ? 1.0 : std::pow(10.0, db / 40.0)) {}

std::uint16_t MasterGain::scaled(std::uint16_t songValue) const
{
    if (factor_ == 1.0)
        return songValue;
    const long v = std::lround(double(songValue) * factor_);
    // A song's own silence stays silence; any gain above it keeps a sound.
    if (songValue == 0)
        return 0;
    return std::uint16_t(v < 1 ? 1 : v > kFullMasterVolume ? kFullMasterVolume : v);
}

Message MasterGain::message(std::uint16_t songValue) const
{
    const std::uint16_t v = scaled(songValue);
    return Message{0xF0, 0x7F, 0x7F, 0x04, 0x01, std::uint8_t(v & 0x7F), std::uint8_t((v >> 7) & 0x7F), 0xF7};
}

} // namespace gain
