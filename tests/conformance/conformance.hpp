// Black-box checks of the built library: every case reaches the instrument
// only through VSTPluginMain, the dispatcher and the AEffect record, as an
// outside host does. Nothing here calls into the plug-in object itself.
//
// The cases host the plug-in through the shared test host, with one
// exception: abi_test.cpp carries its own host, written against literal
// request numbers and record offsets, because a host built from the same
// declarations as the plug-in could not see a numbering or layout slip that
// both share.
#ifndef VORLAN_TESTS_CONFORMANCE_HPP
#define VORLAN_TESTS_CONFORMANCE_HPP

#include "test_host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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

// One instance, opened and resumed like a DAW does it, with the names these
// cases use; it renders in double precision.
class Plug : public testhost::StartedHost {
public:
    explicit Plug(VstInt32 block = 256, HostConfig config = HostConfig()) : StartedHost(block, std::move(config)) {}

    void set(int index, float value) { setParameter(index, value); }
    float get(int index) { return getParameter(index); }

    // Request 26: a parameter change at a sample offset of the next block.
    VstIntPtr automate(int index, float value, int offset)
    {
        return dispatch(effVendorSpecific, 26, index, reinterpret_cast<void*>(static_cast<std::intptr_t>(offset)),
                        value);
    }

    // Note ons (channel, key) all at one offset.
    void notes(int offset, std::initializer_list<std::pair<int, int>> keys)
    {
        EventList list;
        for (const auto& k : keys)
            testhost::noteOn(list, offset, k.first, k.second, 110);
        send(list);
    }

    StereoD render(int frames) { return renderDouble(frames); }
    StereoD render(int frames, const std::vector<double>& inL, const std::vector<double>& inR)
    {
        return renderDouble(frames, &inL, &inR);
    }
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
