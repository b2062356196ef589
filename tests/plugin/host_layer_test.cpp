// Our VST 2.4 base classes: the dispatcher's argument mapping, the
// trampolines' exception barrier, host queries without a host, text
// helpers, and the plug-in's re-entrant lock.
#include "audioeffect.hpp"
#include "lockable.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Records the last operation the dispatcher reached and its arguments.
class Recorder : public AudioEffectX {
public:
    // With no arguments the recorder has no host callback, so the dispatcher cases run without a
    // host behind them.
    explicit Recorder(audioMasterCallback master = nullptr, bool* destroyed = nullptr)
        : AudioEffectX(master, 1, 2), destroyed_(destroyed)
    {
    }
    // Reports through the caller's flag because the object itself cannot be asked once the
    // dispatcher has deleted it. The flag must therefore outlive the recorder.
    ~Recorder() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }

    // Stays empty until an operation is reached, so a request that lands nowhere fails the
    // comparison of names.
    std::string last;
    VstIntPtr a = 0, b = 0;
    void* p = nullptr;
    float f = 0.0f;
    // While set, each operation that goes through hit() throws instead of recording.
    bool throwing = false;

    // Overwrites all five fields on each call, so arguments an operation does not have fall back
    // to zero or null. That is why the mapping table can compare every field in every row.
    void hit(const char* name, VstIntPtr x = 0, VstIntPtr y = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        // Throws before anything is stored, so a throwing call leaves the values of the previous
        // one in place.
        if (throwing)
            throw std::runtime_error("failure inside the plug-in");
        last = name;
        a = x;
        b = y;
        p = ptr;
        f = opt;
    }

    void open() override { hit("open"); }
    void close() override { hit("close"); }
    void suspend() override { hit("suspend"); }
    void resume() override { hit("resume"); }
    void setSampleRate(float r) override { hit("setSampleRate", 0, 0, nullptr, r); }
    void setBlockSize(VstInt32 n) override { hit("setBlockSize", n); }
    void processReplacing(float**, float** outputs, VstInt32 n) override
    {
        // Recording comes first: when it throws, the sample below is never written, and whatever
        // the outputs hold afterwards came from the trampoline.
        hit("processReplacing", n);
        outputs[0][0] = 1.0f;
    }
    void processDoubleReplacing(double**, double** outputs, VstInt32 n) override
    {
        hit("processDoubleReplacing", n);
        outputs[0][0] = 1.0;
    }
    void setProgram(VstInt32 n) override { hit("setProgram", n); }
    // Answers without recording, so it never replaces the operation noted in last.
    VstInt32 getProgram() override { return 0; }
    void setProgramName(char* t) override { hit("setProgramName", 0, 0, t); }
    VstInt32 getChunk(void** data, bool isPreset) override
    {
        // The bool widens to 1 or 0 in the first slot. A request with index 1 must arrive as a ==
        // 1, one with index 0 as a == 0.
        hit("getChunk", isPreset, 0, data);
        // A value other than 0 or 1, so the table can tell that the dispatcher hands back the byte
        // count itself and not just success.
        return 64;
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override
    {
        // Size goes to the first slot and the preset flag to the second: index 1 with value 77 is
        // expected as a == 77, b == 1, and 77 comes back as the answer.
        hit("setChunk", size, isPreset, data);
        return size;
    }
    float getVu() override { return 0.5f; }
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* t) override
    {
        // Category is stored first although it travels in the request's value: index 4 with value
        // 9 is expected as a == 9, b == 4. Swapped arguments would show at once because the two
        // numbers differ.
        hit("getProgramNameIndexed", category, index, t);
        return true;
    }
    bool string2parameter(VstInt32 index, char* t) override
    {
        hit("string2parameter", index, 0, t);
        return true;
    }
    bool setBypass(bool on) override
    {
        hit("setBypass", on);
        return true;
    }
    VstIntPtr vendorSpecific(VstInt32 x, VstIntPtr y, void* ptr, float opt) override
    {
        hit("vendorSpecific", x, y, ptr, opt);
        // Wider than a byte and unlike any argument in the table, so a truncated or substituted
        // answer is noticed.
        return 0xBEEF;
    }
    VstInt32 getMidiProgramName(VstInt32 ch, MidiProgramName* m) override
    {
        hit("getMidiProgramName", ch, 0, m);
        return 128;
    }
    void setBlockSizeAndSampleRate(VstInt32 n, float r) override { hit("setBlockSizeAndSampleRate", n, 0, nullptr, r); }

private:
    bool* destroyed_;
};

// One request and its expected effect. The first four fields go into the dispatcher, the rest
// describe what the recorder must hold and what must come back. The float has no separate
// expectation: opt must arrive unchanged.
struct MappingCase {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
    const char* reached;
    VstIntPtr a, b;
    // Whether the operation receives the request's pointer. If false, the recorder must hold null
    // even though a pointer was sent.
    bool passesPtr;
    VstIntPtr answer;
};

// Found by GoogleTest through argument-dependent lookup. Without it a failing row would be printed
// as raw bytes.
inline void PrintTo(const MappingCase& c, std::ostream* os)
{
    *os << "opcode " << c.opcode << " to " << c.reached;
}

class DispatcherMapping : public ::testing::TestWithParam<MappingCase> {};

} // namespace

TEST_P(DispatcherMapping, ReachesItsOperation)
{
    const MappingCase& c = GetParam();
    Recorder r;
    // Only the address matters to the check. The array is writable because the dispatcher takes a
    // pointer to non-const.
    char marker[8] = "ptr";
    AEffect* e = r.getAeffect();
    EXPECT_EQ(e->dispatcher(e, c.opcode, c.index, c.value, marker, c.opt), c.answer);
    EXPECT_EQ(r.last, c.reached);
    EXPECT_EQ(r.a, c.a);
    EXPECT_EQ(r.b, c.b);
    // The same marker goes into every request, so a row without passesPtr also proves that the
    // pointer is dropped, not handed to an operation that has no use for it.
    EXPECT_EQ(r.p, c.passesPtr ? static_cast<void*>(marker) : nullptr);
    EXPECT_EQ(r.f, c.opt);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DispatcherMapping,
    ::testing::Values(MappingCase{effOpen, 0, 0, 0.0f, "open", 0, 0, false, 0},
                      MappingCase{effMainsChanged, 0, 1, 0.0f, "resume", 0, 0, false, 0},
                      MappingCase{effMainsChanged, 0, 0, 0.0f, "suspend", 0, 0, false, 0},
                      MappingCase{effSetSampleRate, 0, 0, 48000.0f, "setSampleRate", 0, 0, false, 0},
                      MappingCase{effSetBlockSize, 0, 512, 0.0f, "setBlockSize", 512, 0, false, 0},
                      MappingCase{effSetProgram, 0, 3, 0.0f, "setProgram", 3, 0, false, 0},
                      MappingCase{effSetProgramName, 0, 0, 0.0f, "setProgramName", 0, 0, true, 0},
                      MappingCase{effGetChunk, 1, 0, 0.0f, "getChunk", 1, 0, true, 64},
                      MappingCase{effGetChunk, 0, 0, 0.0f, "getChunk", 0, 0, true, 64},
                      MappingCase{effSetChunk, 1, 77, 0.0f, "setChunk", 77, 1, true, 77},
                      MappingCase{effGetProgramNameIndexed, 4, 9, 0.0f, "getProgramNameIndexed", 9, 4, true, 1},
                      MappingCase{effString2Parameter, 2, 0, 0.0f, "string2parameter", 2, 0, true, 1},
                      MappingCase{effSetBypass, 0, 1, 0.0f, "setBypass", 1, 0, false, 1},
                      MappingCase{effSetBypass, 0, 0, 0.0f, "setBypass", 0, 0, false, 1},
                      MappingCase{effVendorSpecific, 26, 5, 0.25f, "vendorSpecific", 26, 5, true, 0xBEEF},
                      MappingCase{effGetMidiProgramName, 9, 0, 0.0f, "getMidiProgramName", 9, 0, true, 128},
                      MappingCase{effSetBlockSizeAndSampleRate, 0, 128, 22050.0f, "setBlockSizeAndSampleRate",
                                  128, 0, false, 0}));

TEST(Dispatcher, FixedAnswers)
{
    Recorder r;
    AEffect* e = r.getAeffect();
    EXPECT_EQ(e->dispatcher(e, effGetVstVersion, 0, 0, nullptr, 0.0f), 2400);
    // The level is scaled to 32767 and truncated: 0.5 gives 16383.5 and the host reads 16383. The
    // expectation repeats the cast so that it truncates the same way.
    EXPECT_EQ(e->dispatcher(e, effGetVu, 0, 0, nullptr, 0.0f), static_cast<VstIntPtr>(0.5f * 32767.0f));
    EXPECT_EQ(e->dispatcher(e, effCanBeAutomated, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, nullptr, 0.0f), 0);
    // A number that is no known request must fall through to zero.
    EXPECT_EQ(e->dispatcher(e, 4242, 0, 0, nullptr, 0.0f), 0);
    // A null record is answered with zero even for a request that otherwise has a fixed answer, so
    // the check has to come before the record is used.
    EXPECT_EQ(e->dispatcher(nullptr, effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
}

TEST(Dispatcher, CloseDeletesTheObject)
{
    bool destroyed = false;
    // Must come from new, because the close request deletes it. A recorder on the stack would be
    // destroyed a second time at the end of the scope.
    Recorder* r = new Recorder(nullptr, &destroyed);
    AEffect* e = r->getAeffect();
    // Both r and e dangle after this call; only the flag may still be read.
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
    EXPECT_TRUE(destroyed);
}

TEST(Trampolines, NothingThrownReachesTheHost)
{
    bool destroyed = false;
    Recorder* r = new Recorder(nullptr, &destroyed);
    r->throwing = true;
    AEffect* e = r->getAeffect();
    // Without the exception this would answer 64, the size passed in. The zero is the barrier's
    // own answer.
    EXPECT_EQ(e->dispatcher(e, effSetChunk, 0, 64, nullptr, 0.0f), 0);
    EXPECT_EQ(e->dispatcher(e, effVendorSpecific, 0, 0, nullptr, 0.0f), 0);
    // Filled with nonzero samples, so the zeros expected below must have been written after the
    // throw. A host would otherwise play whatever the buffer held.
    float l[4] = {1, 2, 3, 4}, rr[4] = {5, 6, 7, 8};
    float* outs[2] = {l, rr};
    e->processReplacing(e, nullptr, outs, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l[i], 0.0f);
        EXPECT_EQ(rr[i], 0.0f);
    }
    double dl[2] = {1, 2}, dr[2] = {3, 4};
    double* douts[2] = {dl, dr};
    // The double path has its own trampoline and needs the same silence on both channels.
    e->processDoubleReplacing(e, nullptr, douts, 2);
    EXPECT_EQ(dl[1], 0.0);
    EXPECT_EQ(dr[0], 0.0);
    // Closing still destroys the object, whatever close() did.
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
    EXPECT_TRUE(destroyed);
}

TEST(HostQueries, WithoutACallbackEverythingAnswersZero)
{
    Recorder r;
    char text[64];
    // No zero byte anywhere, so a terminator found later was put there by the query.
    std::memset(text, 'x', sizeof text);
    // The exception among these answers: with nobody to ask, the version counts as 1, not 0.
    EXPECT_EQ(r.getMasterVersion(), 1);
    char cap[] = "receiveVstEvents";
    EXPECT_FALSE(r.canHostDo(cap));
    EXPECT_FALSE(r.getHostVendorString(text));
    EXPECT_EQ(text[0], 0);
    EXPECT_FALSE(r.getHostProductString(text));
    EXPECT_EQ(r.getHostVendorVersion(), 0);
    EXPECT_EQ(r.hostVendorSpecific(1, 2, nullptr, 0.0f), 0);
    // An empty but valid list: the refusal must come from the missing callback, not from the list.
    VstEvents list{};
    EXPECT_FALSE(r.sendVstEventsToHost(&list));
    EXPECT_FALSE(r.sendVstEventsToHost(nullptr));
    r.wantEvents(1); // must not crash
    EXPECT_FALSE(r.getHostVendorString(nullptr));
    EXPECT_FALSE(r.canHostDo(nullptr));
}

// ---------------------------------------------------------------------------
// Text helpers

namespace {

// One conversion and its bound. The value is a double so that it holds every 32-bit integer
// exactly, including -2147483648, which a float parameter row shares with the others.
struct TextCase {
    int helper; // 0 float2string, 1 dB2string, 2 int2string
    double value;
    // Counts characters without the terminator, so a helper may write maxLen + 1 bytes.
    VstInt32 maxLen;
    const char* expected; // null: only the bound is checked
};

inline void PrintTo(const TextCase& c, std::ostream* os)
{
    // Indexed by the helper code, so the order must follow the codes used in the switch below.
    static const char* names[] = {"float2string", "dB2string", "int2string"};
    *os << names[c.helper] << "(" << c.value << ", " << c.maxLen << ")";
}

class TextHelpers : public ::testing::TestWithParam<TextCase> {};

} // namespace

TEST_P(TextHelpers, StayWithinTheirBound)
{
    const TextCase& c = GetParam();
    char field[40];
    // Larger than the biggest bound in the table plus its terminator, and filled with a mark, so a
    // byte written too far stays inside the array and can be seen.
    std::memset(field, '#', sizeof field);
    switch (c.helper) {
    case 0:
        AudioEffect::float2string(static_cast<float>(c.value), field, c.maxLen);
        break;
    case 1:
        AudioEffect::dB2string(static_cast<float>(c.value), field, c.maxLen);
        break;
    default:
        AudioEffect::int2string(static_cast<VstInt32>(c.value), field, c.maxLen);
        break;
    }
    const std::size_t length = std::strlen(field);
    EXPECT_LE(length, static_cast<std::size_t>(c.maxLen));
    EXPECT_EQ(field[length + 1], '#'); // nothing written past the terminator
    if (c.expected) {
        EXPECT_STREQ(field, c.expected);
    }
}

// A gain of 10 reads 20.00 because decibels are 20 times the base-10 logarithm; zero and negative
// gains have none and read -oo. 12345.678 in five characters becomes 12346, so the digits are
// rounded and not simply cut, while -oo in two characters is cut to -o.
INSTANTIATE_TEST_SUITE_P(
    Values, TextHelpers,
    ::testing::Values(TextCase{0, 50.0, 15, "50.00"}, TextCase{0, -6.02, 15, "-6.02"},
                      TextCase{0, 0.0, 15, "0.00"}, TextCase{0, 12345.678, 5, "12346"},
                      TextCase{0, 3.0e30, 15, nullptr}, TextCase{0, -3.0e30, 6, nullptr},
                      TextCase{0, 1.5, 0, ""}, TextCase{1, 0.0, 15, "-oo"}, TextCase{1, -1.0, 15, "-oo"},
                      TextCase{1, 1.0, 15, "0.00"}, TextCase{1, 10.0, 15, "20.00"},
                      TextCase{1, 0.0, 2, "-o"}, TextCase{2, -12.0, 15, "-12"}, TextCase{2, 12.0, 15, "12"},
                      TextCase{2, 0.0, 15, "0"}, TextCase{2, -2147483648.0, 15, "-2147483648"},
                      TextCase{2, 123456.0, 3, nullptr}));

TEST(TextHelpers, BoundedCopy)
{
    char field[8];
    std::memset(field, '#', sizeof field);
    // The count excludes the terminator: five letters fill indices 0 to 4, the terminator takes 5,
    // and index 6 is the first that must keep its mark.
    vst_strncpy(field, "Vorlan VSTi", 5);
    EXPECT_STREQ(field, "Vorla");
    EXPECT_EQ(field[6], '#');
    // A null source counts as empty text, so the earlier contents do not linger.
    vst_strncpy(field, nullptr, 5);
    EXPECT_STREQ(field, "");
    EXPECT_EQ(vst_strncpy(nullptr, "x", 5), nullptr);
}

// ---------------------------------------------------------------------------
// The lock

TEST(Lock, IsReentrantAndItsTryNeverWaits)
{
    LockableObject lock;
    ASSERT_TRUE(lock.isValid());
    lock.acquire();
    lock.acquire(); // the owner may take it again
    EXPECT_TRUE(lock.tryAcquire());
    // Starts as true so that the false expected below must have been assigned by the other thread.
    bool otherGotIt = true;
    // The attempt needs a second thread, since the owner would succeed. Joining at once means the
    // result is read only after the thread has written it, and the join would hang if the try
    // waited.
    std::thread([&] { otherGotIt = lock.tryAcquire(); }).join();
    EXPECT_FALSE(otherGotIt);
    // Three holds are open here, two from acquire and one from the successful try. These two
    // releases leave one.
    lock.release();
    lock.release();
    std::thread([&] { otherGotIt = lock.tryAcquire(); }).join();
    EXPECT_FALSE(otherGotIt); // still held once
    lock.release();
    // The lock belongs to the thread that took it, so this thread must give it back itself before
    // it ends.
    std::thread([&] {
        otherGotIt = lock.tryAcquire();
        if (otherGotIt)
            lock.release();
    }).join();
    EXPECT_TRUE(otherGotIt);
}
