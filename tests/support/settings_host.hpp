// Small conveniences over the test host for the parameter, program and state
// tests: a started instance with short names for what they do most, MIDI as
// one list, and blocks of output to compare. Everything goes through the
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

class Instance : public testhost::StartedHost {
public:
    static constexpr int blockSize = 256;

    Instance() : StartedHost(blockSize) {}

    VstIntPtr vendor(VstInt32 request, VstIntPtr value, void* ptr, float opt)
    {
        return dispatch(effVendorSpecific, request, value, ptr, opt);
    }
    void set(int index, float value) { setParameter(index, value); }
    float get(int index) { return getParameter(index); }

    std::string display(int index) { return text(effGetParamDisplay, index); }
    std::string programName() { return text(effGetProgramName, 0); }

    void midi(const std::vector<Midi>& events)
    {
        testhost::EventList list;
        for (const Midi& m : events)
            list.midi(m.offset, m.status, m.data1, m.data2);
        send(list);
    }

    Block render(int frames = blockSize) { return StartedHost::render(frames); }
    Block render(const Block& input)
    {
        return StartedHost::render(static_cast<int>(input.left.size()), &input.left, &input.right);
    }
    // Renders `blocks` blocks; the last one.
    Block renderBlocks(int blocks)
    {
        Block last;
        for (int i = 0; i < blocks; ++i)
            last = render();
        return last;
    }

    Vorlan& object() { return *TestHost::object<Vorlan>(); }
};

} // namespace settings_host

#endif
