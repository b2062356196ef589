// A minimal VST 2.4 host for one instrument: loads the library, finds its
// entry point, answers the plug-in's questions about the host, and drives it
// through open, configure, resume, process, suspend and close.
#ifndef VORLAN_TOOLS_HOST_VST_HOST_HPP
#define VORLAN_TOOLS_HOST_VST_HOST_HPP

#include "vst_abi.hpp"

#include <cstdint>
#include <string>
#include <vector>

class PluginHost {
public:
    // `product` is the host's name as the plug-in asks for it.
    explicit PluginHost(const char* product = "vorlan-render") : product_(product) {}
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the library and creates the instance; false with a one-line
    // reason on any failure (no library, no entry point, null, bad magic).
    bool load(const std::string& path, std::string& error);

    // Open, sample rate, block size, resume. `useDouble` asks for the
    // double-precision entry, refused when the plug-in lacks it.
    bool start(std::uint32_t rate, int blockSize, bool useDouble, std::string& error);

    // Hands one event list to the plug-in for the next process call.
    void sendEvents(VstEvents* events);

    // Renders `frames` (at most the block size) into the two sides. A mono
    // plug-in's output goes to both; without outputs both are silent.
    void process(int frames, float* left, float* right);

    // Suspend and close; also done by the destructor.
    void stop();

    // Switches Vorlan's send effects on or off through its vendor-specific
    // request (index 'VRFX'). The answer: 1 on, -1 off, 0 for a plug-in
    // that does not know the request.
    int setEffects(bool on);
    // Asks for a polyphony of n notes through Vorlan's vendor-specific
    // request (index 'VRLN'; n = 0 only asks). The answer is the polyphony in
    // force; other plug-ins answer 0.
    int setPolyphony(int n);

    // Asks for the mix before the instrument's 16-bit limit through Vorlan's
    // vendor-specific request (index 'VRMX'); true when it is in force,
    // false from plug-ins that do not know the request.
    bool requestUnlimitedMix();

    // A started plug-in at a new sample rate or block size: suspend, set
    // both, resume (which resets the instrument). Allocates; never call it
    // while a process call may run.
    void reconfigure(std::uint32_t rate, int blockSize);

    // A live host answers that it processes in real time, not offline.
    void setRealtime(bool realtime) { realtime_ = realtime; }

    int numOutputs() const { return started_ ? outputCount_ : effect_ ? effect_->numOutputs : 0; }
    bool canDouble() const;
    // An instrument has the synth flag or takes MIDI; an effect neither.
    bool isInstrument();
    std::string name() const { return name_; }

    // What the host reports about itself; the host callback reads these.
    std::uint32_t rate() const { return rate_; }
    int blockSize() const { return blockSize_; }

private:
    static VstIntPtr VSTCALL callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                      float opt);
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    const char* product_;
    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    bool started_ = false;
    bool useDouble_ = false;
    bool canReplacing_ = false;
    bool realtime_ = false;
    std::uint32_t rate_ = 44100;
    int blockSize_ = 512;
    int outputCount_ = 0;
    std::string name_;

    // Channel buffers for the plug-in, one per pin it reports.
    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<std::vector<double>> inputsD_, outputsD_;
    std::vector<float*> inputPtrs_, outputPtrs_;
    std::vector<double*> inputPtrsD_, outputPtrsD_;
};

#endif
