// Who the plug-in is and what it can do: constant answers, except the MIDI
// output channel count, which follows what the host said in open.
#include "vorlan.hpp"

#include "shared_value.hpp"

#include <cstring>

namespace {

// A text in a fixed field: at most size - 1 characters, the rest zero.
void writeField(char* field, std::size_t size, const char* text)
{
    // Clearing the whole field first leaves no old bytes of the host's memory behind a short text,
    // and the copy below stops one byte short of the end.
    std::memset(field, 0, size);
    vst_strncpy(field, text, size - 1);
}

struct PinText {
    const char* label;
    const char* shortLabel;
    VstInt32 flags;
};

// The row follows the current pin count as well as the index: with two pins, index 1 gives the
// right-hand row; with one pin, index 0 gives the mono row and index 1 is refused. A refusal
// returns false and leaves the host's record untouched.
bool fillPin(VstInt32 pins, VstInt32 index, VstPinProperties* properties, const PinText (&stereo)[2],
             const PinText& mono)
{
    if (!properties)
        return false;
    const PinText* pin = nullptr;
    if (pins == 2 && (index == 0 || index == 1))
        pin = &stereo[index];
    else if (pins == 1 && index == 0)
        pin = &mono;
    if (!pin)
        return false;
    writeField(properties->label, sizeof properties->label, pin->label);
    writeField(properties->shortLabel, sizeof properties->shortLabel, pin->shortLabel);
    properties->flags = pin->flags;
    return true;
}

constexpr VstInt32 stereoPin = kVstPinIsActive | kVstPinIsStereo;

const PinText inputPins[2] = {{"Left Input", "InL", stereoPin}, {"Right Input", "InR", stereoPin}};
const PinText monoInput = {"Mono Input", "InM", kVstPinIsActive};
const PinText outputPins[2] = {{"Left Output", "OutL", stereoPin}, {"Right Output", "OutR", stereoPin}};
const PinText monoOutput = {"Mono Output", "OutM", kVstPinIsActive};

struct Capability {
    const char* text;
    // Pointer-sized, so that on 64-bit builds 0xbeef0000 stays a positive number instead of
    // turning negative as a 32-bit int would.
    VstIntPtr answer;
};

// Matched whole and case-sensitively, first row first.
const Capability capabilities[] = {
    {"sendVstEvents", 1},
    {"sendVstMidiEvent", 1},
    {"receiveVstEvents", 1},
    {"receiveVstMidiEvent", 1},
    {"midiProgramNames", 1},
    {"bypass", 1},
    {"hasCockosExtensions", static_cast<VstIntPtr>(0xbeef0000u)},
    {"hasCockosSampleAccurateAutomation", static_cast<VstIntPtr>(0xbeef0000u)},
};

} // namespace

bool Vorlan::getEffectName(char* name)
{
    if (!name)
        return false;
    // The full kVstMaxEffectNameLen bytes are written however short the name is, so the caller's
    // buffer must hold that many.
    writeField(name, kVstMaxEffectNameLen, "Vorlan");
    return true;
}

bool Vorlan::getVendorString(char* text)
{
    if (!text)
        return false;
    writeField(text, kVstMaxVendorStrLen, "Brookfen");
    return true;
}

bool Vorlan::getProductString(char* text)
{
    if (!text)
        return false;
    writeField(text, kVstMaxProductStrLen, "Vorlan VSTi");
    return true;
}

VstInt32 Vorlan::getVendorVersion() { return 1000; }

VstPlugCategory Vorlan::getPlugCategory() { return kPlugCategSynth; }

VstInt32 Vorlan::getNumMidiInputChannels() { return numChannels; }

// The flag is set in open and cleared in close, so the answer is 0 outside that span; it is read
// here without the lock.
VstInt32 Vorlan::getNumMidiOutputChannels() { return sharedLoad(hostInfo.canReceiveEvents) ? numChannels : 0; }

bool Vorlan::getInputProperties(VstInt32 index, VstPinProperties* properties)
{
    // The constructor sets two inputs, which selects the stereo rows.
    return fillPin(cEffect.numInputs, index, properties, inputPins, monoInput);
}

bool Vorlan::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    return fillPin(cEffect.numOutputs, index, properties, outputPins, monoOutput);
}

VstIntPtr Vorlan::canDo(char* text)
{
    if (!text)
        return 0;
    for (const Capability& c : capabilities)
        if (std::strcmp(text, c.text) == 0)
            return c.answer;
    // In VST 2.4 a -1 is a definite no, whereas the 0 returned for a null text means "don't know".
    return -1;
}
