// Parameter names, labels, display texts and text entry, the property
// records hosts ask for, and the vendor-specific host extensions.
#include "vorlan.hpp"

#include "shared_value.hpp"
#include "text_field.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Names, labels and switch texts go into 16-byte fields; the number
// helpers are given 15 characters, so every text fits one.
constexpr std::size_t fieldSize = 16;
constexpr VstInt32 maxDigits = 15;

const char* const parameterNames[Vorlan::numParameters] = {"Volume", "VolumeDisplay", "Transpose", "PushMidi"};

// The plug-in's name as request 45 hands it out: the host keeps the address.
const char plugName[] = "Vorlan";

// Extended Volume range offered to hosts that ask for one.
constexpr double volumeRangeMax = 10.0;

// The vendor-specific requests are Cockos REAPER's extensions: REAPER sends
// them once canDo answers "hasCockosExtensions", and takes 0xBEEF (the
// parameter requests) or 0xF00D (the others) as "served"; 0 means the
// plug-in does not know the request. The small numbers are those of the
// standard dispatcher requests they extend.
constexpr VstIntPtr servedParameterRequest = 0xBEEF;
constexpr VstIntPtr servedRequest = 0xF00D;

enum : std::uint32_t {
    requestDisplayValue = 7,    // effGetParamDisplay: the text for a given value
    requestIsEnum = 8,          // effGetParamName: is the parameter a list of steps
    requestCopyText = 23,       // effGetChunk: a host text into a buffer of given size
    requestCheckText = 24,      // effSetChunk: is a text understood
    requestAutomate = 26,       // effCanBeAutomated: a sample-accurate automation point
    requestTextToValue = 27,    // effString2Parameter: text to value, written back
    requestRename = 45,         // effGetEffectName: the plug-in's name (selector 0x50)
    requestRange = 0xDEADBEF0u, // a value range wider than 0..1
};
constexpr VstIntPtr renameSelector = 0x50;
// Asks REAPER to move its automation when parameters are inserted or removed.
constexpr VstInt32 adjustIndexRequest = static_cast<VstInt32>(0xDEADBEEFu);

bool isOn(float value) { return value >= 0.5f; }

// Truncation toward zero that stays defined for values no int can hold.
VstInt32 truncateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0f)
        return 2147483647;
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<VstInt32>(value);
}

float clampTo(float value, float lo, float hi) { return value < lo ? lo : (value > hi ? hi : value); }

// Transpose in semitones, shown as a whole number once it is a semitone away
// from zero (the notes move only by whole semitones).
void writeTranspose(float semitones, char* text)
{
    if (semitones >= 1.0f || semitones <= -1.0f)
        AudioEffect::int2string(truncateToInt(semitones), text, maxDigits);
    else
        copyTextField(text, "0", fieldSize);
}

// The Volume as a percentage or in decibels, as the VolumeDisplay switch says.
void writeVolume(float gain, bool percent, char* text)
{
    if (percent)
        AudioEffect::float2string(gain * 100.0f, text, maxDigits);
    else
        AudioEffect::dB2string(gain, text, maxDigits);
}

// A typed number; text that is no number, and "nan", read as 0.
float readNumber(const char* text)
{
    float x = static_cast<float>(std::strtod(text, nullptr));
    return std::isnan(x) ? 0.0f : x;
}

// The normalised value a typed text stands for, before clamping.
float textToValue(int index, const char* text, bool percent)
{
    float x = readNumber(text);
    switch (index) {
    case Vorlan::kVolume:
        if (percent)
            return x / 100.0f;
        return static_cast<float>(std::pow(10.0, static_cast<double>(x) / 20.0));
    case Vorlan::kTranspose:
        return (x + 12.0f) / 24.0f;
    default:
        return x;
    }
}

bool parameterInRange(VstIntPtr index) { return static_cast<std::uintptr_t>(index) < Vorlan::numParameters; }

} // namespace

void Vorlan::getParameterName(VstInt32 index, char* text)
{
    if (!text || static_cast<std::uint32_t>(index) >= numParameters)
        return;
    copyTextField(text, parameterNames[index], fieldSize);
}

void Vorlan::getParameterLabel(VstInt32 index, char* label)
{
    if (!label)
        return;
    if (index == kVolume) {
        copyTextField(label, isOn(sharedLoad(volumeDisplay)) ? "%" : "dB", fieldSize);
    } else if (index == kTranspose) {
        float t = sharedLoad(transpose);
        bool one = (t >= 1.0f && t < 2.0f) || (t > -2.0f && t <= -1.0f);
        copyTextField(label, one ? "Semitone" : "Semitones", fieldSize);
    }
}

void Vorlan::getParameterDisplay(VstInt32 index, char* text)
{
    if (!text)
        return;
    switch (index) {
    case kVolume:
        writeVolume(sharedLoad(volume), isOn(sharedLoad(volumeDisplay)), text);
        break;
    case kVolumeDisplay:
        copyTextField(text, isOn(sharedLoad(volumeDisplay)) ? "%" : "dB", fieldSize);
        break;
    case kTranspose:
        writeTranspose(sharedLoad(transpose), text);
        break;
    case kPushMidi:
        copyTextField(text, isOn(sharedLoad(pushMidi)) ? "ON" : "OFF", fieldSize);
        break;
    default:
        break;
    }
}

bool Vorlan::getParameterDisplayValue(int index, char* text, float value)
{
    if (!text)
        return false;
    switch (index) {
    case kVolume:
        // The unit is always the current one; only the gain is the given value.
        writeVolume(value, isOn(sharedLoad(volumeDisplay)), text);
        break;
    case kVolumeDisplay:
        copyTextField(text, isOn(value) ? "%" : "dB", fieldSize);
        break;
    case kTranspose:
        writeTranspose(value * 24.0f - 12.0f, text);
        break;
    case kPushMidi:
        copyTextField(text, isOn(value) ? "ON" : "OFF", fieldSize);
        break;
    default:
        break;
    }
    return true;
}

bool Vorlan::string2parameter(VstInt32 index, char* text)
{
    if (!text)
        return false;
    float value = clampTo(textToValue(index, text, isOn(sharedLoad(volumeDisplay))), 0.0f, 1.0f);
    setParameter(index, value);
    return true;
}

bool Vorlan::string2parameterReplace(int index, char* text)
{
    if (!text)
        return false;
    float hi = index == kVolume ? static_cast<float>(volumeRangeMax) : 1.0f;
    float value = clampTo(textToValue(index, text, isOn(sharedLoad(volumeDisplay))), 0.0f, hi);
    float2string(value, text, maxDigits);
    return true;
}

bool Vorlan::getParameterProperties(VstInt32 index, VstParameterProperties* p)
{
    if (!p)
        return false;
    p->stepFloat = 0.01f;
    p->smallStepFloat = 0.001f;
    p->largeStepFloat = 0.1f;
    VstInt32 flags = kVstParameterUsesFloatStep | kVstParameterSupportsDisplayIndex;
    if (static_cast<std::uint32_t>(index) < numParameters) {
        copyTextField(p->label, parameterNames[index], fieldSize);
        if (index == kVolumeDisplay || index == kPushMidi)
            flags |= kVstParameterIsSwitch;
        // The semitone range is for display; a host that would take it as
        // the value's own scale gets the plain 0..1 parameter instead, with
        // a semitone (a 24th) as its step.
        if (index == kTranspose && !hostQuirks.integerRangeIsValue) {
            flags |= kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
            p->minInteger = -12;
            p->maxInteger = 12;
            p->stepInteger = 1;
            p->largeStepInteger = 2;
        } else if (index == kTranspose) {
            p->stepFloat = p->smallStepFloat = 1.0f / 24.0f;
            p->largeStepFloat = 2.0f / 24.0f;
        }
    }
    p->flags = flags;
    std::memset(p->shortLabel, 0, sizeof p->shortLabel);
    p->displayIndex = static_cast<VstInt16>(index);
    return true;
}

bool Vorlan::isEnumParameter(int index)
{
    return index == kVolumeDisplay || index == kTranspose || index == kPushMidi;
}

bool Vorlan::automateParameter(int index, float value, int deltaFrames)
{
    VstEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = kVstParameterType;
    event.byteSize = sizeof(VstEvent);
    event.deltaFrames = deltaFrames;
    event.flags = 0;
    VstInt32 parameterIndex = index;
    std::memcpy(event.data, &parameterIndex, sizeof parameterIndex);
    std::memcpy(event.data + sizeof parameterIndex, &value, sizeof value);
    // Into the parameter queue at the start of the next block, which holds
    // as many as the queue does (it is empty at every block's start).
    if (automationWaiting.fetch_add(1, std::memory_order_relaxed) >= EventQueue::capacity) {
        automationWaiting.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    IntakeRecord record{};
    record.kind = IntakeRecord::automation;
    record.event = event;
    handOver(record);
    return true;
}

bool Vorlan::parameterRange(int index, double* range)
{
    if (!range)
        return false;
    if (index == kVolume) {
        range[0] = 0.0;
        range[1] = volumeRangeMax;
    }
    return true;
}

bool Vorlan::renamePlug(char** target, const char* name)
{
    if (!target || !name)
        return false;
    // The host only reads the text; the interface's pointer type is not const.
    *target = const_cast<char*>(name);
    return true;
}

VstIntPtr Vorlan::adjustParameterIndex(int first, int count)
{
    int pair[2] = {first, count};
    return hostVendorSpecific(adjustIndexRequest, 0, pair, 0.0f);
}

VstIntPtr Vorlan::vendorSpecific(VstInt32 lArg, VstIntPtr lArg2, void* ptrArg, float floatArg)
{
    const bool inRange = parameterInRange(lArg2);
    const int index = static_cast<int>(lArg2);
    switch (static_cast<std::uint32_t>(lArg)) {
    case requestDisplayValue:
        if (inRange && ptrArg) {
            getParameterDisplayValue(index, static_cast<char*>(ptrArg), floatArg);
            return servedParameterRequest;
        }
        return 0;
    case requestIsEnum:
        return inRange && isEnumParameter(index) ? servedParameterRequest : 0;
    case requestCopyText: {
        // The float argument is the destination's size; below 1 there is no
        // room even for the terminator.
        if (!lArg2 || !ptrArg || !(floatArg >= 1.0f))
            return 0;
        VstInt32 size = truncateToInt(floatArg);
        char* dst = static_cast<char*>(ptrArg);
        std::strncpy(dst, reinterpret_cast<const char*>(lArg2), static_cast<std::size_t>(size - 1));
        dst[size - 1] = '\0';
        return servedRequest;
    }
    case requestCheckText:
        return lArg2 && ptrArg ? servedRequest : 0;
    case requestAutomate:
        // The pointer argument carries the sample offset itself.
        if (inRange && automateParameter(index, floatArg, static_cast<int>(reinterpret_cast<std::intptr_t>(ptrArg))))
            return servedParameterRequest;
        return 0;
    case requestTextToValue:
        if (inRange && ptrArg) {
            string2parameterReplace(index, static_cast<char*>(ptrArg));
            return servedParameterRequest;
        }
        return 0;
    case requestRename:
        if (lArg2 == renameSelector && ptrArg) {
            renamePlug(static_cast<char**>(ptrArg), plugName);
            return servedRequest;
        }
        return 0;
    case requestRange:
        if (ptrArg && inRange) {
            parameterRange(index, static_cast<double*>(ptrArg));
            return servedParameterRequest;
        }
        return 0;
    case static_cast<std::uint32_t>(polyphonyRequest):
        return setPolyphony(lArg2);
    case static_cast<std::uint32_t>(unlimitedMixRequest):
        return setUnlimitedMix(lArg2);
    case static_cast<std::uint32_t>(effectsRequest):
        return setEffects(lArg2);
    default:
        return 0;
    }
}
