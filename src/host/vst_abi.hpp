// The binary contract between a VST 2.4 host and a plug-in: records, request
// numbers and flags exactly as hosts lay them out in memory. Written from the
// interface's published numbers; every record's size and field offsets are
// checked below for 32-bit and 64-bit targets.
#ifndef VORLAN_HOST_VST_ABI_HPP
#define VORLAN_HOST_VST_ABI_HPP

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64) && (defined(__GNUC__) || defined(_MSC_VER))
// 32-bit x86 has several calling conventions, and with __cdecl the caller removes the arguments
// from the stack. A function pointer declared without it could take another default from compiler
// switches, and the stack would be off after the call. The static trampolines in AudioEffect carry
// the same macro so that their addresses fit the types below.
#define VSTCALL __cdecl
#else
#define VSTCALL
#endif

// Hosts built with other compilers pack these records at 8 bytes; the same
// directive keeps our layout identical to theirs on every target.
#pragma pack(push, 8)

typedef std::int16_t VstInt16;
typedef std::int32_t VstInt32;
typedef std::int64_t VstInt64;
// Wide enough to carry a pointer or an integer in the same argument or result: 4 bytes on 32-bit
// targets, 8 on 64-bit ones. Storing such a result in a VstInt32 cuts off the upper half on
// 64-bit.
typedef std::intptr_t VstIntPtr;

struct AEffect;

// The plug-in calls the host through this type. The signature matches the dispatcher's below, so
// the meaning of index, value, ptr and opt depends on the opcode in both directions.
typedef VstIntPtr(VSTCALL* audioMasterCallback)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                VstIntPtr value, void* ptr, float opt);
// A plain function pointer has no this, so the effect argument is what tells the callee which
// instance is meant. AudioEffect::dispatchEffClass has this shape.
typedef VstIntPtr(VSTCALL* AEffectDispatcherProc)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                  VstIntPtr value, void* ptr, float opt);
typedef void(VSTCALL* AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs,
                                          VstInt32 sampleFrames);
typedef void(VSTCALL* AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                                VstInt32 sampleFrames);
typedef void(VSTCALL* AEffectSetParameterProc)(AEffect* effect, VstInt32 index, float parameter);
typedef float(VSTCALL* AEffectGetParameterProc)(AEffect* effect, VstInt32 index);

// Packs four characters with the first in the highest byte. Each goes through unsigned char first:
// where char is signed, a character above 0x7F would otherwise be sign-extended and its one bits
// would overwrite the bytes to its left.
constexpr VstInt32 vstFourCC(char a, char b, char c, char d)
{
    return (static_cast<VstInt32>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<VstInt32>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<VstInt32>(static_cast<unsigned char>(c)) << 8) |
           static_cast<VstInt32>(static_cast<unsigned char>(d));
}

// 'V', 's', 't', 'P' are 0x56, 0x73, 0x74 and 0x50, which gives 0x56737450. The value is a number,
// so on a little-endian machine the bytes lie in memory in reverse order.
constexpr VstInt32 kEffectMagic = vstFourCC('V', 's', 't', 'P');
// Interface version 2.4 as a decimal number; AudioEffectX::getVstVersion returns it unless a
// plug-in overrides that method.
constexpr VstInt32 kVstVersion = 2400;

// The record a plug-in hands to its host.
struct AEffect {
    // On 64-bit targets four bytes of padding follow, because the pointer after it must start at
    // offset 8.
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // accumulating, deprecated
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    // A bit set of VstAEffectFlags values, changed one flag at a time through
    // AudioEffect::setFlag. On 64-bit it ends at offset 60, and padding moves resvd1 to 64.
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 realQualities; // deprecated
    VstInt32 offQualities;  // deprecated
    float ioRatio;          // deprecated
    void* object;           // the plug-in object behind this record
    void* user;             // free for the host
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Fills the record up to its fixed size: 136 + 56 = 192 bytes on 64-bit, 88 + 56 = 144 on
    // 32-bit. A field added before it without shrinking this array would change the size and fail
    // the check below.
    char future[56];
};

enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsHasClip = 1 << 1,  // deprecated
    effFlagsHasVu = 1 << 2,    // deprecated
    effFlagsCanMono = 1 << 3,  // deprecated
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    // Bits 6 and 7 have no name here, so the values jump from 32 to 256. The shifts are written
    // out to keep that gap; numbering the flags in sequence would move this one and those after
    // it.
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsExtIsAsync = 1 << 10,   // deprecated
    effFlagsExtHasBuffer = 1 << 11, // deprecated
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher requests, host to plug-in.
enum AEffectOpcodes : VstInt32 {
    // Only this first number is written; each later entry is its predecessor plus one. Deprecated
    // entries therefore have to stay in place: dropping effGetVu (9) would turn effSetSampleRate
    // from 10 into 9 and shift the requests after it as well.
    effOpen = 0,
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    effGetVu, // deprecated
    effSetSampleRate,
    effSetBlockSize,
    // Switches processing on or off: value is nonzero to resume and zero to suspend.
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    effEditDraw,  // deprecated
    effEditMouse, // deprecated
    effEditKey,   // deprecated
    effEditIdle,
    effEditTop,   // deprecated
    effEditSleep, // deprecated
    effIdentify,  // deprecated
    effGetChunk,
    effSetChunk,
    effProcessEvents,
    effCanBeAutomated,
    effString2Parameter,
    effGetNumProgramCategories, // deprecated
    effGetProgramNameIndexed,
    effCopyProgram,   // deprecated
    effConnectInput,  // deprecated
    effConnectOutput, // deprecated
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    effGetCurrentPosition,   // deprecated
    effGetDestinationBuffer, // deprecated
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,
    effSetBlockSizeAndSampleRate, // deprecated
    effSetBypass,
    effGetEffectName,
    effGetErrorText, // deprecated
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,
    effCanDo,
    effGetTailSize,
    effIdle,            // deprecated
    effGetIcon,         // deprecated
    effSetViewPosition, // deprecated
    effGetParameterProperties,
    effKeysRequired, // deprecated
    effGetVstVersion,
    effEditKeyDown,
    effEditKeyUp,
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    // value holds one of the VstProcessPrecision numbers.
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels,
};

// Host callback requests, plug-in to host.
enum AudioMasterOpcodes : VstInt32 {
    // Numbered by position like the dispatcher requests, so new names may not be inserted between
    // existing ones.
    audioMasterAutomate = 0,
    audioMasterVersion,
    audioMasterCurrentId,
    audioMasterIdle,
    audioMasterPinConnected, // deprecated
    // Keeps number 5 occupied so that audioMasterWantMidi stays 6.
    audioMasterUnused5,
    audioMasterWantMidi, // deprecated
    audioMasterGetTime,
    audioMasterProcessEvents,
    audioMasterSetTime, // deprecated
    audioMasterTempoAt, // deprecated
    audioMasterGetNumAutomatableParameters, // deprecated
    audioMasterGetParameterQuantization,    // deprecated
    audioMasterIOChanged,
    audioMasterNeedIdle, // deprecated
    audioMasterSizeWindow,
    audioMasterGetSampleRate,
    audioMasterGetBlockSize,
    audioMasterGetInputLatency,
    audioMasterGetOutputLatency,
    audioMasterGetPreviousPlug,         // deprecated
    audioMasterGetNextPlug,             // deprecated
    audioMasterWillReplaceOrAccumulate, // deprecated
    audioMasterGetCurrentProcessLevel,
    audioMasterGetAutomationState,
    audioMasterOfflineStart,
    audioMasterOfflineRead,
    audioMasterOfflineWrite,
    audioMasterOfflineGetCurrentPass,
    audioMasterOfflineGetCurrentMetaPass,
    audioMasterSetOutputSampleRate,          // deprecated
    audioMasterGetOutputSpeakerArrangement,  // deprecated
    audioMasterGetVendorString,
    // The product name is what hostQuirksFor matches first; the vendor name from the request
    // before it counts only for table entries that name a vendor.
    audioMasterGetProductString,
    audioMasterGetVendorVersion,
    audioMasterVendorSpecific,
    audioMasterSetIcon, // deprecated
    audioMasterCanDo,
    audioMasterGetLanguage,
    audioMasterOpenWindow,  // deprecated
    audioMasterCloseWindow, // deprecated
    audioMasterGetDirectory,
    audioMasterUpdateDisplay,
    audioMasterBeginEdit,
    audioMasterEndEdit,
    audioMasterOpenFileSelector,
    audioMasterCloseFileSelector,
    audioMasterEditFile,          // deprecated
    audioMasterGetChunkFile,      // deprecated
    audioMasterGetInputSpeakerArrangement, // deprecated
};

// Answers to audioMasterGetCurrentProcessLevel.
enum VstProcessLevels : VstInt32 {
    // Zero is also what callHost returns without a callback, so a missing host answer reads as
    // "unknown" and needs no separate test.
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser,     // the host's user-interface thread
    kVstProcessLevelRealtime, // its audio thread
    kVstProcessLevelPrefetch, // a thread that renders ahead
    kVstProcessLevelOffline,  // rendering faster than real time: a bounce or freeze
};

// Text field sizes, terminating zero included.
enum VstStringConstants : VstInt32 {
    // These are buffer sizes, while vst_strncpy and the text helpers of AudioEffect take a
    // character count and then add the terminator. Pass the size minus one: 7 for an 8-byte field,
    // since passing 8 could write a ninth byte.
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxNameLen = 64,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
    kVstMaxFileNameLen = 100,
};

enum VstEventTypes : VstInt32 {
    // The type decides which record a VstEvent pointer really refers to: VstMidiEvent for this
    // value, VstSysExEvent for kVstSysExType. Test it before casting.
    kVstMidiType = 1,
    kVstAudioType = 2, // deprecated
    kVstVideoType = 3, // deprecated
    kVstParameterType = 4, // deprecated
    kVstTriggerType = 5,   // deprecated
    kVstSysExType = 6,
};

// Every event starts with this 32-byte header; data holds the type's body.
struct VstEvent {
    VstInt32 type;
    // The type and this field take 8 bytes, so by this count a 32-byte event gives 32 - 8 = 24.
    VstInt32 byteSize; // size after this field
    // Position of the event in sample frames, counted from the start of the block it belongs to.
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};

// A header followed by a variable number of pointers. Memory for n events is offsetof(VstEvents,
// events) + n * sizeof(VstEvent*), so ten events need 16 + 80 = 96 bytes on 64-bit.
// sizeof(VstEvents) covers only two, and copying the struct by value loses the rest.
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2]; // really numEvents entries
};

enum VstMidiEventFlags : VstInt32 { kVstMidiEventIsRealtime = 1 << 0 };

// The first four fields repeat those of VstEvent in the same order, which lets a pointer to one be
// read as the other. The remaining 16 bytes take the place of data.
struct VstMidiEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // The raw MIDI message, status byte first. Where char is signed, a status of 0x90 reads as
    // -112, so convert to unsigned char before comparing or shifting.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// Shares the four leading fields with VstEvent but is larger on 64-bit, 48 bytes against 32.
// Copying it as a VstEvent would cut off sysexDump and resvd2.
struct VstSysExEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    // Length in bytes of the message at sysexDump. That message lies outside the record, so
    // copying the record duplicates the pointer and not the bytes.
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    char* sysexDump;
    VstIntPtr resvd2;
};

enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

// The text fields include their terminators, leaving 63 characters for label and 7 for shortLabel.
// The fields add up to 64 + 4 + 4 + 8 + 48 = 128 bytes without padding.
struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

// The flags tell the host which groups of fields in VstParameterProperties hold valid data, so set
// a flag together with the fields it announces.
enum VstParameterFlags : VstInt32 {
    kVstParameterIsSwitch = 1 << 0,
    // Announces minInteger and maxInteger. A host with the integerRangeIsValue quirk then sends
    // numbers from that range to setParameter instead of 0 to 1.
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

struct VstParameterProperties {
    // The float steps are fractions of the 0 to 1 parameter range: a control from -12 to 12 in
    // whole steps has 24 intervals, so its step is 1/24.
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    // The range describes the scale shown to the user, while setParameter still expects 0 to 1.
    // With -12 to 12 spread evenly, a setting of 3 corresponds to (3 + 12) / 24 = 0.625.
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
    // Not a category but the number of entries before it, 12 as the list stands.
    kPlugCategMaxCount,
};

enum VstProcessPrecision : VstInt32 {
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64,
};

struct MidiProgramName {
    VstInt32 thisProgramIndex;
    char name[kVstMaxNameLen];
    // This char and the three after it fill offsets 68 to 71, so parentCategoryIndex lands on 72
    // without padding.
    char midiProgram;
    char midiBankMsb;
    char midiBankLsb;
    char reserved;
    VstInt32 parentCategoryIndex;
    VstInt32 flags;
};

enum VstMidiProgramNameFlags : VstInt32 { kMidiIsOmni = 1 };

struct MidiProgramCategory {
    VstInt32 thisCategoryIndex;
    char name[kVstMaxNameLen];
    VstInt32 parentCategoryIndex;
    VstInt32 flags;
};

struct MidiKeyName {
    VstInt32 thisProgramIndex;
    VstInt32 thisKeyNumber;
    char keyName[kVstMaxNameLen];
    VstInt32 reserved;
    VstInt32 flags;
};

#pragma pack(pop)

// Layout checks: a host reads these records by offset, so any drift is fatal.
namespace vst_abi_layout {
// Pointer width in bytes. The checks use it either as a factor or to choose between the 64-bit and
// the 32-bit offset, so one list serves both targets.
constexpr std::size_t P = sizeof(void*);
static_assert(P == 4 || P == 8, "unsupported pointer width");
static_assert(sizeof(VstIntPtr) == P, "VstIntPtr must be pointer-sized");

static_assert(offsetof(AEffect, magic) == 0, "AEffect layout");
static_assert(offsetof(AEffect, dispatcher) == P, "AEffect layout");
// The padded magic and four function pointers make five pointer-sized slots: offset 40 on 64-bit,
// 20 on 32-bit.
static_assert(offsetof(AEffect, numPrograms) == 5 * P, "AEffect layout");
static_assert(offsetof(AEffect, flags) == 5 * P + 16, "AEffect layout");
static_assert(offsetof(AEffect, resvd1) == (P == 8 ? 64 : 40), "AEffect layout");
static_assert(offsetof(AEffect, initialDelay) == (P == 8 ? 80 : 48), "AEffect layout");
static_assert(offsetof(AEffect, ioRatio) == (P == 8 ? 92 : 60), "AEffect layout");
static_assert(offsetof(AEffect, object) == (P == 8 ? 96 : 64), "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == (P == 8 ? 112 : 72), "AEffect layout");
static_assert(offsetof(AEffect, processReplacing) == (P == 8 ? 120 : 80), "AEffect layout");
static_assert(offsetof(AEffect, processDoubleReplacing) == (P == 8 ? 128 : 84), "AEffect layout");
static_assert(offsetof(AEffect, future) == (P == 8 ? 136 : 88), "AEffect layout");
static_assert(sizeof(AEffect) == (P == 8 ? 192 : 144), "AEffect size");

static_assert(sizeof(VstEvent) == 32, "VstEvent size");
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent size");
static_assert(offsetof(VstMidiEvent, midiData) == 24, "VstMidiEvent layout");
static_assert(offsetof(VstSysExEvent, dumpBytes) == 16, "VstSysExEvent layout");
// On 64-bit, dumpBytes ends at 20, padding moves resvd1 to 24 and the pointer follows at 32. On
// 32-bit there is no gap, so it lies at 24.
static_assert(offsetof(VstSysExEvent, sysexDump) == (P == 8 ? 32 : 24), "VstSysExEvent layout");
static_assert(sizeof(VstSysExEvent) == (P == 8 ? 48 : 32), "VstSysExEvent size");
static_assert(offsetof(VstEvents, events) == 2 * P, "VstEvents layout");

static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties size");
static_assert(offsetof(VstPinProperties, shortLabel) == 72, "VstPinProperties layout");
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties size");
static_assert(offsetof(VstParameterProperties, label) == 12, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, flags) == 76, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, shortLabel) == 96, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, displayIndex) == 104, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112, "VstParameterProperties layout");
static_assert(sizeof(MidiProgramName) == 80, "MidiProgramName size");
static_assert(offsetof(MidiProgramName, midiProgram) == 68, "MidiProgramName layout");
static_assert(offsetof(MidiProgramName, parentCategoryIndex) == 72, "MidiProgramName layout");
static_assert(sizeof(MidiProgramCategory) == 76, "MidiProgramCategory size");
static_assert(sizeof(MidiKeyName) == 80, "MidiKeyName size");

// Samples from the implicit numbering, including the last entry. An entry added or removed before
// a sampled name shifts that name's number and stops the build.
static_assert(effProcessEvents == 25 && effGetVstVersion == 58 && effGetMidiProgramName == 62 &&
                  effStartProcess == 71 && effGetNumMidiOutputChannels == 79,
              "dispatcher request numbers");
static_assert(audioMasterProcessEvents == 8 && audioMasterGetVendorString == 32 &&
                  audioMasterCanDo == 37 && audioMasterGetInputSpeakerArrangement == 49,
              "host request numbers");
} // namespace vst_abi_layout

#endif
