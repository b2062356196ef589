// The unlimited-mix request (effVendorSpecific, index 'VRMX'): what it
// answers, and that it lifts the 16-bit limit and nothing else: a chord
// loud enough to clip comes out beyond full scale, and every sample the
// limit left alone is the same to the bit.
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace testhost;

namespace {

// The tests render the same chord with the 16-bit limit in force and lifted, then compare the two
// sample by sample. The chord renderer creates a new host for every run, so both runs start from
// the same state and differ only in the request sent before the notes. Samples below the limit
// must be identical; those at the limit may only grow in magnitude and must keep their sign.
// Further tests cover the answers to the request and the return to limited output.
constexpr VstInt32 unlimitedMixRequest = 0x56524D58; // 'VRMX'
// The largest positive 16-bit value scaled by 2^-15, about 0.99997 and exact as a float, so it can
// be compared with ==. The tests expect the same magnitude on the negative side.
constexpr float kLimit = 32767.0f / 32768.0f;

VstIntPtr request(TestHost& host, VstIntPtr value)
{
    return host.dispatch(effVendorSpecific, unlimitedMixRequest, value, nullptr, 0.0f);
}

// Sixteen loud notes on four channels, 40 blocks of 256 frames, with the
// unlimited mix or without.
struct Render {
    std::vector<float> left, right;
};

Render loudChord(bool unlimited, int blocks, bool doublePrecision = false)
{
    TestHost host;
    host.load();
    host.start(44100.0f, 256);
    if (unlimited) {
        // An ASSERT would not compile here: it returns without a value, and this function returns
        // a Render.
        EXPECT_EQ(request(host, 1), 1);
    }
    EventList list;
    for (int channel = 0; channel < 4; ++channel) {
        list.midi(0, 0xB0 | channel, 7, 127);
        // Programs 16, 32, 48 and 64 for channels 0 to 3.
        list.midi(0, 0xC0 | channel, channel * 16 + 16, 0);
        // Each channel plays the chord one semitone above the channel before it, so channel 3 has
        // keys 51, 58, 63 and 67.
        for (int key : {48, 55, 60, 64})
            list.midi(0, 0x90 | channel, key + channel, 127);
    }
    host.send(list);
    Render r;
    for (int b = 0; b < blocks; ++b) {
        if (doublePrecision) {
            StereoD out = host.renderDouble(256);
            for (int i = 0; i < 256; ++i) {
                // Narrowed to float so that both precisions share one comparison against the
                // limit.
                r.left.push_back(float(out.left[std::size_t(i)]));
                r.right.push_back(float(out.right[std::size_t(i)]));
            }
        } else {
            Stereo out = host.render(256);
            r.left.insert(r.left.end(), out.left.begin(), out.left.end());
            r.right.insert(r.right.end(), out.right.begin(), out.right.end());
        }
    }
    return r;
}

TEST(UnlimitedMix, AnswersOnAndOffAndIsOffUnlessAsked)
{
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    host.start();
    EXPECT_EQ(request(host, 1), 1);
    // Switching off also answers 1: the value says that the request was understood, not which
    // state is now set. The neighbouring index below is not recognised and gets 0.
    EXPECT_EQ(request(host, 0), 1);
    EXPECT_EQ(host.dispatch(effVendorSpecific, unlimitedMixRequest + 1, 1, nullptr, 0.0f), 0);
}

TEST(UnlimitedMix, LiftsTheLimitAndLeavesEverySampleWithinIt)
{
    for (bool doublePrecision : {false, true}) {
        SCOPED_TRACE(doublePrecision ? "double" : "float");
        const Render limited = loudChord(false, 40, doublePrecision);
        const Render unlimited = loudChord(true, 40, doublePrecision);
        ASSERT_EQ(limited.left.size(), unlimited.left.size());
        int atLimit = 0, beyond = 0;
        float limitedPeak = 0.0f;
        for (const auto& sides : {std::make_pair(&limited.left, &unlimited.left),
                                  std::make_pair(&limited.right, &unlimited.right)}) {
            for (std::size_t i = 0; i < sides.first->size(); ++i) {
                const float a = (*sides.first)[i], b = (*sides.second)[i];
                limitedPeak = std::max(limitedPeak, std::fabs(a));
                // Below the limit nothing was cut, so lifting it must not change a single bit.
                if (std::fabs(a) < kLimit) {
                    ASSERT_EQ(a, b) << "sample " << i;
                    continue;
                }
                // Where the limit held the mix, the unlimited mix is at or beyond it.
                ++atLimit;
                ASSERT_EQ(std::fabs(a), kLimit) << "sample " << i;
                // Equality is allowed because the mix can land exactly on the limit without being
                // cut.
                ASSERT_GE(std::fabs(b), kLimit) << "sample " << i;
                ASSERT_EQ(std::signbit(a), std::signbit(b)) << "sample " << i;
                beyond += std::fabs(b) > kLimit;
            }
        }
        // These three checks keep the loop from passing emptily: a chord that never reached the
        // limit would satisfy each comparison above without testing the request.
        EXPECT_EQ(limitedPeak, kLimit) << "the chord must be loud enough to clip";
        EXPECT_GT(atLimit, 100);
        EXPECT_GT(beyond, 100);
    }
}

TEST(UnlimitedMix, SwitchedOffTheLimitIsBack)
{
    TestHost host;
    host.load();
    host.start(44100.0f, 256);
    EXPECT_EQ(request(host, 1), 1);
    // Switched off again before any note is sent, so the whole rendering below has to respect the
    // limit.
    EXPECT_EQ(request(host, 0), 1);
    EventList list;
    for (int key : {36, 40, 43, 48, 52, 55, 60, 64, 67, 72})
        list.midi(0, 0x90, key, 127);
    host.send(list);
    float peak = 0.0f;
    for (int b = 0; b < 40; ++b) {
        Stereo out = host.render(256);
        for (float s : out.left)
            peak = std::max(peak, std::fabs(s));
    }
    EXPECT_LE(peak, kLimit);
}

} // namespace
