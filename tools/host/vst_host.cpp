/*
 * Loads one plug-in library and drives the instance it creates through a single dispatcher, while
 * a static callback answers the instance's own questions from the host object's fields. Control
 * runs load(), start(), then sendEvents() and process() for each block, and stop() at the end. The
 * record pointer and the started flag are the shared state: they decide what stop() and
 * reconfigure() still have to send. start() allocates the channel buffers and pointer arrays for
 * the pins the plug-in reported, and process() hands these same arrays over for each block.
 */
#include "vst_host.hpp"

#include "os.hpp"

#include <algorithm>
#include <cstring>

namespace {

typedef AEffect*(VSTCALL* VstEntryProc)(audioMasterCallback host);

// During the entry point call the plug-in has no AEffect yet to pass back,
// so its first questions reach the host through this pointer.
thread_local PluginHost* g_loading = nullptr;

constexpr VstIntPtr kProcessLevelRealtime = 2;
constexpr VstIntPtr kProcessLevelOffline = 4;
constexpr VstIntPtr kAutomationOff = 1;
constexpr VstIntPtr kLanguageEnglish = 1;
// Upper bound for the reported input and output counts, checked in load() before start() allocates
// one buffer per pin.
constexpr int kMaxPins = 64;

bool hostCanDo(const char* what)
{
    static const char* const supported[] = {
        "sendVstEvents",    "sendVstMidiEvent", "receiveVstEvents",
        "receiveVstMidiEvent", "startStopProcess",
    };
    for (const char* s : supported)
        if (std::strcmp(what, s) == 0)
            return true;
    return false;
}

// `size` must be at least 1 and the target must really hold that many bytes: strncpy fills the
// space after a short text with zeros, so the whole size is written, not just the text.
void copyText(void* ptr, const char* text, std::size_t size)
{
    char* out = static_cast<char*>(ptr);
    std::strncpy(out, text, size - 1);
    out[size - 1] = '\0';
}

} // namespace

PluginHost::~PluginHost()
{
    // The plug-in's close code lives in the library, so the instance has to be closed before the
    // library is unloaded.
    stop();
    host_os::closeLibrary(library_);
}

VstIntPtr VSTCALL PluginHost::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                       float opt)
{
    (void)index;
    (void)value;
    (void)opt;
    // load() sets `user` only after the entry point has returned. Until then the host comes from
    // g_loading, and outside loading a call without a usable record finds no host, which is why
    // the cases below test for null.
    PluginHost* host = effect && effect->user ? static_cast<PluginHost*>(effect->user) : g_loading;
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterWantMidi:
        return 1;
    case audioMasterProcessEvents:
        // MIDI the plug-in sends out (its thru) is accepted and dropped.
        return 1;
    case audioMasterGetSampleRate:
        return host ? VstIntPtr(host->rate_) : 0;
    case audioMasterGetBlockSize:
        return host ? VstIntPtr(host->blockSize_) : 0;
    case audioMasterGetCurrentProcessLevel:
        return host && host->realtime_ ? kProcessLevelRealtime : kProcessLevelOffline;
    case audioMasterGetAutomationState:
        return kAutomationOff;
    case audioMasterGetVendorString:
        if (!ptr)
            return 0;
        copyText(ptr, "Vorlan", kVstMaxVendorStrLen);
        return 1;
    case audioMasterGetProductString:
        if (!ptr)
            return 0;
        copyText(ptr, host ? host->product_ : "vorlan", kVstMaxProductStrLen);
        return 1;
    case audioMasterGetVendorVersion:
        return 1000;
    case audioMasterGetLanguage:
        return kLanguageEnglish;
    case audioMasterCanDo:
        return ptr && hostCanDo(static_cast<const char*>(ptr)) ? 1 : 0;
    default:
        // No time info, no windows, no automation recording: all "not
        // supported", which every plug-in must cope with.
        return 0;
    }
}

VstIntPtr PluginHost::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Reads effect_ without a test, so it may run only between a successful entry point call and
    // stop().
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

bool PluginHost::load(const std::string& path, std::string& error)
{
    std::string why;
    library_ = host_os::openLibrary(path, why);
    if (!library_) {
        // dlerror() usually starts with the path itself.
        for (const std::string& prefix : {path + ": ", "./" + path + ": "})
            if (why.compare(0, prefix.size(), prefix) == 0)
                why.erase(0, prefix.size());
        // With the prefix stripped the path appears once: for synth.so, a reason "./synth.so: not
        // found" is cut to "not found" before it is joined on.
        error = "cannot load plug-in " + path + ": " + why;
        return false;
    }
    // Linux hosts look the entry up under its current name first, then under
    // the two older ones.
    void* entry = nullptr;
    for (const char* name : {"VSTPluginMain", "main", "MAIN"}) {
        entry = host_os::findSymbol(library_, name);
        if (entry)
            break;
    }
    if (!entry) {
        error = "plug-in " + path + " has no VST entry point (VSTPluginMain, main or MAIN)";
        return false;
    }
    VstEntryProc proc = reinterpret_cast<VstEntryProc>(entry);
    // The entry point may call back before it returns, on this thread. The pointer is cleared
    // straight afterwards so that later calls go by the record's own `user` field.
    g_loading = this;
    effect_ = proc(&PluginHost::callback);
    g_loading = nullptr;
    if (!effect_) {
        error = "plug-in " + path + " failed to create an instance (its entry point answered null)";
        return false;
    }
    if (effect_->magic != kEffectMagic) {
        error = "plug-in " + path + " returned a record with a bad magic number";
        // Not a record we can talk to, not even to close it; whatever the
        // library built stays alive, so the library stays loaded too.
        effect_ = nullptr;
        library_ = nullptr;
        return false;
    }
    if (!effect_->dispatcher) {
        error = "plug-in " + path + " has no dispatcher";
        effect_ = nullptr;
        library_ = nullptr; // as above: its record cannot be closed
        return false;
    }
    // From here on callbacks carrying this record find their host, including those made during the
    // dispatches below.
    effect_->user = this;
    if (effect_->numInputs < 0 || effect_->numInputs > kMaxPins || effect_->numOutputs < 0 ||
        effect_->numOutputs > kMaxPins) {
        error = "plug-in " + path + " reports an impossible number of inputs or outputs";
        // This record has a valid magic number and a dispatcher, so it can be closed properly;
        // library_ stays set and the destructor unloads it.
        dispatch(effClose);
        effect_ = nullptr;
        return false;
    }
    // The 32 spare bytes absorb a plug-in that writes somewhat past the name limit; the terminator
    // set afterwards cuts the text back to that limit.
    char text[kVstMaxEffectNameLen + 32] = {};
    dispatch(effGetEffectName, 0, 0, text);
    text[kVstMaxEffectNameLen - 1] = '\0';
    name_ = text;
    return true;
}

bool PluginHost::canDouble() const
{
    // The double-precision entry is read only when the flag says the record
    // has it: older plug-ins hand out a record that ends before it.
    return effect_ && (effect_->flags & effFlagsCanDoubleReplacing) && effect_->processDoubleReplacing != nullptr;
}

bool PluginHost::start(std::uint32_t rate, int blockSize, bool useDouble, std::string& error)
{
    // Stored before any dispatch because the callback reports these two values when the plug-in
    // asks during opening or configuration.
    rate_ = rate;
    blockSize_ = blockSize;
    if (useDouble && !canDouble()) {
        error = "plug-in " + name_ + " cannot render in double precision (no processDoubleReplacing)";
        return false;
    }
    useDouble_ = useDouble;
    canReplacing_ = (effect_->flags & effFlagsCanReplacing) && effect_->processReplacing != nullptr;
    // The accumulating entry is accepted as a last resort in single precision. A plug-in without
    // outputs needs no entry at all, since process() then writes silence without calling it.
    if (!useDouble_ && !canReplacing_ && !effect_->process && effect_->numOutputs > 0) {
        error = "plug-in " + name_ + " has no processing entry";
        return false;
    }

    std::size_t frames = std::size_t(blockSize);
    // The pin counts are read once: the buffers are made for them.
    int ins = effect_->numInputs, outs = effect_->numOutputs;
    outputCount_ = outs;
    if (useDouble_) {
        inputsD_.assign(std::size_t(ins), std::vector<double>(frames));
        outputsD_.assign(std::size_t(outs), std::vector<double>(frames));
        for (auto& b : inputsD_)
            inputPtrsD_.push_back(b.data());
        for (auto& b : outputsD_)
            outputPtrsD_.push_back(b.data());
    } else {
        inputs_.assign(std::size_t(ins), std::vector<float>(frames));
        outputs_.assign(std::size_t(outs), std::vector<float>(frames));
        for (auto& b : inputs_)
            inputPtrs_.push_back(b.data());
        for (auto& b : outputs_)
            outputPtrs_.push_back(b.data());
    }
    // Keep the arrays non-empty so the plug-in never gets a null array.
    inputPtrs_.push_back(nullptr);
    outputPtrs_.push_back(nullptr);
    inputPtrsD_.push_back(nullptr);
    outputPtrsD_.push_back(nullptr);

    // Rate, block size and precision are set after opening but before effMainsChanged switches
    // processing on. The failures above return before this point, so started_ stays false and
    // stop() sends only the close.
    dispatch(effOpen);
    started_ = true;
    dispatch(effSetSampleRate, 0, 0, nullptr, float(rate));
    dispatch(effSetBlockSize, 0, blockSize);
    dispatch(effSetProcessPrecision, 0, useDouble_ ? kVstProcessPrecision64 : kVstProcessPrecision32);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    return true;
}

bool PluginHost::isInstrument()
{
    if (!effect_)
        return false;
    // The flag settles it without a question; otherwise either MIDI capability is enough, and only
    // an answer of exactly 1 counts as yes.
    if (effect_->flags & effFlagsIsSynth)
        return true;
    for (const char* what : {"receiveVstMidiEvent", "receiveVstEvents"}) {
        char text[64];
        // The dispatcher takes a non-const pointer, so the plug-in gets a writable copy rather
        // than the string literal.
        copyText(text, what, sizeof text);
        if (dispatch(effCanDo, 0, 0, text) == 1)
            return true;
    }
    return false;
}

void PluginHost::reconfigure(std::uint32_t rate, int blockSize)
{
    if (!started_)
        return;
    // Processing is switched off before the buffers move, because assign() may reallocate them and
    // the old pointers would then dangle.
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    rate_ = rate;
    blockSize_ = blockSize;
    // The same pins, each buffer at the new size.
    const std::size_t frames = std::size_t(blockSize);
    // Goes by the buffer count, so the null entry that start() put at the end of each pointer
    // array stays in place. The buffers of the precision not in use are empty and their loop does
    // nothing.
    auto resize = [frames](auto& buffers, auto& pointers) {
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            buffers[i].assign(frames, 0);
            pointers[i] = buffers[i].data();
        }
    };
    resize(inputs_, inputPtrs_);
    resize(outputs_, outputPtrs_);
    resize(inputsD_, inputPtrsD_);
    resize(outputsD_, outputPtrsD_);
    dispatch(effSetSampleRate, 0, 0, nullptr, float(rate));
    dispatch(effSetBlockSize, 0, blockSize);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
}

void PluginHost::sendEvents(VstEvents* events) { dispatch(effProcessEvents, 0, 0, events); }

void PluginHost::process(int frames, float* left, float* right)
{
    // Clamped to what the buffers hold: with a block size of 512, a request for 600 renders 512
    // and leaves the last 96 frames of both sides untouched, and a negative count renders none.
    std::size_t n = std::size_t(std::max(0, std::min(frames, blockSize_)));
    const int outs = outputCount_;
    if (outs == 0) {
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return;
    }
    if (useDouble_) {
        // Inputs are silence; clear them again in case the plug-in wrote them.
        for (auto& b : inputsD_)
            std::fill(b.begin(), b.begin() + n, 0.0);
        effect_->processDoubleReplacing(effect_, inputPtrsD_.data(), outputPtrsD_.data(), VstInt32(n));
        const double* l = outputsD_[0].data();
        // A single output serves both sides. With more than two, the plug-in still fills them all
        // but only the first two are read.
        const double* r = outs > 1 ? outputsD_[1].data() : l;
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = float(l[i]);
            right[i] = float(r[i]);
        }
        return;
    }
    for (auto& b : inputs_)
        std::fill(b.begin(), b.begin() + n, 0.0f);
    if (canReplacing_) {
        effect_->processReplacing(effect_, inputPtrs_.data(), outputPtrs_.data(), VstInt32(n));
    } else {
        // The old accumulating entry adds to what the outputs hold.
        for (auto& b : outputs_)
            std::fill(b.begin(), b.begin() + n, 0.0f);
        effect_->process(effect_, inputPtrs_.data(), outputPtrs_.data(), VstInt32(n));
    }
    const float* l = outputs_[0].data();
    const float* r = outs > 1 ? outputs_[1].data() : l;
    std::copy(l, l + n, left);
    std::copy(r, r + n, right);
}

int PluginHost::setPolyphony(int n)
{
    if (!effect_)
        return 0;
    return static_cast<int>(dispatch(effVendorSpecific, 0x56524C4E, n));
}

int PluginHost::setEffects(bool on)
{
    if (!effect_)
        return 0;
    return static_cast<int>(dispatch(effVendorSpecific, 0x56524658, on ? 1 : 0));
}

bool PluginHost::requestUnlimitedMix()
{
    // Only an answer of exactly 1 counts, so no loaded plug-in, 0 or any other value reads as a
    // refusal.
    return effect_ && dispatch(effVendorSpecific, 0x56524D58, 1) == 1;
}

// Undoes start() in reverse order. An instance that was loaded but never started is only closed,
// and a second call does nothing because effect_ is null by then. The library itself stays loaded
// until the destructor.
void PluginHost::stop()
{
    if (!effect_)
        return;
    if (started_) {
        dispatch(effStopProcess);
        dispatch(effMainsChanged, 0, 0);
    }
    dispatch(effClose);
    effect_ = nullptr;
    started_ = false;
}
