// The tempo map's 128-bit arithmetic: each operation against exact results
// (worked out with arbitrary-precision integers), against the compiler's own
// 128-bit type where there is one, and the tempo map where the high half of
// its sums and products is in use.
#include "midi_bytes.hpp"
#include "smf.hpp"
#include "uint128.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

using namespace midi_bytes;
using smf::Uint128;

namespace smf {
// Failure messages show both halves.
void PrintTo(const Uint128& v, std::ostream* os)
{
    char text[48];
    std::snprintf(text, sizeof text, "0x%016llx_%016llx", (unsigned long long)v.hi, (unsigned long long)v.lo);
    *os << text;
}
} // namespace smf

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

smf::ParseResult parseBytes(const Bytes& b) { return smf::parse(b.data(), b.size()); }

TEST(Uint128, ProductsOfKnownValues)
{
    struct Case {
        std::uint64_t a, b;
        Uint128 product;
    };
    const Case cases[] = {
        {kMax, kMax, {0xfffffffffffffffeULL, 0x1}},
        {0x123456789abcdef0ULL, 0x0fedcba987654321ULL, {0x0121fa00ad77d742ULL, 0x2236d88fe5618cf0ULL}},
        {1ULL << 63, 2, {1, 0}},
        {0xffffffffULL, 0xffffffffULL, {0, 0xfffffffe00000001ULL}}, // the middle column's carry
        {0, kMax, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Uint128::product(c.a, c.b), c.product) << std::hex << c.a << " * " << c.b;
        EXPECT_EQ(Uint128::product(c.b, c.a), c.product) << std::hex << c.b << " * " << c.a;
        EXPECT_EQ(Uint128(c.a) * c.b, c.product) << std::hex << c.a << " * " << c.b;
    }
    // Modulo 2^128, as unsigned arithmetic is.
    EXPECT_EQ(Uint128(kMax, kMax) * 2, Uint128(kMax, kMax - 1));
    EXPECT_EQ(Uint128(1, 0) * (1ULL << 63), Uint128(1ULL << 63, 0));
}

TEST(Uint128, SumsCarryIntoTheHighHalf)
{
    EXPECT_EQ(Uint128(kMax) + Uint128(1), Uint128(1, 0));
    EXPECT_EQ(Uint128(3, kMax) + Uint128(4, kMax), Uint128(8, kMax - 1));
    EXPECT_EQ(Uint128(kMax, kMax) + Uint128(1), Uint128(0, 0));
}

TEST(Uint128, QuotientsOfKnownValues)
{
    struct Case {
        Uint128 dividend;
        std::uint64_t divisor;
        Uint128 quotient;
    };
    const Case cases[] = {
        {{0x0123456789abcdefULL, 0xfedcba9876543210ULL}, 1000000007, {0x4e2fff8, 0xa480a8f47507e0e0ULL}},
        {{kMax, kMax}, kMax, {1, 1}},
        {{kMax, kMax}, 3, {0x5555555555555555ULL, 0x5555555555555555ULL}},
        // A divisor with its top bit set: the running remainder overflows 64 bits.
        {{5, 7}, 0x8000000000000001ULL, {0, 9}},
        {{kMax, kMax}, 0x8000000000000001ULL, {1, 0xfffffffffffffffcULL}},
        {{kMax, kMax}, 0xfffffffffffffff1ULL, {1, 0xf}},
        {{0, 41}, 7, {0, 5}},
        {{kMax, kMax}, 1, {kMax, kMax}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.dividend / c.divisor, c.quotient) << std::hex << c.dividend.hi << "_" << c.dividend.lo << " / "
                                                      << c.divisor;
}

TEST(Uint128, ConversionToDoubleRoundsToNearestEven)
{
    struct Case {
        Uint128 value;
        double expected;
    };
    const Case cases[] = {
        {{0, 12345}, 12345.0},
        {{1, 0}, 18446744073709551616.0},
        {{kMax, kMax}, 0x1p128}, // rounds up
        // 2^116 + 2^63: halfway between two doubles, so to the even one below.
        {{1ULL << 52, 1ULL << 63}, 0x1p116},
        // One more in the lowest bit: above halfway, so up.
        {{1ULL << 52, (1ULL << 63) | 1}, 0x1.0000000000001p116},
        // 2^127 + 2^74 + 1: the lowest bit, far below the top 64, still
        // decides that this is above halfway.
        {{(1ULL << 63) | (1ULL << 10), 1}, 0x1.0000000000001p127},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.toDouble(), c.expected) << std::hex << c.value.hi << "_" << c.value.lo;
}

#ifdef __SIZEOF_INT128__
// Where the compiler has a 128-bit type, every operation agrees with it on
// random operands of every width.
TEST(Uint128, AgreesWithTheCompilersType)
{
    using u128 = unsigned __int128;
    std::mt19937_64 random(20261222);
    auto operand = [&]() {
        const int bits = int(random() % 65);
        return bits == 0 ? 0 : random() >> (64 - bits);
    };
    auto wide = [](const Uint128& v) { return u128(v.hi) << 64 | v.lo; };
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t a = operand(), b = operand(), c = operand();
        const Uint128 x(operand(), operand());
        ASSERT_EQ(wide(Uint128::product(a, b)), u128(a) * b) << a << " * " << b;
        ASSERT_EQ(wide(x * c), wide(x) * c);
        ASSERT_EQ(wide(x + Uint128(a, b)), wide(x) + wide(Uint128(a, b)));
        if (c != 0) {
            ASSERT_EQ(wide(x / c), wide(x) / c) << std::hex << x.hi << "_" << x.lo << " / " << c;
        }
        ASSERT_EQ(x.toDouble(), double(wide(x))) << std::hex << x.hi << "_" << x.lo;
    }
}
#endif

// A song of 8192 quarter notes of 268435455 ticks each at one tick per
// quarter and the slowest tempo: the time in microseconds passes 2^64 along
// the tempo segments, and every frame stays exact.
TEST(SmfTempo, ExactFramesBeyondSixtyFourBitsOfMicroseconds)
{
    const std::uint32_t slowest = 0xFFFFFF, delta = 0x0FFFFFFF;
    Bytes t0 = tempo(0, slowest);
    for (int i = 0; i < 8192; ++i)
        t0 = t0 + tempo(delta, slowest);
    t0 = t0 + endOfTrack(0);
    smf::ParseResult r = parseBytes(header(0, 1, 1) + track(t0));
    ASSERT_TRUE(r.ok) << r.error;
    struct Case {
        std::uint64_t tick;
        std::uint32_t rate;
        std::uint64_t frame; // floor(tick * 0xFFFFFF * rate / 10^6)
    };
    const Case cases[] = {
        {4096ULL * delta + 1, 384000, 7083549275710167711ULL},
        {4096ULL * delta + 1, 44100, 813501362132339573ULL},
        {8192ULL * delta, 384000, 14167098551407450521ULL},
        {8192ULL * delta, 44100, 1627002724263199395ULL},
        {8192ULL * delta + 12345, 384000, 14167098630939502684ULL},
        {8192ULL * delta + 12345, 44100, 1627002733396958511ULL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(smf::TempoMap(r.song, c.rate).frameAt(c.tick), c.frame) << c.tick << " at " << c.rate;
    // Past the last frame a 64-bit count can hold, the answer saturates.
    EXPECT_EQ(smf::TempoMap(r.song, 384000).frameAt(kMax), kMax);
}

TEST(SmfTempo, FramesSaturateExactlyAtTheLimit)
{
    // One second per tick at 7 frames per second: frame = 7 * tick.
    Bytes t0 = tempo(0, 1000000) + endOfTrack(1);
    smf::ParseResult r = parseBytes(header(0, 1, 1) + track(t0));
    ASSERT_TRUE(r.ok) << r.error;
    const smf::TempoMap map(r.song, 7);
    const std::uint64_t last = kMax / 7; // 2635249153387078802
    EXPECT_EQ(map.frameAt(last), last * 7);
    EXPECT_EQ(map.frameAt(last + 1), kMax);
}

} // namespace
