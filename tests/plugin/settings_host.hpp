// Small conveniences over the test host for the parameter, program and state
// tests: an instance that is loaded and started like a DAW's, MIDI as one
// list, and blocks of output to compare. Everything goes through the
// product library's AEffect; the user-setting operations that no dispatcher
// request reaches (channel enable, freeze meters, hide parameters) are
// called through the object's virtual table.
#ifndef VORLAN_TESTS_SETTINGS_HOST_HPP
#define VORLAN_TESTS_SETTINGS_HOST_HPP

#include "test_host.hpp"
#include "vorlan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace settings_host {

struct Midi {
    int offset;
    int status, data1, data2;
};

typedef testhost::Stereo Block;

inline bool sameBlock(const Block& a, const Block& b) { return a.left == b.left && a.right == b.right; }

inline float peak(const Block& b)
{
    float m = 0.0f;
    for (size_t i = 0; i < b.left.size(); ++i)
        m = std::max(m, std::max(std::fabs(b.left[i]), std::fabs(b.right[i])));
    return m;
}

class Instance {
public:
    static constexpr int blockSize = 256;

    Instance()
    {
        if (!host.load())
            throw std::runtime_error("the plug-in did not load");
        host.start(44100.0f, blockSize);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return host.dispatch(opcode, index, value, ptr, opt);
    }
    VstIntPtr vendor(VstInt32 request, VstIntPtr value, void* ptr, float opt)
    {
        return dispatch(effVendorSpecific, request, value, ptr, opt);
    }
    void set(int index, float value) { host.setParameter(index, value); }
    float get(int index) { return host.getParameter(index); }

    std::string text(VstInt32 opcode, int index)
    {
        char field[64];
        std::memset(field, 0, sizeof field);
        dispatch(opcode, index, 0, field);
        return std::string(field);
    }
    std::string display(int index) { return text(effGetParamDisplay, index); }
    std::string programName() { return text(effGetProgramName, 0); }

    std::vector<unsigned char> chunk()
    {
        void* data = nullptr;
        VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        if (!bytes || size <= 0)
            return std::vector<unsigned char>();
        return std::vector<unsigned char>(bytes, bytes + size);
    }
    VstIntPtr restore(const void* data, VstIntPtr count)
    {
        return dispatch(effSetChunk, 0, count, const_cast<void*>(data));
    }
    VstIntPtr restore(const std::vector<unsigned char>& record)
    {
        return restore(record.data(), static_cast<VstIntPtr>(record.size()));
    }

    void midi(const std::vector<Midi>& events)
    {
        testhost::EventList list;
        for (const Midi& m : events)
            list.midi(m.offset, m.status, m.data1, m.data2);
        host.send(list);
    }

    Block render(int frames = blockSize) { return host.render(frames); }
    Block render(const Block& input) { return host.render(static_cast<int>(input.left.size()), &input.left, &input.right); }
    // Renders `blocks` blocks; the last one.
    Block renderBlocks(int blocks)
    {
        Block last;
        for (int i = 0; i < blocks; ++i)
            last = render();
        return last;
    }

    Vorlan& object() { return *host.object<Vorlan>(); }

    testhost::TestHost host;
};

} // namespace settings_host

#endif
