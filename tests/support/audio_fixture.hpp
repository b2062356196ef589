// Shared helpers for the audio tests: started instances and block renders.
#ifndef VORLAN_TESTS_AUDIO_FIXTURE_HPP
#define VORLAN_TESTS_AUDIO_FIXTURE_HPP

#include "test_host.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace testhost {

constexpr int kBlock = 256;

inline bool anyNonZero(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    for (std::size_t i = from; i < v.size() && i < to; ++i)
        if (v[i] != 0.0f)
            return true;
    return false;
}

inline bool silent(const Stereo& s) { return !anyNonZero(s.left) && !anyNonZero(s.right); }

inline std::vector<float> slice(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    return std::vector<float>(v.begin() + from, v.begin() + to);
}

// Joins blocks into one stream per side.
inline Stereo join(std::initializer_list<Stereo> parts)
{
    Stereo all;
    for (const Stereo& p : parts) {
        all.left.insert(all.left.end(), p.left.begin(), p.left.end());
        all.right.insert(all.right.end(), p.right.begin(), p.right.end());
    }
    return all;
}

class Audio : public ::testing::Test {
protected:
    // A fresh instance, opened and resumed like a DAW does it.
    TestHost& instance(HostConfig config = HostConfig())
    {
        hosts.push_back(std::make_unique<StartedHost>(kBlock, config));
        return *hosts.back();
    }
    std::vector<std::unique_ptr<StartedHost>> hosts;
};

} // namespace testhost

#endif
