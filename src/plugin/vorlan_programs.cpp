// The single program and its name, and the General MIDI program names,
// categories and current programs that hosts list per MIDI channel.
#include "vorlan.hpp"

#include "fmout.hpp"
#include "gm_names.hpp"
#include "shared_value.hpp"
#include "text_field.hpp"

#include <cstdint>

namespace {

constexpr int drumChannel = 9;
constexpr VstInt32 drumChannelPrograms = 1;
constexpr VstInt32 drumChannelCategories = 1;

bool channelInRange(VstInt32 channel) { return static_cast<std::uint32_t>(channel) < Vorlan::numChannels; }

bool programInRange(VstInt32 program) { return static_cast<std::uint32_t>(program) < gm_names::numPrograms; }

// Everything of the record but thisProgramIndex, for program change number
// `program` (0..127). The bank is not part of what hosts are told.
void fillProgramRecord(int channel, int program, MidiProgramName* record)
{
    record->midiBankMsb = -1;
    record->midiBankLsb = -1;
    record->reserved = 0;
    record->flags = 0;
    if (channel == drumChannel) {
        copyTextField(record->name, gm_names::drumProgramName, sizeof record->name);
        record->midiProgram = 0;
        record->parentCategoryIndex = 0;
    } else {
        copyTextField(record->name, gm_names::programNames[program], sizeof record->name);
        record->midiProgram = static_cast<char>(program);
        record->parentCategoryIndex = program / gm_names::programsPerCategory;
    }
}

} // namespace

void Vorlan::setProgram(VstInt32 program)
{
    // There is one program; other numbers are ignored.
    if (program != 0)
        return;
    sharedStore(curProgram, 0);
}

// The name is the host's alone: rendering never reads it, so its lock is not
// the one rendering holds.
void Vorlan::setProgramName(char* name)
{
    if (!name)
        return;
    LockGuard guard(nameLock);
    copyTextField(programName, name, sizeof programName);
}

void Vorlan::getProgramName(char* name)
{
    if (!name)
        return;
    LockGuard guard(nameLock);
    copyTextField(name, programName, kVstMaxProgNameLen);
}

bool Vorlan::getProgramNameIndexed(VstInt32, VstInt32 index, char* text)
{
    if (index != 0 || !text)
        return false;
    getProgramName(text);
    return true;
}

VstInt32 Vorlan::getMidiProgramName(VstInt32 channel, MidiProgramName* midiProgramName)
{
    if (!channelInRange(channel) || !midiProgramName || !programInRange(midiProgramName->thisProgramIndex))
        return 0;
    fillProgramRecord(channel, midiProgramName->thisProgramIndex, midiProgramName);
    return channel == drumChannel ? drumChannelPrograms : gm_names::numPrograms;
}

void Vorlan::fillProgram(int channel, int programIndex, MidiProgramName* midiProgramName)
{
    if (!channelInRange(channel) || !midiProgramName || !programInRange(programIndex))
        return;
    fillProgramRecord(channel, programIndex, midiProgramName);
}

VstInt32 Vorlan::getCurrentMidiProgram(VstInt32 channel, MidiProgramName* currentProgram)
{
    if (!channelInRange(channel) || !currentProgram)
        return -1;
    int program = 0;
    if (sharedLoad(synth)) {
        // The device's number carries the bank (bank << 7 | program). The
        // full number is remembered for the change check; the host is told
        // the program change number, the index of the names it was given.
        const VstInt32 number = sharedLoad(devicePrograms[channel]);
        sharedStore(currentPrograms[channel], number);
        program = number & 0x7F;
    }
    currentProgram->thisProgramIndex = program;
    fillProgramRecord(channel, program, currentProgram);
    return program;
}

VstInt32 Vorlan::getMidiProgramCategory(VstInt32 channel, MidiProgramCategory* category)
{
    if (!channelInRange(channel) || !category)
        return 0;
    category->parentCategoryIndex = -1;
    category->flags = 0;
    if (channel == drumChannel) {
        copyTextField(category->name, gm_names::drumCategoryName, sizeof category->name);
        return drumChannelCategories;
    }
    VstInt32 index = category->thisCategoryIndex;
    if (static_cast<std::uint32_t>(index) < gm_names::numCategories)
        copyTextField(category->name, gm_names::categoryNames[index], sizeof category->name);
    else
        category->name[0] = '\0';
    return gm_names::numCategories;
}

bool Vorlan::hasMidiProgramsChanged(VstInt32 channel)
{
    if (!channelInRange(channel) || !sharedLoad(synth))
        return false;
    return sharedLoad(devicePrograms[channel]) != sharedLoad(currentPrograms[channel]);
}

// With the lock held: what the host's program queries read, from the
// device that the audio thread drives.
void Vorlan::publishProgramsLocked()
{
    if (!synth)
        return;
    for (int ch = 0; ch < numChannels; ++ch)
        sharedStore(devicePrograms[ch], static_cast<VstInt32>(synth->get_program(ch)));
}

bool Vorlan::getMidiKeyName(VstInt32 channel, MidiKeyName* keyName)
{
    // The host shows its usual key names.
    if (channelInRange(channel) && keyName) {
        keyName->keyName[0] = '\0';
        keyName->reserved = 0;
        keyName->flags = 0;
    }
    return false;
}
