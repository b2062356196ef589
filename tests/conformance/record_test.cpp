// The AEffect record as a host holds it: the fields the plug-in leaves
// untouched, and a record that no request of a whole session changes.
#include "conformance.hpp"

#include <vector>

using namespace conformance;

namespace {

bool allZero(const char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// The record without the host's own field.
std::vector<unsigned char> plugInFields(const AEffect* e)
{
    AEffect copy = *e;
    copy.user = nullptr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&copy);
    return std::vector<unsigned char>(bytes, bytes + sizeof copy);
}

TEST(Record, FieldsThePlugInDoesNotUseStayZero)
{
    for (bool legacyEntry : {false, true}) {
        // A host that answers only the version query, and remembers nothing.
        TestHost host(HostConfig::versionOnly());
        AEffect* e = host.load(legacyEntry);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->magic, kEffectMagic);
        EXPECT_EQ(e->resvd1, 0);
        EXPECT_EQ(e->resvd2, 0);
        EXPECT_EQ(e->realQualities, 0);
        EXPECT_EQ(e->offQualities, 0);
        EXPECT_EQ(host.userFieldAtLoad(), nullptr) << "the host's field";
        EXPECT_TRUE(allZero(e->future, sizeof e->future));
        EXPECT_EQ(host.close(), 1);
    }
}

// Hosts read the record once and keep their copy's meaning: nothing that a
// session does may change flags, counts, identity or entry points.
TEST(Record, StaysAsBuiltThroughASession)
{
    TestHost host;
    AEffect* e = host.load();
    ASSERT_NE(e, nullptr);
    const std::vector<unsigned char> built = plugInFields(e);

    host.start(48000.0f, 512);
    EventList list;
    testhost::noteOn(list, 10, 0, 60);
    host.send(list);
    host.renderDouble(512);
    host.render(512);
    host.setParameter(kVolume, 0.5f);
    host.setParameter(kTranspose, 0.75f);
    char name[] = "Session";
    host.dispatch(effSetProgramName, 0, 0, name);
    host.restore(host.chunk());
    host.dispatch(effSetBypass, 0, 1);
    host.render(512);
    host.dispatch(effSetBypass, 0, 0);
    host.dispatch(effSetBlockSizeAndSampleRate, 0, 64, nullptr, 22050.0f);
    host.dispatch(effSetBlockSize, 0, 0);
    host.render(64);
    host.dispatch(effSetBlockSize, 0, 128);
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effMainsChanged, 0, 1);
    host.dispatch(effStopProcess);

    EXPECT_EQ(plugInFields(e), built);
    EXPECT_EQ(e->flags, 0x113E);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->uniqueID, vstFourCC('V', 'R', 'L', 'N'));
}

} // namespace
