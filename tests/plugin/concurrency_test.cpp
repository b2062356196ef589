// One thread renders blocks without pause while another changes settings,
// bypass, block size and sends events through the dispatcher, as a host's
// audio and user-interface threads do. Built with -DVORLAN_SANITIZE=thread
// this also checks that every shared access is ordered.
#include "audio_fixture.hpp"
#include "vorlan.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace testhost;

namespace {

constexpr int kMaxFrames = 2048;

struct RenderStats {
    long blocks = 0;
    long nonFinite = 0;
    long pastTheCall = 0; // calls that wrote beyond their frames
};

// Renders until told to stop; every call is longer than most block sizes
// the other thread sets, so a call is rendered as several blocks while the
// buffer may be replaced between calls.
template <typename T> RenderStats renderLoop(AEffect* e, std::atomic<bool>& stop, std::atomic<long>& rendered)
{
    RenderStats stats;
    const T mark = T(7);
    std::vector<T> inL(kMaxFrames + 1, T(0.125)), inR(kMaxFrames + 1, T(-0.125)), outL(kMaxFrames + 1),
        outR(kMaxFrames + 1);
    T* ins[2] = {inL.data(), inR.data()};
    T* outs[2] = {outL.data(), outR.data()};
    while (!stop.load()) {
        const int frames = 1536 + static_cast<int>(stats.blocks % 3) * 256;
        outL[frames] = outR[frames] = mark;
        if constexpr (sizeof(T) == sizeof(float))
            e->processReplacing(e, ins, outs, frames);
        else
            e->processDoubleReplacing(e, ins, outs, frames);
        for (int i = 0; i < frames; ++i)
            if (!std::isfinite(outL[i]) || !std::isfinite(outR[i]))
                ++stats.nonFinite;
        if (outL[frames] != mark || outR[frames] != mark)
            ++stats.pastTheCall;
        ++stats.blocks;
        rendered.fetch_add(1);
    }
    return stats;
}

template <typename T> void runAgainstSettings(int rounds)
{
    TestHost host;
    ASSERT_NE(host.load(), nullptr);
    host.start(44100.0f, 512);
    Vorlan* v = host.object<Vorlan>();
    std::atomic<bool> stop{false};
    RenderStats stats;
    std::atomic<long> rendered{0};
    std::thread audio([&] { stats = renderLoop<T>(host.effect(), stop, rendered); });
    for (int wait = 0; wait < 10000 && rendered.load() < 1; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const int sizes[] = {64, 512, 1024, 256, 1000, 128};
    for (int round = 0; round < rounds; ++round) {
        EventList list;
        for (int k = 0; k < 8; ++k)
            noteOn(list, (round * 37 + k * 50) % 700, (round + k) % 16, 36 + (round * 5 + k * 7) % 60);
        list.midi(10, 0x80 | (round % 16), 36 + round % 60, 0).midi(20, 0xB0, 7, 40 + round % 80);
        EXPECT_EQ(host.send(list), 1);
        host.setParameter(Vorlan::kVolume, 0.2f + 0.1f * static_cast<float>(round % 8));
        host.setParameter(Vorlan::kVolumeDisplay, (round & 1) ? 1.0f : 0.0f);
        if (round % 5 == 0)
            host.setParameter(Vorlan::kTranspose, static_cast<float>(round % 25) / 24.0f);
        if (round % 7 == 0)
            host.setParameter(Vorlan::kPushMidi, (round & 2) ? 0.0f : 1.0f);
        if (round % 3 == 0) {
            host.dispatch(effSetBlockSize, 0, sizes[(round / 3) % 6]);
        }
        if (round % 4 == 1) {
            host.dispatch(effSetBypass, 0, 1);
            host.dispatch(effSetBypass, 0, 0);
        }
        if (round % 11 == 0) {
            host.dispatch(effMainsChanged, 0, 0);
            host.dispatch(effMainsChanged, 0, 1);
        }
        if (round % 13 == 0)
            host.dispatch(effSetSampleRate, 0, 0, nullptr, (round & 1) ? 48000.0f : 44100.0f);
        if (round % 17 == 0)
            v->hardReset();
        if (round % 19 == 0) // a new note pool while the old one's notes sound
            host.dispatch(effVendorSpecific, Vorlan::polyphonyRequest, 8 + (round * 7) % 300);
        if (round % 6 == 2) // the send effects on or off while their room sounds
            host.dispatch(effVendorSpecific, Vorlan::effectsRequest, (round / 6) % 3 != 2 ? 1 : 0);
        if (round % 9 == 0) {
            // A project save and reload while playing.
            const std::vector<unsigned char> saved = host.chunk();
            if (!saved.empty()) {
                EXPECT_EQ(host.restore(saved), static_cast<VstIntPtr>(saved.size()));
            }
        }
        // Readers without the lock.
        host.getParameter(round % 4);
        host.dispatch(effGetVu);
        v->getCPULoad();
        v->getBypass();
        host.dispatch(effGetNumMidiOutputChannels);
        std::this_thread::yield();
    }
    // A slow scheduler (Wine, a loaded machine) may not have run the audio
    // thread much yet: the race is only tested while both threads run.
    for (int wait = 0; wait < 10000 && rendered.load() < 50; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.store(true);
    audio.join();
    EXPECT_GT(stats.blocks, 0);
    EXPECT_EQ(stats.nonFinite, 0);
    EXPECT_EQ(stats.pastTheCall, 0);
    host.finish();
}

} // namespace

TEST(Concurrency, FloatRenderingAgainstSettingChanges) { runAgainstSettings<float>(400); }

TEST(Concurrency, DoubleRenderingAgainstSettingChanges) { runAgainstSettings<double>(400); }
