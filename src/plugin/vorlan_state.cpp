// The 64-byte state record that hosts store with a project, and the user
// settings it carries: per-channel enable, freeze meters, hide parameters.
#include "vorlan.hpp"

#include "shared_value.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Record layout, little-endian.
constexpr VstInt32 recordSize = 64;
constexpr int offsetSize = 0;
constexpr int offsetName = 4;
constexpr int offsetParameters = 28; // four floats, indices 0..3
constexpr int offsetBypass = 44;
constexpr int offsetChannels = 45; // sixteen bytes
constexpr int offsetFreezeMeters = 61;
constexpr int offsetHideParameters = 62;

// The widest Volume the host can set (its extended range); a restored gain
// is kept within 0 to this.
constexpr float maxRestoredVolume = 10.0f;

void putU32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t getU32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void putFloat(unsigned char* p, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putU32(p, bits);
}

float getFloat(const unsigned char* p)
{
    std::uint32_t bits = getU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

VstInt32 Vorlan::getChunk(void** data, bool)
{
    if (!data)
        return 0;
    unsigned char* record = stateChunk;
    putU32(record + offsetSize, recordSize);
    // 24 bytes: at most 23 characters, zero-filled.
    getProgramName(reinterpret_cast<char*>(record + offsetName));
    for (int i = 0; i < numParameters; ++i)
        putFloat(record + offsetParameters + 4 * i, getParameter(i));
    record[offsetBypass] = getBypass() ? 1 : 0;
    for (int ch = 0; ch < numChannels; ++ch)
        record[offsetChannels + ch] = sharedLoad(channelEnabled[ch]) ? 1 : 0;
    record[offsetFreezeMeters] = sharedLoad(freezeMeters) ? 1 : 0;
    record[offsetHideParameters] = sharedLoad(hideParameters) ? 1 : 0;
    *data = record;
    return recordSize;
}

VstInt32 Vorlan::setChunk(void* data, VstInt32 byteSize, bool)
{
    // Nothing is read before the count says the whole record is there.
    if (!data || byteSize < recordSize)
        return 0;
    // A copy: the host may hand back our own record, and its memory may
    // change while the steps below run.
    unsigned char record[recordSize];
    std::memcpy(record, data, recordSize);
    if (getU32(record + offsetSize) != static_cast<std::uint32_t>(recordSize))
        return 0;

    // A value that is no finite number would reach the output; such a record
    // is refused whole, before anything is changed.
    float values[numParameters];
    for (int i = 0; i < numParameters; ++i) {
        values[i] = getFloat(record + offsetParameters + 4 * i);
        if (!std::isfinite(values[i]))
            return 0;
    }
    if (values[kVolume] < 0.0f)
        values[kVolume] = 0.0f;
    else if (values[kVolume] > maxRestoredVolume)
        values[kVolume] = maxRestoredVolume;

    char name[kVstMaxProgNameLen];
    std::memcpy(name, record + offsetName, sizeof name);
    name[sizeof name - 1] = '\0';

    // No step takes the lock, so rendering goes on between and during them.
    // A restore changes what the record holds and nothing of the song: the
    // channels keep their programs, controllers and sounding notes. Only a
    // Transpose or PushMidi that differs from the current one goes through
    // setParameter's suspend, since notes keyed under the old setting could
    // not be released under the new one. Bypass belongs to the host (it is
    // the enable switch of many), so the saved byte is not applied.
    setProgramName(name);
    for (int i = 0; i < numParameters; ++i) {
        const bool flushes = i == kTranspose || i == kPushMidi;
        if (!flushes || values[i] != getParameter(i))
            setParameter(i, values[i]);
    }
    for (int ch = 0; ch < numChannels; ++ch)
        enableChannel(ch, record[offsetChannels + ch] != 0);
    setFreezeMeters(record[offsetFreezeMeters] != 0);
    setHideParameters(record[offsetHideParameters] != 0);
    return byteSize;
}

// The flag the host reads back changes at once; the audio thread switches
// the channel at the start of its next block, in order with the MIDI events
// handed over before this. Host threads that switch one channel at once
// are not ordered among themselves.
void Vorlan::enableChannel(int channel, bool enable)
{
    const int ch = channel & 15;
    // The audio thread's flag follows the last request: an unchanged flag
    // needs none (a restore sets all sixteen).
    if (sharedLoad(channelEnabled[ch]) == enable)
        return;
    sharedStore(channelEnabled[ch], enable);
    IntakeRecord request{};
    request.kind = IntakeRecord::channelRequest;
    request.channel = ch;
    request.enable = enable;
    handOver(request);
}

// With the lock held.
void Vorlan::enableChannelLocked(int ch, bool enable)
{
    if (channelPasses[ch] && !enable) {
        // Silence the channel while its messages still pass the filter:
        // damper off, all notes off, reset all controllers, pitch bend centre.
        const unsigned char control = static_cast<unsigned char>(0xB0 | ch);
        const unsigned char bend = static_cast<unsigned char>(0xE0 | ch);
        char messages[4][4] = {
            {static_cast<char>(control), 64, 0, 0},
            {static_cast<char>(control), 123, 0, 0},
            {static_cast<char>(control), 121, 0, 0},
            {static_cast<char>(bend), 0x00, 0x40, 0},
        };
        for (char* message : messages)
            sendMidiLocked(message);
    }
    channelPasses[ch] = enable;
}

bool Vorlan::isChannelEnabled(int channel) { return sharedLoad(channelEnabled[channel & 15]); }

// The two settings have no effect on the sound: stored, read and saved.
void Vorlan::setFreezeMeters(bool freeze) { sharedStore(freezeMeters, freeze); }

bool Vorlan::getFreezeMeters() { return sharedLoad(freezeMeters); }

void Vorlan::setHideParameters(bool hide) { sharedStore(hideParameters, hide); }

bool Vorlan::getHideParameters() { return sharedLoad(hideParameters); }
