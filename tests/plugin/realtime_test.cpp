// The audio thread never allocates, frees, waits for a lock or maps memory:
// every processReplacing, processDoubleReplacing and effProcessEvents call is
// watched by the probe (realtime_probe.hpp) while notes sound, note-ons and
// note-offs arrive, voices are stolen, SysEx and parameter changes come in.
// And a second thread changing parameters, restoring state, selecting the
// program or suspending and resuming never makes a block pass through
// unrendered, nor the audio thread wait.
#include "intake.hpp"
#include "realtime_probe.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

using namespace testhost;

namespace {

// A host that takes no events back: the plug-in then makes no callback
// inside effProcessEvents, and the test host's recording stays out.
HostConfig quietHost()
{
    HostConfig config;
    config.canDo = {};
    config.canDoOther = 0;
    return config;
}

// The calls an audio thread makes, each under the probe.
class AudioThread {
public:
    AudioThread(AEffect* effect, int block)
        : effect_(effect), block_(block), inF_(2, std::vector<float>(block, 0.25f)),
          outF_(2, std::vector<float>(block)), inD_(2, std::vector<double>(block)),
          outD_(2, std::vector<double>(block))
    {
    }

    void send(EventList& list)
    {
        VstEvents* events = list.get();
        probe::Inside inside;
        effect_->dispatcher(effect_, effProcessEvents, 0, 0, events, 0.0f);
    }

    void render()
    {
        float* ins[2] = {inF_[0].data(), inF_[1].data()};
        float* outs[2] = {outF_[0].data(), outF_[1].data()};
        probe::Inside inside;
        effect_->processReplacing(effect_, ins, outs, block_);
    }

    void renderDouble()
    {
        double* ins[2] = {inD_[0].data(), inD_[1].data()};
        double* outs[2] = {outD_[0].data(), outD_[1].data()};
        probe::Inside inside;
        effect_->processDoubleReplacing(effect_, ins, outs, block_);
    }

    // A block whose output is its input unchanged was passed through.
    bool passedThrough() const { return outF_[0] == inF_[0] && outF_[1] == inF_[1]; }

private:
    AEffect* effect_;
    int block_;
    std::vector<std::vector<float>> inF_, outF_;
    std::vector<std::vector<double>> inD_, outD_;
};

int melodicChannel(int i)
{
    const int ch = i % 15;
    return ch + (ch >= 9);
}

struct Load {
    int block;
    int notes; // sounding before the measured blocks
    int call;  // frames per processing call; more than the block in a bounce
    bool effects = false; // the send effects on, their types changed by the song
};

void PrintTo(const Load& c, std::ostream* os)
{
    *os << "block " << c.block << ", " << c.notes << " notes, calls of " << c.call
        << (c.effects ? ", effects on" : "");
}

class RealtimeAudio : public ::testing::TestWithParam<Load> {};

TEST_P(RealtimeAudio, ProcessCallsNeitherAllocateNorWaitNorMapMemory)
{
    const Load c = GetParam();
    TestHost host(quietHost());
    ASSERT_NE(host.load(), nullptr);
    host.start(44100.0f, c.block);
    AudioThread audio(host.effect(), c.call);
    if (c.effects) {
        ASSERT_EQ(host.dispatch(effVendorSpecific, 0x56524658, 1, nullptr, 0.0f), 1); // 'VRFX'
    }
    probe::reset();

    // Held notes on organ-like sustain: the damper keeps them sounding.
    EventList start;
    for (int ch = 0; ch < 16; ++ch)
        start.midi(0, 0xB0 | ch, 64, 127);
    for (int i = 0; i < c.notes; ++i)
        start.midi(0, 0x90 | melodicChannel(i), 30 + (i * 7) % 80, 100);
    audio.send(start);

    const unsigned char masterVolume[] = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x70, 0xF7};
    for (int b = 0; b < 300; ++b) {
        // Note-ons arriving at offsets inside the block, note-offs for older ones.
        EventList arrivals;
        for (int k = 0; k < 4; ++k) {
            const int offset = (k * c.call) / 4 + (b % 3);
            const int key = 24 + (b * 5 + k * 11) % 90;
            arrivals.midi(offset, 0x90 | melodicChannel(b + k), key, 90);
            arrivals.midi(offset, 0x80 | melodicChannel(b + k + 7), key, 64);
        }
        arrivals.midi(c.call / 2, 0x99, 38, 100); // a drum hit
        if (b % 25 == 0)
            arrivals.sysex(0, std::vector<unsigned char>(masterVolume, masterVolume + sizeof masterVolume));
        if (c.effects && b % 40 == 5) {
            // A reverb type (which clears the room), a chorus type, and sends.
            arrivals.sysex(0, {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00,
                               static_cast<unsigned char>(b % 80 == 5 ? 8 : 0), 0xF7});
            arrivals.sysex(0, {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x20, 0x43, 0x00, 0xF7});
            arrivals.midi(c.call / 3, 0xB0 | melodicChannel(b), 91, 127);
            arrivals.midi(c.call / 3, 0xB0 | melodicChannel(b + 1), 93, 90);
        }
        if (b % 60 == 30) {
            // Outside any process call, as a host's other thread would.
            host.setParameter(2, b % 120 == 30 ? 0.55f : 0.5f);
            host.dispatch(effVendorSpecific, 26, 0, reinterpret_cast<void*>(static_cast<std::intptr_t>(c.call / 3)),
                          0.8f);
        }
        audio.send(arrivals);
        if (b % 2)
            audio.renderDouble();
        else
            audio.render();
    }

    const probe::Counts n = probe::counts();
    EXPECT_EQ(n.allocations, 0);
    EXPECT_EQ(n.frees, 0);
    EXPECT_EQ(n.waits, 0);
    EXPECT_EQ(n.mappings, 0);
    host.finish();
}

INSTANTIATE_TEST_SUITE_P(Loads, RealtimeAudio,
                         ::testing::Values(Load{64, 0, 64}, Load{64, 16, 64}, Load{64, 256, 64}, Load{512, 0, 512},
                                           Load{512, 16, 512}, Load{512, 256, 512}, Load{64, 128, 4096},
                                           Load{512, 16, 300}, Load{64, 16, 64, true}, Load{512, 256, 512, true},
                                           Load{64, 128, 4096, true}));

// The probe sees what the plug-in does in a call: a block size change
// allocates a buffer and takes the lock waiting. Without this the zeros
// above could come from a probe that is not in the path.
TEST(RealtimeProbe, SeesTheAllocationsAndWaitsOfTheLoadedPlugin)
{
    TestHost host(quietHost());
    ASSERT_NE(host.load(), nullptr);
    host.start(44100.0f, 64);
    probe::reset();
    {
        probe::Inside inside;
        host.dispatch(effSetBlockSize, 0, 128);
    }
    const probe::Counts n = probe::counts();
    EXPECT_GT(n.allocations, 0);
    EXPECT_GT(n.frees, 0);
    EXPECT_GT(n.waits, 0);
    host.finish();
}

// A request that another thread sends again and again: its n-th sending.
using Request = std::function<void(TestHost&, long)>;

struct Contention {
    const char* name;
    Request request;
    bool paced;   // the requests at 1 kHz and the audio thread in real time; else both flat out
    bool offline; // the host answers the process-level query with offline
    int blocks;
};

void PrintTo(const Contention& c, std::ostream* os) { *os << c.name; }

class StateContention : public ::testing::TestWithParam<Contention> {};

// Each block strikes a note, so a rendered block is never its input alone;
// a block passed through is. In real time the audio thread waits for
// nothing; offline it may wait for a swap of memory, but gives no block up.
TEST_P(StateContention, NoBlockPassesThrough)
{
    const Contention c = GetParam();
    constexpr int block = 64;
    HostConfig config = quietHost();
    config.processLevel = c.offline ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
    TestHost host(config);
    ASSERT_NE(host.load(), nullptr);
    host.start(44100.0f, block);
    AudioThread audio(host.effect(), block);

    std::atomic<bool> stop{false};
    std::atomic<long> changes{0};
    std::thread requester([&] {
        auto next = std::chrono::steady_clock::now();
        for (long i = 0; !stop.load(); ++i) {
            c.request(host, i);
            changes.fetch_add(1);
            if (c.paced) {
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        }
    });

    probe::reset();
    int passed = 0;
    auto next = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds(1000000 * block / 44100);
    for (int b = 0; b < c.blocks; ++b) {
        EventList strike;
        strike.midi(0, 0x90, 60 + b % 12, 100);
        audio.send(strike);
        audio.render();
        passed += audio.passedThrough();
        if (c.paced) {
            next += period;
            std::this_thread::sleep_until(next);
        }
    }
    stop.store(true);
    requester.join();

    EXPECT_GE(changes.load(), 100) << "the requests hardly ran";
    EXPECT_EQ(passed, 0) << "of " << c.blocks << " blocks, with " << changes.load() << " requests";
    if (!c.offline) {
        EXPECT_EQ(probe::counts().waits, 0) << "the audio thread waited for a lock";
    }
    host.finish();
}

// Two state records that differ in the name, the Volume and a channel flag.
const std::vector<unsigned char>& record(TestHost& host, long n)
{
    static std::vector<unsigned char> records[2];
    if (records[0].empty()) {
        records[0] = host.chunk();
        records[1] = records[0];
        records[1][4] = 'X';
        const float volume = 0.5f;
        std::memcpy(&records[1][28], &volume, sizeof volume);
        records[1][45 + 3] = 0;
    }
    return records[n & 1];
}

const Request setVolume = [](TestHost& h, long i) { h.setParameter(0, 0.5f + (i % 50) / 100.0f); };
const Request setTranspose = [](TestHost& h, long i) { h.setParameter(2, i % 2 ? 0.55f : 0.5f); };
const Request restore = [](TestHost& h, long i) { h.restore(record(h, i)); };
const Request setProgram = [](TestHost& h, long i) {
    char name[24] = {};
    std::snprintf(name, sizeof name, "Program %ld", i % 100);
    h.dispatch(effSetProgram, 0, 0);
    h.dispatch(effSetProgramName, 0, 0, name);
};
const Request blockSize = [](TestHost& h, long i) { h.dispatch(effSetBlockSize, 0, i & 1 ? 128 : 64); };

INSTANTIATE_TEST_SUITE_P(
    Requests, StateContention,
    ::testing::Values(Contention{"volume_1kHz", setVolume, true, false, 1500},
                      Contention{"transpose_1kHz", setTranspose, true, false, 1500},
                      Contention{"volume_flat_out", setVolume, false, false, 10000},
                      Contention{"restore_1kHz", restore, true, false, 1500},
                      Contention{"restore_flat_out", restore, false, false, 10000},
                      Contention{"restore_flat_out_offline", restore, false, true, 20000},
                      Contention{"program_flat_out", setProgram, false, false, 10000},
                      // Swaps under the lock: offline, the audio thread waits for them.
                      Contention{"block_size_offline", blockSize, false, true, 10000}),
    [](const ::testing::TestParamInfo<Contention>& info) { return std::string(info.param.name); });

// Each restore below switches channel 3, one request for the audio thread.
// A host that stops rendering for a moment while another thread restores
// state flat out: the intake fills, and the restoring thread must wait for
// the next block rather than take the audio thread's work (and lock) over,
// however long the pause, up to the point where nobody seems to render.
// Then the blocks go on, and none of them is given up.
TEST(RenderPause, HoldsTheHostThreadBackAndLosesNoBlock)
{
    constexpr int block = 64;
    HostConfig config = quietHost();
    config.processLevel = kVstProcessLevelRealtime;
    TestHost host(config);
    ASSERT_NE(host.load(), nullptr);
    host.start(44100.0f, block);
    AudioThread audio(host.effect(), block);
    record(host, 0);

    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> sent{0};
    // From record 1 on: channel 3 is on now, so every restore switches it.
    std::thread requester([&] {
        for (long i = 1; !stop.load(); ++i) {
            while (!go.load() && !stop.load())
                std::this_thread::yield();
            if (stop.load())
                break;
            host.restore(record(host, i));
            sent.fetch_add(1);
        }
    });
    auto strikeAndRender = [&](int b) {
        EventList strike;
        strike.midi(0, 0x90, 60 + b % 12, 100);
        audio.send(strike);
        audio.render();
        return audio.passedThrough();
    };
    int passed = 0;
    for (int b = 0; b < 200; ++b)
        passed += strikeAndRender(b);

    // The last block before the pause leaves the intake empty; then exactly
    // its room of restores fit, and the next one has to wait.
    EXPECT_EQ(static_cast<long>(EventIntake::capacity), 4096);
    const long before = sent.load();
    go.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sent.load() - before < static_cast<long>(EventIntake::capacity) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long full = sent.load() - before;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const long afterPause = sent.load() - before;
    EXPECT_EQ(full, static_cast<long>(EventIntake::capacity)) << "the restores did not fill the intake";
    EXPECT_EQ(afterPause, full) << "a host thread took over while the audio thread only paused";

    for (int b = 0; b < 2000; ++b)
        passed += strikeAndRender(b);
    stop.store(true);
    requester.join();
    EXPECT_GT(sent.load() - before, full) << "the restores did not go on once blocks came again";
    EXPECT_EQ(passed, 0) << "blocks passed through";
    host.finish();
}

// An instance nobody renders does not hold a restoring host thread for
// ever: once no block has come for a long while, the thread plays what
// waits itself and goes on.
TEST(RenderPause, NoBlockAtAllLetsTheHostThreadThrough)
{
    TestHost host(quietHost());
    ASSERT_NE(host.load(), nullptr);
    host.start(44100.0f, 64);
    record(host, 0);
    const long restores = static_cast<long>(EventIntake::capacity) + 100;
    const auto started = std::chrono::steady_clock::now();
    for (long i = 0; i < restores; ++i)
        ASSERT_EQ(host.restore(record(host, i)), 64);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 30.0);
    // The last restore is the record with channel 3 switched off.
    EXPECT_EQ(host.chunk(), record(host, restores - 1));
    host.finish();
}

} // namespace
