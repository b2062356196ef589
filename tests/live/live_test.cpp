// vorlan-live against a real JACK server (dummy backend, a server of the
// test's own): what it plays from its MIDI input and from a file must equal,
// sample for sample, what vorlan-render makes of the same events at the same
// frames; it keeps sounding across buffer-size changes, ends cleanly on a
// signal and with a clear message when the server dies, and refuses bad
// set-ups in one line.
#include "jack_session.hpp"
#include "gain.hpp"
#include "midi_sysex.hpp"
#include "../render/midi_bytes.hpp"
#include "../render/run_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

using namespace jack_session;
using midi_bytes::Bytes;
using midi_bytes::operator+;
using run_tool::ScratchDir;

namespace {

// No test here waits for ctest's timeout: one still running after this long
// (a JACK call that never returns, say) ends the program with a line that
// names it; the servers and programs it started stop with it.
constexpr unsigned kTestSeconds = 120;
char g_timeoutMessage[512] = ""; // written before the alarm is set

void testTimedOut(int)
{
    [[maybe_unused]] const ssize_t n = write(2, g_timeoutMessage, std::strlen(g_timeoutMessage));
    _exit(1);
}

class Watchdog : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        std::snprintf(g_timeoutMessage, sizeof g_timeoutMessage, "\ntimed out: %s.%s ran longer than %u s\n",
                      test.test_suite_name(), test.name(), kTestSeconds);
        std::signal(SIGALRM, &testTimedOut);
        alarm(kTestSeconds);
    }
    void OnTestEnd(const ::testing::TestInfo&) override { alarm(0); }
};

const bool g_watchdog = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
}();

constexpr int kRate = 48000;
const std::string kLive = VORLAN_LIVE_EXE;

// At 48000 Hz, 24000 ticks per quarter and 500000 us per quarter make one
// tick one frame: the renderer plays each event on the frame it names.
Bytes songOf(const std::vector<TimedMessage>& messages, std::uint64_t endFrame)
{
    Bytes events = midi_bytes::tempo(0, 500000);
    std::uint64_t at = 0;
    for (const TimedMessage& m : messages) {
        const std::uint32_t delta = std::uint32_t(m.frame - at);
        at = m.frame;
        Bytes e = midi_bytes::vlq(delta);
        if (m.bytes[0] == 0xF0) {
            e.push_back(0xF0);
            e = e + midi_bytes::vlq(std::uint32_t(m.bytes.size() - 1));
            e.insert(e.end(), m.bytes.begin() + 1, m.bytes.end());
        } else {
            e.insert(e.end(), m.bytes.begin(), m.bytes.end());
        }
        events = events + e;
    }
    events = events + midi_bytes::endOfTrack(std::uint32_t(endFrame - at));
    return midi_bytes::header(0, 1, 24000) + midi_bytes::track(events);
}

const std::vector<std::uint8_t> kGmOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// Notes at offsets inside JACK's cycles (256 frames: 100, 232, 65, ...),
// events sharing a frame, controllers, pitch bend, drums, a GM System On
// with a note right behind it on the same frame, a Master Volume message.
std::vector<TimedMessage> sequence()
{
    return {
        {0, {0xC0, 0}},
        {0, {0xC1, 40}},
        {100, {0x90, 60, 100}},
        {1000, {0x91, 67, 80}},
        {1001, {0xB1, 10, 20}},
        {5000, {0xE0, 0x00, 0x50}},
        {7777, {0x99, 36, 127}},
        {7777, {0x99, 42, 96}},
        {12000, {0x80, 60, 64}},
        {14000, {0x81, 67, 0}},
        {15003, kGmOn},
        {15003, {0x90, 72, 112}},
        {20100, {0x91, 76, 100}},
        {30000, {0xB0, 64, 127}},
        {30050, {0x80, 72, 0}},
        {33333, {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x50, 0xF7}},
        {40000, {0xB0, 64, 0}},
        {41111, {0x81, 76, 0}},
        {45000, {0xC2, 19}},
        {45001, {0x92, 48, 127}},
        {47000, {0xB2, 1, 100}},
        {60000, {0x82, 48, 0}},
    };
}
constexpr std::uint64_t kSequenceEnd = 61000;

struct Mismatch {
    bool equal = true;
    std::string text;
};

// Exact comparison of a recording with a render from frame 0; beyond the
// render's end (the renderer stops once its tail is silent) the recording
// must be silent too.
Mismatch compare(const std::vector<float>& left, const std::vector<float>& right, const run_tool::Audio& ref,
                 std::uint64_t offset = 0)
{
    Mismatch m;
    const std::size_t frames = left.size();
    std::size_t differ = 0, first = frames;
    for (std::size_t i = 0; i + offset < frames; ++i) {
        const float l = left[i + offset], r = right[i + offset];
        const bool in = i < ref.frames();
        const float el = in ? ref.at(i, 0) : 0.0f, er = in ? ref.at(i, 1) : 0.0f;
        const bool same = in ? (l == el && r == er) : (std::fabs(l) < 1e-4f && std::fabs(r) < 1e-4f);
        if (!same) {
            if (first == frames)
                first = i;
            ++differ;
        }
    }
    if (differ) {
        m.equal = false;
        char text[256];
        std::snprintf(text, sizeof text, "%zu of %zu frames differ, the first at %zu (live %.9g %.9g, render %.9g %.9g)",
                      differ, frames - offset, first, double(left[first + offset]), double(right[first + offset]),
                      first < ref.frames() ? double(ref.at(first, 0)) : 0.0,
                      first < ref.frames() ? double(ref.at(first, 1)) : 0.0);
        m.text = text;
        std::size_t liveSound = 0, refSound = 0, last = first;
        while (liveSound + offset < frames && left[liveSound + offset] == 0.0f)
            ++liveSound;
        while (refSound < ref.frames() && ref.at(refSound, 0) == 0.0f)
            ++refSound;
        for (std::size_t i = first; i + offset < frames; ++i)
            if (i < ref.frames() && left[i + offset] != ref.at(i, 0))
                last = i;
        m.text += "; first sound live " + std::to_string(liveSound) + ", render " + std::to_string(refSound) +
                  "; last difference at " + std::to_string(last);
        // Which frames differ tells a late event from a wrong sound.
        std::size_t shown = 0;
        for (std::size_t i = first; i + offset < frames && shown < 8; ++i) {
            const float l = left[i + offset];
            const float el = i < ref.frames() ? ref.at(i, 0) : 0.0f;
            if (l != el) {
                m.text += " [" + std::to_string(i) + ": " + std::to_string(l) + " vs " + std::to_string(el) + "]";
                ++shown;
            }
        }
    }
    return m;
}

double peak(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    double p = 0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i)
        p = std::max(p, double(std::fabs(v[i])));
    return p;
}

run_tool::Audio render(const ScratchDir& dir, const Bytes& song, int block, std::string& err)
{
    dir.write("song.mid", song);
    run_tool::Result r =
        run_tool::run({"--rate", std::to_string(kRate), "--block", std::to_string(block), "--float", "--effects",
                       "off", "-o", "ref.wav", "song.mid"},
                      dir.path());
    err = r.err;
    return run_tool::readAudio(dir / "ref.wav");
}

std::string uniqueName(const char* stem)
{
    static int n = 0;
    return std::string(stem) + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

bool waitUntil(double seconds, const std::function<bool()>& ready)
{
    const auto limit = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < limit) {
        if (ready())
            return true;
        sleepMs(20);
    }
    return ready();
}

// One server, a sender, a recorder and vorlan-live between them.
class LiveSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<Server>(dir_ / "jackd.log");
        ASSERT_TRUE(server_->up()) << "jackd did not start: " << server_->log();
        sender_ = std::make_unique<Sender>(uniqueName("sender"));
        recorder_ = std::make_unique<Recorder>(uniqueName("recorder"));
        ASSERT_TRUE(sender_->ok() && recorder_->ok());
    }
    void TearDown() override
    {
        stopLive();
        // The recorder reads the sender's start: it goes first.
        recorder_.reset();
        sender_.reset();
        server_.reset();
    }

    // Starts vorlan-live wired between the two clients; more options
    // (a file, --gain) may follow. The effects are off unless the options
    // say otherwise, so that the sound ends where the notes end, as the
    // comparisons with the renderer (also dry) need.
    // `wire`: the sender's output to the input; `toRecorder`: the outputs to
    // the recorder (otherwise vorlan-live's default, the system playback).
    void startLive(std::vector<std::string> extra = {}, bool wire = true, bool toRecorder = true,
                   bool quiet = true)
    {
        liveName_ = uniqueName("vorlan");
        std::vector<std::string> args = {"--name", liveName_};
        if (toRecorder) {
            args.push_back("--connect");
            args.push_back(recorder_->name());
        }
        if (quiet)
            args.push_back("--quiet");
        if (wire) {
            args.push_back("--midi-connect");
            args.push_back(sender_->port());
        }
        if (std::find(extra.begin(), extra.end(), "--effects") == extra.end()) {
            args.push_back("--effects");
            args.push_back("off");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        live_ = spawn(kLive, args, dir_ / "live.out", dir_ / "live.err");
        const std::string left = liveName_ + ":out_left";
        ASSERT_TRUE(waitUntil(15, [&] {
            jack_port_t* out = jack_port_by_name(sender_->client(), left.c_str());
            return (toRecorder ? recorder_->connected() : out && jack_port_connected(out) > 0) &&
                   (!wire || sender_->connected());
        }))
            << "vorlan-live did not connect: " << run_tool::readText(dir_ / "live.err");
    }
    int stopLive(int sig = SIGTERM)
    {
        if (live_ <= 0)
            return -2;
        kill(live_, sig);
        int status = waitFor(live_, 10);
        if (status == -2) {
            kill(live_, SIGKILL);
            waitFor(live_, 5);
        }
        live_ = -1;
        return status;
    }
    std::string liveErr() const { return run_tool::readText(dir_ / "live.err"); }

    using Expect = std::function<std::vector<TimedMessage>(const std::vector<TimedMessage>&)>;

    // Plays the sequence into vorlan-live and compares what it played with
    // the renderer's version of `expect(sequence)` at `block` frames. A
    // cycle that came late (an xrun on a busy machine) spoils a recording;
    // then it is played again, from a GM System On, which puts the
    // instrument back in the same state.
    void playMatchesRender(int block, const std::vector<TimedMessage>& messages, std::uint64_t frames,
                           const Expect& expect = [](const std::vector<TimedMessage>& m) { return m; })
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<TimedMessage> played = messages;
            if (attempt > 0) {
                // A late cycle may have lost a note off: all sound off first.
                std::vector<TimedMessage> silence;
                for (int channel = 0; channel < 16; ++channel)
                    silence.push_back({0, {std::uint8_t(0xB0 | channel), 120, 0}});
                sender_->arm(silence);
                waitUntil(5, [&] { return sender_->done(); });
                sleepMs(500);
                played.insert(played.begin(), TimedMessage{0, kGmOn});
            }
            const std::uint64_t xruns = recorder_->xruns();
            // The recorder waits for the sender's start, which arm() sets anew.
            sender_->reset();
            recorder_->record(frames, [this] { return sender_->start(); });
            sender_->arm(played);
            ASSERT_TRUE(recorder_->wait(double(frames) / kRate + 20)) << "recorded " << recorder_->written();
            recorder_->stop();
            std::string err;
            run_tool::Audio ref = render(dir_, songOf(expect(played), kSequenceEnd), block, err);
            ASSERT_TRUE(ref.ok) << err;
            ASSERT_GE(ref.frames(), kSequenceEnd);
            ASSERT_GT(peak(recorder_->left(), 0, frames), 0.001) << "vorlan-live played nothing";
            Mismatch m = compare(recorder_->left(), recorder_->right(), ref);
            if (m.equal)
                return;
            if (recorder_->xruns() == xruns) {
                ADD_FAILURE() << m.text;
                return;
            }
            std::fprintf(stderr, "xrun during the recording (%llu), played again (%s)\n",
                         static_cast<unsigned long long>(recorder_->xruns() - xruns), m.text.c_str());
        }
        ADD_FAILURE() << "every attempt had an xrun";
    }

    ScratchDir dir_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<Sender> sender_;
    std::unique_ptr<Recorder> recorder_;
    std::string liveName_;
    pid_t live_ = -1;
};

TEST_F(LiveSession, MidiInputPlaysLikeTheRendererToTheSample)
{
    startLive();
    playMatchesRender(256, sequence(), 96000);
}

TEST_F(LiveSession, SysExOfOneFrameTakeEffectTogether)
{
    // A GM System On and a Master Volume inside one cycle, at one frame, a
    // note with them: they share one list, as the renderer sends them, so
    // the note sounds from that very frame at the new level.
    startLive();
    const std::vector<TimedMessage> played = {
        {0, {0xC0, 0}},
        {100, {0x90, 60, 100}},
        {3000, {0x80, 60, 0}},
        {20003, kGmOn},
        {20003, {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x50, 0xF7}},
        {20003, {0x90, 64, 100}},
        {40000, {0x80, 64, 0}},
    };
    playMatchesRender(256, played, 96000);
}

TEST_F(LiveSession, KeepsSoundingAcrossBufferSizeChanges)
{
    startLive();
    playMatchesRender(256, sequence(), 72000);
    // Each new size reaches the plug-in (a smaller block would cut every
    // cycle short), and the sequence plays as exactly as before.
    for (int size : {512, 128, 1024}) {
        SCOPED_TRACE("buffer size " + std::to_string(size));
        ASSERT_EQ(jack_set_buffer_size(sender_->client(), jack_nframes_t(size)), 0);
        ASSERT_TRUE(waitUntil(10, [&] { return jack_get_buffer_size(sender_->client()) == jack_nframes_t(size); }));
        sleepMs(300); // vorlan-live reconfigures on its control thread
        playMatchesRender(size, sequence(), 72000);
        ASSERT_EQ(waitFor(live_, 0), -2) << "vorlan-live exited: " << liveErr();
    }
}

TEST_F(LiveSession, GainActsAsTheMasterVolume)
{
    // -12: the master volume at the start, scaled in a Master Volume message,
    // and back on after a GM System On, which resets it. The renderer plays
    // a SysEx right behind another event one frame later, so the reset comes
    // while nothing sounds and the notes sound before and after it.
    const gain::MasterGain g(-12.0);
    startLive({"--gain", "-12"});
    const std::vector<TimedMessage> played = {
        {0, {0xC0, 0}},
        {100, {0x90, 60, 100}},
        {3000, {0x80, 60, 0}},
        {30003, kGmOn},
        {30500, {0x90, 64, 100}},
        {40000, {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x50, 0xF7}},
        {40500, {0x90, 67, 100}},
        {55000, {0x80, 64, 0}},
        {55000, {0x80, 67, 0}},
    };
    const gain::Message full = g.message();
    const std::vector<std::uint8_t> fullVolume(full.begin(), full.end());
    auto withGain = [&](const std::vector<TimedMessage>& messages) {
        std::vector<TimedMessage> expected;
        expected.push_back({0, fullVolume});
        for (const TimedMessage& m : messages) {
            const midi::sysex_message sysex = midi::classify_sysex(m.bytes.data(), m.bytes.size());
            if (sysex.kind == midi::sysex_kind::master_volume) {
                const gain::Message scaled = g.message(std::uint16_t(sysex.value));
                expected.push_back({m.frame, std::vector<std::uint8_t>(scaled.begin(), scaled.end())});
                continue;
            }
            expected.push_back(m);
            if (midi::resets_module(sysex.kind))
                expected.push_back({m.frame, fullVolume});
        }
        return expected;
    };
    playMatchesRender(256, played, 96000, withGain);
    ASSERT_GT(peak(recorder_->left(), 0, 3000), 0.001);
    ASSERT_GT(peak(recorder_->left(), 30500, 40000), 0.001);
    EXPECT_EQ(peak(recorder_->left(), 29003, 30500), 0.0) << "the reset must come in silence";

    // And it is quieter than the same notes at full level.
    std::string err;
    run_tool::Audio plain = render(dir_, songOf(played, kSequenceEnd), 256, err);
    ASSERT_TRUE(plain.ok) << err;
    double fullPeak = 0;
    for (float s : plain.samples)
        fullPeak = std::max(fullPeak, double(std::fabs(s)));
    EXPECT_LT(peak(recorder_->left(), 0, 96000), fullPeak * 0.5);
}

TEST_F(LiveSession, FilePlaysLikeTheRendererAndEnds)
{
    // The sequence as a file; vorlan-live starts it once connected, so the
    // recording is aligned on the first sound of each.
    dir_.write("play.mid", songOf(sequence(), kSequenceEnd));
    std::string err;
    run_tool::Audio ref = render(dir_, songOf(sequence(), kSequenceEnd), 256, err);
    ASSERT_TRUE(ref.ok) << err;
    std::vector<float> refLeft(ref.frames()), refRight(ref.frames());
    for (std::size_t i = 0; i < ref.frames(); ++i) {
        refLeft[i] = ref.at(i, 0);
        refRight[i] = ref.at(i, 1);
    }
    auto firstSound = [](const std::vector<float>& l, const std::vector<float>& r) {
        for (std::size_t i = 0; i < l.size(); ++i)
            if (l[i] != 0.0f || r[i] != 0.0f)
                return i;
        return l.size();
    };
    const std::size_t refStart = firstSound(refLeft, refRight);

    // A late cycle (an xrun on a busy machine) spoils a recording: then
    // the file is played once more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t xruns = recorder_->xruns();
        const std::uint64_t from = jack_frame_time(sender_->client());
        recorder_->record(6 * kRate, [from] { return from; });
        sleepMs(100);
        const auto started = Clock::now();
        startLive({dir_ / "play.mid"}, false);
        const int status = waitFor(live_, 20);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        live_ = -1;
        ASSERT_EQ(status, 0) << liveErr();
        EXPECT_GE(seconds, double(kSequenceEnd) / kRate) << "the file must play in real time";
        EXPECT_LT(seconds, double(kSequenceEnd) / kRate + 11.0);
        recorder_->stop();

        const std::size_t liveStart = firstSound(recorder_->left(), recorder_->right());
        ASSERT_LT(liveStart, recorder_->left().size()) << "nothing recorded";
        ASSERT_GE(liveStart, refStart);
        const std::size_t shift = liveStart - refStart;
        ASSERT_GE(recorder_->left().size(), shift + ref.frames()) << "the recording is too short";
        const auto l0 = recorder_->left().begin() + long(shift), r0 = recorder_->right().begin() + long(shift);
        const std::vector<float> l(l0, l0 + long(ref.frames())), r(r0, r0 + long(ref.frames()));
        Mismatch m = compare(l, r, ref);
        if (m.equal)
            return;
        if (recorder_->xruns() == xruns) {
            ADD_FAILURE() << m.text;
            return;
        }
        std::fprintf(stderr, "xrun during the recording, played again (%s)\n", m.text.c_str());
    }
    ADD_FAILURE() << "every attempt had an xrun";
}

class LiveSignal : public LiveSession, public ::testing::WithParamInterface<int> {};

TEST_P(LiveSignal, ReleasesTheNotesAndClosesTheClient)
{
    // With the reverb on: its tail too has faded when the client closes.
    startLive({"--effects", "on"});
    // An organ chord held with the damper down: it would sound for ever.
    std::vector<TimedMessage> held = {{0, {0xC0, 16}}, {0, {0xB0, 64, 127}}, {10, {0x90, 60, 110}},
                                      {10, {0x90, 64, 110}}, {10, {0x90, 67, 110}}};
    sender_->reset();
    recorder_->record(10 * kRate, [this] { return sender_->start(); });
    sender_->arm(held);
    ASSERT_TRUE(waitUntil(10, [&] { return recorder_->written() > std::uint64_t(kRate); }));
    ASSERT_GT(peak(recorder_->left(), kRate / 2, kRate), 0.01) << "the chord does not sound";

    ASSERT_EQ(stopLive(GetParam()), 0) << liveErr();
    sleepMs(200);
    recorder_->stop();
    const std::string port = liveName_ + ":out_left";
    EXPECT_EQ(jack_port_by_name(sender_->client(), port.c_str()), nullptr) << "the client is still there";
    // The last cycle that still came from vorlan-live is silent: the notes
    // were released, not cut off.
    const std::uint64_t until = recorder_->connectedUntil(), start = recorder_->startFrame();
    ASSERT_GT(until, start + std::uint64_t(kRate));
    const std::size_t end = std::size_t(until - start);
    const std::size_t cycle = jack_get_buffer_size(sender_->client());
    EXPECT_LT(peak(recorder_->left(), end - cycle, end), 1e-4);
    EXPECT_LT(peak(recorder_->right(), end - cycle, end), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

// Where the outputs go: the system playback by default, a client's first
// two inputs, or one port for both.
TEST_F(LiveSession, ConnectsTheOutputsAsAsked)
{
    const std::string rec = recorder_->name();
    struct Case {
        std::vector<std::string> args;
        std::string left, right;
    } cases[] = {
        {{}, "system:playback_1", "system:playback_2"},
        {{"--connect", "system"}, "system:playback_1", "system:playback_2"},
        {{"--connect", rec}, rec + ":in_left", rec + ":in_right"},
        {{"--connect", rec + ":in_right"}, rec + ":in_right", rec + ":in_right"},
    };
    jack_client_t* c = sender_->client();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.empty() ? std::string("default") : k.args[1]);
        startLive(k.args, false, false);
        for (const std::string side : {"left", "right"}) {
            jack_port_t* out = jack_port_by_name(c, (liveName_ + ":out_" + side).c_str());
            ASSERT_NE(out, nullptr);
            // The client connects its two outputs one after the other: wait for
            // this one's connection to show rather than race the second.
            waitUntil(10, [&] { return jack_port_connected(out) > 0; });
            const char** to = jack_port_get_all_connections(c, out);
            ASSERT_NE(to, nullptr) << side << " is not connected";
            EXPECT_EQ(std::string(to[0]), side == "left" ? k.left : k.right);
            EXPECT_EQ(to[1], nullptr) << side << " has more than one connection";
            jack_free(to);
        }
        EXPECT_EQ(stopLive(), 0) << liveErr();
    }
}

// A client name as MIDI source: every MIDI output of that client.
TEST_F(LiveSession, TakesMidiFromEveryOutputOfAClient)
{
    const std::string client = jack_get_client_name(sender_->client());
    jack_port_t* second = jack_port_register(sender_->client(), "midi_out_2", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_NE(second, nullptr);
    startLive({"--midi-connect", client}, false);
    const std::string input = liveName_ + ":midi_in";
    ASSERT_TRUE(waitUntil(10, [&] { return jack_port_connected(second) > 0; }));
    for (const std::string& port : {sender_->port(), client + ":midi_out_2"}) {
        jack_port_t* p = jack_port_by_name(sender_->client(), port.c_str());
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(jack_port_connected_to(p, input.c_str())) << port;
    }
    EXPECT_EQ(stopLive(), 0) << liveErr();
    jack_port_unregister(sender_->client(), second);
}

// What a MIDI source holds when the input loses its last connection, keys
// and pedals, is let go as the source would have: an organ note held down
// and one held by the damper, both of which would sound for ever.
const std::vector<TimedMessage> kHeld = {{0, {0xC0, 16}}, {0, {0xC1, 16}},       {10, {0x90, 60, 110}},
                                         {20, {0xB1, 64, 127}}, {30, {0x91, 67, 110}}, {40, {0x81, 67, 0}}};

// The frame at which the audio was cut off, as an index into a recording
// that started at `start`.
std::size_t indexAt(jack_nframes_t frame, std::uint64_t start) { return std::size_t(std::uint32_t(frame - start)); }

TEST_F(LiveSession, ReleasesWhatADisconnectedSourceHeld)
{
    startLive();
    const std::string input = liveName_ + ":midi_in";
    sender_->reset();
    recorder_->record(2 * kRate, [this] { return sender_->start(); });
    sender_->arm(kHeld);
    ASSERT_TRUE(waitUntil(10, [&] { return recorder_->written() > std::uint64_t(kRate / 2); }));
    const jack_nframes_t cut = jack_frame_time(sender_->client());
    ASSERT_EQ(jack_disconnect(sender_->client(), sender_->port().c_str(), input.c_str()), 0);
    ASSERT_TRUE(recorder_->wait(10));
    recorder_->stop();
    const std::size_t at = indexAt(cut, recorder_->startFrame());
    ASSERT_GT(peak(recorder_->left(), at - kRate / 10, at), 0.01) << "the notes do not sound";
    EXPECT_EQ(peak(recorder_->left(), at + kRate / 2, 2 * kRate), 0.0) << "held notes sound on without their source";
    EXPECT_EQ(peak(recorder_->right(), at + kRate / 2, 2 * kRate), 0.0);

    // The damper went up with them: a note of a new connection ends with its
    // note off.
    ASSERT_EQ(jack_connect(sender_->client(), sender_->port().c_str(), input.c_str()), 0);
    ASSERT_TRUE(waitUntil(10, [&] { return sender_->connected(); }));
    sender_->reset();
    recorder_->record(kRate, [this] { return sender_->start(); });
    sender_->arm({{0, {0x91, 72, 110}}, {kRate / 20, {0x81, 72, 0}}});
    ASSERT_TRUE(recorder_->wait(10));
    recorder_->stop();
    ASSERT_GT(peak(recorder_->left(), 0, kRate / 20), 0.01) << "nothing sounds through the new connection";
    EXPECT_EQ(peak(recorder_->left(), kRate / 2, kRate), 0.0) << "the damper is still down";
    ASSERT_EQ(stopLive(), 0) << liveErr();
}

TEST_F(LiveSession, ReleasesWhatASourceThatWentAwayHeld)
{
    startLive();
    sender_->arm(kHeld);
    ASSERT_TRUE(waitUntil(10, [&] { return sender_->done(); }));
    const std::uint64_t from = jack_frame_time(sender_->client());
    recorder_->record(2 * kRate, [from] { return from; });
    sleepMs(300);
    // The source's client closes, its connection with it.
    const jack_nframes_t cut = jack_frame_time(sender_->client());
    sender_.reset();
    ASSERT_TRUE(recorder_->wait(10));
    recorder_->stop();
    const std::size_t at = indexAt(cut, from);
    ASSERT_GT(peak(recorder_->left(), at - kRate / 10, at), 0.01) << "the notes do not sound";
    EXPECT_EQ(peak(recorder_->left(), at + kRate / 2, 2 * kRate), 0.0) << "held notes sound on without their source";
    ASSERT_EQ(stopLive(), 0) << liveErr();
}

TEST_F(LiveSession, KeepsTheNotesWhileASourceIsStillConnected)
{
    startLive();
    const std::string input = liveName_ + ":midi_in";
    Sender other(uniqueName("other"));
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(jack_connect(other.client(), other.port().c_str(), input.c_str()), 0);
    sender_->reset();
    recorder_->record(2 * kRate, [this] { return sender_->start(); });
    sender_->arm(kHeld);
    ASSERT_TRUE(waitUntil(10, [&] { return recorder_->written() > std::uint64_t(kRate / 2); }));
    // The other source goes: the graph changes, the input keeps a connection.
    const jack_nframes_t cut = jack_frame_time(sender_->client());
    ASSERT_EQ(jack_disconnect(other.client(), other.port().c_str(), input.c_str()), 0);
    ASSERT_TRUE(recorder_->wait(10));
    recorder_->stop();
    const std::size_t at = indexAt(cut, recorder_->startFrame());
    EXPECT_GT(peak(recorder_->left(), at + kRate / 2, 2 * kRate), 0.01) << "the notes ended with another source";
    ASSERT_EQ(stopLive(), 0) << liveErr();
}

TEST_F(LiveSession, ShortQuietOptionKeepsItQuiet)
{
    startLive({"-q"}, true, true, false);
    EXPECT_EQ(stopLive(), 0);
    EXPECT_EQ(liveErr(), "");
}

TEST_F(LiveSession, CountsAndReportsXruns)
{
    startLive({}, true, true, false);
    // A client that overruns its cycle twice makes the server report xruns
    // to every client.
    sender_->stall(2, 40);
    ASSERT_TRUE(waitUntil(10, [&] { return sender_->stalls() == 0; }));
    sleepMs(200);
    ASSERT_EQ(stopLive(), 0) << liveErr();
    const std::vector<std::string> lines = run_tool::lines(liveErr());
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    unsigned long xruns = 0;
    double seconds = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "vorlan-live: %lf s played, %lu xrun", &seconds, &xruns), 2) << last;
    EXPECT_GE(xruns, 1u) << last;
    EXPECT_GT(seconds, 0.1) << last;
}

#ifdef VORLAN_ALLOC_PROBE
// The process callback allocates and frees nothing: live input with SysEx
// and the gain, a buffer-size change, and the release at the end, with a
// probe in vorlan-live that counts heap calls on its JACK process thread.
// The instrument's own (it makes each note an object) are its business and
// only reported.
TEST_F(LiveSession, ProcessThreadNeverTouchesTheHeap)
{
    const std::string out = dir_ / "probe.txt";
    setenv("LD_PRELOAD", VORLAN_ALLOC_PROBE, 1);
    setenv("VORLAN_ALLOC_PROBE_OUT", out.c_str(), 1);
    startLive({"--gain", "-6"});
    unsetenv("LD_PRELOAD");
    unsetenv("VORLAN_ALLOC_PROBE_OUT");
    sender_->arm(sequence());
    ASSERT_TRUE(waitUntil(10, [&] { return sender_->done(); }));
    ASSERT_EQ(jack_set_buffer_size(sender_->client(), 512), 0);
    sleepMs(300);
    sender_->arm(sequence());
    ASSERT_TRUE(waitUntil(10, [&] { return sender_->done(); }));
    ASSERT_EQ(stopLive(), 0) << liveErr();
    unsigned long cycles = 0, heapCalls = 0, instrumentCalls = 0;
    FILE* f = std::fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr) << "the probe wrote nothing";
    const int got = std::fscanf(f, "%lu %lu %lu", &cycles, &heapCalls, &instrumentCalls);
    std::fclose(f);
    ASSERT_EQ(got, 3);
    RecordProperty("instrument_heap_calls", std::to_string(instrumentCalls));
    EXPECT_GT(cycles, 400u) << "the probe did not see the process thread";
    EXPECT_EQ(heapCalls, 0u) << liveErr();
}
#endif

// A server stopped by the user and one that crashes (killed outright).
class ServerDeath : public LiveSession, public ::testing::WithParamInterface<int> {};

TEST_P(ServerDeath, EndsItWithAMessage)
{
    startLive();
    // The test's own clients go first, so that only vorlan-live is left.
    sender_.reset();
    recorder_.reset();
    server_->killWith(GetParam());
    const int status = waitFor(live_, 15);
    live_ = -1;
    EXPECT_EQ(status, 2) << "vorlan-live did not exit with an error (-2: still running)";
    const std::vector<std::string> lines = run_tool::lines(liveErr());
    ASSERT_EQ(lines.size(), 1u) << liveErr();
    EXPECT_NE(lines[0].find("vorlan-live: the JACK server shut down"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerDeath, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
                         });

TEST(LiveVersion, ThreeLinesAndStatusZero)
{
    ScratchDir dir;
    pid_t pid = spawn(kLive, {"--version"}, dir / "out", dir / "err");
    EXPECT_EQ(waitFor(pid, 10), 0);
    const std::vector<std::string> lines = run_tool::lines(run_tool::readText(dir / "out"));
    ASSERT_EQ(lines.size(), 3u) << run_tool::readText(dir / "out") << run_tool::readText(dir / "err");
    EXPECT_EQ(lines[0].compare(0, 12, "vorlan-live "), 0) << lines[0];
    EXPECT_GT(lines[0].size(), 12u);
    EXPECT_EQ(lines[1].compare(0, 10, "Copyright "), 0) << lines[1];
    EXPECT_EQ(lines[2].compare(0, 12, "MIT licence:"), 0) << lines[2];
}

// A service started at login, before the JACK server and the MIDI bridge
// are up, waits for both (--wait), then plays.
TEST(LiveWait, WaitsForTheServerAndThenForThePorts)
{
    ScratchDir dir;
    const std::string server = Server::freshName();
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    const std::string sender = uniqueName("sender");
    pid_t live = spawn(kLive, {"--name", uniqueName("vorlan"), "--quiet", "--wait", "60", "--midi-connect",
                               sender + ":midi_out"},
                       dir / "out", dir / "err");
    sleepMs(1500);
    ASSERT_EQ(waitFor(live, 0), -2) << "it did not wait for the server: " << run_tool::readText(dir / "err");
    Server jackd(dir / "jackd.log", 256, server);
    ASSERT_TRUE(jackd.up()) << jackd.log();
    sleepMs(1500);
    ASSERT_EQ(waitFor(live, 0), -2) << "it did not wait for the port: " << run_tool::readText(dir / "err");
    Sender source(sender);
    ASSERT_TRUE(source.ok());
    EXPECT_TRUE(waitUntil(20, [&] { return source.connected(); })) << run_tool::readText(dir / "err");
    kill(live, SIGTERM);
    EXPECT_EQ(waitFor(live, 15), 0) << run_tool::readText(dir / "err");
    EXPECT_EQ(run_tool::readText(dir / "err"), "");
}

// The systemd user unit's command is one that vorlan-live takes, and it
// waits for its server: cut short to a second here, with no server, it
// gives up after that second with the usual message.
TEST(LiveService, TheUnitsCommandWaitsForItsServer)
{
    std::vector<std::string> words;
    for (const std::string& line : run_tool::lines(run_tool::readText(VORLAN_LIVE_SERVICE)))
        if (line.compare(0, 10, "ExecStart=") == 0) {
            std::istringstream in(line.substr(10));
            for (std::string word; in >> word;)
                words.push_back(word);
        }
    ASSERT_GE(words.size(), 3u) << "no ExecStart line";
    ASSERT_EQ(words[0], "vorlan-live");
    const auto wait = std::find(words.begin(), words.end(), "--wait");
    ASSERT_NE(wait, words.end()) << "the service does not wait for its server";
    ASSERT_NE(wait + 1, words.end());
    *(wait + 1) = "1";
    ScratchDir dir;
    setenv("JACK_DEFAULT_SERVER", Server::freshName().c_str(), 1);
    const auto start = Clock::now();
    pid_t pid = spawn(kLive, std::vector<std::string>(words.begin() + 1, words.end()), dir / "out", dir / "err");
    const int status = waitFor(pid, 20);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(status, 2);
    EXPECT_GE(seconds, 1.0);
    EXPECT_NE(run_tool::readText(dir / "err").find("no JACK server is running"), std::string::npos)
        << run_tool::readText(dir / "err");
}

// Set-ups that cannot work end at once, in one line, with status 2.
TEST(LiveErrors, RefusedInOneLine)
{
    ScratchDir dir;
    Server server(dir / "jackd.log");
    ASSERT_TRUE(server.up()) << server.log();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool noServer;
        const char* says;
    } cases[] = {
        {"no server", {}, true, "no JACK server is running; start one first, e.g. 'jackd -d alsa'"},
        {"unknown output target", {"--connect", "nosuch"}, false, "no JACK port or client named 'nosuch'"},
        {"unknown output port", {"--connect", "system:nosuch"}, false, "no JACK port or client named 'system:nosuch'"},
        {"output to an output", {"--connect", "system:capture_1"}, false, "is not an audio input port"},
        {"unknown MIDI source", {"--midi-connect", "nosuch:midi"}, false, "no JACK port or client named 'nosuch:midi'"},
        {"MIDI from audio", {"--midi-connect", "system:capture_1"}, false, "is not a MIDI output port"},
        {"missing plug-in", {"--plugin", "/nonexistent/vorlan.so"}, false, "cannot load plug-in /nonexistent/vorlan.so"},
        {"gain out of range", {"--gain", "6"}, false, "--gain needs a level in dB from -60 to 0"},
        {"unreadable file", {"/nonexistent/song.mid"}, false, "cannot read /nonexistent/song.mid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.noServer)
            setenv("JACK_DEFAULT_SERVER", ("nosuch-" + server.name()).c_str(), 1);
        pid_t pid = spawn(kLive, c.args, dir / "out", dir / "err");
        const int status = waitFor(pid, 20);
        if (status == -2)
            stopProcess(pid);
        setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
        EXPECT_EQ(status, 2);
        const std::vector<std::string> lines = run_tool::lines(run_tool::readText(dir / "err"));
        ASSERT_EQ(lines.size(), 1u) << run_tool::readText(dir / "err");
        EXPECT_EQ(lines[0].rfind("vorlan-live: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    }
    // Nothing of the refused runs stays on the server.
    jack_client_t* probe = openClient("probe");
    ASSERT_NE(probe, nullptr);
    const char** ports = jack_get_ports(probe, "^vorlan", nullptr, 0);
    EXPECT_EQ(ports, nullptr);
    if (ports)
        jack_free(ports);
    jack_client_close(probe);
}

} // namespace
