/*
 * Connects a C++ plugin object to a VST host through AEffect, a struct of plain function pointers.
 * The static entries recover the object from the struct's object field, forward the call to it and
 * keep exceptions from reaching the host. Opcodes sent to an AudioEffectX are tried in its own
 * dispatcher first and then in the one of AudioEffect. Requests in the other direction go through
 * callHost, which answers 0 when there is no host callback. The object's life ends with effClose,
 * which deletes it.
 */
#include "audioeffect.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

// Copies at most maxLen characters and then adds a terminator, so dst needs maxLen + 1 bytes:
// "Reverb" with maxLen 4 becomes "Reve" and a zero, five bytes in all. Unlike strncpy it does not
// pad the rest. A null src gives an empty string.
char* vst_strncpy(char* dst, const char* src, std::size_t maxLen)
{
    if (!dst)
        return dst;
    std::size_t n = 0;
    if (src)
        while (n < maxLen && src[n] != '\0')
            ++n;
    // src may be null when n is 0, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

// ---------------------------------------------------------------------------
// AudioEffect

AudioEffect::AudioEffect(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : sampleRate(44100.0f), blockSize(1024), numPrograms(programs), numParams(params), curProgram(0),
      audioMaster(master), cEffect()
{
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffClass;
    cEffect.process = processClass;
    cEffect.setParameter = setParameterClass;
    cEffect.getParameter = getParameterClass;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    // writeSilence clears this many channels after a failed block, so a plugin that changes the
    // count must keep it equal to the number of output buffers the host passes.
    cEffect.numOutputs = 2;
    cEffect.flags = 0;
    cEffect.ioRatio = 1.0f;
    // The static entries find the object through this pointer. A copied object would carry a
    // struct that still points at the original.
    cEffect.object = this;
    cEffect.uniqueID = vstFourCC('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processClassReplacing;
    cEffect.processDoubleReplacing = processClassDoubleReplacing;
}

AudioEffect::~AudioEffect() = default;

// The output buffers stay as the host passed them; a plugin that offers double precision has to
// supply its own version.
void AudioEffect::processDoubleReplacing(double**, double**, VstInt32) {}

void AudioEffect::getProgramName(char* name)
{
    // An empty string, so that the host does not read whatever its buffer held before. The three
    // parameter texts below do the same.
    if (name)
        *name = '\0';
}

void AudioEffect::getParameterLabel(VstInt32, char* label)
{
    if (label)
        *label = '\0';
}

void AudioEffect::getParameterDisplay(VstInt32, char* text)
{
    if (text)
        *text = '\0';
}

void AudioEffect::getParameterName(VstInt32, char* text)
{
    if (text)
        *text = '\0';
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Without a callback the result is the same 0 that a host gives for a request it does not
    // know, so callers need only one test: getMasterVersion turns it into 1 and canHostDo into
    // false.
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

void AudioEffect::setFlag(VstInt32 flag, bool state)
{
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

// A host that does not answer is taken as a VST 1 host.
VstInt32 AudioEffect::getMasterVersion()
{
    VstInt32 version = static_cast<VstInt32>(callHost(audioMasterVersion));
    return version ? version : 1;
}

VstInt32 AudioEffect::getCurrentUniqueId() { return static_cast<VstInt32>(callHost(audioMasterCurrentId)); }

void AudioEffect::masterIdle() { callHost(audioMasterIdle); }

// The argument that carries the data depends on the opcode: value holds the program or block size,
// opt the sample rate, index the parameter. Opcodes without a result return 0, just as unknown
// ones do, so the host cannot tell them apart.
VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        return 0;
    case effSetProgram:
        setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case effGetVu: {
        // A level from a hostile input could be NaN or huge; converting that is undefined.
        const float vu = getVu() * 32767.0f;
        // Both comparisons are false for NaN, which therefore gives 0 as well. The limit is the
        // largest float below 2^31. A level of 0.5 gives 16383.5, cut to 16383.
        return (vu > -2147483520.0f && vu < 2147483520.0f) ? static_cast<VstIntPtr>(vu) : 0;
    }
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effGetChunk:
        // The host passes the address of a pointer, which the plugin sets to its data; the result
        // is the size in bytes. A nonzero index asks for one program, zero for the whole bank.
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}

// Exceptions end here: a host has no way to handle them.
VstIntPtr VSTCALL AudioEffect::dispatchEffClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                                void* ptr, float opt)
{
    AudioEffect* ae = e ? static_cast<AudioEffect*>(e->object) : nullptr;
    if (!ae)
        return 0;
    // Closing is handled apart because the object must go even if its close() throws. The
    // dispatcher runs first, while the object is still whole.
    if (opcode == effClose) {
        try {
            ae->dispatcher(opcode, index, value, ptr, opt);
        } catch (...) {
        }
        // The struct is a member of the object, so this write has to come before the delete. An
        // entry called from within the destructor then finds null and returns. After the delete, e
        // itself is no longer valid.
        e->object = nullptr;
        // The object must have been created with new, and nobody else may delete it.
        delete ae;
        return 1;
    }
    try {
        return ae->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

template <typename T> static void writeSilence(T** outputs, VstInt32 numOutputs, VstInt32 frames)
{
    // A negative count would become a huge size_t in the memset below.
    if (!outputs || frames <= 0)
        return;
    for (VstInt32 c = 0; c < numOutputs; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, sizeof(T) * static_cast<std::size_t>(frames));
}

// The accumulating entry behaves exactly like the replacing one.
void VSTCALL AudioEffect::processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames)
{
    processClassReplacing(e, inputs, outputs, sampleFrames);
}

void VSTCALL AudioEffect::processClassReplacing(AEffect* e, float** inputs, float** outputs,
                                                VstInt32 sampleFrames)
{
    AudioEffect* ae = e ? static_cast<AudioEffect*>(e->object) : nullptr;
    if (!ae)
        return;
    try {
        ae->processReplacing(inputs, outputs, sampleFrames);
    } catch (...) {
        // The plugin may have filled part of the block before it threw; the whole block is
        // silenced so that no fragment or stale data is played.
        writeSilence(outputs, e->numOutputs, sampleFrames);
    }
}

void VSTCALL AudioEffect::processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs,
                                                      VstInt32 sampleFrames)
{
    AudioEffect* ae = e ? static_cast<AudioEffect*>(e->object) : nullptr;
    if (!ae)
        return;
    try {
        ae->processDoubleReplacing(inputs, outputs, sampleFrames);
    } catch (...) {
        writeSilence(outputs, e->numOutputs, sampleFrames);
    }
}

void VSTCALL AudioEffect::setParameterClass(AEffect* e, VstInt32 index, float value)
{
    AudioEffect* ae = e ? static_cast<AudioEffect*>(e->object) : nullptr;
    if (!ae)
        return;
    // A change that throws is dropped without notice, since this entry has no return value to
    // report it with.
    try {
        ae->setParameter(index, value);
    } catch (...) {
    }
}

float VSTCALL AudioEffect::getParameterClass(AEffect* e, VstInt32 index)
{
    AudioEffect* ae = e ? static_cast<AudioEffect*>(e->object) : nullptr;
    if (!ae)
        return 0.0f;
    try {
        return ae->getParameter(index);
    } catch (...) {
        // The host cannot tell this from a parameter that really is 0.
        return 0.0f;
    }
}

// ---------------------------------------------------------------------------
// Text helpers. They format into a local field first, so a short destination
// never receives more than maxLen characters and its terminator.

static void copyBounded(const char* text, char* dst, VstInt32 maxLen)
{
    // A negative maxLen would turn into a huge size_t, so dst is then left untouched, without even
    // a terminator. A maxLen of 0 still writes the terminator, so dst needs maxLen + 1 bytes.
    if (!dst || maxLen < 0)
        return;
    vst_strncpy(dst, text, static_cast<std::size_t>(maxLen));
}

void AudioEffect::float2string(float value, char* text, VstInt32 maxLen)
{
    char field[64];
    // Written out by hand because C libraries may spell these values differently.
    if (std::isnan(value)) {
        std::snprintf(field, sizeof field, "nan");
    } else if (std::isinf(value)) {
        std::snprintf(field, sizeof field, value > 0 ? "inf" : "-inf");
    } else {
        // As many decimals (up to two) as the field allows; a value too large
        // for fixed notation falls back to exponent form.
        int decimals = 2;
        // The largest float has 39 digits before the point; with sign, point and two decimals that
        // is 43 characters, so field never cuts the number and n is its true length.
        int n = std::snprintf(field, sizeof field, "%.*f", decimals, static_cast<double>(value));
        // With maxLen 6, 12345.678 is tried as "12345.68" (8 characters) and "12345.7" (7) before
        // "12346" fits. With maxLen 8, 123456789 is too long even without decimals and becomes
        // "1.2e+08".
        while (n > maxLen && decimals > 0) {
            --decimals;
            n = std::snprintf(field, sizeof field, "%.*f", decimals, static_cast<double>(value));
        }
        if (n > maxLen)
            std::snprintf(field, sizeof field, "%.2g", static_cast<double>(value));
    }
    copyBounded(field, text, maxLen);
}

void AudioEffect::dB2string(float value, char* text, VstInt32 maxLen)
{
    // value is a linear amplitude: 1 gives 0.00 and 0.5 gives -6.02. Zero and below have no
    // logarithm. NaN fails this test and comes out of float2string as "nan".
    if (value <= 0.0f)
        copyBounded("-oo", text, maxLen);
    else
        float2string(static_cast<float>(20.0 * std::log10(static_cast<double>(value))), text, maxLen);
}

void AudioEffect::int2string(VstInt32 value, char* text, VstInt32 maxLen)
{
    char field[16];
    // The longest value, -2147483648, takes 11 characters, so field holds every number whole and n
    // can be compared with maxLen.
    int n = std::snprintf(field, sizeof field, "%d", static_cast<int>(value));
    // A cut-off number would read as a different one.
    copyBounded(n > maxLen ? "Huge!" : field, text, maxLen);
}

// ---------------------------------------------------------------------------
// AudioEffectX

AudioEffectX::AudioEffectX(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : AudioEffect(master, programs, params)
{
}

AudioEffectX::~AudioEffectX() = default;

void AudioEffectX::resume()
{
    // Synths ask for MIDI events at every resume, so a derived class with its own resume() must
    // call this one to keep the request.
    if (cEffect.flags & effFlagsIsSynth)
        wantEvents(1);
}

VstPlugCategory AudioEffectX::getPlugCategory()
{
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

void AudioEffectX::setBlockSizeAndSampleRate(VstInt32 size, float rate)
{
    // These are two separate calls: during the first, a plugin sees the new block size together
    // with the old sample rate.
    setBlockSize(size);
    setSampleRate(rate);
}

// Hosts answer 1 for yes, -1 for no and 0 for don't know.
bool AudioEffectX::canHostDo(char* text) { return text && callHost(audioMasterCanDo, 0, 0, text) > 0; }

// Hosts write up to 64 bytes; the field is cleared first and always ends in a zero.
static bool askHostForText(VstIntPtr answer, char* text)
{
    // The host call is this function's argument, so it has finished by now and the terminator
    // lands on top of what the host wrote. The product string comes through here too, so its
    // buffer must also hold kVstMaxVendorStrLen bytes.
    text[kVstMaxVendorStrLen - 1] = '\0';
    return answer != 0;
}

bool AudioEffectX::getHostVendorString(char* text)
{
    if (!text)
        return false;
    std::memset(text, 0, kVstMaxVendorStrLen);
    return askHostForText(callHost(audioMasterGetVendorString, 0, 0, text), text);
}

bool AudioEffectX::getHostProductString(char* text)
{
    if (!text)
        return false;
    std::memset(text, 0, kVstMaxProductStrLen);
    return askHostForText(callHost(audioMasterGetProductString, 0, 0, text), text);
}

VstInt32 AudioEffectX::getHostVendorVersion()
{
    return static_cast<VstInt32>(callHost(audioMasterGetVendorVersion));
}

VstIntPtr AudioEffectX::hostVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return callHost(audioMasterVendorSpecific, index, value, ptr, opt);
}

VstInt32 AudioEffectX::getCurrentProcessLevel()
{
    return static_cast<VstInt32>(callHost(audioMasterGetCurrentProcessLevel));
}

void AudioEffectX::wantEvents(VstInt32 filter) { callHost(audioMasterWantMidi, 0, filter); }

bool AudioEffectX::sendVstEventsToHost(VstEvents* events)
{
    // Only an answer of exactly 1 counts as delivered; a null list is never sent.
    return events && callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

bool AudioEffectX::ioChanged() { return callHost(audioMasterIOChanged) != 0; }

// Yes-or-no methods are turned into 1 or 0 here, while those that return a number are passed on as
// they are.
VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case effProcessEvents:
        return processEvents(static_cast<VstEvents*>(ptr));
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        return string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed:
        // The host sends the category in value and the program in index, hence the crossed order.
        return getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetInputProperties:
        return getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        return getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetBlockSizeAndSampleRate:
        setBlockSizeAndSampleRate(static_cast<VstInt32>(value), opt);
        return 0;
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetErrorText:
        return getErrorText(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
        return getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
        return getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        // Not reduced to 1 or 0, because a plugin may also answer -1 for a plain no, as distinct
        // from 0 for don't know.
        return canDo(static_cast<char*>(ptr));
    case effGetTailSize:
        return getTailSize();
    case effGetParameterProperties:
        return getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effGetVstVersion:
        return getVstVersion();
    case effGetMidiProgramName:
        return getMidiProgramName(index, static_cast<MidiProgramName*>(ptr));
    case effGetCurrentMidiProgram:
        return getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr));
    case effGetMidiProgramCategory:
        return getMidiProgramCategory(index, static_cast<MidiProgramCategory*>(ptr));
    case effHasMidiProgramsChanged:
        return hasMidiProgramsChanged(index) ? 1 : 0;
    case effGetMidiKeyName:
        return getMidiKeyName(index, static_cast<MidiKeyName*>(ptr)) ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        // Opening, closing, programs, sample rate and chunks are handled only in the base class.
        // An overriding dispatcher needs the same fallback, or those opcodes never arrive.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}
