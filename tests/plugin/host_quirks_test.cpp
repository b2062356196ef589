// Hosts known by name to misread part of the interface get a form of it they
// read right; every other host, and every host before it opens the instance,
// gets the properties as the plug-in announces them.
#include "test_host.hpp"
#include "vorlan.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

using testhost::HostConfig;
using testhost::TestHost;

constexpr unsigned char sentinel = 0xA5;

struct HostCase {
    const char* vendor;
    const char* product;
    bool integerRange; // Transpose announced with its semitone range
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << '"' << c.vendor << "\" \"" << c.product << '"'; }

VstParameterProperties properties(TestHost& host, int index)
{
    VstParameterProperties p;
    std::memset(&p, sentinel, sizeof p);
    EXPECT_EQ(host.dispatch(effGetParameterProperties, index, 0, &p), 1);
    return p;
}

class KnownHosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(KnownHosts, TransposeRangeOnlyForHostsThatShowIt)
{
    const HostCase& c = GetParam();
    HostConfig config;
    config.vendor = c.vendor;
    config.product = c.product;
    TestHost host(config);
    ASSERT_NE(host.load(), nullptr);
    // Before the host opens the instance nothing is known of it.
    EXPECT_EQ(properties(host, Vorlan::kTranspose).flags, 30);
    host.start();

    VstParameterProperties before;
    std::memset(&before, sentinel, sizeof before);
    const VstParameterProperties p = properties(host, Vorlan::kTranspose);
    EXPECT_STREQ(p.label, "Transpose");
    EXPECT_EQ(p.displayIndex, Vorlan::kTranspose);
    if (c.integerRange) {
        EXPECT_EQ(p.flags, 30);
        EXPECT_EQ(p.minInteger, -12);
        EXPECT_EQ(p.maxInteger, 12);
        EXPECT_EQ(p.stepInteger, 1);
        EXPECT_EQ(p.largeStepInteger, 2);
    } else {
        // A plain float parameter: no integer range and no integer steps,
        // and the integer fields stay as the host passed them.
        EXPECT_EQ(p.flags, kVstParameterUsesFloatStep | kVstParameterSupportsDisplayIndex);
        EXPECT_EQ(p.minInteger, before.minInteger);
        EXPECT_EQ(p.maxInteger, before.maxInteger);
        EXPECT_EQ(p.stepInteger, before.stepInteger);
        EXPECT_EQ(p.largeStepInteger, before.largeStepInteger);
    }
    // The other parameters are announced alike for every host.
    EXPECT_EQ(properties(host, Vorlan::kVolume).flags, 20);
    EXPECT_EQ(properties(host, Vorlan::kVolumeDisplay).flags, 21);
    EXPECT_EQ(properties(host, Vorlan::kPushMidi).flags, 21);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, KnownHosts,
    ::testing::Values(HostCase{"Linux Audio Systems", "Ardour", false},
                      HostCase{"Someone Else", "Ardour", false}, // the product decides
                      HostCase{"Test Vendor", "Test Host", true},
                      HostCase{"Linux Audio Systems", "ardour", true}, // names compare whole
                      HostCase{"Linux Audio Systems", "Ardour ", true},
                      HostCase{"Linux Audio Systems", "Ard", true},
                      HostCase{"Ardour", "", true},
                      HostCase{"", "", true}));

// The quirk belongs to the instance the host opened: a second instance in a
// plain host is not affected, and the names are read again at every open.
TEST(KnownHost, IsReadPerInstanceWhenOpened)
{
    HostConfig ardour;
    ardour.vendor = "Linux Audio Systems";
    ardour.product = "Ardour";
    TestHost misreading(ardour);
    TestHost plain;
    ASSERT_NE(misreading.load(), nullptr);
    ASSERT_NE(plain.load(), nullptr);
    misreading.start();
    plain.start();
    EXPECT_EQ(properties(misreading, Vorlan::kTranspose).flags, 20);
    EXPECT_EQ(properties(plain, Vorlan::kTranspose).flags, 30);

    // The host changes its answers; only a new open reads them.
    misreading.config.product = "Test Host";
    EXPECT_EQ(properties(misreading, Vorlan::kTranspose).flags, 20);
    misreading.dispatch(effOpen);
    EXPECT_EQ(properties(misreading, Vorlan::kTranspose).flags, 30);
}

} // namespace
