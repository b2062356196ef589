// Audio rendering: events played at their sample offsets, synthesis split
// at those offsets, conversion to the host's sample type, and the meters.
#include "vorlan.hpp"

#include "fmout.hpp"
#include "shared_value.hpp"

#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Stored at every block: a lock inside the atomic would be a wait.
static_assert(std::atomic<std::thread::id>::is_always_lock_free, "the render thread's id is stored without a lock");

// With the lock held, as every use of the device. Its rendering can run out
// of memory; the segment is then silent. With wet outputs, the send effects
// are rendered into them too.
void renderSegment(fmOut* synth, std::int32_t* at, float* wetLeft, float* wetRight, int frames,
                   float rate)
{
    if (frames <= 0)
        return;
    // A rate the engine cannot divide by gives silence instead of garbage.
    if (synth && rate > 0.0f && std::isfinite(rate)) {
        try {
            if (wetLeft)
                synth->synthesize_unlimited(at, wetLeft, wetRight, static_cast<unsigned>(frames), rate);
            else
                synth->synthesize_unlimited(at, static_cast<unsigned>(frames), rate);
            return;
        } catch (...) {
        }
    }
    std::memset(at, 0, static_cast<std::size_t>(frames) * 2 * sizeof(std::int32_t));
    if (wetLeft) {
        std::memset(wetLeft, 0, static_cast<std::size_t>(frames) * sizeof(float));
        std::memset(wetRight, 0, static_cast<std::size_t>(frames) * sizeof(float));
    }
}

// The device's 16-bit limit, or the mix as it is (the unlimited mix).
inline std::int32_t limited(std::int32_t v) { return v < -32767 ? -32767 : v > 32767 ? 32767 : v; }
inline std::int32_t unlimited(std::int32_t v) { return v; }

// One side of frames from..to-1: sample x 2^-15, times the gain, plus the
// input; in double, then stored in the host's type. Answers the last value.
template <std::int32_t (*Limit)(std::int32_t), typename T>
inline double convertSpanOf(const std::int32_t* pcm, int side, int from, int to, double gain, const T* in,
                            T* out)
{
    const double scale = 1.0 / 32768.0;
    double v = 0.0;
    if (!in && gain == 1.0) {
        // A 16-bit sample times 2^-15 is exact in float as in double, and so
        // is a mix sample up to 2^24.
        const T exact = static_cast<T>(scale);
        for (int i = from; i < to; ++i)
            out[i] = static_cast<T>(Limit(pcm[2 * i + side])) * exact;
        return to > from ? static_cast<double>(out[to - 1]) : v;
    }
    if (in) {
        for (int i = from; i < to; ++i) {
            v = Limit(pcm[2 * i + side]) * scale;
            v = v * gain;
            v = v + static_cast<double>(in[i]);
            out[i] = static_cast<T>(v);
        }
    } else {
        for (int i = from; i < to; ++i) {
            v = Limit(pcm[2 * i + side]) * scale;
            v = v * gain;
            out[i] = static_cast<T>(v);
        }
    }
    return v;
}

// The conversion is built for AVX2 and for every x86-64, and the loader
// picks one (GNU ifunc). AVX2 alone, without FMA, rounds each step as the
// plain build does. ThreadSanitizer builds go without (VORLAN_NO_IFUNC).
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(VORLAN_NO_IFUNC)
#define VORLAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VORLAN_CLONES
#endif

VORLAN_CLONES double convertSpan(const std::int32_t* pcm, int side, int from, int to, double gain, bool unlimitedMix,
                                 const float* in, float* out)
{
    return unlimitedMix ? convertSpanOf<unlimited>(pcm, side, from, to, gain, in, out)
                        : convertSpanOf<limited>(pcm, side, from, to, gain, in, out);
}

VORLAN_CLONES double convertSpan(const std::int32_t* pcm, int side, int from, int to, double gain, bool unlimitedMix,
                                 const double* in, double* out)
{
    return unlimitedMix ? convertSpanOf<unlimited>(pcm, side, from, to, gain, in, out)
                        : convertSpanOf<limited>(pcm, side, from, to, gain, in, out);
}

// The same with the send effects' output added to the sample before the gain.
template <std::int32_t (*Limit)(std::int32_t), typename T>
inline double convertWetSpanOf(const std::int32_t* pcm, const float* wet, int side, int from, int to,
                               double gain, const T* in, T* out)
{
    const double scale = 1.0 / 32768.0;
    double v = 0.0;
    for (int i = from; i < to; ++i) {
        v = Limit(pcm[2 * i + side]) * scale;
        v = v + static_cast<double>(wet[i]);
        v = v * gain;
        if (in)
            v = v + static_cast<double>(in[i]);
        out[i] = static_cast<T>(v);
    }
    return v;
}

VORLAN_CLONES double convertWetSpan(const std::int32_t* pcm, const float* wet, int side, int from, int to,
                                    double gain, bool unlimitedMix, const float* in, float* out)
{
    return unlimitedMix ? convertWetSpanOf<unlimited>(pcm, wet, side, from, to, gain, in, out)
                        : convertWetSpanOf<limited>(pcm, wet, side, from, to, gain, in, out);
}

VORLAN_CLONES double convertWetSpan(const std::int32_t* pcm, const float* wet, int side, int from, int to,
                                    double gain, bool unlimitedMix, const double* in, double* out)
{
    return unlimitedMix ? convertWetSpanOf<unlimited>(pcm, wet, side, from, to, gain, in, out)
                        : convertWetSpanOf<limited>(pcm, wet, side, from, to, gain, in, out);
}

} // namespace

void Vorlan::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames)
{
    processTemplate(inputs, outputs, sampleFrames);
}

void Vorlan::processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames)
{
    processTemplate(inputs, outputs, sampleFrames);
}

template <typename T> void Vorlan::processTemplate(T** inputs, T** outputs, VstInt32 sampleFrames)
{
    T* const inLeft = inputs ? inputs[0] : nullptr;
    T* const inRight = inputs ? inputs[1] : nullptr;
    T* const outLeft = outputs ? outputs[0] : nullptr;
    T* const outRight = outputs ? outputs[1] : nullptr;

    // The lock is busy only while another thread swaps the memory rendering
    // uses (block size, hard reset, polyphony), or when a host renders on two
    // threads at once. In real time the block then passes through; a host
    // that renders offline (a bounce, a freeze) has no deadline and waits,
    // since the swap holds the lock for no more than a few stores.
    bool render = false;
    if (!sharedLoad(bypass) && sharedLoad(buffer) != nullptr) {
        render = lock.tryAcquire();
        if (!render && hostRendersOffline()) {
            lock.acquire();
            render = true;
        }
        // Bypass or a failed buffer may have come in between the test and the lock.
        if (render && (sharedLoad(bypass) || !buffer)) {
            lock.release();
            render = false;
        }
    }

    if (!render) {
        const double start = GetCPUTime();
        if (sampleFrames > 0) {
            const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(sampleFrames);
            if (outLeft) {
                if (inLeft)
                    std::memmove(outLeft, inLeft, bytes);
                else
                    std::memset(outLeft, 0, bytes);
            }
            if (outRight) {
                if (inRight)
                    std::memmove(outRight, inRight, bytes);
                else
                    std::memset(outRight, 0, bytes);
            }
        }
        calculateCPULoad(start, GetCPUTime(), sampleFrames);
        return;
    }

    AdoptedLock held(lock);
    const int frames = sampleFrames > 0 ? sampleFrames : 0;
    const double start = GetCPUTime();

    // What the host's threads handed over since the last block comes first,
    // in its order.
    renderThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    drainIntakeLocked();

    // A call longer than the block size is rendered as a sequence of blocks
    // through the one buffer, each as a call of that size would be; event
    // offsets count from the start of the call. Hosts do send longer calls
    // than they declared (offline bounces, some after a buffer change).
    double left = lastLeft;
    double right = lastRight;
    // The send effects' output of a block, beside its samples.
    float* const wetLeft = synth && synth->effects_on() ? wetBuffer(buffer, blockSize) : nullptr;
    float* const wetRight = wetLeft ? wetLeft + blockSize : nullptr;
    for (int from = 0; from < frames;) {
        const int count = frames - from < blockSize ? frames - from : blockSize;
        const int to = from + count;
        const bool last = to == frames;
        synthesizeBlockLocked(from, count, wetLeft, wetRight);
        // Events at or past the call's end take effect before the next call.
        if (last)
            while (midiQueue.HasEvents())
                processEventLocked(midiQueue.GetNextEvent());

        // Conversion in spans between parameter events, each event applied at its frame.
        const std::int32_t* pcm = buffer;
        const bool unlimitedOut = sharedLoad(unlimitedMix);
        T* const inL = inLeft ? inLeft + from : nullptr;
        T* const inR = inRight ? inRight + from : nullptr;
        for (int i = from; i < to;) {
            while (parameterQueue.HasEvents() && parameterQueue.GetEventTime() <= i)
                playParameterLocked(parameterQueue.GetNextEvent(), last ? INT_MAX : to);
            int end = to;
            if (parameterQueue.HasEvents() && parameterQueue.GetEventTime() < end)
                end = parameterQueue.GetEventTime();
            const double gain = sharedLoad(volume);
            if (wetLeft) {
                if (outLeft && end > i)
                    left = convertWetSpan(pcm, wetLeft, 0, i - from, end - from, gain, unlimitedOut, inL,
                                          outLeft + from);
                if (outRight && end > i)
                    right = convertWetSpan(pcm, wetRight, 1, i - from, end - from, gain, unlimitedOut, inR,
                                           outRight + from);
            } else {
                if (outLeft && end > i)
                    left = convertSpan(pcm, 0, i - from, end - from, gain, unlimitedOut, inL, outLeft + from);
                if (outRight && end > i)
                    right = convertSpan(pcm, 1, i - from, end - from, gain, unlimitedOut, inR, outRight + from);
            }
            i = end;
        }
        from = to;
    }
    // A call of no frames still plays what waits: no event waits into the next call.
    while (midiQueue.HasEvents())
        processEventLocked(midiQueue.GetNextEvent());
    while (parameterQueue.HasEvents())
        playParameterLocked(parameterQueue.GetNextEvent(), INT_MAX);
    if (frames > 0) {
        if (outLeft)
            sharedStore(lastLeft, left);
        if (outRight)
            sharedStore(lastRight, right);
    }

    publishProgramsLocked();
    blocksRendered.fetch_add(1, std::memory_order_relaxed);
    calculateCPULoad(start, GetCPUTime(), frames);
}

// With the lock held: one block's synthesis into the buffer, frames
// from..from+count-1 of the call, split at the MIDI events' offsets; with
// wet buffers, the send effects' output into them.
void Vorlan::synthesizeBlockLocked(int from, int count, float* wetLeft, float* wetRight)
{
    const float rate = sharedLoad(sampleRate);
    int pos = from;
    int remaining = count;
    std::int32_t* at = buffer;
    while (remaining > 0) {
        while (midiQueue.HasEvents() && midiQueue.GetEventTime() <= pos)
            processEventLocked(midiQueue.GetNextEvent());
        const int next = midiQueue.GetEventTime();
        const int d = next - pos;
        int segment;
        if (d <= 0 || d > remaining) {
            segment = remaining;
            remaining = 0;
        } else {
            segment = d;
            pos = next;
            remaining -= d;
        }
        const int done = static_cast<int>((at - buffer) / 2);
        renderSegment(synth, at, wetLeft ? wetLeft + done : nullptr, wetRight ? wetRight + done : nullptr,
                      segment, rate);
        at += 2 * segment;
    }
}

// With the lock held: a parameter event of the block that ends before frame
// `blockEnd` of the call (INT_MAX for the call's last block). A Transpose or
// PushMidi change suspends as in a call of that block alone: the parameter
// events after it in that block are dropped, the notes are keyed off from
// the next block on (this block's synthesis is done), and the events of the
// later blocks of a long call stay, as they would have come in later calls.
void Vorlan::playParameterLocked(VstEvent* e, int blockEnd)
{
    const VorlanParameterEvent* p = reinterpret_cast<const VorlanParameterEvent*>(e);
    if (!storeParameter(p->index, p->value))
        return;
    if (blockEnd == INT_MAX) {
        suspendLocked();
        return;
    }
    parameterQueue.DropBefore(blockEnd);
    if (synth)
        synth->panic();
}

bool Vorlan::hostRendersOffline() { return getCurrentProcessLevel() == kVstProcessLevelOffline; }

// A setting of the host's session, like the polyphony: kept across hard
// resets, not in the saved state. Rendering takes it up at its next block.
VstIntPtr Vorlan::setUnlimitedMix(VstIntPtr on)
{
    sharedStore(unlimitedMix, on != 0);
    return 1;
}

template void Vorlan::processTemplate<float>(float**, float**, VstInt32);
template void Vorlan::processTemplate<double>(double**, double**, VstInt32);

// Percent of the frames' real-time length; 0 where that length is 0 or unknown.
void Vorlan::calculateCPULoad(double start, double end, int frames)
{
    const double frequency = GetCPUFrequency();
    const double rate = sharedLoad(sampleRate);
    double load = 0.0;
    if (frames > 0 && rate > 0.0 && frequency > 0.0) {
        load = ((end - start) / frequency) / (frames * (1.0 / rate)) * 100.0;
        if (!std::isfinite(load))
            load = 0.0;
    }
    sharedStore(cpuLoad, load);
}

float Vorlan::getVu()
{
    if (sharedLoad(bypass))
        return 0.0f;
    return static_cast<float>(std::fabs((sharedLoad(lastLeft) + sharedLoad(lastRight)) * 0.5));
}
