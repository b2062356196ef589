// Vorlan: the VST 2.4 instrument. One object per plug-in instance owns the
// output device, one block of 16-bit PCM, two event queues, the parameters
// and user settings, what the host said about itself, and the lock under
// which the device and the queues are used.
//
// The audio thread owns the device: rendering holds the lock, and the host's
// other threads never take it for a change of settings or state. They store
// what they change at once (so that they read it back at once) and hand what
// acts on the device to the audio thread through the intake, played at the
// start of the next block. Only a change of the memory rendering uses (block
// size, hard reset, polyphony) takes the lock, and only to swap pointers
// prepared outside it; a block that meets one passes through in real time
// and waits when the host renders offline.
#ifndef VORLAN_PLUGIN_VORLAN_HPP
#define VORLAN_PLUGIN_VORLAN_HPP

#include "audioeffect.hpp"
#include "cpu_time.hpp"
#include "event_queue.hpp"
#include "host_quirks.hpp"
#include "intake.hpp"
#include "lockable.hpp"

#include <atomic>
#include <cstdint>
#include <thread>

class fmOut;

// What the host reported in open; all zero while the instance is not open.
struct HostInfo {
    char vendorString[64];
    char productString[64];
    VstInt32 vendorVersion;
    VstInt32 vstVersion;
    bool canReceiveEvents;
};

// The body of a parameter event (type kVstParameterType) as the plug-in
// builds it: index at byte 16, value at byte 20, bytes 24 to 31 zero.
struct VorlanParameterEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 index;
    float value;
    char reserved[8];
};
static_assert(sizeof(VorlanParameterEvent) == sizeof(VstEvent), "parameter event is one event record");

class Vorlan : public AudioEffectX {
public:
    static constexpr int numChannels = 16;
    static constexpr int numParameters = 4;
    static constexpr VstInt32 defaultBlockSize = 1024;
    // Parameter indices.
    enum { kVolume = 0, kVolumeDisplay = 1, kTranspose = 2, kPushMidi = 3 };
    // Vendor-specific request (effVendorSpecific) for the polyphony: the
    // index is the plug-in's unique id 'VRLN', the value N; N >= 1 sets the
    // limit (clamped to 1..midisynth::synthesizer::max_polyphony), 0 only
    // asks. The answer is the limit in force.
    static constexpr VstInt32 polyphonyRequest = 0x56524C4E;
    // Vendor-specific request for the send effects (reverb and chorus on the
    // channels' sends, added to the output): the index is 'VRFX', the value
    // 1 switches them on, 0 off (the default), anything else only asks. The
    // answer is 1 when they are on afterwards, -1 when they are off (also
    // when switching on ran out of memory).
    static constexpr VstInt32 effectsRequest = 0x56524658;
    // Vendor-specific request for the unlimited mix: index 'VRMX', value 1
    // switches the outputs to the device's mix before the 16-bit limit (its
    // samples times 2^-15, beyond full scale where the mix is), 0 back to
    // the 16-bit output. Off unless asked; the answer is 1. For a host that
    // brings a loud song under full scale itself, as the renderer does by
    // scaling the finished file; samples within the limit are the same.
    static constexpr VstInt32 unlimitedMixRequest = 0x56524D58;

    explicit Vorlan(audioMasterCallback audioMaster);

    // Overrides, in the base's slot order.
    ~Vorlan() override;
    void open() override;
    void close() override;
    void suspend() override;
    void resume() override;
    void setSampleRate(float sampleRate) override;
    void setBlockSize(VstInt32 blockSize) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    VstInt32 getProgram() override;
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;
    float getVu() override;
    bool string2parameter(VstInt32 index, char* text) override;
    bool getParameterProperties(VstInt32 index, VstParameterProperties* p) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool setBypass(bool onOff) override;
    VstInt32 getNumMidiInputChannels() override;
    VstInt32 getNumMidiOutputChannels() override;
    VstInt32 processEvents(VstEvents* events) override;
    VstInt32 startProcess() override;
    VstInt32 stopProcess() override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstIntPtr vendorSpecific(VstInt32 lArg, VstIntPtr lArg2, void* ptrArg, float floatArg) override;
    VstIntPtr canDo(char* text) override;
    VstPlugCategory getPlugCategory() override;
    VstInt32 getMidiProgramName(VstInt32 channel, MidiProgramName* midiProgramName) override;
    VstInt32 getCurrentMidiProgram(VstInt32 channel, MidiProgramName* currentProgram) override;
    VstInt32 getMidiProgramCategory(VstInt32 channel, MidiProgramCategory* category) override;
    bool hasMidiProgramsChanged(VstInt32 channel) override;
    bool getMidiKeyName(VstInt32 channel, MidiKeyName* keyName) override;
    void setBlockSizeAndSampleRate(VstInt32 blockSize, float sampleRate) override;
    bool getErrorText(char* text) override;

    // Added operations, in this slot order.
    virtual void initializeSettings(bool suspendAfter);
    virtual bool getBypass();
    virtual void enableChannel(int channel, bool enable);
    virtual bool isChannelEnabled(int channel);
    virtual void setFreezeMeters(bool freeze);
    virtual bool getFreezeMeters();
    virtual void setHideParameters(bool hide);
    virtual bool getHideParameters();
    virtual void hardReset();
    virtual int getActiveVoices();
    virtual HostInfo* getHostInfo();
    virtual double getCPULoad();

    // Resources; the init operations leave the member empty when they fail.
    void initSynth();
    void initBuffer();
    void clearSynth();
    void clearBuffer();
    fmOut* newSynth(VstInt32 block);
    static std::int32_t* newBuffer(VstInt32 block);
    static void deleteBuffer(std::int32_t* old, VstInt32 block);
    // The send effects' output of a block, left then right, behind the
    // samples of a buffer from newBuffer; its size in the buffer's samples.
    static float* wetBuffer(std::int32_t* buffer, VstInt32 block);
    static constexpr std::size_t wetSamples = sizeof(float) / sizeof(std::int32_t);

    // Into the intake for the audio thread; when the intake is full (nobody
    // renders), played at once under the lock.
    void handOver(IntakeRecord& record);

    // Polyphony: the request above; allocates the note pool off the lock.
    VstIntPtr setPolyphony(VstIntPtr requested);
    // The unlimited-mix request above; read by rendering at every block.
    VstIntPtr setUnlimitedMix(VstIntPtr on);
    VstIntPtr setEffects(VstIntPtr requested);
    void installEffects(bool on, float rate); // takes the lock to swap the unit

    // One parameter's store, with or without the lock; true when it needs a suspend.
    bool storeParameter(VstInt32 index, float value);

    // Bodies that run with the lock already held (by the caller, on the
    // caller's thread), as their names say; they neither take it nor wait.
    // Every use of the device and the two queues holds the lock.
    void processEventLocked(VstEvent* event); // the single-event dispatcher
    void sendMidiLocked(char* midiData);      // the MIDI filter: channel flags, transposition
    void suspendLocked();
    void setParameterLocked(VstInt32 index, float value);
    void drainIntakeLocked();
    void applyLocked(IntakeRecord& record);
    void enableChannelLocked(int channel, bool enable);
    void publishProgramsLocked();
    void synthesizeBlockLocked(int from, int count, float* wetLeft, float* wetRight);
    void playParameterLocked(VstEvent* event, int blockEnd);

    // Rendering: takes the lock (without waiting, in real time) and renders.
    template <typename T> void processTemplate(T** inputs, T** outputs, VstInt32 sampleFrames);
    bool hostRendersOffline();
    void calculateCPULoad(double start, double end, int frames);

    // Host extensions.
    bool automateParameter(int index, float value, int deltaFrames);
    bool getParameterDisplayValue(int index, char* text, float value);
    bool string2parameterReplace(int index, char* text);
    bool isEnumParameter(int index);
    bool parameterRange(int index, double* range);
    bool renamePlug(char** target, const char* name);
    VstIntPtr adjustParameterIndex(int first, int count);

    // MIDI program names.
    void fillProgram(int channel, int programIndex, MidiProgramName* midiProgramName);

private:
    fmOut* synth;
    // 2 x blockSize samples of the device's mix, left and right interleaved;
    // the 16-bit limit is applied as they are converted, unless the host
    // asked for the unlimited mix.
    std::int32_t* buffer;
    bool unlimitedMix;
    EventQueue midiQueue;
    EventQueue parameterQueue;
    char programName[kVstMaxProgNameLen];
    float volume;
    float volumeDisplay;
    float transpose;
    float pushMidi;
    bool bypass;
    bool channelEnabled[numChannels]; // as set: what the host reads back
    bool channelPasses[numChannels];  // as the audio thread applies it, for sendMidiLocked
    bool freezeMeters;
    bool hideParameters;
    unsigned char stateChunk[64];
    HostInfo hostInfo;
    HostQuirks hostQuirks; // of the host that opened the instance
    LockableObject lock;
    LockableObject nameLock; // the program name between host threads; rendering never reads it
    double lastLeft;
    double lastRight;
    double cpuLoad;
    VstInt32 currentPrograms[numChannels];
    // The device's program numbers as the audio thread last left them, for
    // the host's program queries: the device itself is the audio thread's.
    VstInt32 devicePrograms[numChannels];
    // What the host's threads hand to the audio thread.
    EventIntake intake;
    // A host list whose MIDI overflowed the queue: its remaining entries are dropped.
    bool dropping;
    std::uint32_t droppedList;
    // Automation points handed over and not yet in the parameter queue.
    std::atomic<int> automationWaiting;
    // Rendered calls so far, and the thread of the last: a host thread that
    // finds the intake full waits for the next block only while blocks come.
    std::atomic<std::uint32_t> blocksRendered;
    std::atomic<std::thread::id> renderThread;
    int polyphony; // kept across hard resets
    std::atomic<bool> effects; // send effects asked for, kept across hard resets
};

extern "C" {
// Allocates and constructs one instance; null when that fails.
VORLAN_EXPORT AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
VORLAN_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster);
VORLAN_EXPORT AEffect* MAIN(audioMasterCallback audioMaster);
}

#endif
