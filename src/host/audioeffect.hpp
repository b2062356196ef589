// The plug-in side of the VST 2.4 interface: the AEffect record a host sees,
// the static trampolines that enter the object, the dispatcher that maps each
// host request to a virtual operation, and the host queries a plug-in makes
// through the callback. Our own code, written against vst_abi.hpp.
//
// Nothing thrown inside the object ever reaches the host: every trampoline
// catches and answers 0 (or writes silence).
#ifndef VORLAN_HOST_AUDIOEFFECT_HPP
#define VORLAN_HOST_AUDIOEFFECT_HPP

#include "vst_abi.hpp"

#include <cstddef>

// Bounded text copy: at most maxLen characters, then a terminator; never
// more than maxLen + 1 bytes written. A null source copies "".
char* vst_strncpy(char* dst, const char* src, std::size_t maxLen);

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Lifecycle.
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }

    // Processing.
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
    virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames);

    // Parameters and programs.
    virtual void setParameter(VstInt32, float) {}
    virtual float getParameter(VstInt32) { return 0.0f; }
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual void setProgramName(char*) {}
    virtual void getProgramName(char* name);
    virtual void getParameterLabel(VstInt32, char* label);
    virtual void getParameterDisplay(VstInt32, char* text);
    virtual void getParameterName(VstInt32, char* text);
    virtual VstInt32 getChunk(void**, bool) { return 0; }
    virtual VstInt32 setChunk(void*, VstInt32, bool) { return 0; }
    virtual float getVu() { return 0.0f; }

    // Host queries; a missing callback answers 0.
    virtual VstInt32 getMasterVersion();
    virtual VstInt32 getCurrentUniqueId();
    virtual void masterIdle();

    // The request switch behind the dispatcher trampoline.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    AEffect* getAeffect() { return &cEffect; }
    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }

    // Set-up of the AEffect record.
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 n) { cEffect.numInputs = n; }
    void setNumOutputs(VstInt32 n) { cEffect.numOutputs = n; }
    void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }
    void setEffectVersion(VstInt32 version) { cEffect.version = version; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    void hasVu(bool state = true) { setFlag(effFlagsHasVu, state); }
    void hasClip(bool state = true) { setFlag(effFlagsHasClip, state); }
    void canMono(bool state = true) { setFlag(effFlagsCanMono, state); }

    // Text helpers: each writes at most maxLen characters and a terminator.
    static void float2string(float value, char* text, VstInt32 maxLen);
    static void dB2string(float value, char* text, VstInt32 maxLen); // "-oo" for value <= 0
    static void int2string(VstInt32 value, char* text, VstInt32 maxLen);

    // Trampolines stored in the AEffect record.
    static VstIntPtr VSTCALL dispatchEffClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                              void* ptr, float opt);
    static void VSTCALL processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames);
    static void VSTCALL processClassReplacing(AEffect* e, float** inputs, float** outputs,
                                              VstInt32 sampleFrames);
    static void VSTCALL processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs,
                                                    VstInt32 sampleFrames);
    static void VSTCALL setParameterClass(AEffect* e, VstInt32 index, float value);
    static float VSTCALL getParameterClass(AEffect* e, VstInt32 index);

protected:
    // One call into the host; 0 without a callback.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    void setFlag(VstInt32 flag, bool state);

    float sampleRate;
    VstInt32 blockSize;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram;
    audioMasterCallback audioMaster;
    AEffect cEffect;
};

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    ~AudioEffectX() override;

    // For a synthesizer the base asks the host for MIDI on every resume.
    void resume() override;

    // Parameters and programs.
    virtual bool canParameterBeAutomated(VstInt32) { return true; }
    virtual bool string2parameter(VstInt32, char*) { return false; }
    virtual bool getParameterProperties(VstInt32, VstParameterProperties*) { return false; }
    virtual bool getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }

    // Connections and configuration.
    virtual bool getInputProperties(VstInt32, VstPinProperties*) { return false; }
    virtual bool getOutputProperties(VstInt32, VstPinProperties*) { return false; }
    virtual bool setBypass(bool) { return false; }
    virtual VstInt32 getNumMidiInputChannels() { return 0; }
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }

    // Events and realtime.
    virtual VstInt32 processEvents(VstEvents*) { return 0; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }
    virtual VstInt32 getTailSize() { return 0; }

    // Identity and capabilities. Both answers can carry full 32-bit codes
    // (0xBEEF0000), so they are pointer-wide and never sign-extended.
    virtual bool getEffectName(char*) { return false; }
    virtual bool getVendorString(char*) { return false; }
    virtual bool getProductString(char*) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32, VstIntPtr, void*, float) { return 0; }
    virtual VstIntPtr canDo(char*) { return 0; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual VstPlugCategory getPlugCategory();

    // MIDI program names.
    virtual VstInt32 getMidiProgramName(VstInt32, MidiProgramName*) { return 0; }
    virtual VstInt32 getCurrentMidiProgram(VstInt32, MidiProgramName*) { return -1; }
    virtual VstInt32 getMidiProgramCategory(VstInt32, MidiProgramCategory*) { return 0; }
    virtual bool hasMidiProgramsChanged(VstInt32) { return false; }
    virtual bool getMidiKeyName(VstInt32, MidiKeyName*) { return false; }

    // Older requests some hosts still send.
    virtual void setBlockSizeAndSampleRate(VstInt32 size, float rate);
    virtual bool getErrorText(char*) { return false; }

    // Host queries.
    virtual bool canHostDo(char* text);
    virtual bool getHostVendorString(char* text);  // 64-byte field
    virtual bool getHostProductString(char* text); // 64-byte field
    virtual VstInt32 getHostVendorVersion();
    virtual VstIntPtr hostVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt);
    // kVstProcessLevelUnknown without an answer. Not virtual: the slots after
    // the base's belong to the plug-in's own operations.
    VstInt32 getCurrentProcessLevel();
    virtual void wantEvents(VstInt32 filter = 1);
    virtual bool sendVstEventsToHost(VstEvents* events);
    virtual bool ioChanged();

    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
};

#endif
