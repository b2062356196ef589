// Building and destroying the output device, and the plug-in through its entry
// point, over and over with notes sounding at destruction. Under the address
// sanitizer LeakSanitizer checks each case; in a plain build the heap in use
// must come back to where it was after the first round.
#include "fmout.hpp"
#ifdef VORLAN_HAVE_PLUGIN
#include "test_host.hpp"
#include "vorlan.hpp"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VORLAN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLAN_UNDER_ASAN 1
#endif
#endif

#ifdef VORLAN_UNDER_ASAN
#include <sanitizer/lsan_interface.h>
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define VORLAN_HAVE_MALLINFO2 1
#endif

namespace {

// Runs one round first (static and lazily built state settles), then the rest,
// and checks that nothing stayed behind.
void expectNoLeak(int rounds, const std::function<void(int)>& round)
{
    round(0);
#ifdef VORLAN_HAVE_MALLINFO2
    const std::size_t before = mallinfo2().uordblks;
#endif
    for (int i = 1; i < rounds; ++i)
        round(i);
#ifdef VORLAN_UNDER_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (report above)";
#elif defined(VORLAN_HAVE_MALLINFO2)
    const std::size_t after = mallinfo2().uordblks;
    // The smallest heap block is 32 bytes; a leak in most rounds shows far above this.
    EXPECT_LT(after, before + 16u * static_cast<std::size_t>(rounds)) << "heap grew from " << before << " to " << after;
#else
    GTEST_SKIP() << "no leak checker in this build";
#endif
}

std::size_t notesIn(fmOut& device)
{
    std::size_t n = 0;
    for (midisynth::channel* c : device.synth()->channels)
        n += c->notes.size();
    return n;
}

TEST(Leak, DeviceBuiltAndDestroyedWithNotesSounding)
{
    expectNoLeak(100, [](int round) {
        fmOut device;
        // A chord on every channel (drums on channel 10), held and sustained.
        for (std::uint32_t ch = 0; ch < 16; ++ch) {
            device.midi_message(0, 0xB0 | ch | 64u << 8 | 127u << 16);
            for (std::uint32_t k = 0; k < 3; ++k)
                device.midi_message(0, 0x90 | ch | (ch == 9 ? 36 + 2 * k : 48 + 4 * k + ch) << 8 | 100u << 16);
        }
        std::vector<std::int16_t> pcm(2 * 512);
        device.synthesize(pcm.data(), 512, 44100.0f);
        ASSERT_GT(notesIn(device), 0u);
        bool sound = false;
        for (std::int16_t s : pcm)
            sound = sound || s != 0;
        if (round % 3 == 1) {
            const std::uint8_t gsReset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
            device.sysex_message(0, gsReset, sizeof gsReset); // the notes fade out, still present
            device.synthesize(pcm.data(), 16, 44100.0f);
            ASSERT_GT(notesIn(device), 0u);
        }
        ASSERT_TRUE(sound);
    });
}

#ifdef VORLAN_HAVE_PLUGIN
TEST(Leak, PluginBuiltAndClosedWithNotesSounding)
{
    expectNoLeak(1000, [](int round) {
        testhost::TestHost p(testhost::HostConfig::quiet(round % 2 == 0));
        ASSERT_NE(p.load(VSTPluginMain), nullptr);
        const VstInt32 block = round % 4 == 3 ? 64 : 256;
        p.start(44100.0f, block);
        if (round % 5 == 2)
            p.dispatch(effSetBlockSize, 0, 128 + round % 7); // the buffer is replaced
        if (round % 7 == 3) {
            p.restore(p.chunk());
        }
        testhost::EventList events;
        for (int ch = 0; ch < 16; ++ch) {
            events.midi(ch, 0xB0 | ch, 64, 127);
            events.midi(ch, 0x90 | ch, ch == 9 ? 38 : 50 + ch, 100);
        }
        char gmOn[] = {'\xF0', 0x7E, 0x7F, 0x09, 0x01, '\xF7'};
        if (round % 11 == 5)
            events.rawSysex(0, gmOn, sizeof gmOn);
        p.send(events);
        std::vector<float> left(256), right(256);
        std::vector<double> dleft(256), dright(256);
        p.processInto(left.data(), right.data(), 64);
        p.processInto(dleft.data(), dright.data(), 64);
        bool sound = false;
        for (int i = 0; i < 64; ++i)
            sound = sound || left[i] != 0.0f || dright[i] != 0.0;
        ASSERT_TRUE(sound) << "round " << round << ": no note was sounding";
        if (round % 13 == 6)
            p.dispatch(effMainsChanged, 0, 0); // released, still sounding
        p.close();
    });
}
#endif

} // namespace
