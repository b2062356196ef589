// Construction, default settings, resources, lifecycle requests and the
// library's entry points.
#include "vorlan.hpp"

#include "fmout.hpp"
#include "shared_value.hpp"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Above this a host's block size is refused instead of attempted: zeroing a
// multi-gigabyte buffer would stall or exhaust the machine, not fail cleanly.
constexpr VstInt32 maxBlockSize = 1 << 24;

// The synthesizer mixes longer blocks in pieces of this many frames.
constexpr VstInt32 maxMixFrames = 8192;

// Sizes the device's mixing buffer for the host's block; on failure the old
// one stays and longer blocks are mixed in pieces.
void sizeMix(fmOut* synth, VstInt32 block)
{
    if (!synth || block <= 0)
        return;
    try {
        synth->set_max_block(static_cast<unsigned>(block < maxMixFrames ? block : maxMixFrames));
    } catch (...) {
    }
}

} // namespace

Vorlan::Vorlan(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 1, numParameters), synth(nullptr), buffer(nullptr), midiQueue(),
      parameterQueue(), programName(), volume(1.0f), volumeDisplay(0.0f), transpose(0.0f), pushMidi(1.0f),
      bypass(false), channelEnabled(), freezeMeters(false), hideParameters(false), stateChunk(), hostInfo(),
      hostQuirks(), lock(), lastLeft(0.0), lastRight(0.0), cpuLoad(0.0), currentPrograms(), intake(),
      polyphony(defaultPolyphony)
{
    if (!lock.isValid())
        throw std::bad_alloc();

    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(vstFourCC('V', 'R', 'L', 'N'));
    setInitialDelay(0);
    canProcessReplacing();
    canDoubleReplacing();
    programsAreChunks();
    isSynth();
    hasVu();
    hasClip();
    canMono();

    synth = nullptr;
    buffer = nullptr;

    initializeSettings(false);

    std::memset(stateChunk, 0, sizeof stateChunk);
    std::memset(&hostInfo, 0, sizeof hostInfo);
    lastLeft = 0.0;
    lastRight = 0.0;
    cpuLoad = 0.0;
    std::memset(currentPrograms, 0, sizeof currentPrograms);

    initSynth();
    initBuffer();
    // No half-built instance is handed out; the caller sees the failure.
    if (!synth || !buffer) {
        clearSynth();
        clearBuffer();
        throw std::bad_alloc();
    }
}

Vorlan::~Vorlan()
{
    clearSynth();
    clearBuffer();
}

void Vorlan::initializeSettings(bool suspendAfter)
{
    LockGuard guard(lock);
    vst_strncpy(programName, "Default", kVstMaxProgNameLen - 1);
    sharedStore(volume, 1.0f);
    sharedStore(volumeDisplay, 0.0f);
    sharedStore(transpose, 0.0f);
    sharedStore(pushMidi, 1.0f);
    sharedStore(bypass, false);
    for (bool& enabled : channelEnabled)
        sharedStore(enabled, true);
    sharedStore(freezeMeters, false);
    sharedStore(hideParameters, false);
    if (suspendAfter)
        suspend();
}

// ---------------------------------------------------------------------------
// Resources. These run with the lock held (setBlockSize, hardReset) or
// before and after the instance is shared (construction, destruction).

void Vorlan::initSynth()
{
    try {
        synth = new fmOut;
    } catch (...) {
        synth = nullptr;
        return;
    }
    sizeMix(synth, blockSize);
    if (polyphony != synth->get_polyphony()) {
        try {
            synth->set_polyphony(polyphony);
        } catch (...) {
            // Out of memory: the fresh device keeps its default limit.
            sharedStore(polyphony, synth->get_polyphony());
        }
    }
}

void Vorlan::initBuffer()
{
    std::int16_t* fresh = nullptr;
    if (blockSize > 0 && blockSize <= maxBlockSize) {
        const std::size_t samples = static_cast<std::size_t>(blockSize) * 2;
        fresh = new (std::nothrow) std::int16_t[samples];
        if (fresh)
            std::memset(fresh, 0, samples * sizeof(std::int16_t));
    }
    sharedStore(buffer, fresh);
}

void Vorlan::clearSynth()
{
    if (synth) {
        delete synth;
        synth = nullptr;
    }
}

void Vorlan::clearBuffer()
{
    if (buffer) {
        std::int16_t* old = buffer;
        sharedStore(buffer, static_cast<std::int16_t*>(nullptr));
        std::memset(old, 0, static_cast<std::size_t>(blockSize) * 2 * sizeof(std::int16_t));
        delete[] old;
    }
}

// ---------------------------------------------------------------------------
// Lifecycle

void Vorlan::open()
{
    char receiveEvents[] = "receiveVstEvents";
    char receiveMidi[] = "receiveVstMidiEvent";
    getHostVendorString(hostInfo.vendorString);
    getHostProductString(hostInfo.productString);
    hostInfo.vendorVersion = getHostVendorVersion();
    hostInfo.vstVersion = getMasterVersion();
    bool canReceive = canHostDo(receiveEvents);
    if (!canReceive)
        canReceive = canHostDo(receiveMidi);
    sharedStore(hostInfo.canReceiveEvents, canReceive);
    hostQuirks = hostQuirksFor(hostInfo.vendorString, hostInfo.productString);
}

void Vorlan::close()
{
    sharedStore(hostInfo.canReceiveEvents, false);
    std::memset(&hostInfo, 0, sizeof hostInfo);
    hostQuirks = HostQuirks();
}

void Vorlan::suspend()
{
    LockGuard guard(lock);
    // What waits in the intake arrived before this suspend: it is handed
    // over first (SysEx played, MIDI queued), then flushed with the rest.
    drainIntakeLocked();
    suspendLocked();
}

// With the lock held.
void Vorlan::suspendLocked()
{
    midiQueue.Flush(true);
    parameterQueue.Flush(true);
    if (synth)
        synth->panic();
}

void Vorlan::resume()
{
    LockGuard guard(lock);
    AudioEffectX::resume();
    if (synth)
        synth->reset();
}

void Vorlan::setSampleRate(float rate)
{
    LockGuard guard(lock);
    sharedStore(sampleRate, rate);
}

void Vorlan::setBlockSize(VstInt32 size)
{
    LockGuard guard(lock);
    clearBuffer();
    blockSize = size;
    initBuffer();
    sizeMix(synth, size);
}

void Vorlan::setBlockSizeAndSampleRate(VstInt32 size, float rate)
{
    setBlockSize(size);
    setSampleRate(rate);
}

bool Vorlan::setBypass(bool onOff)
{
    LockGuard guard(lock);
    sharedStore(bypass, onOff);
    if (onOff) {
        suspend();
        stopProcess();
    } else {
        resume();
        startProcess();
    }
    return true;
}

bool Vorlan::getBypass() { return sharedLoad(bypass); }

VstInt32 Vorlan::startProcess()
{
    LockGuard guard(lock);
    if (!buffer)
        return 0;
    std::memset(buffer, 0, static_cast<std::size_t>(blockSize) * 2 * sizeof(std::int16_t));
    return 1;
}

VstInt32 Vorlan::stopProcess() { return startProcess(); }

void Vorlan::hardReset()
{
    LockGuard guard(lock);
    clearSynth();
    clearBuffer();
    initSynth();
    initBuffer();
}

bool Vorlan::getErrorText(char* text)
{
    if (!text)
        return false;
    if (!synth) {
        std::memcpy(text, "Error initializing synth.\n", 27);
        return true;
    }
    if (!sharedLoad(buffer)) {
        std::memcpy(text, "Error initializing buffer.\n", 28);
        return true;
    }
    return false;
}

VstInt32 Vorlan::getProgram() { return 0; }

int Vorlan::getActiveVoices() { return 0; }

HostInfo* Vorlan::getHostInfo() { return &hostInfo; }

double Vorlan::getCPULoad() { return sharedLoad(cpuLoad); }

// ---------------------------------------------------------------------------
// Parameter values

namespace {

// A NaN or a stored infinity would poison every later sample (0 x infinity
// is NaN) and would make the saved record one that restoring refuses.
// Transpose clamps an infinity like any other value.
bool acceptable(VstInt32 index, float value)
{
    return !(std::isnan(value) || (std::isinf(value) && index != Vorlan::kTranspose));
}

float semitones(float value)
{
    float t = value * 24.0f - 12.0f;
    return t < -12.0f ? -12.0f : t > 12.0f ? 12.0f : t;
}

} // namespace

// Stores one parameter; true when the change needs a suspend (Transpose and
// PushMidi), which the two callers below perform each in its own way.
bool Vorlan::storeParameter(VstInt32 index, float value)
{
    if (!acceptable(index, value))
        return false;
    switch (index) {
    case kVolume:
        sharedStore(volume, value);
        return false;
    case kVolumeDisplay:
        sharedStore(volumeDisplay, value);
        return false;
    case kTranspose: {
        const float before = sharedLoad(transpose);
        sharedStore(transpose, semitones(value));
        // Notes move by whole semitones only; a host that glides through
        // the values between them cuts the notes at each semitone, not at
        // every value it sends.
        return !hostQuirks.automationGlides ||
               static_cast<int>(before) != static_cast<int>(sharedLoad(transpose));
    }
    case kPushMidi:
        sharedStore(pushMidi, value);
        return true;
    default:
        return false;
    }
}

// The host's entry takes no lock, so that rendering on the audio thread
// never finds it busy: every value is one atomic store read lock-free, and
// the suspend that Transpose and PushMidi ask for is handed to the intake,
// performed in order with the events around it by the next rendered block
// (or the next processEvents or suspend that gets the lock).
void Vorlan::setParameter(VstInt32 index, float value)
{
    if (storeParameter(index, value) && !intake.pushSuspend())
        suspend(); // the intake is full: wait for the lock instead
}

// With the lock held: a parameter event played by the rendering loop or
// by immediate delivery suspends at once, flushing the very queues being
// drained.
void Vorlan::setParameterLocked(VstInt32 index, float value)
{
    if (storeParameter(index, value))
        suspendLocked();
}

float Vorlan::getParameter(VstInt32 index)
{
    switch (index) {
    case kVolume:
        return sharedLoad(volume);
    case kVolumeDisplay:
        return sharedLoad(volumeDisplay);
    case kTranspose:
        return (sharedLoad(transpose) + 12.0f) / 24.0f;
    case kPushMidi:
        return sharedLoad(pushMidi);
    default:
        return 0.0f;
    }
}
