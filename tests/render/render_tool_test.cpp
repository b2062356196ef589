// The renderer as a program, driven against the fake instrument: event
// delivery, frame counts, the release tail, output formats, plug-in
// variants and every refusal.
#include "midi_bytes.hpp"
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <csignal>
#include <map>
#include <set>

using namespace midi_bytes;
using run_tool::Env;
using run_tool::Result;
using run_tool::ScratchDir;

namespace {

// One event line of the plug-in's log. The data stays as the hex text the log holds: three
// space-separated bytes for a MIDI event, such as "90 3C 64", and one unbroken run for a SysEx,
// such as "F07E7F0901F7". Tests compare that text directly.
struct Logged {
    std::string kind; // "midi" or "sysex"
    long long frame;
    int delta;
    std::string data;
};

// The events the fake plug-in saw, with their absolute frames.
std::vector<Logged> loggedEvents(const std::string& log)
{
    // Events come out in log order, which the tests rely on when they compare by index.
    std::vector<Logged> out;
    for (const std::string& line : run_tool::lines(log)) {
        // The widths in the formats below keep sscanf inside these buffers: %2s writes at most
        // three bytes with its terminator, and %511s fills data exactly. A SysEx of more than 511
        // hex characters would be cut to that length.
        char a[8] = {}, b[8] = {}, c[8] = {};
        char data[512] = {};
        long long frame = 0;
        int delta = 0;
        // A line counts as an event if all its fields were read. Other log lines, such as "process
        // 512", fail on the literal word and are skipped, so the whole log can be passed in.
        if (std::sscanf(line.c_str(), "midi %lld %d %2s %2s %2s", &frame, &delta, a, b, c) == 5)
            out.push_back({"midi", frame, delta, std::string(a) + " " + b + " " + c});
        else if (std::sscanf(line.c_str(), "sysex %lld %d %511s", &frame, &delta, data) == 3)
            out.push_back({"sysex", frame, delta, data});
    }
    return out;
}

// Sums the block lengths over the three processing entries a host may call: "process", "double"
// and "accumulate". The sum is the number of frames the plug-in was asked for, which tests hold
// against the length of the audio file. A line matches at most one of the words, so no block is
// counted twice.
long long framesProcessed(const std::string& log)
{
    long long total = 0;
    for (const std::string& line : run_tool::lines(log)) {
        int n = 0;
        if (std::sscanf(line.c_str(), "process %d", &n) == 1 || std::sscanf(line.c_str(), "double %d", &n) == 1 ||
            std::sscanf(line.c_str(), "accumulate %d", &n) == 1)
            total += n;
    }
    return total;
}

// The prefix is compared as plain text, not as a word: "process" would also match a longer word
// that starts the same way. Callers that need the exact word add a trailing space.
std::vector<std::string> linesStartingWith(const std::string& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : run_tool::lines(log))
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

class RenderTool : public ::testing::Test {
protected:
    // Runs the program in the scratch folder and keeps the plug-in's log in the member log, which
    // each call replaces. A test that renders twice must therefore check the first log before the
    // second call. Only the separate word "--gain" is recognised: for "--gain=-6" a "--gain 0"
    // still goes in front, and that test needs the later option to win.
    Result render(std::vector<std::string> args, const std::string& plugin = FAKE_VST_STEREO, Env env = {})
    {
        // The plug-in's own level unless a test asks for another: the fake
        // takes no Master Volume message, so none should reach it.
        if (std::find(args.begin(), args.end(), "--gain") == args.end())
            args.insert(args.begin(), {"--gain", "0"});
        // Inserted last so that it stands first, ahead of the gain and the test's own arguments,
        // whose order among themselves stays as given.
        args.insert(args.begin(), {"--plugin", plugin});
        env.push_back({"FAKE_VST_LOG", dir / "plugin.log"});
        Result r = run_tool::run(args, dir.path(), env);
        // The log has to be read before it is removed. Removing it keeps plugin.log out of
        // dir.list(), which tests compare with an exact set of names, and leaves nothing of this
        // run for the next render in the same test.
        log = run_tool::readText(dir / "plugin.log");
        unlink((dir / "plugin.log").c_str());
        return r;
    }

    ScratchDir dir;
    // The plug-in's log from the latest render(). Runs started directly through run_tool do not
    // touch it.
    std::string log;
};

} // namespace

// The central end-to-end check: one small song is followed from its ticks through the plug-in's
// log to the samples in the file and the summary line. Later tests reuse its figures, above all
// 110250 frames of song plus 512 of tail, 110762 in all.
TEST_F(RenderTool, FixtureEventsLandOnTheirFrames)
{
    dir.write("song.mid", fixtureSong());
    Result r = render({"song.mid"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(linesStartingWith(log, "error").empty()) << log;

    // Ticks 0, 96, 192, 288 and 400 through tempos 500000, 250000 and 1000000
    // at 96 ticks per quarter and 44100 Hz.
    std::vector<Logged> events = loggedEvents(log);
    // An assertion, not an expectation: the loop below indexes the two seven-element arrays by
    // events.size().
    ASSERT_EQ(events.size(), 7u) << log;
    // Tick 96 at 0.5 s a quarter is frame 22050, and tick 192 is 44100. The next quarter lasts
    // 0.25 s: 44100 + 11025 = 55125 for tick 288. Tick 400 is another 0.25 s to tick 384 and then
    // 16/96 s at the slowest tempo: 55125 + 11025 + 7350 = 73500.
    const long long frames[] = {0, 0, 22050, 44100, 55125, 55125, 73500};
    // A program change has a single data byte, so its third logged byte is 00. The note-offs
    // appear as note-ons with velocity 0, and F8FA is a message that does not begin with F0.
    const char* data[] = {"C0 05 00", "90 3C 64", "90 3E 5A", "F07E7F0901F7", "90 3C 00", "90 3E 00", "F8FA"};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].frame, frames[i]) << "event " << i;
        EXPECT_EQ(events[i].data, data[i]) << "event " << i;
        // Blocks keep to multiples of 512 even after a SysEx has cut one short. The SysEx at 44100
        // falls 68 frames into the block at 44032, yet the note-offs at 55125 have offset 341,
        // counted from 54784 = 107 * 512.
        if (events[i].kind == "midi")
            EXPECT_EQ(events[i].delta, frames[i] % 512) << "event " << i;
        else
            EXPECT_EQ(events[i].delta, 0) << "a SysEx opens its own block";
    }

    // Song end at tick 480 = 2.5 s, then one block of silence ends the tail.
    const std::size_t expectedFrames = 110250 + 512;
    // Frames asked of the plug-in and frames written to the file are checked separately, so a
    // block that is rendered but dropped, or written twice, shows up as a difference between the
    // two.
    EXPECT_EQ(framesProcessed(log), (long long)expectedFrames);
    run_tool::Audio a = run_tool::readAudio(dir / "song.wav");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.rate, 44100);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Asserted because the loops below read up to fixed frame numbers such as 55125 without
    // checking the length again.
    ASSERT_EQ(a.frames(), expectedFrames);

    // The notes sound from frame 0 and stop exactly at frame 55125.
    EXPECT_GT(std::fabs(a.at(1, 0)), 0.0f);
    float before = 0, after = 0;
    for (std::size_t i = 53000; i < 55125; ++i) // longer than the two notes' beat
        before = std::max(before, std::fabs(a.at(i, 0)));
    for (std::size_t i = 55125; i < a.frames(); ++i)
        after = std::max(after, std::fabs(a.at(i, 0)) + std::fabs(a.at(i, 1)));
    // Both limits are needed: the first proves there was sound to stop, and without it a silent
    // file would pass the exact zero that follows.
    EXPECT_GT(before, 0.05f);
    EXPECT_EQ(after, 0.0f);
    std::size_t lastSound = 0;
    for (std::size_t i = 0; i < a.frames(); ++i)
        if (a.at(i, 0) != 0.0f)
            lastSound = i;
    EXPECT_GE(lastSound, 55120u);
    // Frame 55124 is the last one before the note-offs take effect. The range of five frames
    // leaves room for a final sample that is itself zero.
    EXPECT_LE(lastSound, 55124u);
    // The plug-in's two outputs stay on their sides (its right is half its left).
    for (std::size_t i = 0; i < 2000; ++i)
        ASSERT_NEAR(a.at(i, 1), a.at(i, 0) * 0.5f, 1.0f / 32768) << "frame " << i;

    // One summary line on stdout.
    std::vector<std::string> summary = run_tool::lines(r.out);
    ASSERT_EQ(summary.size(), 1u) << r.out;
    // 110762 frames at 44100 Hz are 2.5116 s, printed as 2.51, so the figure includes the tail.
    EXPECT_NE(summary[0].find("song.wav: 2.51 s of audio"), std::string::npos) << summary[0];
    EXPECT_NE(summary[0].find("realtime"), std::string::npos);
    EXPECT_NE(summary[0].find("peak -"), std::string::npos);
    // The leading space matters: without it "10 clipped samples" would match as well.
    EXPECT_NE(summary[0].find(" 0 clipped samples"), std::string::npos);
    // The exact list also proves that no temporary file stays behind after a successful render.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"song.mid", "song.wav"}));
}

// Checks the order in which the host talks to the plug-in, and that the rate and block options
// reach it, with values that differ from the defaults used elsewhere.
TEST_F(RenderTool, HostLifecycleAndAnswers)
{
    dir.write("song.mid", fixtureSong());
    ASSERT_EQ(render({"--rate", "48000", "--block", "100", "song.mid", "-o", "out.wav"}).status, 0);
    // Lines whose number depends on the song and the block size are dropped, which leaves the
    // calls of setup and shutdown to be compared as one exact sequence.
    std::vector<std::string> calls;
    for (const std::string& line : run_tool::lines(log))
        if (line.compare(0, 4, "list") != 0 && line.compare(0, 4, "midi") != 0 && line.compare(0, 5, "sysex") != 0 &&
            line.compare(0, 4, "thru") != 0 && line.compare(0, 7, "process") != 0)
            calls.push_back(line);
    // Order is part of the contract here: rate and block size are set before the plug-in is
    // switched on with "mains 1", and it is switched off before it is closed. The "host" lines
    // show what the plug-in was told when it asked the host about itself.
    const std::vector<std::string> expected = {
        "entry VSTPluginMain",
        "version 2400",
        "open",
        "host Vorlan / vorlan-render",
        "cando receiveVstEvents 1",
        "cando receiveVstMidiEvent 1",
        "cando sendVstEvents 1",
        "cando openFileSelector 0",
        "rate 48000",
        "block 100",
        "mains 1",
        "host rate 48000 block 100",
        "mains 0",
        "close",
    };
    EXPECT_EQ(calls, expected);
    // The plug-in's MIDI thru is accepted.
    std::vector<std::string> thru = linesStartingWith(log, "thru");
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(thru.empty());
    for (const std::string& t : thru)
        EXPECT_EQ(t, "thru 1");
    // Every block is at most 100 frames and every offset falls inside it.
    for (const std::string& p : linesStartingWith(log, "process")) {
        // Skips the eight characters of "process " to reach the number.
        int n = std::atoi(p.c_str() + 8);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 100);
    }
    EXPECT_TRUE(linesStartingWith(log, "error").empty()) << log;
    std::vector<Logged> events = loggedEvents(log);
    ASSERT_EQ(events.size(), 7u);
    // The same moments as at 44100 Hz, in the new rate: 0.5 s is 24000 frames, and 73500 / 44100 *
    // 48000 = 80000.
    EXPECT_EQ(events[2].frame, 24000);
    EXPECT_EQ(events[6].frame, 80000);
    // The tail is judged in 512-frame windows whatever the block size.
    EXPECT_EQ(framesProcessed(log), 120000 + 512);
}

TEST_F(RenderTool, DenseMomentsAreSplitIntoListsTheQueueCanHold)
{
    // 3000 note-ons at one tick and 3000 note-offs at the next quarter.
    Bytes body;
    // Channels run over 0 to 15, keys over 20 to 119 and velocities over 1 to 120. The velocity
    // must not reach 0, since a note-on with velocity 0 means a note-off.
    for (int i = 0; i < 3000; ++i)
        body = body + ev(0, {0x90 | (i % 16), 20 + i % 100, 1 + i % 120});
    // Only the first note-off carries the delay of 96 ticks; the others follow it with a delay of
    // 0 and so share its tick. With no tempo event in the file the quarter lasts 0.5 s, which puts
    // them at frame 22050.
    for (int i = 0; i < 3000; ++i)
        body = body + ev(i == 0 ? 96 : 0, {0x80 | (i % 16), 20 + i % 100, 0});
    dir.write("dense.mid", header(0, 1, 96) + track(body + endOfTrack(0)));
    Result r = render({"dense.mid"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(linesStartingWith(log, "error").empty());
    // The number after "list " is the count of events handed over in one call, held here to at
    // most 1024.
    for (const std::string& l : linesStartingWith(log, "list"))
        EXPECT_LE(std::atoi(l.c_str() + 5), 1024) << l;
    std::vector<Logged> events = loggedEvents(log);
    // All 6000 events must arrive: splitting may delay an event but not drop one. The loop below
    // also depends on this count.
    ASSERT_EQ(events.size(), 6000u);
    // File order is kept, and an event waits at most a few frames.
    for (int i = 0; i < 6000; ++i) {
        // Both halves were built with the same formulas, so the index within the half, k, gives
        // channel, key and velocity back. Event 3001 has k = 1 and must read "81 15 00".
        int k = i % 3000;
        char expect[16];
        std::snprintf(expect, sizeof expect, "%02X %02X %02X", (i < 3000 ? 0x90 : 0x80) | (k % 16), 20 + k % 100,
                      i < 3000 ? 1 + k % 120 : 0);
        ASSERT_EQ(events[std::size_t(i)].data, expect) << "event " << i;
        long long due = i < 3000 ? 0 : 22050;
        EXPECT_GE(events[std::size_t(i)].frame, due);
        // 3000 events in lists of at most 1024 need three lists: 1024 + 1024 + 952. With one list
        // per block and blocks as short as one frame, the third goes out two frames after the due
        // time.
        EXPECT_LE(events[std::size_t(i)].frame, due + 2);
    }
}

// Covers the upper limit of the tail; FixtureEventsLandOnTheirFrames covers the early stop at
// silence.
TEST_F(RenderTool, ReleaseTailStopsAtSilenceOrAfterTenSeconds)
{
    dir.write("song.mid", fixtureSong());
    // Notes that never stop: the tail runs its full ten seconds.
    ASSERT_EQ(render({"song.mid"}, FAKE_VST_STEREO, {{"FAKE_VST_HOLD", "1"}}).status, 0);
    // Ten seconds at 44100 Hz are 441000 frames, added to the 110250 of the song itself.
    EXPECT_EQ(framesProcessed(log), 110250 + 441000);
    run_tool::Audio a = run_tool::readAudio(dir / "song.wav");
    ASSERT_EQ(a.frames(), 110250u + 441000u);
    // A hundred frames before the end the sound is still present although the tail is about to be
    // cut off, so the file was not padded with silence to reach its length.
    EXPECT_GT(std::fabs(a.at(a.frames() - 100, 0)), 0.0f);
}

// Drives the fake at twenty times its level with a fixed gain of 0 dB, so nothing lowers the level
// and the conversion to 16 bits has to limit the samples.
TEST_F(RenderTool, ClippedSamplesAreCountedAndLimited)
{
    dir.write("song.mid", fixtureSong());
    Result r = render({"song.mid"}, FAKE_VST_STEREO, {{"FAKE_VST_GAIN", "20"}});
    ASSERT_EQ(r.status, 0) << r.err;
    // Here the text must be absent: a count other than zero is expected, without fixing its value.
    EXPECT_EQ(r.out.find(" 0 clipped samples"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("peak -"), std::string::npos) << r.out; // above 0 dBFS
    run_tool::Audio a = run_tool::readAudio(dir / "song.wav");
    ASSERT_TRUE(a.ok);
    float peak = 0;
    for (float s : a.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_LE(peak, 1.0f);
    // The two bounds allow for the uneven range of 16-bit samples: the highest positive value
    // reads back as 32767/32768 and the lowest negative one as exactly -1. A wrapped sample would
    // not break these bounds, but a missing limit to full scale in reading or a quieter file
    // would.
    EXPECT_GE(peak, 32767.0f / 32768);
}

// The file's extension selects container and encoding, while --float changes the sample type for
// WAV. The cases also vary the way the option is written: -o with a separate value, --output= with
// an attached one, and an extension in capitals.
TEST_F(RenderTool, OutputFormatsFollowTheName)
{
    dir.write("song.mid", fixtureSong());
    struct Case {
        std::vector<std::string> args;
        const char* file;
        int format;
    };
    // The first case has to stay a 16-bit WAV: its audio becomes the reference the other three are
    // measured against.
    const Case cases[] = {
        {{"-o", "a.wav"}, "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {{"--float", "-o", "b.WAV"}, "b.WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {{"--output=c.flac"}, "c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {{"-o", "d.ogg"}, "d.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    run_tool::Audio reference;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("song.mid");
        Result r = render(args);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        run_tool::Audio a = run_tool::readAudio(dir / c.file);
        ASSERT_TRUE(a.ok) << c.file;
        EXPECT_EQ(a.format, c.format) << c.file;
        EXPECT_EQ(a.frames(), 110762u) << c.file;
        // The reference starts out not ok, so the first case fills it and skips the comparison
        // with itself.
        if (!reference.ok) {
            reference = a;
            continue;
        }
        // Lossless formats hold the same audio; Vorbis comes close.
        const float tolerance = c.format == (SF_FORMAT_OGG | SF_FORMAT_VORBIS) ? 0.05f : 1.0f / 32768;
        // The float file is allowed a difference of one 16-bit step, because the reference was
        // rounded to 16 bits and the float samples were not.
        double worst = 0;
        // The shorter length bounds the loop, so a file of unexpected size fails the frame check
        // above and does not cause a read past the end here.
        for (std::size_t i = 0; i < std::min(a.samples.size(), reference.samples.size()); ++i)
            worst = std::max(worst, double(std::fabs(a.samples[i] - reference.samples[i])));
        EXPECT_LE(worst, tolerance) << c.file;
    }
}

// Uses float files for both runs, since rounding to 16 bits would hide small differences between
// the two processing paths.
TEST_F(RenderTool, DoublePrecisionMatchesSinglePrecision)
{
    dir.write("song.mid", fixtureSong());
    ASSERT_EQ(render({"--float", "-o", "single.wav", "song.mid"}).status, 0);
    // These two checks belong to the first render and must come before the second, which replaces
    // the log.
    EXPECT_FALSE(linesStartingWith(log, "process").empty());
    EXPECT_TRUE(linesStartingWith(log, "double").empty());
    Result r = render({"--double", "--float", "-o", "double.wav", "song.mid"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(linesStartingWith(log, "process").empty());
    // framesProcessed() counts "double" lines too, so the same total proves that the double entry
    // did all the work.
    EXPECT_EQ(framesProcessed(log), 110762);
    run_tool::Audio s = run_tool::readAudio(dir / "single.wav"), d = run_tool::readAudio(dir / "double.wav");
    // Equal sizes are required before the loop, which indexes both files with one counter.
    ASSERT_EQ(s.samples.size(), d.samples.size());
    for (std::size_t i = 0; i < s.samples.size(); ++i)
        ASSERT_NEAR(s.samples[i], d.samples[i], 1e-5) << "sample " << i;
}

// Each variant must give audio of the usual length from the same song, while the log shows which
// entry point and which processing call the host fell back on.
TEST_F(RenderTool, PluginVariantsAHostMustTolerate)
{
    dir.write("song.mid", fixtureSong());
    struct Case {
        const char* name;
        const char* plugin;
        const char* entry;   // the entry point the host must have used
        const char* process; // the processing entry it must have used
    };
    const Case cases[] = {
        {"main only", FAKE_VST_MAIN, "entry main", "process"},
        {"MAIN only", FAKE_VST_UPPER_MAIN, "entry MAIN", "process"},
        {"record without the double entry", FAKE_VST_SHORT, "entry VSTPluginMain", "process"},
        {"old record, accumulating only", FAKE_VST_OLD, "entry VSTPluginMain", "accumulate"},
        {"mono", FAKE_VST_MONO, "entry VSTPluginMain", "process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = render({"song.mid", "-o", "out.wav"}, c.plugin);
        ASSERT_EQ(r.status, 0) << r.err;
        // at() throws on an empty vector, so a log without any entry line fails the test and does
        // not read invalid memory.
        EXPECT_EQ(linesStartingWith(log, "entry").at(0), c.entry);
        EXPECT_EQ(framesProcessed(log), 110762);
        // The added space limits the match to the exact word for the processing entry.
        EXPECT_FALSE(linesStartingWith(log, std::string(c.process) + " ").empty());
        run_tool::Audio a = run_tool::readAudio(dir / "out.wav");
        ASSERT_EQ(a.frames(), 110762u);
        float peak = 0;
        // The first 20000 frames lie before the second note at frame 22050, with the first one
        // already sounding from frame 0, so there is a signal to compare on both sides.
        for (std::size_t i = 0; i < 20000; ++i) {
            peak = std::max(peak, std::fabs(a.at(i, 0)));
            if (std::string(c.name) == "mono")
                ASSERT_EQ(a.at(i, 0), a.at(i, 1)) << "mono goes to both sides";
            else
                ASSERT_NEAR(a.at(i, 1), a.at(i, 0) * 0.5f, 1.0f / 32768);
        }
        EXPECT_GT(peak, 0.05f);
    }
}

// A plug-in with no outputs is not a failure: the program warns on standard error, exits with 0
// and still writes a file of full length.
TEST_F(RenderTool, PluginWithoutOutputsRendersSilenceAndSaysSo)
{
    dir.write("song.mid", fixtureSong());
    Result r = render({"song.mid"}, FAKE_VST_SILENT);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no audio outputs"), std::string::npos) << r.err;
    run_tool::Audio a = run_tool::readAudio(dir / "song.wav");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.frames(), 110250u + 512u);
    for (float s : a.samples)
        ASSERT_EQ(s, 0.0f);
    // The level of pure silence in decibels is the logarithm of zero, so the summary must print
    // minus infinity and not some finite number.
    EXPECT_NE(r.out.find("peak -inf dBFS"), std::string::npos) << r.out;
}

// Without -o the extension of the input is replaced by .wav, or .wav is added where there is none,
// and the file goes beside the input.
TEST_F(RenderTool, DefaultOutputNames)
{
    dir.write("tune.mid", fixtureSong());
    ASSERT_EQ(render({"tune.mid"}).status, 0);
    ASSERT_EQ(render({dir / "tune.mid"}).status, 0); // the input's folder, not the current one
    // Both renders gave the same name, so the second replaced the file of the first: an existing
    // output is no error.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"tune.mid", "tune.wav"}));
    dir.write("noext", fixtureSong());
    ASSERT_EQ(render({"noext"}).status, 0);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"noext", "noext.wav", "tune.mid", "tune.wav"}));
}

// A signal that ends the program (Ctrl-C, a kill, a closed terminal, a
// reader gone, a timer) takes with it every file the render had not
// finished: the output's, and the audio kept for the default level.
TEST_F(RenderTool, SignalsLeaveNoFileBehind)
{
    // Half an hour of a held note: far longer than the test waits.
    dir.write("long.mid", header(0, 1, 96) + track(ev(0, {0x90, 60, 100}) + endOfTrack(345600)));
    // The program's temporary folder is placed inside the scratch folder through TMPDIR, so the
    // test can see what is kept there and needs no look at the system's own.
    mkdir((dir / "tmp").c_str(), 0755);
    // Each way of rendering keeps its unfinished data under another name or in another folder. The
    // name is matched by its start alone, which leaves the program free to add something unique
    // after it.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string folder, partial; // where the unfinished file appears, its name's start
    } const cases[] = {
        {"at a fixed gain", {"--gain", "0", "long.mid"}, dir.path(), "long.wav.part"},
        // The file, and the audio kept beside it for the default level.
        {"by default", {"long.mid"}, dir.path(), "long.wav.spool.part"},
        // A stream's audio is kept in the temporary folder.
        {"a stream by default", {"-o", "-", "long.mid"}, dir / "tmp", "vorlan-render.part"},
    };
    // Lists the visible names in a folder. Entries that begin with a dot are skipped, which takes
    // out "." and "..", and a folder that cannot be opened gives an empty list.
    auto namesIn = [](const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    };
    for (const Case& c : cases) {
        // A fresh process is started for every pair of case and signal, so no signal can profit
        // from the cleanup done for another.
        for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGHUP}) {
            // A stream's closed reader is a write error with its message,
            // not a signal (ClosedReaderEndsTheRenderCleanly).
            if (sig == SIGPIPE && c.args[0] == std::string("-o"))
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + strsignal(sig));
            std::vector<std::string> args = {"--plugin", FAKE_VST_STEREO};
            args.insert(args.end(), c.args.begin(), c.args.end());
            // Started with spawn and not render(), which waits for the program to finish and would
            // add a gain of 0 to the cases that test the default.
            pid_t pid = run_tool::spawn(args, dir.path(), {{"TMPDIR", dir / "tmp"}});
            bool writing = false;
            // Polls every 10 ms, at most 1000 times, so about ten seconds pass before the test
            // gives up. The signal must not be sent earlier: with no unfinished file on disk yet
            // there would be nothing to clean up and the test would prove nothing.
            for (int i = 0; i < 1000 && !writing; ++i) {
                for (const std::string& name : namesIn(c.folder))
                    writing = writing || name.find(c.partial) == 0;
                if (!writing)
                    usleep(10000);
            }
            EXPECT_TRUE(writing) << "the unfinished file never appeared";
            kill(pid, sig);
            int status = 0;
            run_tool::finish(pid, dir.path(), &status);
            // The program must end by the signal itself and not by an ordinary exit after its
            // cleanup, so that a shell or parent process can tell that it was interrupted.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"long.mid", "tmp"}));
            EXPECT_EQ(namesIn(dir / "tmp"), std::vector<std::string>{}) << "the temporary folder keeps a file";
        }
    }
}

// Run without a plug-in argument: the help has to work where no instrument is installed. Empty
// standard error and an empty folder show that nothing else was attempted.
TEST_F(RenderTool, HelpGoesToStdoutWithStatusZero)
{
    Result r = run_tool::run({"--help"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // Exactly 28 characters are compared, the length of the expected text; a change to the text
    // needs a change to the number.
    EXPECT_EQ(r.out.compare(0, 28, "Usage: vorlan-render [option"), 0) << r.out;
    EXPECT_NE(r.out.find("--block N"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.list().empty());
}

// With no input file the program plays its built-in demo and names the output demo.wav. The file
// gives the length, and the plug-in's log is then read as a stream of MIDI messages to see what
// the demo makes use of.
TEST_F(RenderTool, DemoUsesTheWholeGeneralMidiPalette)
{
    Result r = render({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"demo.wav"}));
    run_tool::Audio a = run_tool::readAudio(dir / "demo.wav");
    ASSERT_TRUE(a.ok);
    const double seconds = double(a.frames()) / 44100;
    EXPECT_GE(seconds, 30.0);
    EXPECT_LE(seconds, 60.0);

    std::set<int> programs, families, channels, controllers;
    bool bend = false, drums = false, sysex = false;
    // A key struck again while it is still held would have its new note cut
    // short by the old note's note-off.
    std::map<int, int> held;
    int restruck = 0;
    for (const Logged& e : loggedEvents(log)) {
        if (e.kind == "sysex") {
            sysex = sysex || e.data == "F07E7F0901F7";
            continue;
        }
        unsigned status = 0, d1 = 0, d2 = 0;
        // The log writes the bytes as hexadecimal text, so they are read back with %x; the low
        // four bits of the first are the channel and the high four the kind of message.
        std::sscanf(e.data.c_str(), "%x %x %x", &status, &d1, &d2);
        int channel = int(status & 15);
        switch (status & 0xF0) {
        case 0x90:
            // In MIDI a note-on with velocity 0 is a note-off, so it must lower the count like the
            // 0x80 case and must not count as a new strike.
            if (d2 == 0) {
                --held[channel * 128 + int(d1)];
                break;
            }
            // The increment is applied after the comparison: the expression adds 1 to restruck
            // only when the key was already down before this note.
            restruck += held[channel * 128 + int(d1)]++ > 0;
            channels.insert(channel);
            drums = drums || channel == 9;
            break;
        case 0x80:
            --held[channel * 128 + int(d1)];
            break;
        case 0xB0:
            controllers.insert(int(d1));
            break;
        case 0xC0:
            // Channel 9, counted from zero, is the percussion channel of General MIDI, where a
            // program number chooses a drum kit and not a melodic instrument, so it is left out of
            // the tally.
            if (channel != 9) {
                programs.insert(int(d1));
                // General MIDI orders its 128 programs in groups of eight, so dividing by 8 gives
                // the group: programs 40 to 47 all fall in group 5.
                families.insert(int(d1) / 8);
            }
            break;
        case 0xE0:
            bend = true;
            break;
        }
    }
    EXPECT_EQ(restruck, 0);
    // Zero is required, not merely nothing above it: a note-off without a matching note-on would
    // leave a count of -1 and fail here as well.
    for (const auto& kv : held)
        EXPECT_EQ(kv.second, 0) << "channel " << kv.first / 128 << " key " << kv.first % 128 << " left on";
    EXPECT_TRUE(sysex);
    EXPECT_TRUE(drums);
    EXPECT_TRUE(bend);
    EXPECT_GE(channels.size(), 10u);
    EXPECT_GE(families.size(), 8u);
    // In the MIDI standard these are modulation, channel volume, pan, expression and the sustain
    // pedal.
    for (int cc : {1, 7, 10, 11, 64})
        EXPECT_TRUE(controllers.count(cc)) << "controller " << cc;
    EXPECT_TRUE(linesStartingWith(log, "error").empty());
}

// ---- refusals -------------------------------------------------------------

struct Refusal {
    const char* name;
    std::vector<std::string> args; // "%" stands for the scratch folder
    const char* plugin;             // null: the fake stereo instrument
    const char* message;            // a part of the expected line
};

// GoogleTest finds this function by the type of its argument, so it has to stay in the same
// namespace as Refusal. Without it a failing case would be described by the raw bytes of the
// struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Separate from RenderTool because these cases need neither a log nor a default gain: the program
// gets exactly the arguments of the case after --plugin.
class RenderToolRefuses : public ::testing::TestWithParam<Refusal> {};

// All cases share one set of checks: status 2, one line on standard error that starts with the
// program's name, nothing on standard output, and a folder with the same names as before.
TEST_P(RenderToolRefuses, WithOneLineStatusTwoAndNoOutput)
{
    const Refusal& c = GetParam();
    ScratchDir dir;
    dir.write("song.mid", fixtureSong());
    dir.write("notmidi.mid", std::string("This is a text file, not music.\n"));
    // Cutting five bytes off the end leaves the last track's declared length larger than the data
    // that remains.
    dir.write("truncated.mid", [] {
        Bytes b = fixtureSong();
        b.resize(b.size() - 5);
        return b;
    }());
    // The length field reads 0x7FFFFFFF, or 2147483647 bytes, while four bytes follow. The refusal
    // has to come from checking the field against the file and not from trying to take in that
    // much data.
    dir.write("oversized.mid", header(0, 1, 96) + Bytes{'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0x90, 60, 100});
    // The header announces 65535 tracks and the file holds one.
    dir.write("tracks.mid", header(1, 65535, 96) + track(endOfTrack(0)));
    dir.write("psong.wav", fixtureSong()); // a MIDI file named .wav
    // The first event starts with the data bytes 60 and 100. With no earlier status byte in the
    // track there is nothing they could belong to.
    dir.write("norunning.mid", header(0, 1, 96) + track(ev(0, {60, 100}) + endOfTrack(0)));
    dir.write("format2.mid", header(2, 1, 96) + track(endOfTrack(0)));
    // One tick per quarter, the largest three-byte tempo (about 16.8 s a quarter) and the largest
    // four-byte delay (268435455 ticks) give a song of some 4.5 billion seconds from a very small
    // file.
    dir.write("long.mid", header(0, 1, 1) + track(tempo(0, 0xFFFFFF) + endOfTrack(0x0FFFFFFF)));
    dir.write("fake.so", std::string("not a shared library"));
    mkdir((dir / "folder.mid").c_str(), 0755);
    mkdir((dir / "folder.wav").c_str(), 0755);
    dir.write("huge.mid", std::string());
    // Shifting 65 by 20 bits gives 65 MiB. truncate() extends the empty file to that size without
    // writing data.
    EXPECT_EQ(truncate((dir / "huge.mid").c_str(), 65 << 20), 0); // sparse: costs no disk
    // Taken after all input files exist and before the program runs, so the comparison at the end
    // shows a name that was added as well as one that went missing.
    const std::vector<std::string> before = dir.list();

    std::vector<std::string> args = {"--plugin", c.plugin ? c.plugin : FAKE_VST_STEREO};
    for (std::string a : c.args)
        args.push_back(a);
    // Only the first percent sign of an argument is replaced. In "%/p%n.wav" the second one
    // survives and reaches the program as part of its own name pattern. The loop covers the
    // plug-in's path too, which two cases place in the scratch folder.
    for (std::string& a : args) {
        std::size_t p = a.find('%');
        if (p != std::string::npos)
            a.replace(p, 1, dir.path());
    }
    Result r = run_tool::run(args, dir.path());
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> errLines = run_tool::lines(r.err);
    // Asserted before errLines[0] is used, since a silent failure would leave the vector empty.
    ASSERT_EQ(errLines.size(), 1u) << r.err;
    EXPECT_EQ(errLines[0].compare(0, 15, "vorlan-render: "), 0) << r.err;
    // Only a part of the line is compared, so wording around it can change without touching the
    // table.
    EXPECT_NE(errLines[0].find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.list(), before) << "something was left behind";
}

// The name of each case becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores. Some cases depend on derived names: for song.mid the pattern "p%n.wav"
// gives psong.wav, which is the second input, and both x.mid files would become x.wav. Those two
// do not exist, so that conflict must be reported before any input is read. 21601 seconds is one
// more than six hours.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderToolRefuses,
    ::testing::Values(
        Refusal{"MissingFile", {"nothere.mid"}, nullptr, "cannot read nothere.mid: No such file"},
        Refusal{"Directory", {"folder.mid"}, nullptr, "cannot read folder.mid: is a directory"},
        Refusal{"TooLarge", {"huge.mid"}, nullptr, "cannot read huge.mid: file too large"},
        Refusal{"NotMidi", {"notmidi.mid"}, nullptr, "not a Standard MIDI File"},
        Refusal{"TruncatedChunk", {"truncated.mid"}, nullptr, "runs past the end of the file"},
        Refusal{"OversizedChunk", {"oversized.mid"}, nullptr, "chunk of 2147483647 bytes"},
        Refusal{"AbsurdTrackCount", {"tracks.mid"}, nullptr, "declares 65535 tracks"},
        Refusal{"NoRunningStatus", {"norunning.mid"}, nullptr, "without running status"},
        Refusal{"Format2", {"format2.mid"}, nullptr, "format 2"},
        Refusal{"AbsurdLength", {"long.mid"}, nullptr, "longer than the limit of 6 hours"},
        Refusal{"UnwritableOutput", {"song.mid", "-o", "song.mid/out.wav"}, nullptr, "cannot write song.mid/out.wav"},
        Refusal{"MissingOutputFolder", {"song.mid", "-o", "%/none/out.wav"}, nullptr, "No such file or directory"},
        Refusal{"OutputOverInput", {"song.mid", "-o", "song.mid"}, nullptr, "would replace the input"},
        Refusal{"UnknownExtension", {"song.mid", "-o", "out.mp4"}, nullptr, "cannot tell the audio format"},
        Refusal{"FloatFlac", {"song.mid", "--float", "-o", "out.flac"}, nullptr, "--float applies to .wav"},
        Refusal{"PluginMissing", {"song.mid"}, "%/nothere.so", "cannot load plug-in"},
        Refusal{"PluginNotALibrary", {"song.mid"}, "%/fake.so", "cannot load plug-in"},
        Refusal{"PluginWithoutEntry", {"song.mid"}, FAKE_VST_NOENTRY, "no VST entry point"},
        Refusal{"PluginAnswersNull", {"song.mid"}, FAKE_VST_NULL, "answered null"},
        Refusal{"PluginBadMagic", {"song.mid"}, FAKE_VST_BADMAGIC, "bad magic"},
        Refusal{"DoubleUnsupported", {"song.mid", "--double"}, FAKE_VST_SHORT, "double precision"},
        Refusal{"RateNotANumber", {"song.mid", "--rate", "fast"}, nullptr, "--rate needs a whole number"},
        Refusal{"RateTooHigh", {"song.mid", "--rate=1000000"}, nullptr, "--rate needs a whole number"},
        Refusal{"BlockZero", {"song.mid", "--block", "0"}, nullptr, "--block needs a whole number"},
        Refusal{"MissingValue", {"song.mid", "-o"}, nullptr, "-o needs a value"},
        Refusal{"UnknownOption", {"song.mid", "--loud"}, nullptr, "unknown option '--loud'"},
        Refusal{"TwoInputsOneFile", {"song.mid", "song.mid", "-o", "out.wav"}, nullptr,
                "with several input files, -o names a folder"},
        Refusal{"FlagWithValue", {"song.mid", "--double=yes"}, nullptr, "--double takes no value"},
        Refusal{"EffectPlugin", {"song.mid"}, FAKE_VST_EFFECT, "is an effect, not an instrument"},
        Refusal{"PolyphonyUnsupported", {"song.mid", "--polyphony", "16"}, nullptr, "cannot limit its polyphony"},
        Refusal{"PolyphonyZero", {"song.mid", "--polyphony", "0"}, nullptr, "--polyphony needs a whole number"},
        Refusal{"LongerThanMaxLength", {"song.mid", "--max-length", "2"}, nullptr,
                "lasts 2 s, longer than the limit of 2 s (--max-length)"},
        Refusal{"MaxLengthAboveSixHours", {"song.mid", "--max-length", "21601"}, nullptr, "--max-length needs seconds"},
        Refusal{"TailTooLong", {"song.mid", "--tail", "601"}, nullptr, "--tail needs seconds from 0 to 600"},
        Refusal{"GainAboveZero", {"song.mid", "--gain", "3"}, nullptr, "--gain needs auto or decibels"},
        Refusal{"GainNotANumber", {"song.mid", "--gain", "loud"}, nullptr, "--gain needs auto or decibels"},
        Refusal{"TwoInputsOneOutputFile", {"a/x.mid", "b/x.mid", "-o", "%/"}, nullptr, "would both be written to"},
        Refusal{"TwoInputsOneStream", {"song.mid", "song.mid", "-o", "-"}, nullptr, "with several input files"},
        Refusal{"BatchOutputOverAnotherInput", {"song.mid", "psong.wav", "-o", "%/p%n.wav"}, nullptr,
                "psong.wav would replace the input psong.wav"},
        Refusal{"StdinTwice", {"-", "/dev/stdin", "-o", "%/"}, nullptr, "standard input can be read only once"},
        Refusal{"RawToAFile", {"song.mid", "--raw", "-o", "out.wav"}, nullptr, "--raw applies to a stream"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ---- level --------------------------------------------------------------------

TEST_F(RenderTool, GainSetsTheMasterVolumeAndKeepsItThroughResets)
{
    // The fixture's GM System On at frame 44100 resets the master volume; a
    // second song sets its own master volume (8192) at tick 48.
    dir.write("song.mid", fixtureSong());
    // The volume bytes 00 40 hold the low seven bits first: 0x40 * 128 + 0 = 8192. Tick 48 is half
    // of a 0.5 s quarter, so the message falls on frame 11025.
    dir.write("master.mid", header(0, 1, 96) + track(ev(0, {0x90, 60, 100}) +
                                                      ev(48, {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}) +
                                                      ev(48, {0x80, 60, 0}) + endOfTrack(96)));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> sysex; // "frame bytes", in order
    };
    // At -6 dB the master volume is 16383 * 10^(-6/40) = 11598, sent as 4E 5A since 90 * 128 + 78
    // = 11598. The song's own 8192 shrinks by the same factor to 5799, sent as 27 2D. The exponent
    // has 40 and not 20 because the level follows the square of this value.
    const Case cases[] = {
        {"0 dB sends nothing", {"--gain", "0", "song.mid"}, {"44100 F07E7F0901F7"}},
        {"-6 dB at the start and after the reset",
         {"--gain", "-6", "song.mid"},
         {"0 F07F7F04014E5AF7", "44100 F07E7F0901F7", "44100 F07F7F04014E5AF7"}},
        {"the song's own master volume is scaled",
         {"--gain=-6", "master.mid"},
         {"0 F07F7F04014E5AF7", "11025 F07F7F0401272DF7"}},
        {"0 dB leaves the song's own message as it is", {"--gain", "0", "master.mid"}, {"11025 F07F7F04010040F7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = render(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> sysex;
        // F8FA is left out because it has no bearing on the volume; the fixture sends it in every
        // case.
        for (const Logged& e : loggedEvents(log))
            if (e.kind == "sysex" && e.data != "F8FA")
                sysex.push_back(std::to_string(e.frame) + " " + e.data);
        EXPECT_EQ(sysex, c.sysex);
        // A message of its own opens each list, at offset 0.
        for (const Logged& e : loggedEvents(log)) {
            if (e.kind == "sysex") {
                EXPECT_EQ(e.delta, 0);
            }
        }
    }

    // The level follows: -6 dB halves the fake's output before the reset.
    ASSERT_EQ(render({"--gain", "0", "--float", "-o", "full.wav", "song.mid"}).status, 0);
    // The factor 0.50119 used below is 10^(-6/20), the change in amplitude for -6 dB. Float files
    // avoid 16-bit rounding in the comparison, and checking one frame in 97 keeps the loop short.
    ASSERT_EQ(render({"--gain", "-6", "--float", "-o", "low.wav", "song.mid"}).status, 0);
    run_tool::Audio full = run_tool::readAudio(dir / "full.wav"), low = run_tool::readAudio(dir / "low.wav");
    ASSERT_EQ(full.frames(), low.frames());
    for (std::size_t i = 0; i < 44100; i += 97)
        ASSERT_NEAR(low.at(i, 0), full.at(i, 0) * 0.50119f, 1e-4) << "frame " << i;
}

// Three renders belong together: a fixed gain that clips and gives advice, the automatic gain that
// cures the same output, and a song that needs no change and must get none.
TEST_F(RenderTool, AutoGainLeavesNoClippedSample)
{
    dir.write("song.mid", fixtureSong());
    // Twenty times the fake's level clips at 0 dB.
    Result fixed = render({"--gain", "0", "-o", "fixed.wav", "song.mid"}, FAKE_VST_STEREO, {{"FAKE_VST_GAIN", "20"}});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(fixed.out.find("it clipped: render with --gain auto"), std::string::npos) << fixed.out;

    {
        // The text "gain -" directly after the zero count shows that the level was lowered, not
        // only that nothing clipped.
        Result r = render({"--gain", "auto", "song.mid"}, FAKE_VST_STEREO, {{"FAKE_VST_GAIN", "20"}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(" 0 clipped samples, gain -"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(auto)"), std::string::npos) << r.out;
        run_tool::Audio a = run_tool::readAudio(dir / "song.wav");
        ASSERT_TRUE(a.ok);
        float peak = 0;
        for (float s : a.samples)
            peak = std::max(peak, std::fabs(s));
        // The fake does not know the unlimited-mix request and does not
        // limit its output: the output as it came, scaled to one 16-bit
        // step under full scale.
        EXPECT_EQ(peak * 32768, 32766.0f);
    }
    // A song that does not clip stays at the plug-in's own level.
    Result quiet = render({"--gain", "auto", "song.mid"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_NE(quiet.out.find("gain 0.0 dB (auto)"), std::string::npos) << quiet.out;
    // The log is that of the quiet render, the latest one. The ten characters compared are the
    // start of a master volume message up to its two value bytes, so any volume would be caught.
    for (const Logged& e : loggedEvents(log))
        EXPECT_NE(e.data.compare(0, 10, "F07F7F0401"), 0) << "no master volume at 0 dB";
}

// The default level is found in the one pass that writes the song: the
// bar runs from 0 to 100 % once, forward, for one file and for a batch.
TEST_F(RenderTool, ProgressRunsOnceForward)
{
    dir.write("a.mid", fixtureSong());
    dir.write("b.mid", fixtureSong());
    // The same checks run for one file and for a batch of two with two jobs, where the progress of
    // both files has to be merged into a single bar.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a.mid"}, std::vector<std::string>{"-j", "2", "-o", "out/", "a.mid", "b.mid"}}) {
        SCOPED_TRACE(args.size() == 1 ? "one file" : "a batch");
        // Built by hand since render() would add a fixed gain of 0, and it is the default level
        // that is tested here.
        std::vector<std::string> full = {"--plugin", FAKE_VST_STEREO};
        full.insert(full.end(), args.begin(), args.end());
        // Twenty times the fake's level clips at 0 dB: the level is lowered.
        Result r = run_tool::runOnTerminal(full, dir.path(), {{"FAKE_VST_GAIN", "20"}});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int> shown = run_tool::progressShown(r.err);
        // Asserted first, because front() and back() below need a list that is not empty.
        ASSERT_GE(shown.size(), 3u) << r.err;
        EXPECT_LE(shown.front(), 5);
        EXPECT_EQ(shown.back(), 100);
        // Equal neighbours are allowed: the bar may be drawn again at the same percentage, but it
        // may not fall.
        for (std::size_t i = 1; i < shown.size(); ++i)
            ASSERT_GE(shown[i], shown[i - 1]) << "the bar went back at its " << i << "th drawing";
        if (args.size() == 1) {
            EXPECT_NE(r.out.find(" 0 clipped samples, gain -"), std::string::npos) << r.out;
        }
    }
}

// An instrument whose output ignores the master volume, far past full
// scale: by default it comes out under full scale all the same, and no
// summary advises what was just done.
TEST_F(RenderTool, TheAdviceIsNeverWhatWasJustDone)
{
    dir.write("song.mid", fixtureSong());
    // Two settings of the fake together: a level twenty times as high, and a plug-in that does not
    // react to master volume messages. The renderer can then lower the level only in the audio
    // itself.
    const Env deaf = {{"FAKE_VST_GAIN", "20"}, {"FAKE_VST_NO_MASTER", "1"}};
    Result byDefault = run_tool::run({"--plugin", FAKE_VST_STEREO, "song.mid"}, dir.path(), deaf);
    ASSERT_EQ(byDefault.status, 0) << byDefault.err;
    EXPECT_NE(byDefault.out.find(" 0 clipped samples, gain -"), std::string::npos) << byDefault.out;
    // With the automatic gain already in effect the advice to use it would make no sense, so its
    // text must not appear.
    EXPECT_EQ(byDefault.out.find("--gain auto"), std::string::npos) << byDefault.out;
    // A fixed gain that the instrument does not hear clips, and --gain auto
    // is then the advice.
    Result fixed = run_tool::run({"--plugin", FAKE_VST_STEREO, "--gain", "-20", "song.mid"}, dir.path(), deaf);
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(fixed.out.find("it clipped: render with --gain auto"), std::string::npos) << fixed.out;
}

// A broken instrument's infinity is one clipped sample, not the level the
// song is scaled by: the rest of the song keeps its level.
TEST_F(RenderTool, AnInfinityClipsButDoesNotSilenceTheSong)
{
    // The reference is rendered first at a fixed 0 dB from an intact instrument; the faulty run
    // uses the default level and must otherwise match it sample for sample.
    dir.write("song.mid", fixtureSong());
    ASSERT_EQ(render({"--gain", "0", "-o", "zero.wav", "song.mid"}).status, 0);
    Result r = run_tool::run({"--plugin", FAKE_VST_STEREO, "-o", "auto.wav", "song.mid"}, dir.path(),
                             {{"FAKE_VST_INFINITY_AT", "1000"}});
    ASSERT_EQ(r.status, 0) << r.err;
    // The infinity falls on one frame, but both channels carry it, so two samples are counted. The
    // gain stays at 0.0 dB, as the song does not clip anywhere else.
    EXPECT_NE(r.out.find(", 2 clipped samples, gain 0.0 dB (auto); it clipped"), std::string::npos) << r.out;
    const run_tool::Audio zero = run_tool::readAudio(dir / "zero.wav"), byDefault = run_tool::readAudio(dir / "auto.wav");
    ASSERT_EQ(zero.samples.size(), byDefault.samples.size());
    for (std::size_t i = 0; i < zero.samples.size(); ++i) {
        // Samples are interleaved in stereo, so i / 2 is the frame: samples 2000 and 2001 both
        // belong to frame 1000 and are left out.
        if (i / 2 != 1000) {
            ASSERT_EQ(byDefault.samples[i], zero.samples[i]) << "sample " << i;
        }
    }
    // The limit for a positive value is the highest 16-bit step, one below full scale.
    EXPECT_EQ(byDefault.at(1000, 0), 32767.0f / 32768);
}

// ---- where the audio goes ----------------------------------------------------------

// The documented batch: a pattern whose folder does not exist yet.
TEST_F(RenderTool, APatternsFolderIsMade)
{
    // Two inputs are needed so that %n has two different names to stand for, and two jobs so that
    // both need the new folder at about the same time.
    dir.write("a.mid", fixtureSong());
    dir.write("b.mid", fixtureSong());
    Result r = render({"-j", "2", "-o", "flac/%n.flac", "a.mid", "b.mid"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(run_tool::readAudio(dir / "flac/a.flac").ok);
    EXPECT_TRUE(run_tool::readAudio(dir / "flac/b.flac").ok);
    // A folder for each input, named by it.
    Result each = render({"-o", "%n/out.wav", "a.mid", "b.mid"});
    ASSERT_EQ(each.status, 0) << each.err;
    EXPECT_TRUE(run_tool::readAudio(dir / "a/out.wav").ok);
    EXPECT_TRUE(run_tool::readAudio(dir / "b/out.wav").ok);
    // One folder is made, not a whole path: a mistyped parent is an error.
    Result deep = render({"-o", "none/flac/%n.flac", "a.mid", "b.mid"});
    EXPECT_EQ(deep.status, 2);
    // Compared as a whole, so no second message, for example one per input, may follow.
    EXPECT_EQ(deep.err, "vorlan-render: cannot make the folder none/flac: No such file or directory\n");
}

// -o names an existing folder with or without the slash, one input or several.
TEST_F(RenderTool, AnExistingFolderIsAFolder)
{
    dir.write("song.mid", fixtureSong());
    // One folder is deliberately called out.wav: what exists on disk decides, not the extension,
    // which would otherwise make it a file name.
    mkdir((dir / "out").c_str(), 0755);
    mkdir((dir / "out.wav").c_str(), 0755);
    for (const char* folder : {"out", "out/", "out.wav"}) {
        SCOPED_TRACE(folder);
        Result r = render({"-o", folder, "song.mid"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Adds a slash only where the argument has none, so that all three spellings lead to the
        // path of the file inside the folder.
        const std::string written = dir / (std::string(folder) + (folder[std::strlen(folder) - 1] == '/' ? "" : "/") +
                                           "song.wav");
        EXPECT_TRUE(run_tool::readAudio(written).ok) << written;
        // "out" and "out/" are the same folder. If the file stayed, the second spelling could pass
        // on the result of the first.
        unlink(written.c_str());
    }
}

// Audio is no text for a terminal: -o - there is refused, in one line.
TEST_F(RenderTool, StandardOutputOnATerminalIsRefused)
{
    dir.write("song.mid", fixtureSong());
    // The device path is tried beside the dash, since it leads to the same terminal under another
    // name.
    for (const char* target : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(target);
        Result r = run_tool::runOnTerminal({"--plugin", FAKE_VST_STEREO, "-o", target, "song.mid"}, dir.path(), {},
                                           true);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("vorlan-render: standard output is a terminal: pipe it into a player"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("RIFF"), std::string::npos) << "audio reached the terminal";
    }
    // A refusal must not have created a file called "-" or any other output.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"song.mid"}));
}

// ---- pipes ----------------------------------------------------------------------

TEST_F(RenderTool, StandardOutputCarriesAWavStream)
{
    dir.write("song.mid", fixtureSong());
    ASSERT_EQ(render({"-o", "file.wav", "song.mid"}).status, 0);
    // The stream is checked against a file rendered from the same song, so the test needs no
    // expected samples of its own.
    run_tool::Audio file = run_tool::readAudio(dir / "file.wav");
    ASSERT_TRUE(file.ok);

    for (const char* target : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(target);
        Result r = render({"-o", target, "song.mid"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The summary goes to standard error, the audio alone to standard output.
        EXPECT_NE(r.err.find("standard output: 2.51 s of audio"), std::string::npos) << r.err;
        // Forty-four bytes are the header: RIFF and its size, the format block, then the word data
        // and its size at offset 36. Asserted because the comparisons below read at fixed offsets.
        ASSERT_GE(r.out.size(), 44u);
        EXPECT_EQ(r.out.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(r.out.compare(4, 4, "\xFF\xFF\xFF\xFF"), 0) << "a stream's length is unknown";
        EXPECT_EQ(r.out.compare(36, 8, std::string("data\xFF\xFF\xFF\xFF", 8)), 0);
        // Two bytes a sample: 110762 frames * 2 channels * 2 bytes + 44 = 443092 bytes in all. Any
        // text mixed into the stream would change the size.
        EXPECT_EQ(r.out.size(), 44u + file.samples.size() * 2);
        for (std::size_t i = 0; i < file.samples.size(); ++i) {
            // The low byte comes first. The casts to an unsigned type stop a byte of 0x80 or more
            // from being widened with its sign and spoiling the upper half.
            const short s = short(std::uint8_t(r.out[44 + 2 * i]) | std::uint8_t(r.out[45 + 2 * i]) << 8);
            ASSERT_EQ(s, short(std::lrintf(file.samples[i] * 32768))) << "sample " << i;
        }
        // In particular there is no file named "-" in the folder.
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"file.wav", "song.mid"}));
    }
    // Raw float: the samples alone, exactly as in a float file.
    ASSERT_EQ(render({"--float", "-o", "float.wav", "song.mid"}).status, 0);
    run_tool::Audio f = run_tool::readAudio(dir / "float.wav");
    Result raw = render({"--raw", "--float", "-o", "-", "song.mid"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    // Four bytes for each float sample and no header; the equal size also bounds the memcmp that
    // follows.
    ASSERT_EQ(raw.out.size(), f.samples.size() * 4);
    EXPECT_EQ(std::memcmp(raw.out.data(), f.samples.data(), raw.out.size()), 0);
}

TEST_F(RenderTool, StandardInputCarriesTheMidiFile)
{
    dir.write("song.mid", fixtureSong());
    ASSERT_EQ(render({"-o", "file.wav", "song.mid"}).status, 0);
    // The whole file is kept as bytes, so the header has to agree too and not just the audio.
    const std::string expected = run_tool::readText(dir / "file.wav");
    for (const char* input : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(input);
        run_tool::Setup setup;
        setup.stdinPath = dir / "song.mid";
        // render() has no way to pass a Setup, so the gain it would add is written out to match
        // the reference.
        Result r = run_tool::run({"--plugin", FAKE_VST_STEREO, "--gain", "0", "-o", "piped.wav", input}, dir.path(),
                                 {}, setup);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run_tool::readText(dir / "piped.wav"), expected);
    }
    // A pipe works as well as a redirected file.
    int fds[2];
    // Close-on-exec keeps the program from inheriting the pipe's write end by accident. If it held
    // that end open, its own standard input would never reach the end of the file.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    run_tool::Setup setup;
    setup.stdinPath = "/dev/fd/" + std::to_string(fds[0]);
    pid_t pid = run_tool::spawn({"--plugin", FAKE_VST_STEREO, "--gain", "0", "-o", "fromPipe.wav", "-"}, dir.path(),
                                {}, setup);
    close(fds[0]);
    const Bytes song = fixtureSong();
    // The entire song is expected to go through in one write, which its small size makes possible.
    ASSERT_EQ(::write(fds[1], song.data(), song.size()), ssize_t(song.size()));
    // Closing the last write end is what the program sees as the end of its input; without it,
    // finish() would wait for a program that is still reading.
    close(fds[1]);
    Result r = run_tool::finish(pid, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_tool::readText(dir / "fromPipe.wav"), expected);
}

TEST_F(RenderTool, ClosedReaderEndsTheRenderCleanly)
{
    // Half an hour of a held note, so the render is still writing when the
    // reader goes away.
    dir.write("long.mid", header(0, 1, 96) + track(ev(0, {0x90, 60, 100}) + endOfTrack(345600)));
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    run_tool::Setup setup;
    // The program writes its stream straight into the pipe, whose other end this test reads and
    // then closes.
    setup.stdoutFd = fds[1];
    pid_t pid = run_tool::spawn({"--plugin", FAKE_VST_STEREO, "--gain", "0", "-o", "-", "long.mid"}, dir.path(), {},
                                setup);
    // The parent's copy of the write end is not needed once the program has its own.
    close(fds[1]);
    char buffer[4096];
    ASSERT_GT(read(fds[0], buffer, sizeof buffer), 0); // the render has begun
    // This was the read end of the pipe, so the next write of the program fails. By default that
    // would also raise SIGPIPE and end it without a word.
    close(fds[0]);
    int status = 0;
    Result r = run_tool::finish(pid, dir.path(), &status);
    // The point of the test: the program exits by itself with a message and a status, and is not
    // killed by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vorlan-render: the reader of standard output closed it; the render stopped\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"long.mid"}));
}

// ---- several files ----------------------------------------------------------------

TEST_F(RenderTool, BatchOutputsEqualSingleRenders)
{
    // Three different songs: the fixture, a short tune, a long note.
    dir.write("a.mid", fixtureSong());
    // The three songs differ in notes and length, so an output that was mixed up with another or
    // shared state with it cannot equal the expected bytes.
    dir.write("b.mid", header(0, 1, 96) + track(ev(0, {0x90, 64, 80}) + ev(48, {0x80, 64, 0}) + endOfTrack(48)));
    dir.write("c.mid", header(0, 1, 96) + track(ev(10, {0x90, 67, 120}) + ev(400, {0x80, 67, 0}) + endOfTrack(0)));
    std::map<std::string, std::string> single;
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_EQ(render({"-o", std::string(name) + ".single.wav", std::string(name) + ".mid"}).status, 0);
        // Keeps the bytes of the file rendered alone, as the expected result for the same input in
        // every batch below.
        single[name] = run_tool::readText(dir / (std::string(name) + ".single.wav"));
    }
    mkdir((dir / "out").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        const char* folder;
        const char* ext;
    };
    // The cases vary the number of jobs, the spelling of the option and the kind of target: a
    // folder with and without its slash, a pattern, and a folder that does not exist before the
    // run.
    const Case cases[] = {
        {{"-o", "out/", "-j", "3"}, "out/", ".wav"},
        {{"-o", "out", "-j2"}, "out/", ".wav"},
        {{"-o", "pat/%n-x.wav", "--jobs=2"}, "pat/", "-x.wav"},
        {{"-j", "1", "-o", "out/"}, "out/", ".wav"},
        {{"-o", "made/", "-j", "2"}, "made/", ".wav"},
    };
    mkdir((dir / "pat").c_str(), 0755);
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        for (const char* in : {"a.mid", "b.mid", "c.mid"})
            args.push_back(in);
        SCOPED_TRACE(args[1]);
        Result r = render(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* name : {"a", "b", "c"}) {
            const std::string out = std::string(c.folder) + name + c.ext;
            // Compared byte for byte: the number of jobs and the order in which files finish must
            // not affect the audio.
            EXPECT_EQ(run_tool::readText(dir / out), single[name]) << out;
            // One table row per file.
            EXPECT_NE(r.out.find("\n" + out + " "), std::string::npos) << r.out;
            // Several cases write to the same folder, so the file is removed to make sure the next
            // case creates its own.
            unlink((dir / out).c_str());
        }
        EXPECT_EQ(run_tool::lines(r.out).front().compare(0, 4, "file"), 0) << r.out;
        EXPECT_NE(r.out.find("3 files: 3 rendered, 0 failed"), std::string::npos) << r.out;
    }
}

TEST_F(RenderTool, BatchGoesOnPastAFailedFile)
{
    dir.write("a.mid", fixtureSong());
    dir.write("bad.mid", std::string("not music"));
    mkdir((dir / "out").c_str(), 0755);
    Result r = render({"-j", "2", "-o", "out/", "a.mid", "bad.mid"});
    // One failed file is enough for status 2, even though the other was rendered.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("vorlan-render: bad.mid: not a Standard MIDI File"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("2 files: 1 rendered, 1 failed"), std::string::npos) << r.out;
    std::vector<std::string> names;
    if (DIR* d = opendir((dir / "out").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    // The failed input must leave nothing in the output folder, not even an unfinished file. With
    // a single name left, the order in which readdir() returns entries does not matter.
    EXPECT_EQ(names, (std::vector<std::string>{"a.wav"}));
}

// ---- smaller options ---------------------------------------------------------------

TEST_F(RenderTool, VersionQuietAttachedOutputAndHelp)
{
    dir.write("song.mid", fixtureSong());
    Result version = run_tool::run({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    const std::vector<std::string> versionLines = run_tool::lines(version.out);
    ASSERT_EQ(versionLines.size(), 3u) << version.out;
    EXPECT_EQ(versionLines[0].compare(0, 14, "vorlan-render "), 0) << version.out;
    // Fourteen characters are the program's name and the space, so a longer line means that some
    // version text follows.
    EXPECT_GT(versionLines[0].size(), 14u);
    // The copyright as LICENSE states it, then the licence by name.
    const std::vector<std::string> licence = linesStartingWith(run_tool::readText(VORLAN_LICENSE_FILE), "Copyright ");
    // Exactly one such line is expected in the licence, otherwise it would be unclear which one
    // the program should print.
    ASSERT_EQ(licence.size(), 1u);
    EXPECT_EQ(versionLines[1], licence[0]);
    EXPECT_EQ(versionLines[2].compare(0, 12, "MIT licence:"), 0) << version.out;

    Result quiet = render({"-q", "-oquiet.wav", "song.mid"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    // The quiet option drops the summary from a successful render, and no warning may take its
    // place.
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(run_tool::readAudio(dir / "quiet.wav").ok) << "-oFILE names the output";

    Result help = run_tool::run({"--help"}, dir.path());
    for (const char* word : {".rmi", "--gain", "--tail", "--polyphony", "--max-length", "-j, --jobs", "%n", "-q",
                             "--version", "--raw", "standard input"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST_F(RenderTool, BarePluginNameIsAFileInTheCurrentFolder)
{
    dir.write("song.mid", fixtureSong());
    // The link puts a loadable plug-in into the current folder under a name without a slash. The
    // system's loader looks up such a bare name in its library folders and not in the current one,
    // so the program has to treat it as a path.
    ASSERT_EQ(symlink(FAKE_VST_STEREO, (dir / "instrument.so").c_str()), 0);
    Result r = render({"song.mid"}, "instrument.so");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesStartingWith(log, "entry").at(0), "entry VSTPluginMain");
}

TEST_F(RenderTool, PolyphonyIsAskedOfThePlugin)
{
    dir.write("song.mid", fixtureSong());
    Result r = render({"--polyphony", "32", "song.mid"}, FAKE_VST_POLY);
    ASSERT_EQ(r.status, 0) << r.err;
    // Comparing the whole list proves that the request was made once and with the number from the
    // command line.
    EXPECT_EQ(linesStartingWith(log, "polyphony"), (std::vector<std::string>{"polyphony 32"}));
    // The request comes once the instance runs, before the first event.
    const std::vector<std::string> lines = run_tool::lines(log);
    // The three positions are searched separately and then compared. A line that is missing gives
    // lines.end(), so a missing "mains 1" fails the first comparison.
    const auto asked = std::find(lines.begin(), lines.end(), "polyphony 32");
    const auto resumed = std::find(lines.begin(), lines.end(), "mains 1");
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.compare(0, 4, "list") == 0; });
    EXPECT_LT(resumed, asked);
    EXPECT_LT(asked, first);

    // A request above what the plug-in can do is met as far as possible: the render succeeds, and
    // a message names the limit.
    Result capped = render({"--polyphony", "100", "song.mid"}, FAKE_VST_POLY);
    ASSERT_EQ(capped.status, 0) << capped.err;
    EXPECT_NE(capped.err.find("plays at most 64 notes, not 100"), std::string::npos) << capped.err;
}

TEST_F(RenderTool, TailEndsOnSilenceAtItsAdjustableLimit)
{
    dir.write("song.mid", fixtureSong());
    // The whole length, 198450 frames, is a multiple of none of the three block sizes, so an exact
    // length and a correct fade cannot come from whole blocks alone.
    for (const char* block : {"512", "100", "4096"}) {
        SCOPED_TRACE(block);
        // Notes that never stop: the tail runs to its limit and fades out.
        Result r = render({"--tail", "2", "--block", block, "song.mid"}, FAKE_VST_STEREO, {{"FAKE_VST_HOLD", "1"}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("still sounding when the tail ended at 2 s (--tail)"), std::string::npos) << r.out;
        run_tool::Audio a = run_tool::readAudio(dir / "song.wav");
        // Two seconds of tail are 88200 frames. Asserted because the windows below are counted
        // back from the end.
        ASSERT_EQ(a.frames(), 110250u + 88200u);
        EXPECT_EQ(a.at(a.frames() - 1, 0), 0.0f) << "the last frame is silent";
        // Loud before the fade, fading within its last 0.1 s.
        float before = 0, late = 0;
        // The 4410 frames just before the last 0.1 s, where the notes must still have their full
        // level.
        for (std::size_t i = a.frames() - 8820; i < a.frames() - 4410; ++i)
            before = std::max(before, std::fabs(a.at(i, 0)));
        // The last 441 frames are a tenth of the fade, so a straight fade leaves at most a tenth
        // of the level there. The limit of 0.11 adds a small margin.
        for (std::size_t i = a.frames() - 441; i < a.frames(); ++i)
            late = std::max(late, std::fabs(a.at(i, 0)));
        EXPECT_GT(before, 0.1f);
        EXPECT_LT(late, before * 0.11f);
    }
    Result none = render({"--tail", "0", "song.mid"});
    ASSERT_EQ(none.status, 0) << none.err;
    // With no tail the file stops at the song's end, frame 110250, without even the one block of
    // silence that other renders carry.
    EXPECT_EQ(run_tool::readAudio(dir / "song.wav").frames(), 110250u);
}

TEST_F(RenderTool, WriteErrorsNameThePathAndTheReason)
{
    dir.write("song.mid", fixtureSong());
    // On Linux /dev/full accepts being opened and fails each write for lack of space, so this
    // reaches the error path without filling a disk.
    Result full = render({"-o", "/dev/full", "song.mid"});
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "vorlan-render: cannot write /dev/full: No space left on device\n");

    // A file size limit: the write fails with its reason, no signal kills the
    // program, and the unfinished file is gone.
    run_tool::Setup setup;
    // The finished file would take about 443000 bytes, so the limit of 100000 is met in the middle
    // of the render, after part of the output has been written.
    setup.fileSizeLimit = 100000;
    Result big = run_tool::run({"--plugin", FAKE_VST_STEREO, "--gain", "0", "-o", "big.wav", "song.mid"}, dir.path(),
                               {}, setup);
    EXPECT_EQ(big.status, 2);
    EXPECT_EQ(big.err, "vorlan-render: cannot write big.wav: File too large\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"song.mid"}));
    // By default the audio kept for the level meets the limit first.
    Result spooled = run_tool::run({"--plugin", FAKE_VST_STEREO, "-o", "big.wav", "song.mid"}, dir.path(), {}, setup);
    // The message names the output the temporary file belongs to and not the temporary file's own
    // name, which the user never chose.
    EXPECT_EQ(spooled.status, 2);
    EXPECT_EQ(spooled.err, "vorlan-render: cannot write the temporary file beside big.wav: File too large\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"song.mid"}));
}

TEST_F(RenderTool, InputIsNeverOverwrittenWhateverTheSpelling)
{
    // A MIDI file named .wav, reached by other spellings and by a hard link.
    const Bytes song = fixtureSong();
    dir.write("m.wav", song);
    // A hard link is a second name for the same file: no clean-up of the path text would reveal
    // that linked.wav and m.wav are one, so comparing names is not enough.
    ASSERT_EQ(link((dir / "m.wav").c_str(), (dir / "linked.wav").c_str()), 0);
    // The folder must exist, or the path "sub/../m.wav" would lead nowhere and the test would meet
    // a different error.
    mkdir((dir / "sub").c_str(), 0755);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", "./m.wav", "m.wav"}, std::vector<std::string>{"-o", "sub/../m.wav", "m.wav"},
          std::vector<std::string>{"-o", dir / "m.wav", "m.wav"}, std::vector<std::string>{"-o", "linked.wav", "m.wav"}}) {
        SCOPED_TRACE(args[1]);
        Result r = render(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("would replace the input m.wav"), std::string::npos) << r.err;
        // The message alone is not enough: the input could have been emptied when the output was
        // opened, so its bytes are compared after every attempt.
        EXPECT_EQ(run_tool::readText(dir / "m.wav"), std::string(song.begin(), song.end()));
    }
}

