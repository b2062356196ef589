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

bool resetsMasterVolume(const std::uint8_t* b, std::size_t n)
{
    if (!b)
        return false;
    // GM System On / Off, GM2 System On: F0 7E 7F 09 0x F7
    if (n == 6 && b[0] == 0xF0 && b[1] == 0x7E && b[2] == 0x7F && b[3] == 0x09 && b[4] >= 1 && b[4] <= 3 &&
        b[5] == 0xF7)
        return true;
    // XG System On: F0 43 1n 4C 00 00 7E 00 F7
    if (n == 9 && b[0] == 0xF0 && b[1] == 0x43 && (b[2] & 0xF0) == 0x10 && b[3] == 0x4C && b[4] == 0x00 &&
        b[5] == 0x00 && b[6] == 0x7E && b[7] == 0x00 && b[8] == 0xF7)
        return true;
    // GS Reset, any device byte: F0 41 d 42 12 40 00 7F 00 41 F7
    if (n == 11 && b[0] == 0xF0 && b[1] == 0x41 && b[3] == 0x42 && b[4] == 0x12 && b[5] == 0x40 &&
        b[6] == 0x00 && b[7] == 0x7F && b[8] == 0x00 && b[9] == 0x41 && b[10] == 0xF7)
        return true;
    return false;
}

bool isMasterVolume(const std::uint8_t* b, std::size_t n, std::uint16_t& value)
{
    if (!b || n != 8 || b[0] != 0xF0 || b[1] != 0x7F || b[2] != 0x7F || b[3] != 0x04 || b[4] != 0x01 ||
        b[7] != 0xF7)
        return false;
    value = std::uint16_t(((b[6] << 7) & 0x3F80) | (b[5] & 0x7F));
    return true;
}

} // namespace gain
