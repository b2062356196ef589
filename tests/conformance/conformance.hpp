// Black-box checks of the built library: every case reaches the instrument
// only through VSTPluginMain, the dispatcher and the AEffect record, as an
// outside host does. Nothing here calls into the plug-in object itself.
#ifndef VORLAN_TESTS_CONFORMANCE_HPP
#define VORLAN_TESTS_CONFORMANCE_HPP

#include "test_host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace conformance {

using testhost::EventList;
using testhost::HostConfig;
using testhost::StereoD;
using testhost::TestHost;

// Parameter indices and the record offsets a host sees.
enum { kVolume = 0, kVolumeDisplay = 1, kTranspose = 2, kPushMidi = 3 };
constexpr int kChunkBypass = 44;
constexpr int kChunkChannels = 45;

// One instance, opened and resumed like a DAW does it.
class Plug {
public:
    explicit Plug(VstInt32 block = 256, HostConfig config = HostConfig()) : host(config)
    {
        if (!host.load())
            throw std::runtime_error("the plug-in did not load");
        host.start(44100.0f, block);
    }
    Plug(const Plug&) = delete;
    Plug& operator=(const Plug&) = delete;

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return host.dispatch(opcode, index, value, ptr, opt);
    }
    AEffect* effect() { return host.effect(); }
    void set(int index, float value) { host.setParameter(index, value); }
    float get(int index) { return host.getParameter(index); }

    // Request 26: a parameter change at a sample offset of the next block.
    VstIntPtr automate(int index, float value, int offset)
    {
        return dispatch(effVendorSpecific, 26, index, reinterpret_cast<void*>(static_cast<std::intptr_t>(offset)),
                        value);
    }

    VstIntPtr send(EventList& list) { return host.send(list); }
    // Note ons (channel, key) all at one offset.
    void notes(int offset, std::initializer_list<std::pair<int, int>> keys)
    {
        EventList list;
        for (const auto& k : keys)
            testhost::noteOn(list, offset, k.first, k.second, 110);
        host.send(list);
    }

    StereoD render(int frames) { return host.renderDouble(frames); }
    StereoD render(int frames, const std::vector<double>& inL, const std::vector<double>& inR)
    {
        return host.renderDouble(frames, &inL, &inR);
    }

    std::vector<unsigned char> chunk()
    {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        if (!data || size <= 0)
            return {};
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        return std::vector<unsigned char>(bytes, bytes + size);
    }
    VstIntPtr restore(std::vector<unsigned char> record)
    {
        return dispatch(effSetChunk, 0, static_cast<VstIntPtr>(record.size()), record.data());
    }

    TestHost host;
};

inline bool silent(const StereoD& s)
{
    for (std::size_t i = 0; i < s.left.size(); ++i)
        if (s.left[i] != 0.0 || s.right[i] != 0.0)
            return false;
    return true;
}

inline bool allFinite(const StereoD& s)
{
    for (std::size_t i = 0; i < s.left.size(); ++i)
        if (!std::isfinite(s.left[i]) || !std::isfinite(s.right[i]))
            return false;
    return true;
}

inline void append(StereoD& all, const StereoD& part)
{
    all.left.insert(all.left.end(), part.left.begin(), part.left.end());
    all.right.insert(all.right.end(), part.right.begin(), part.right.end());
}

// Index of the first frame where two renders differ, -1 when equal.
inline long firstDifference(const StereoD& a, const StereoD& b)
{
    if (a.left.size() != b.left.size())
        return 0;
    for (std::size_t i = 0; i < a.left.size(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return static_cast<long>(i);
    return -1;
}

} // namespace conformance

#endif
