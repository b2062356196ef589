// The polyphony request (effVendorSpecific, index 'VRLN'): what it answers,
// what it sets, and that the limit it sets is the one the instrument plays by.
#include "test_host.hpp"
#include "vorlan.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace testhost;

namespace {

constexpr VstInt32 polyphonyRequest = 0x56524C4E; // 'VRLN'

VstIntPtr request(TestHost& host, VstIntPtr value)
{
    return host.dispatch(effVendorSpecific, polyphonyRequest, value, nullptr, 0.0f);
}

struct Ask {
    VstIntPtr value;
    VstIntPtr answer; // also what a later query answers
};

void PrintTo(const Ask& c, std::ostream* os) { *os << "value " << c.value; }

class PolyphonyRequest : public ::testing::TestWithParam<Ask> {};

TEST_P(PolyphonyRequest, SetsClampsOrOnlyAnswers)
{
    const Ask c = GetParam();
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    host.start();
    EXPECT_EQ(request(host, c.value), c.answer);
    EXPECT_EQ(request(host, 0), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Values, PolyphonyRequest,
                         ::testing::Values(Ask{0, 256}, Ask{-7, 256}, Ask{1, 1}, Ask{64, 64}, Ask{4096, 4096},
                                           Ask{4097, 4096}, Ask{VstIntPtr(1) << 40, 4096}));

TEST(PolyphonyRequest, OtherIndicesDoNotAnswerIt)
{
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    EXPECT_EQ(host.dispatch(effVendorSpecific, polyphonyRequest + 1, 64, nullptr, 0.0f), 0);
    EXPECT_EQ(request(host, 0), 256);
}

TEST(PolyphonyRequest, TheLimitOutlivesAHardReset)
{
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    host.start();
    ASSERT_EQ(request(host, 12), 12);
    host.object<Vorlan>()->hardReset();
    EXPECT_EQ(request(host, 0), 12);
}

// Two notes at a limit of one: the first is stolen and fades, and from then
// on the output is that of the second note alone, to the bit. At the default
// limit both go on sounding.
std::vector<float> twoNotes(VstIntPtr polyphony, bool first)
{
    TestHost host;
    host.load();
    host.start(44100.0f, 256);
    if (polyphony)
        request(host, polyphony);
    if (first) {
        EventList a;
        noteOn(a, 0, 0, 48);
        host.send(a);
    }
    host.render(256);
    EventList b;
    noteOn(b, 0, 1, 67);
    host.send(b);
    std::vector<float> out;
    for (int i = 0; i < 40; ++i) {
        Stereo s = host.render(256);
        out.insert(out.end(), s.left.begin(), s.left.end());
    }
    return out;
}

TEST(PolyphonyRequest, TheInstrumentPlaysByTheLimit)
{
    const std::vector<float> alone = twoNotes(0, false);
    const std::vector<float> stolen = twoNotes(1, true);
    const std::vector<float> both = twoNotes(0, true);
    const std::size_t afterFade = 20 * 256;
    ASSERT_EQ(alone.size(), stolen.size());
    EXPECT_EQ(std::vector<float>(stolen.begin() + afterFade, stolen.end()),
              std::vector<float>(alone.begin() + afterFade, alone.end()));
    EXPECT_NE(std::vector<float>(both.begin() + afterFade, both.end()),
              std::vector<float>(alone.begin() + afterFade, alone.end()));
    // The stolen note fades rather than stops: the first block after the
    // steal still differs from the second note alone.
    EXPECT_NE(std::vector<float>(stolen.begin(), stolen.begin() + 256),
              std::vector<float>(alone.begin(), alone.begin() + 256));
}

} // namespace
