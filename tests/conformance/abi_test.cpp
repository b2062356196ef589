// The binary interface written out by hand: request numbers, record offsets
// and event bytes as literals, without the declarations the plug-in itself
// is built from, so that a numbering or layout slip on both sides cannot
// cancel out. Offsets are those of the VST 2.4 records for this target's
// pointer width. For that reason this is the one place whose host is not the
// shared test host of tests/support: that host is built from the same
// declarations as the plug-in. Only the library loader is shared.
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::size_t P = sizeof(void*);

// The record is only ever an address here; its fields are read by offset.
typedef std::intptr_t(VSTCALL* Dispatcher)(AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float);
typedef void(VSTCALL* Process)(AEffect*, float**, float**, std::int32_t);
typedef void(VSTCALL* ProcessDouble)(AEffect*, double**, double**, std::int32_t);
typedef void(VSTCALL* SetParameter)(AEffect*, std::int32_t, float);
typedef float(VSTCALL* GetParameter)(AEffect*, std::int32_t);

template <typename T> T at(const void* base, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char*>(base) + offset, sizeof value);
    return value;
}

// A host written against numbers only: it answers the version (1), vendor
// (32) and product (33) strings, its version (34) and every capability (37),
// and records every request.
std::vector<std::int32_t> requests;

std::intptr_t VSTCALL numericHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void* ptr, float)
{
    requests.push_back(opcode);
    switch (opcode) {
    case 1:
        return 2400;
    case 32:
    case 33:
        std::strcpy(static_cast<char*>(ptr), opcode == 32 ? "Numbers" : "Literal");
        return 1;
    case 34:
        return 7;
    case 37:
        return 1;
    default:
        return 0;
    }
}

class Abi : public ::testing::Test {
protected:
    void SetUp() override
    {
        requests.clear();
        effect = testhost::Library::get().vstPluginMain(numericHost);
        ASSERT_NE(effect, nullptr);
    }
    void TearDown() override
    {
        if (effect)
            call(1); // effClose
    }
    std::intptr_t call(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return at<Dispatcher>(effect, P)(effect, opcode, index, value, ptr, opt);
    }
    AEffect* effect = nullptr;
};

TEST_F(Abi, RecordOffsets)
{
    EXPECT_EQ(at<std::int32_t>(effect, 0), 0x56737450); // 'VstP'
    EXPECT_EQ(at<std::int32_t>(effect, 5 * P), 1);      // programs
    EXPECT_EQ(at<std::int32_t>(effect, 5 * P + 4), 4);  // parameters
    EXPECT_EQ(at<std::int32_t>(effect, 5 * P + 8), 2);  // inputs
    EXPECT_EQ(at<std::int32_t>(effect, 5 * P + 12), 2); // outputs
    EXPECT_EQ(at<std::int32_t>(effect, 5 * P + 16), 0x113E);
    EXPECT_EQ(at<std::int32_t>(effect, P == 8 ? 80 : 48), 0);            // initial delay
    EXPECT_EQ(at<std::int32_t>(effect, P == 8 ? 112 : 72), 0x56524C4E); // 'VRLN'
    EXPECT_EQ(at<std::int32_t>(effect, P == 8 ? 116 : 76), 1);          // version
    const std::size_t entries[] = {P, 2 * P, 3 * P, 4 * P, P == 8 ? 120 : 80, P == 8 ? 128 : 84};
    for (std::size_t offset : entries)
        EXPECT_NE(at<void*>(effect, offset), nullptr) << offset;
}

struct RequestCase {
    std::int32_t opcode, index;
    std::intptr_t value;
    std::intptr_t answer;
    const char* text; // written into the pointer argument; null: no pointer
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << "request " << c.opcode << " index " << c.index; }

class AbiRequests : public Abi, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(AbiRequests, AnswerByNumber)
{
    const RequestCase& c = GetParam();
    char field[128];
    std::memset(field, 0, sizeof field);
    EXPECT_EQ(call(c.opcode, c.index, c.value, c.text ? field : nullptr), c.answer);
    if (c.text) {
        EXPECT_STREQ(field, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, AbiRequests,
    ::testing::Values(RequestCase{3, 0, 0, 0, nullptr},            // program
                      RequestCase{5, 0, 0, 0, "Default"},          // program name
                      RequestCase{6, 0, 0, 0, "dB"},               // parameter label
                      RequestCase{7, 3, 0, 0, "ON"},               // parameter display
                      RequestCase{8, 2, 0, 0, "Transpose"},        // parameter name
                      RequestCase{9, 0, 0, 0, nullptr},            // level meter
                      RequestCase{29, 0, 0, 1, "Default"},         // program name by index
                      RequestCase{35, 0, 0, 2, nullptr},           // category: synthesizer
                      RequestCase{45, 0, 0, 1, "Vorlan"},          // effect name
                      RequestCase{46, 0, 0, 0, ""},                // error text: none
                      RequestCase{47, 0, 0, 1, "Brookfen"},        // vendor
                      RequestCase{48, 0, 0, 1, "Vorlan VSTi"},     // product
                      RequestCase{49, 0, 0, 1000, nullptr},        // vendor version
                      RequestCase{50, 8, 1, 0xBEEF, nullptr},      // vendor request 8, parameter 1
                      RequestCase{52, 0, 0, 0, nullptr},           // tail size
                      RequestCase{58, 0, 0, 2400, nullptr},        // VST version
                      RequestCase{65, 0, 0, 1, nullptr},           // programs changed, channel 0
                      RequestCase{71, 0, 0, 1, nullptr},           // start process
                      RequestCase{72, 0, 0, 1, nullptr},           // stop process
                      RequestCase{78, 0, 0, 16, nullptr},          // MIDI inputs
                      RequestCase{79, 0, 0, 0, nullptr}));         // MIDI outputs, not open yet

TEST_F(Abi, RecordsByOffset)
{
    // Pin properties (33, 34): label at 0, flags at 64, short label at 72.
    unsigned char pin[128];
    std::memset(pin, 0x5A, sizeof pin);
    EXPECT_EQ(call(34, 1, 0, pin), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(pin), "Right Output");
    EXPECT_EQ(at<std::int32_t>(pin, 64), 3);
    EXPECT_STREQ(reinterpret_cast<char*>(pin + 72), "OutR");
    EXPECT_EQ(call(33, 0, 0, pin), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(pin), "Left Input");

    // Parameter properties (56): steps at 0, 4, 8, label at 12, flags at 76,
    // integer range at 80 and 84, steps at 88 and 92, display index at 104.
    unsigned char props[152];
    std::memset(props, 0, sizeof props);
    EXPECT_EQ(call(56, 2, 0, props), 1);
    EXPECT_EQ(at<float>(props, 0), 0.01f);
    EXPECT_EQ(at<float>(props, 8), 0.1f);
    EXPECT_STREQ(reinterpret_cast<char*>(props + 12), "Transpose");
    EXPECT_EQ(at<std::int32_t>(props, 76), 30);
    EXPECT_EQ(at<std::int32_t>(props, 80), -12);
    EXPECT_EQ(at<std::int32_t>(props, 84), 12);
    EXPECT_EQ(at<std::int32_t>(props, 88), 1);
    EXPECT_EQ(at<std::int32_t>(props, 92), 2);
    EXPECT_EQ(at<std::int16_t>(props, 104), 2);

    // MIDI program name (62): index at 0, name at 4, program at 68, banks
    // at 69 and 70, category at 72.
    unsigned char program[80];
    std::memset(program, 0, sizeof program);
    const std::int32_t violin = 40;
    std::memcpy(program, &violin, 4);
    EXPECT_EQ(call(62, 0, 0, program), 128);
    EXPECT_STREQ(reinterpret_cast<char*>(program + 4), "Violin");
    EXPECT_EQ(program[68], 40);
    EXPECT_EQ(static_cast<signed char>(program[69]), -1);
    EXPECT_EQ(static_cast<signed char>(program[70]), -1);
    EXPECT_EQ(at<std::int32_t>(program, 72), 5);

    // MIDI program category (64): index at 0, name at 4, parent at 68.
    unsigned char category[76];
    std::memset(category, 0, sizeof category);
    const std::int32_t brass = 7;
    std::memcpy(category, &brass, 4);
    EXPECT_EQ(call(64, 0, 0, category), 17);
    EXPECT_STREQ(reinterpret_cast<char*>(category + 4), "Brass");
    EXPECT_EQ(at<std::int32_t>(category, 68), -1);

    // Capabilities (51) and the saved state (23, 24).
    char bypass[] = "bypass";
    EXPECT_EQ(call(51, 0, 0, bypass), 1);
    void* chunk = nullptr;
    EXPECT_EQ(call(23, 0, 0, &chunk), 64);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(at<std::int32_t>(chunk, 0), 64);
    std::vector<unsigned char> saved(static_cast<unsigned char*>(chunk), static_cast<unsigned char*>(chunk) + 64);
    EXPECT_EQ(call(24, 0, 64, saved.data()), 64);
}

// The host requests by number, and events and audio by raw layout: a note
// on at offset 100 as 32 bytes (type 1 at 0, size at 4, offset at 8, MIDI
// bytes at 24) in a list (count at 0, entries at two pointer widths).
TEST_F(Abi, SessionByNumbers)
{
    call(0);                                  // open
    call(10, 0, 0, nullptr, 44100.0f);        // sample rate
    call(11, 0, 256);                         // block size
    call(12, 0, 1);                           // resume
    const std::set<std::int32_t> asked(requests.begin(), requests.end());
    for (std::int32_t opcode : {1, 6, 32, 33, 34, 37})
        EXPECT_EQ(asked.count(opcode), 1u) << "host request " << opcode;
    EXPECT_EQ(call(79), 16) << "the host takes events";

    unsigned char event[32];
    std::memset(event, 0, sizeof event);
    const std::int32_t head[3] = {1, 32, 100};
    std::memcpy(event, head, sizeof head);
    event[24] = 0x90;
    event[25] = 60;
    event[26] = 100;
    std::vector<unsigned char> list(2 * P + 2 * P, 0);
    const std::int32_t count = 1;
    std::memcpy(list.data(), &count, 4);
    void* entry = event;
    std::memcpy(list.data() + 2 * P, &entry, P);
    requests.clear();
    EXPECT_EQ(call(25, 0, 0, list.data()), 1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), 8), 1) << "MIDI thru";

    std::vector<float> left(256, 1.0f), right(256, 1.0f);
    float* outs[2] = {left.data(), right.data()};
    float* ins[2] = {nullptr, nullptr};
    at<Process>(effect, P == 8 ? 120 : 80)(effect, ins, outs, 256);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(left[i], 0.0f) << i;
    bool sound = false;
    for (int i = 100; i < 256; ++i)
        sound = sound || left[i] != 0.0f;
    EXPECT_TRUE(sound);

    std::vector<double> dl(256), dr(256);
    double* douts[2] = {dl.data(), dr.data()};
    double* dins[2] = {nullptr, nullptr};
    at<ProcessDouble>(effect, P == 8 ? 128 : 84)(effect, dins, douts, 256);
    EXPECT_NE(dl, std::vector<double>(256, 0.0));

    at<SetParameter>(effect, 3 * P)(effect, 0, 0.25f);
    EXPECT_EQ(at<GetParameter>(effect, 4 * P)(effect, 0), 0.25f);
}

} // namespace
