// The renderer with the real instrument, build/vorlan.so, found next to the
// program as a user runs it: the demo, and a fixture whose notes must start
// on their frames whatever the block size.
#include "midi_bytes.hpp"
#include "run_tool.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

using namespace midi_bytes;
using run_tool::Result;
using run_tool::ScratchDir;

namespace {

// Format 1 at 96 ticks per quarter: tempo 500000, 250000 from tick 192,
// 1000000 from tick 384; GM System On, then notes that the fixture expects
// at known frames (44100 Hz):
//   tick  96 (22050)  note 60 on          tick 144 (33075)  note 60 off
//   tick 240 (49612)  all sound off       tick 288 (55125)  note 67 on
//   tick 300 (56502)  note 67 off         tick 420 (82687)  all sound off
//   tick 480 (110250) end
Bytes onsetSong()
{
    Bytes t0 = tempo(0, 500000) + tempo(192, 250000) + tempo(192, 1000000) + endOfTrack(96);
    Bytes t1 = ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) + ev(0, {0xC0, 0x00}) +
               ev(96, {0x90, 60, 110}) + ev(48, {60, 0}) + ev(96, {0xB0, 120, 0}) + ev(48, {0x90, 67, 110}) +
               ev(12, {67, 0}) + ev(120, {0xB0, 120, 0}) + endOfTrack(60);
    return header(1, 2, 96) + track(t0) + track(t1);
}

std::size_t firstSound(const run_tool::Audio& a, std::size_t from)
{
    for (std::size_t i = from; i < a.frames(); ++i)
        if (a.at(i, 0) != 0.0f || a.at(i, 1) != 0.0f)
            return i;
    return a.frames();
}

} // namespace

TEST(RealPlugin, DemoIsMusicWithoutClipping)
{
    ScratchDir dir;
    Result r = run_tool::run({"-o", "demo.wav"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(", 0 clipped samples"), std::string::npos) << r.out;
    run_tool::Audio a = run_tool::readAudio(dir / "demo.wav");
    ASSERT_TRUE(a.ok);
    const double seconds = double(a.frames()) / a.rate;
    EXPECT_GE(seconds, 30.0);
    EXPECT_LE(seconds, 60.0);

    // Sound in every second of the piece itself (the last ones are its
    // close and tail), below full scale everywhere.
    float peak = 0;
    for (float s : a.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_LT(peak, 32767.0f / 32768);
    EXPECT_GT(peak, 0.25f); // louder than -12 dBFS somewhere
    for (std::size_t second = 0; second + 4 < std::size_t(seconds); ++second) {
        double energy = 0;
        for (std::size_t i = second * 44100; i < (second + 1) * 44100; ++i)
            energy += double(a.at(i, 0)) * a.at(i, 0) + double(a.at(i, 1)) * a.at(i, 1);
        const double rmsDb = 10 * std::log10(energy / (2 * 44100) + 1e-30);
        EXPECT_GT(rmsDb, -45.0) << "second " << second;
    }
    // Both sides carry music, and they differ: the mix is panned.
    double left = 0, right = 0, diff = 0;
    for (std::size_t i = 0; i < a.frames(); ++i) {
        left += std::fabs(a.at(i, 0));
        right += std::fabs(a.at(i, 1));
        diff += std::fabs(a.at(i, 0) - a.at(i, 1));
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    EXPECT_GT(diff, 0.05 * (left + right));
}

TEST(RealPlugin, NotesStartOnTheirFramesAtAnyBlockSize)
{
    ScratchDir dir;
    dir.write("onset.mid", onsetSong());
    run_tool::Audio reference;
    for (const char* block : {"512", "100", "1", "4096"}) {
        SCOPED_TRACE(std::string("block ") + block);
        Result r = run_tool::run({"--effects", "off", "--block", block, "onset.mid"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        run_tool::Audio a = run_tool::readAudio(dir / "onset.wav");
        ASSERT_TRUE(a.ok);
        // Song end at 2.5 s, silent by then: the first tail window of 512
        // frames ends it, whatever the block size.
        EXPECT_EQ(a.frames(), 110250u + 512u);

        // Silence up to each note-on, sound within a few frames after it.
        EXPECT_LE(firstSound(a, 0), 22050u + 4);
        EXPECT_GE(firstSound(a, 0), 22050u);
        std::size_t quiet = 55125 - 2000;
        EXPECT_GE(firstSound(a, quiet), 55125u) << "sound off did not silence";
        EXPECT_LE(firstSound(a, quiet), 55125u + 4);
        EXPECT_GE(firstSound(a, 100000), a.frames()) << "silent at the end";

        // The output does not depend on how the host cut the blocks.
        if (!reference.ok) {
            reference = a;
            continue;
        }
        const std::size_t common = std::min(a.frames(), reference.frames());
        for (std::size_t i = 0; i < common; ++i) {
            ASSERT_EQ(a.at(i, 0), reference.at(i, 0)) << "frame " << i;
            ASSERT_EQ(a.at(i, 1), reference.at(i, 1)) << "frame " << i;
        }
    }
}

TEST(RealPlugin, DoublePrecisionAndFloatOutputMatchTheSixteenBitRender)
{
    ScratchDir dir;
    dir.write("onset.mid", onsetSong());
    ASSERT_EQ(run_tool::run({"--effects", "off", "onset.mid", "-o", "pcm.wav"}, dir.path()).status, 0);
    ASSERT_EQ(run_tool::run({"--effects", "off", "--double", "--float", "onset.mid", "-o", "double.wav"}, dir.path())
                  .status,
              0);
    run_tool::Audio pcm = run_tool::readAudio(dir / "pcm.wav"), dbl = run_tool::readAudio(dir / "double.wav");
    ASSERT_TRUE(pcm.ok && dbl.ok);
    ASSERT_EQ(pcm.frames(), dbl.frames());
    // The instrument makes 16-bit samples; both roads carry them exactly.
    for (std::size_t i = 0; i < pcm.samples.size(); ++i) {
        ASSERT_EQ(pcm.samples[i], dbl.samples[i]) << "sample " << i;
        ASSERT_EQ(dbl.samples[i] * 32768, std::round(dbl.samples[i] * 32768)) << "sample " << i;
    }
}

namespace {

struct TimedEvent {
    std::uint64_t frame; // at 44100 Hz, 96 ticks per quarter, 500000 us
    std::uint32_t tick;
    std::vector<int> bytes;
};

// Notes, a controller and the song's own Master Volume on two channels;
// the frames are floor(44100 * tick * 500000 / 96 / 10^6).
const std::vector<TimedEvent>& levelEvents()
{
    static const std::vector<TimedEvent> events = {
        {0, 0, {0x90, 60, 100}},        {8498, 37, {0x91, 64, 120}},
        {22050, 96, {0x80, 60, 0}},     {34453, 150, {0xB1, 7, 90}},
        {34453, 150, {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x50, 0xF7}},
        {44100, 192, {0x81, 64, 0}},    {44100, 192, {0x90, 67, 127}},
    };
    return events;
}

Bytes levelSong()
{
    Bytes body;
    std::uint32_t last = 0;
    for (const TimedEvent& e : levelEvents()) {
        Bytes data;
        if (e.bytes[0] == 0xF0) {
            data = Bytes{0xF0, std::uint8_t(e.bytes.size() - 1)};
            for (std::size_t i = 1; i < e.bytes.size(); ++i)
                data.push_back(std::uint8_t(e.bytes[i]));
        } else {
            for (int b : e.bytes)
                data.push_back(std::uint8_t(b));
        }
        body = body + vlq(e.tick - last) + data;
        last = e.tick;
    }
    return header(0, 1, 96) + track(body + endOfTrack(288 - last));
}

// Sixteen channels of loud chords: far past full scale at 0 dB, after the
// events of `first`.
Bytes loudSong(const Bytes& first = {})
{
    Bytes body = first;
    for (int c = 0; c < 16; ++c) {
        body = body + ev(0, {0xB0 | c, 7, 127}) + ev(0, {0xB0 | c, 11, 127}) + ev(0, {0xC0 | c, 48 + c % 8});
        for (int k : {48, 55, 60, 64, 67})
            body = body + ev(0, {0x90 | c, k, 127});
    }
    return header(0, 1, 96) + track(body + endOfTrack(192));
}

float peakOf(const run_tool::Audio& a, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    float peak = 0;
    for (std::size_t i = from; i < std::min(to, a.frames()); ++i)
        peak = std::max({peak, std::fabs(a.at(i, 0)), std::fabs(a.at(i, 1))});
    return peak;
}

} // namespace

// --effects off --gain 0 adds nothing: the file holds what the plug-in gives
// a host that delivers the same events at the same frames.
TEST(RealPlugin, GainZeroIsThePluginsOwnOutput)
{
    ScratchDir dir;
    dir.write("level.mid", levelSong());
    Result r = run_tool::run({"--effects", "off", "--gain", "0", "--float", "--block", "256", "--tail", "0", "level.mid"},
                             dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const run_tool::Audio a = run_tool::readAudio(dir / "level.wav");
    ASSERT_EQ(a.frames(), 66150u);

    testhost::TestHost host;
    ASSERT_NE(host.load(), nullptr);
    host.start(44100.0f, 256);
    // Blocks of 256 frames, cut where a SysEx is due so that it arrives at
    // offset 0 of a list of its own: a plug-in may apply a SysEx when the
    // list arrives. A SysEx behind other events of its frame comes one frame
    // later, wherever the blocks fall.
    std::vector<std::uint64_t> due;
    for (std::size_t k = 0; k < levelEvents().size(); ++k) {
        const TimedEvent& e = levelEvents()[k];
        const bool behind = e.bytes[0] == 0xF0 && k > 0 && levelEvents()[k - 1].frame == e.frame &&
                            levelEvents()[k - 1].bytes[0] != 0xF0;
        due.push_back(e.frame + (behind ? 1 : 0));
    }
    std::size_t next = 0;
    float loudest = 0;
    for (std::uint64_t pos = 0; pos < a.frames();) {
        std::uint64_t end = std::min<std::uint64_t>(pos - pos % 256 + 256, a.frames());
        for (std::size_t k = 0; k < due.size(); ++k)
            if (levelEvents()[k].bytes[0] == 0xF0 && due[k] > pos && due[k] < end)
                end = due[k];
        testhost::EventList list;
        for (; next < levelEvents().size() && due[next] < end; ++next) {
            const TimedEvent& e = levelEvents()[next];
            const int delta = int(due[next] - pos);
            if (e.bytes[0] == 0xF0)
                list.sysex(delta, std::vector<unsigned char>(e.bytes.begin(), e.bytes.end()));
            else
                list.midi(delta, e.bytes[0], e.bytes[1], e.bytes[2]);
        }
        if (list.size() > 0)
            host.send(list);
        const int frames = int(end - pos);
        const testhost::Stereo out = host.render(frames);
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(out.left[std::size_t(i)], a.at(pos + std::size_t(i), 0)) << "frame " << pos + i;
            ASSERT_EQ(out.right[std::size_t(i)], a.at(pos + std::size_t(i), 1)) << "frame " << pos + i;
            loudest = std::max(loudest, std::fabs(out.left[std::size_t(i)]));
        }
        pos = end;
    }
    host.finish();
    EXPECT_GT(loudest, 0.05f) << "the comparison needs sound";
}

TEST(RealPlugin, GainActsBeforeTheMixAndAutoNeverClips)
{
    ScratchDir dir;
    dir.write("level.mid", levelSong());
    dir.write("loud.mid", loudSong());
    ASSERT_EQ(run_tool::run({"--gain", "0", "--float", "-o", "full.wav", "level.mid"}, dir.path()).status, 0);
    ASSERT_EQ(run_tool::run({"--gain", "-6", "--float", "-o", "low.wav", "level.mid"}, dir.path()).status, 0);
    const run_tool::Audio full = run_tool::readAudio(dir / "full.wav"), low = run_tool::readAudio(dir / "low.wav");
    // Before and after the song's own Master Volume: 6 dB down both times.
    for (auto range : {std::make_pair(0, 34453), std::make_pair(34453, 66150)}) {
        const float ratio = peakOf(low, std::size_t(range.first), std::size_t(range.second)) /
                            peakOf(full, std::size_t(range.first), std::size_t(range.second));
        EXPECT_NEAR(ratio, 0.5012f, 0.01f) << "from frame " << range.first;
    }

    // The loud song clips at 0 dB, and the summary says what to do.
    Result clipped = run_tool::run({"--gain", "0", "-o", "clipped.wav", "loud.mid"}, dir.path());
    ASSERT_EQ(clipped.status, 0) << clipped.err;
    EXPECT_EQ(clipped.out.find(" 0 clipped samples"), std::string::npos) << clipped.out;
    EXPECT_NE(clipped.out.find("--gain auto"), std::string::npos) << clipped.out;
}

namespace {

// The 16-bit samples of a WAV stream or file as the renderer wrote them.
std::vector<short> pcmOf(const std::string& bytes, std::size_t header = 44)
{
    std::vector<short> pcm;
    for (std::size_t i = header; i + 1 < bytes.size(); i += 2)
        pcm.push_back(short(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8));
    return pcm;
}

// The outputs the default level is checked in: a file of each format, a
// stream, a batch; `read` gives the 16-bit samples (or the float ones
// times 32768) of what one render wrote.
struct Output {
    const char* name;
    std::vector<std::string> args; // before the song's name; "%" stands for the song's stem
    bool isFloat;
};

const std::vector<Output>& outputs()
{
    static const std::vector<Output> list = {
        {"wav", {"-o", "%.wav"}, false},
        {"float wav", {"--float", "-o", "%.wav"}, true},
        {"flac", {"-o", "%.flac"}, false},
        {"stream", {"-o", "-"}, false},
        {"raw stream", {"--raw", "-o", "-"}, false},
        {"batch", {"-j", "2", "-o", "batch/%n.wav"}, false},
    };
    return list;
}

// Renders `stem`.mid into `o` with `extra` options first; the samples, in
// 16-bit steps.
std::vector<float> renderSteps(const ScratchDir& dir, const Output& o, const std::string& stem,
                               const std::vector<std::string>& extra, Result& r)
{
    std::vector<std::string> args = extra;
    for (std::string a : o.args) {
        const std::size_t at = a.find('%');
        if (at != std::string::npos && a.find("%n") == std::string::npos)
            a.replace(at, 1, stem);
        args.push_back(a);
    }
    args.push_back(stem + ".mid");
    if (std::string(o.name) == "batch")
        args.push_back("other.mid");
    r = run_tool::run(args, dir.path());
    std::vector<float> steps;
    if (std::string(o.name) == "stream" || std::string(o.name) == "raw stream") {
        for (short s : pcmOf(r.out, std::string(o.name) == "stream" ? 44 : 0))
            steps.push_back(float(s));
        return steps;
    }
    const std::string file = std::string(o.name) == "batch" ? dir / ("batch/" + stem + ".wav")
                             : std::string(o.name) == "flac" ? dir / (stem + ".flac")
                                                             : dir / (stem + ".wav");
    const run_tool::Audio a = run_tool::readAudio(file);
    for (float x : a.samples)
        steps.push_back(x * 32768.0f);
    return steps;
}

float peakSteps(const std::vector<float>& steps)
{
    float peak = 0;
    for (float s : steps)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

// The loud song with its own Master Volume first, at `volume`.
Bytes loudSongAt(int volume)
{
    return loudSong(ev(0, {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, volume & 0x7F, volume >> 7, 0xF7}));
}

} // namespace

// The default level is found in one pass at 0 dB: a song that goes over full
// scale ends one 16-bit step under it, in every kind of output.
TEST(RealPlugin, ByDefaultALoudSongEndsJustUnderFullScale)
{
    ScratchDir dir;
    dir.write("loud.mid", loudSong());
    dir.write("other.mid", loudSong());
    mkdir((dir / "batch").c_str(), 0755);
    for (const Output& o : outputs()) {
        SCOPED_TRACE(o.name);
        Result r;
        const std::vector<float> steps = renderSteps(dir, o, "loud", {}, r);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GT(steps.size(), 44100u);
        if (o.isFloat) {
            EXPECT_NEAR(peakSteps(steps), 32766.0f, 0.01f);
            EXPECT_LT(peakSteps(steps), 32767.0f);
        } else {
            EXPECT_EQ(peakSteps(steps), 32766.0f);
        }
        const std::string report = r.out + r.err;
        if (std::string(o.name) != "batch") {
            EXPECT_NE(report.find(" 0 clipped samples, gain -"), std::string::npos) << report;
        }
    }
}

// A song that stays under full scale at 0 dB comes out exactly as with
// --gain 0, however close to full scale it comes.
TEST(RealPlugin, ByDefaultASongUnderFullScaleIsTheZeroDecibelRender)
{
    ScratchDir dir;
    // The loud song brought down by its own Master Volume until its peak at
    // 0 dB lies just under full scale: found by halving the range.
    int low = 1000, high = 16383, volume = 0;
    float peak = 0;
    for (int step = 0; step < 16 && volume == 0; ++step) {
        const int mid = (low + high) / 2;
        dir.write("near.mid", loudSongAt(mid));
        Result r;
        peak = peakSteps(renderSteps(dir, outputs()[1], "near", {"--gain", "0"}, r));
        ASSERT_EQ(r.status, 0) << r.err;
        if (peak >= 32767.0f)
            high = mid;
        else if (peak < 0.99f * 32768)
            low = mid;
        else
            volume = mid;
    }
    ASSERT_NE(volume, 0) << "no master volume puts the song between 0.99 and full scale";
    dir.write("near.mid", loudSongAt(volume));
    dir.write("other.mid", loudSongAt(volume));
    mkdir((dir / "batch").c_str(), 0755);
    for (const Output& o : outputs()) {
        SCOPED_TRACE(o.name);
        Result zero, byDefault;
        const std::vector<float> atZero = renderSteps(dir, o, "near", {"--gain", "0"}, zero);
        const std::vector<float> asDefault = renderSteps(dir, o, "near", {}, byDefault);
        ASSERT_EQ(zero.status, 0) << zero.err;
        ASSERT_EQ(byDefault.status, 0) << byDefault.err;
        ASSERT_EQ(atZero.size(), asDefault.size());
        EXPECT_TRUE(atZero == asDefault) << "the default render differs from the --gain 0 render";
        EXPECT_GE(peakSteps(asDefault), 0.99f * 32768);
    }
}

// As installed by cmake --install: bin/vorlan-render finds lib/vst/vorlan.so;
// a copy of the program alone says where it looked.
TEST(RealPlugin, InstalledRendererFindsItsPluginAndACopyAloneSaysWhereItLooked)
{
    ScratchDir dir;
    const std::string command = std::string("\"") + VORLAN_CMAKE + "\" --install \"" + VORLAN_BUILD_DIR +
                                "\" --prefix \"" + dir.path() + "/prefix\" > \"" + dir.path() + "/install.log\" 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << run_tool::readText(dir / "install.log");
    dir.write("level.mid", levelSong());
    run_tool::Setup installed;
    installed.exe = dir / "prefix/bin/vorlan-render";
    Result r = run_tool::run({"level.mid"}, dir.path(), {}, installed);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(run_tool::readAudio(dir / "level.wav").ok);

    mkdir((dir / "alone").c_str(), 0755);
    const std::string copy = "cp \"" + installed.exe + "\" \"" + dir.path() + "/alone/\"";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    run_tool::Setup alone;
    alone.exe = dir / "alone/vorlan-render";
    Result lost = run_tool::run({"level.mid"}, dir.path(), {}, alone);
    EXPECT_EQ(lost.status, 2);
    EXPECT_EQ(lost.err, "vorlan-render: cannot find the plug-in vorlan.so: looked for " + dir.path() +
                            "/alone/vorlan.so and " + dir.path() +
                            "/alone/../lib/vst/vorlan.so; name it with --plugin PATH\n");
}

namespace {

// Two short notes on channel 1 with the given reverb send, the other
// channels at the same send, then two seconds of nothing. The second note
// comes with a GM2 reverb type message (Large Room) at its own tick, which
// the renderer plays one frame after the note, at every block size.
Bytes sendSong(int reverb)
{
    Bytes t = ev(0, {0xC0, 0x00});
    for (int ch = 0; ch < 16; ++ch)
        t = t + ev(0, {std::uint8_t(0xB0 | ch), 91, std::uint8_t(reverb)});
    t = t + ev(0, {0x90, 72, 110}) + ev(48, {0x80, 72, 0}) + ev(5, {0x90, 79, 100}) +
        ev(0, {0xF0, 12, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x02, 0xF7}) +
        ev(20, {0x80, 79, 0}) + endOfTrack(384);
    return header(0, 1, 96) + track(t);
}

std::size_t lastSound(const run_tool::Audio& a)
{
    std::size_t last = 0;
    for (std::size_t i = 0; i < a.frames(); ++i)
        if (std::fabs(a.at(i, 0)) > 1e-4f || std::fabs(a.at(i, 1)) > 1e-4f)
            last = i;
    return last;
}

} // namespace

// By default the room answers the song's reverb sends: a tail after the
// note where it sends, the dry render to the bit where every channel sends
// 0, and the same samples at every block size.
TEST(RealPlugin, DefaultRenderHasTheRoomTheSongSends)
{
    ScratchDir dir;
    dir.write("wet.mid", sendSong(100));
    dir.write("dry.mid", sendSong(0));
    for (const char* name : {"wet", "dry"}) {
        const std::string song = std::string(name) + ".mid";
        ASSERT_EQ(run_tool::run({"--float", "-o", std::string(name) + "-on.wav", song}, dir.path()).status, 0);
        ASSERT_EQ(run_tool::run({"--float", "--effects", "off", "-o", std::string(name) + "-off.wav", song},
                                dir.path())
                      .status,
                  0);
    }
    const run_tool::Audio wetOn = run_tool::readAudio(dir / "wet-on.wav");
    const run_tool::Audio wetOff = run_tool::readAudio(dir / "wet-off.wav");
    const run_tool::Audio dryOn = run_tool::readAudio(dir / "dry-on.wav");
    const run_tool::Audio dryOff = run_tool::readAudio(dir / "dry-off.wav");
    ASSERT_TRUE(wetOn.ok && wetOff.ok && dryOn.ok && dryOff.ok);
    // Half a second and more of room above -80 dBFS after the dry sound has
    // ended (the Large Room falls 60 dB in 1.5 s).
    EXPECT_GT(lastSound(wetOn), lastSound(wetOff) + 22050);
    EXPECT_EQ(dryOn.samples, dryOff.samples);

    for (const char* block : {"1", "100", "127", "4096"}) {
        SCOPED_TRACE(block);
        ASSERT_EQ(run_tool::run({"--float", "--block", block, "-o", "blocks.wav", "wet.mid"}, dir.path()).status, 0);
        EXPECT_EQ(run_tool::readAudio(dir / "blocks.wav").samples, wetOn.samples);
    }
}
