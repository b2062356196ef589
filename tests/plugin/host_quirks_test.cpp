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
        EXPECT_FLOAT_EQ(p.stepFloat, 0.01f);
    } else {
        // A plain float parameter: no integer range and no integer steps,
        // and the integer fields stay as the host passed them; its steps
        // are a semitone, and two for the large one.
        EXPECT_EQ(p.flags, kVstParameterUsesFloatStep | kVstParameterSupportsDisplayIndex);
        EXPECT_EQ(p.minInteger, before.minInteger);
        EXPECT_EQ(p.maxInteger, before.maxInteger);
        EXPECT_EQ(p.stepInteger, before.stepInteger);
        EXPECT_EQ(p.largeStepInteger, before.largeStepInteger);
        EXPECT_FLOAT_EQ(p.stepFloat, 1.0f / 24.0f);
        EXPECT_FLOAT_EQ(p.smallStepFloat, 1.0f / 24.0f);
        EXPECT_FLOAT_EQ(p.largeStepFloat, 2.0f / 24.0f);
    }
    // The other parameters keep the usual steps.
    EXPECT_FLOAT_EQ(properties(host, Vorlan::kVolume).stepFloat, 0.01f);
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

// A host that glides its automation through the values between semitones
// (Ardour) cuts the sounding notes only when the semitones played change;
// every other host cuts them at every change of Transpose.
struct TransposeMove {
    float from, to; // semitones
    bool cutInArdour;
};

void PrintTo(const TransposeMove& m, std::ostream* os) { *os << m.from << " to " << m.to; }

class TransposeMoves : public ::testing::TestWithParam<TransposeMove> {};

// A note held across a move of Transpose, against the same note without it.
bool cutsTheNote(const char* product, float from, float to)
{
    auto play = [&](bool move) {
        HostConfig config;
        config.vendor = "Linux Audio Systems";
        config.product = product;
        TestHost host(config);
        EXPECT_NE(host.load(), nullptr);
        host.start();
        host.setParameter(Vorlan::kTranspose, (from + 12.0f) / 24.0f);
        testhost::EventList notes;
        testhost::noteOn(notes, 0, 0, 60);
        host.send(notes);
        testhost::Stereo out = host.render(256);
        if (move)
            host.setParameter(Vorlan::kTranspose, (to + 12.0f) / 24.0f);
        testhost::Stereo later = host.render(4096);
        out.left.insert(out.left.end(), later.left.begin(), later.left.end());
        return out.left;
    };
    return play(true) != play(false);
}

TEST_P(TransposeMoves, CutTheNotesAsTheHostMovesThem)
{
    const TransposeMove& m = GetParam();
    EXPECT_EQ(cutsTheNote("Ardour", m.from, m.to), m.cutInArdour);
    EXPECT_TRUE(cutsTheNote("Test Host", m.from, m.to));
}

INSTANTIATE_TEST_SUITE_P(Moves, TransposeMoves,
                         ::testing::Values(TransposeMove{0.0f, 0.5f, false},   // still 0
                                           TransposeMove{0.0f, 0.99f, false},  // still 0
                                           TransposeMove{0.0f, 1.0f, true},    // to +1
                                           TransposeMove{1.2f, 1.9f, false},   // +1 both
                                           TransposeMove{2.5f, 3.0f, true},    // +2 to +3
                                           TransposeMove{0.0f, -0.7f, false},  // still 0
                                           TransposeMove{-0.7f, -1.0f, true},  // to -1
                                           TransposeMove{-11.5f, -12.5f, true}, // -11 to -12
                                           TransposeMove{12.0f, 13.0f, false}, // +12, clamped
                                           TransposeMove{3.0f, 0.0f, true}));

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
