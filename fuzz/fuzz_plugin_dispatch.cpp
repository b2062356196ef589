// Random dispatcher requests with random indices and values. Every pointer
// argument is a valid buffer of exactly the size of the record that request
// carries (text fields, pin and parameter properties, MIDI program and key
// names, chunk pointers, event lists, the vendor-specific requests' records),
// so any write past it is the plug-in's. Editor requests and requests whose
// pointer carries a record this host does not model are not sent; effClose
// rebuilds the instance. Blocks are rendered in between; fails on any
// sanitizer report and on NaN or infinity in the output.
#include "plugin_fuzz.hpp"

#include <cstring>
#include <string>

namespace {

using plugin_fuzz::require;

std::vector<unsigned char> copy_; // the last state record the host took

// A buffer of exactly n bytes, filled from the input.
struct buffer {
    buffer(FuzzInput& in, std::size_t n) : size(n), bytes(new unsigned char[n ? n : 1]) { in.bytes(bytes.get(), n); }
    void* get() { return bytes.get(); }
    std::size_t size;
    std::unique_ptr<unsigned char[]> bytes;
};

// A zero-terminated text in a buffer of exactly its own size.
struct text {
    explicit text(FuzzInput& in)
    {
        static const char* const known[] = {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents",
                                            "sendVstMidiEvent", "hasCockosExtensions",
                                            "hasCockosSampleAccurateAutomation", "midiProgramNames",
                                            "bypass", "-6", "+20", "ON", "50", "12", "1e400", "nan", ""};
        const std::uint8_t k = in.u8();
        if (k < 128) {
            s = known[k % (sizeof known / sizeof *known)];
        } else {
            s.resize(in.u8() % 80);
            in.bytes(&s[0], s.size());
        }
        bytes.reset(new char[s.size() + 1]);
        std::memcpy(bytes.get(), s.data(), s.size());
        bytes[s.size()] = 0;
    }
    char* get() { return bytes.get(); }
    std::string s;
    std::unique_ptr<char[]> bytes;
};

VstInt32 index_value(FuzzInput& in)
{
    static const VstInt32 table[] = {0, 1, 2, 3, 4, -1, 9, 15, 16, 127, 128, 0x7FFFFFFF,
                                     static_cast<VstInt32>(0x80000000u), 5, 35, 81};
    const std::uint8_t k = in.u8();
    return k < 224 ? table[k % (sizeof table / sizeof *table)] : static_cast<VstInt32>(in.u32());
}

VstIntPtr block_size(FuzzInput& in)
{
    static const VstIntPtr table[] = {256, 64, 1, 0, -1, 1024, 4096, 2, 16384, 1 << 20, 1 << 24,
                                      (1 << 24) + 1, 0x7FFFFFFF, -0x7FFFFFFF - 1, 100, 8192};
    return table[in.u8() % (sizeof table / sizeof *table)];
}

// The vendor-specific requests this plug-in serves, each with its records.
VstIntPtr vendor_specific(testhost::TestHost& p, FuzzInput& in)
{
    static const VstInt32 requests[] = {7, 8, 23, 24, 26, 27, 45, static_cast<VstInt32>(0xDEADBEF0u), 0, 1, 46,
                                        static_cast<VstInt32>(0xDEADBEEFu)};
    const std::uint8_t pick = in.u8();
    const VstInt32 request = pick < 240 ? requests[pick % (sizeof requests / sizeof *requests)]
                                        : static_cast<VstInt32>(in.u32());
    const bool null_ptr = in.u8() < 16;
    const VstInt32 index = index_value(in);
    const float opt = plugin_fuzz::interestingFloat(in);
    switch (request) {
    case 7: { // display text of a value: a 16-byte text field
        buffer out(in, 16);
        return p.dispatch(effVendorSpecific, request, index, null_ptr ? nullptr : out.get(), opt);
    }
    case 23: { // copy of a text into a buffer of n bytes, n given as the float argument
        text source(in);
        const std::size_t n = in.u8() % 65;
        buffer out(in, n);
        const float sizes[] = {static_cast<float>(n), 0.0f, 0.5f, -1.0f, static_cast<float>(n) - 0.5f};
        const float claimed = sizes[in.u8() % 5];
        const VstIntPtr value = in.u8() < 16 ? 0 : reinterpret_cast<VstIntPtr>(source.get());
        const VstIntPtr answer =
            p.dispatch(effVendorSpecific, request, value, null_ptr || !n ? nullptr : out.get(), claimed);
        if (answer == 0xF00D && n)
            require(std::memchr(out.get(), 0, n) != nullptr, "request 23 left its text unterminated");
        return answer;
    }
    case 24: {
        text source(in);
        buffer out(in, 16);
        return p.dispatch(effVendorSpecific, request, reinterpret_cast<VstIntPtr>(source.get()),
                          null_ptr ? nullptr : out.get(), opt);
    }
    case 26: { // sample-accurate automation: the pointer argument is a sample offset
        const VstIntPtr offset = static_cast<VstIntPtr>(static_cast<std::int16_t>(in.u16()));
        return p.dispatch(effVendorSpecific, request, index, reinterpret_cast<void*>(offset), opt);
    }
    case 27: { // text to value, written back into the same text: the host's 256-byte field
        text source(in);
        std::unique_ptr<char[]> field(new char[256]());
        std::strncpy(field.get(), source.get(), 255);
        return p.dispatch(effVendorSpecific, request, index, null_ptr ? nullptr : field.get(), opt);
    }
    case 45: { // rename: the host's text pointer receives the plug-in's name
        const char* name = nullptr;
        const VstIntPtr value = in.u8() < 200 ? 0x50 : index;
        const VstIntPtr answer = p.dispatch(effVendorSpecific, request, value, null_ptr ? nullptr : &name, opt);
        if (name)
            require(std::strlen(name) < 256, "rename handed out an unterminated name");
        return answer;
    }
    case static_cast<VstInt32>(0xDEADBEF0u): { // parameter range: two doubles
        std::unique_ptr<double[]> range(new double[2]{0.0, 1.0});
        return p.dispatch(effVendorSpecific, request, index, null_ptr ? nullptr : range.get(), opt);
    }
    default: // requests with no pointer (8 among them) or unknown ones
        return p.dispatch(effVendorSpecific, request, index, nullptr, opt);
    }
}

void request(plugin_fuzz::Session& s, plugin_fuzz::ListBuilder& lists, FuzzInput& in)
{
    testhost::TestHost& p = s.plug();
    const std::uint8_t pick = in.u8();
    const VstInt32 index = index_value(in);
    const bool null_ptr = in.u8() < 12;
    auto out = [&](std::size_t n) { return buffer(in, n); };
    switch (pick % 64) {
    case 0: p.dispatch(effOpen); break;
    case 1: s.reopen(); break; // effClose ends the instance: build a new one
    case 2: p.dispatch(effSetProgram, 0, index); break;
    case 3: p.dispatch(effGetProgram); break;
    case 4: { text t(in); p.dispatch(effSetProgramName, 0, 0, null_ptr ? nullptr : t.get()); break; }
    case 5: { buffer b = out(kVstMaxProgNameLen); p.dispatch(effGetProgramName, 0, 0, null_ptr ? nullptr : b.get()); break; }
    case 6: { buffer b = out(16); p.dispatch(effGetParamLabel, index, 0, null_ptr ? nullptr : b.get()); break; }
    case 7: { buffer b = out(16); p.dispatch(effGetParamDisplay, index, 0, null_ptr ? nullptr : b.get()); break; }
    case 8: { buffer b = out(16); p.dispatch(effGetParamName, index, 0, null_ptr ? nullptr : b.get()); break; }
    case 9: p.dispatch(effGetVu); break;
    case 10: p.dispatch(effSetSampleRate, 0, 0, nullptr, plugin_fuzz::interestingFloat(in)); break;
    case 11: p.dispatch(effSetBlockSize, 0, block_size(in)); break;
    case 12: p.dispatch(effMainsChanged, 0, static_cast<VstIntPtr>(in.u8()) - 1); break;
    case 13: p.dispatch(effIdentify); break;
    case 14: {
        void* chunk = nullptr;
        const VstIntPtr n = p.dispatch(effGetChunk, index & 1, 0, null_ptr ? nullptr : &chunk);
        // The host copies the record at once; the sanitizers see a bad pointer or size.
        if (chunk && n > 0)
            std::vector<unsigned char>(static_cast<unsigned char*>(chunk), static_cast<unsigned char*>(chunk) + n).swap(copy_);
        break;
    }
    case 15: {
        buffer b = out(in.u8() % 201);
        p.dispatch(effSetChunk, index & 1, static_cast<VstIntPtr>(b.size), null_ptr ? nullptr : b.get());
        break;
    }
    case 16: p.dispatch(effProcessEvents, 0, 0, null_ptr ? nullptr : lists.build(256)); break;
    case 17: p.dispatch(effCanBeAutomated, index); break;
    case 18: { text t(in); p.dispatch(effString2Parameter, index, 0, null_ptr ? nullptr : t.get()); break; }
    case 19: p.dispatch(effGetNumProgramCategories); break;
    case 20: {
        buffer b = out(kVstMaxProgNameLen);
        p.dispatch(effGetProgramNameIndexed, index, index_value(in), null_ptr ? nullptr : b.get());
        break;
    }
    case 21: { buffer b = out(sizeof(VstPinProperties)); p.dispatch(effGetInputProperties, index, 0, null_ptr ? nullptr : b.get()); break; }
    case 22: { buffer b = out(sizeof(VstPinProperties)); p.dispatch(effGetOutputProperties, index, 0, null_ptr ? nullptr : b.get()); break; }
    case 23: p.dispatch(effGetPlugCategory); break;
    case 24: p.dispatch(effSetBlockSizeAndSampleRate, 0, block_size(in), nullptr, plugin_fuzz::interestingFloat(in)); break;
    case 25: p.dispatch(effSetBypass, 0, static_cast<VstIntPtr>(in.u8() % 3)); break;
    case 26: { buffer b = out(kVstMaxEffectNameLen); p.dispatch(effGetEffectName, 0, 0, null_ptr ? nullptr : b.get()); break; }
    case 27: { buffer b = out(256); p.dispatch(effGetErrorText, 0, 0, null_ptr ? nullptr : b.get()); break; }
    case 28: { buffer b = out(kVstMaxVendorStrLen); p.dispatch(effGetVendorString, 0, 0, null_ptr ? nullptr : b.get()); break; }
    case 29: { buffer b = out(kVstMaxProductStrLen); p.dispatch(effGetProductString, 0, 0, null_ptr ? nullptr : b.get()); break; }
    case 30: p.dispatch(effGetVendorVersion); break;
    case 31: case 32: case 33: vendor_specific(p, in); break;
    case 34: { text t(in); p.dispatch(effCanDo, 0, 0, null_ptr ? nullptr : t.get()); break; }
    case 35: p.dispatch(effGetTailSize); break;
    case 36: p.dispatch(effIdle); break;
    case 37: { buffer b = out(sizeof(VstParameterProperties)); p.dispatch(effGetParameterProperties, index, 0, null_ptr ? nullptr : b.get()); break; }
    case 38: p.dispatch(effKeysRequired); break;
    case 39: p.dispatch(effGetVstVersion); break;
    case 40: { buffer b = out(sizeof(MidiProgramName)); p.dispatch(effGetMidiProgramName, index, 0, null_ptr ? nullptr : b.get()); break; }
    case 41: { buffer b = out(sizeof(MidiProgramName)); p.dispatch(effGetCurrentMidiProgram, index, 0, null_ptr ? nullptr : b.get()); break; }
    case 42: { buffer b = out(sizeof(MidiProgramCategory)); p.dispatch(effGetMidiProgramCategory, index, 0, null_ptr ? nullptr : b.get()); break; }
    case 43: p.dispatch(effHasMidiProgramsChanged, index); break;
    case 44: { buffer b = out(sizeof(MidiKeyName)); p.dispatch(effGetMidiKeyName, index, 0, null_ptr ? nullptr : b.get()); break; }
    case 45: p.dispatch(effBeginSetProgram); break;
    case 46: p.dispatch(effEndSetProgram); break;
    case 47: p.dispatch(effStartProcess); break;
    case 48: p.dispatch(effStopProcess); break;
    case 49: p.dispatch(effSetTotalSampleToProcess, 0, index); break;
    case 50: p.dispatch(effSetPanLaw, 0, index, nullptr, plugin_fuzz::interestingFloat(in)); break;
    case 51: { buffer b = out(64); p.dispatch(effBeginLoadBank, 0, 0, null_ptr ? nullptr : b.get()); break; }
    case 52: { buffer b = out(64); p.dispatch(effBeginLoadProgram, 0, 0, null_ptr ? nullptr : b.get()); break; }
    case 53: p.dispatch(effSetProcessPrecision, 0, index); break;
    case 54: p.dispatch(effGetNumMidiInputChannels); break;
    case 55: p.dispatch(effGetNumMidiOutputChannels); break;
    case 56: p.dispatch(effCanBeAutomated, index); break;
    case 57: p.effect()->setParameter(p.effect(), index, plugin_fuzz::interestingFloat(in)); break;
    case 58: {
        const float v = p.effect()->getParameter(p.effect(), index);
        (void)v;
        break;
    }
    case 59: { // a request number this plug-in does not know, with no pointer
        const VstInt32 op = static_cast<VstInt32>(80 + in.u8());
        p.dispatch(op, index, index_value(in), nullptr, plugin_fuzz::interestingFloat(in));
        break;
    }
    default: s.render(); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const bool takesEvents = in.u8() & 1;
    plugin_fuzz::Session s(in, takesEvents);
    if (!s.open(44100.0f, 256))
        return 0;
    plugin_fuzz::ListBuilder lists(in);
    for (int step = 0; step < 128 && !in.empty(); ++step)
        request(s, lists, in);
    s.render();
    return 0;
}
