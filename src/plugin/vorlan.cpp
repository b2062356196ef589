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
    : AudioEffectX(audioMaster, 1, numParameters), synth(nullptr), buffer(nullptr), unlimitedMix(false), midiQueue(),
      parameterQueue(), programName(), volume(1.0f), volumeDisplay(0.0f), transpose(0.0f), pushMidi(1.0f),
      bypass(false), channelEnabled(), channelPasses(), freezeMeters(false), hideParameters(false), stateChunk(),
      hostInfo(), hostQuirks(), lock(), nameLock(), lastLeft(0.0), lastRight(0.0), cpuLoad(0.0),
      currentPrograms(), devicePrograms(), intake(), dropping(false), droppedList(0), automationWaiting(0), blocksRendered(0),
      renderThread(),
      polyphony(midisynth::synthesizer::default_polyphony), effects(false)
{
    if (!lock.isValid() || !nameLock.isValid())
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
    publishProgramsLocked(); // not shared yet: no lock needed
}

Vorlan::~Vorlan()
{
    clearSynth();
    clearBuffer();
}

void Vorlan::initializeSettings(bool suspendAfter)
{
    LockGuard guard(lock);
    {
        LockGuard name(nameLock);
        vst_strncpy(programName, "Default", kVstMaxProgNameLen - 1);
    }
    sharedStore(volume, 1.0f);
    sharedStore(volumeDisplay, 0.0f);
    sharedStore(transpose, 0.0f);
    sharedStore(pushMidi, 1.0f);
    sharedStore(bypass, false);
    for (int ch = 0; ch < numChannels; ++ch) {
        sharedStore(channelEnabled[ch], true);
        channelPasses[ch] = true;
    }
    sharedStore(freezeMeters, false);
    sharedStore(hideParameters, false);
    if (suspendAfter)
        suspend();
}

// ---------------------------------------------------------------------------
// Resources. The four members serve construction and destruction, before
// and after the instance is shared; setBlockSize and hardReset make theirs
// with newSynth and newBuffer before they take the lock.

void Vorlan::initSynth() { synth = newSynth(blockSize); }

void Vorlan::initBuffer() { sharedStore(buffer, newBuffer(blockSize)); }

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
        std::int32_t* old = buffer;
        sharedStore(buffer, static_cast<std::int32_t*>(nullptr));
        deleteBuffer(old, blockSize);
    }
}

// A device for blocks of `block` frames at the instance's polyphony; null
// when it cannot be built.
fmOut* Vorlan::newSynth(VstInt32 block)
{
    fmOut* fresh;
    try {
        fresh = new fmOut;
    } catch (...) {
        return nullptr;
    }
    sizeMix(fresh, block);
    if (effects.load()) {
        try {
            delete fresh->install_effects(fmOut::make_effects(sharedLoad(sampleRate)));
        } catch (...) {
            // Out of memory: this device plays dry.
        }
    }
    const int wanted = sharedLoad(polyphony);
    if (wanted != fresh->get_polyphony()) {
        try {
            fresh->set_polyphony(wanted);
        } catch (...) {
            // Out of memory: the fresh device keeps its default limit.
            sharedStore(polyphony, fresh->get_polyphony());
        }
    }
    return fresh;
}

// 2 x `block` zeroed samples, and behind them room for the send effects'
// output of a block (wetBuffer); null for a size that cannot be had.
std::int32_t* Vorlan::newBuffer(VstInt32 block)
{
    if (block <= 0 || block > maxBlockSize)
        return nullptr;
    const std::size_t samples = static_cast<std::size_t>(block) * 2 * (1 + wetSamples);
    std::int32_t* fresh = new (std::nothrow) std::int32_t[samples];
    if (fresh)
        std::memset(fresh, 0, samples * sizeof(std::int32_t));
    return fresh;
}

void Vorlan::deleteBuffer(std::int32_t* old, VstInt32 block)
{
    if (!old)
        return;
    std::memset(old, 0, static_cast<std::size_t>(block) * 2 * (1 + wetSamples) * sizeof(std::int32_t));
    delete[] old;
}

float* Vorlan::wetBuffer(std::int32_t* buffer, VstInt32 block)
{
    return reinterpret_cast<float*>(buffer + static_cast<std::size_t>(block) * 2);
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

// Flushing the queues and keying off the notes is the audio thread's work:
// it is handed over, in order with the events that came before it.
void Vorlan::suspend()
{
    IntakeRecord request{};
    request.kind = IntakeRecord::suspendRequest;
    if (!intake.pushSuspend())
        handOver(request); // full: played at once
}

// With the lock held.
void Vorlan::suspendLocked()
{
    midiQueue.Flush(true);
    parameterQueue.Flush(true);
    if (synth)
        synth->panic();
}

// The host is asked for MIDI without any lock held; the device's reset is
// the audio thread's work.
void Vorlan::resume()
{
    AudioEffectX::resume();
    IntakeRecord request{};
    request.kind = IntakeRecord::resumeRequest;
    handOver(request);
}

// Rendering reads the rate at every block; the send effects, when on, are
// made anew for it, before the lock is taken.
void Vorlan::setSampleRate(float rate)
{
    sharedStore(sampleRate, rate);
    if (effects.load())
        installEffects(true, rate);
}

// A unit for the rate is built before the lock is taken and the one it
// replaces freed after it is released; the lock is held only to swap them.
void Vorlan::installEffects(bool on, float rate)
{
    effects::send_effects* fresh = nullptr;
    if (on) {
        try {
            fresh = fmOut::make_effects(rate);
        } catch (...) {
            return; // out of memory: nothing changes
        }
    }
    effects::send_effects* old = fresh;
    {
        LockGuard guard(lock);
        if (synth)
            old = synth->install_effects(fresh);
    }
    delete old;
}

VstIntPtr Vorlan::setEffects(VstIntPtr requested)
{
    if (requested == 0 || requested == 1) {
        effects.store(requested == 1);
        installEffects(requested == 1, sharedLoad(sampleRate));
    }
    LockGuard guard(lock);
    return synth && synth->effects_on() ? 1 : -1;
}

// The new buffer is made before the lock is taken and the old one freed
// after it is released: the lock is held only to swap them.
void Vorlan::setBlockSize(VstInt32 size)
{
    std::int32_t* fresh = newBuffer(size);
    std::int32_t* old;
    VstInt32 oldSize;
    {
        LockGuard guard(lock);
        old = buffer;
        oldSize = blockSize;
        sharedStore(buffer, fresh);
        blockSize = size;
        sizeMix(synth, size);
    }
    deleteBuffer(old, oldSize);
}

void Vorlan::setBlockSizeAndSampleRate(VstInt32 size, float rate)
{
    setBlockSize(size);
    setSampleRate(rate);
}

bool Vorlan::setBypass(bool onOff)
{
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

// Rendering writes every frame of the buffer it uses (silence without a
// device), so no block can hear what a buffer held before: there is nothing
// left to clear, only the answer.
VstInt32 Vorlan::startProcess() { return sharedLoad(buffer) ? 1 : 0; }

VstInt32 Vorlan::stopProcess() { return startProcess(); }

// A fresh device and buffer, built before the lock is taken; the old ones
// are destroyed after it is released.
void Vorlan::hardReset()
{
    fmOut* freshSynth = newSynth(blockSize);
    std::int32_t* freshBuffer = newBuffer(blockSize);
    fmOut* oldSynth;
    std::int32_t* oldBuffer;
    VstInt32 size;
    {
        LockGuard guard(lock);
        // What was handed over before the reset belongs to the old device.
        drainIntakeLocked();
        oldSynth = synth;
        oldBuffer = buffer;
        size = blockSize;
        sharedStore(synth, freshSynth);
        sharedStore(buffer, freshBuffer);
        publishProgramsLocked();
    }
    delete oldSynth;
    deleteBuffer(oldBuffer, size);
}

bool Vorlan::getErrorText(char* text)
{
    if (!text)
        return false;
    if (!sharedLoad(synth)) {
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
// the suspend that Transpose and PushMidi ask for is handed over, performed
// in order with the events around it by the next rendered block.
void Vorlan::setParameter(VstInt32 index, float value)
{
    if (storeParameter(index, value))
        suspend();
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
