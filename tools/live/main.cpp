// vorlan-live: the instrument as a JACK client, played live from its MIDI
// input, or playing a Standard MIDI File in real time.
#include "command_line.hpp"
#include "gain.hpp"
#include "live_client.hpp"
#include "os.hpp"
#include "plugin_path.hpp"
#include "progress.hpp"
#include "smf.hpp"
#include "vorlan_version.hpp"
#include "vst_host.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Help is printed as this text, then the option list that cli::usage builds from the table, then
// kExitStatus, so it has to end with the "Options:" heading and its newline.
const char* const kAbout =
    "Usage: vorlan-live [options] [FILE.mid]\n"
    "\n"
    "Runs the Vorlan instrument (or another VST 2.4 instrument) as a JACK client\n"
    "with one MIDI input and two audio outputs. With FILE it plays that Standard\n"
    "MIDI File in real time and exits at its end; otherwise it plays what reaches\n"
    "its MIDI input until it is stopped (Ctrl-C).\n"
    "\n"
    "Options:\n";

// The 2 named here is what fail() returns, and the 0 is what run() returns after a stop signal or
// at the song's end; text and code have to change together.
const char* const kExitStatus =
    "\n"
    "Exit status: 0 when stopped by a signal or at the song's end, 2 on any error\n"
    "(no JACK server, unknown port, a plug-in that does not load, the server\n"
    "going away).\n";

// Where the help text starts in the usage.
constexpr int kHelpColumn = 27;

// The longest --wait: a day.
constexpr double kMaxWaitSeconds = 86400.0;

// Filled in by the handlers of optionTable(), which keep references to these members, so an
// Options object must outlive any table built on it and stay where it is.
struct Options {
    std::vector<std::string> inputs;
    std::string plugin;
    LiveSettings live;
    double waitSeconds = 0.0;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// A name that must not be empty, added to a list each time it is given.
cli::Option nameList(const char* name, const char* value, std::string help, std::vector<std::string>& target)
{
    // A handler answers with an empty string when the value is accepted and with the error text
    // otherwise. The capture refers to the caller's vector itself, so repeated options add up in
    // the order given.
    return {name, 0, value, std::move(help), [&target](const std::string& as, const std::string& v) {
                if (v.empty())
                    return as + " needs a name";
                target.push_back(v);
                return std::string();
            }};
}

// Called once for parsing and again for the help text. Defaults are the initial values of the
// members; the ones quoted in the help strings are written by hand and must be kept in step with
// them.
cli::Table optionTable(Options& o)
{
    return {
        cli::text("--name", 0, "NAME", "JACK client name (default vorlan)", o.live.clientName, "a name"),
        nameList("--connect", "PORT",
                 "connect the outputs to PORT: a port name (both\n"
                 "outputs go there) or a client name (its first two\n"
                 "audio inputs); may be repeated. Default: the\n"
                 "system playback ports, when there are any",
                 o.live.connect),
        nameList("--midi-connect", "PORT",
                 "connect a MIDI output port, or every MIDI output of\n"
                 "a client, to the input; may be repeated",
                 o.live.midiConnect),
        {"--gain", 0, "DB",
         "output gain, -60 to 0 dB (default 0), applied as the\n"
         "instrument's master volume",
         [&o](const std::string& name, const std::string& v) {
             if (!gain::parseDb(v, o.live.gainDb))
                 return name + " needs a level in dB from -60 to 0, not '" + v + "'";
             return std::string();
         }},
        {"--effects", 0, "on|off",
         "the instrument's reverb and chorus on the song's\n"
         "effect sends (default on)",
         [&o](const std::string& name, const std::string& v) {
             // The comparison is exact: "On" or "1" is refused rather than read as off.
             if (v != "on" && v != "off")
                 return name + " needs on or off, not '" + v + "'";
             o.live.effects = v == "on";
             return std::string();
         }},
        cli::text("--plugin", 0, "PATH",
                  "the VST 2.4 plug-in to load (default: vorlan.so next\n"
                  "to this program, or in ../lib/vst from it)",
                  o.plugin),
        cli::seconds("--wait", 0, "SECONDS",
                     "wait up to SECONDS (at most 86400) for the JACK\n"
                     "server to come up and for the ports --connect and\n"
                     "--midi-connect name to appear (default 0: none),\n"
                     "as a service started at login needs",
                     0, kMaxWaitSeconds, o.waitSeconds),
        cli::flag("--quiet", 'q', "print nothing but errors", o.quiet),
        cli::flag("--help", 'h', "show this text", o.help),
        cli::flag("--version", 0, "show the version", o.version),
    };
}

// Returns the exit status, so that a caller can report and leave in one statement.
int fail(const std::string& message)
{
    std::fprintf(stderr, "vorlan-live: %s\n", message.c_str());
    return 2;
}

// Tries `attempt` until it succeeds, gives up (it answers false and sets
// `again` false), `seconds` have passed or a stop signal came; false in
// the last two cases with `stopped` telling which.
template <class Attempt> bool retry(double seconds, Attempt attempt, bool& stopped)
{
    // run() uses one flag for both of its waits, so each wait starts by clearing it.
    stopped = false;
    const double deadline = host_os::wallSeconds() + seconds;
    for (;;) {
        bool again = false;
        if (attempt(again))
            return true;
        // The deadline is tested after the attempt, so with 0 seconds there is still one try, and
        // then an immediate answer.
        if (!again || host_os::wallSeconds() >= deadline)
            return false;
        // The wait for a signal is also the pause between two attempts, so a stop request is
        // noticed without trying again.
        if (host_os::waitForStopSignal(250)) {
            stopped = true;
            return false;
        }
    }
}

int run(const Options& o)
{
    // An empty name stands for live playing from here on.
    const std::string input = o.inputs.empty() ? std::string() : o.inputs[0];
    // Declared outside the block and ahead of the client, which is given a pointer to it further
    // down.
    smf::Song song;
    if (!input.empty()) {
        std::vector<std::uint8_t> data;
        std::string why;
        // The file is read and parsed before the plug-in and JACK are touched, so a bad file ends
        // the program without a client ever appearing.
        if (!host_os::readFile(input, smf::kMaxFileSize, data, why))
            return fail("cannot read " + input + ": " + why);
        smf::ParseResult parsed = smf::parse(data.data(), data.size());
        if (!parsed.ok)
            return fail(input + ": " + parsed.error);
        song = std::move(parsed.song);
    }

    // Held before JACK starts its threads, which inherit the mask: the
    // signals then reach only the waits below, never the audio thread.
    host_os::holdStopSignals();

    std::string why, pluginPath;
    if (!findPlugin(o.plugin, pluginPath, why))
        return fail(why);
    // Declared before the client, so that the client closes first.
    PluginHost host("vorlan-live");
    if (!host.load(pluginPath, why))
        return fail(why);
    host.setRealtime(true);

    // The destructor calls close(), which is what the early returns below rely on.
    LiveClient client(host);
    // With --wait, a server that is not there yet is waited for; any other
    // refusal ends the program at once.
    bool stopped = false;
    const bool opened = retry(o.waitSeconds, [&](bool& again) {
        bool noServer = false;
        const bool ok = client.open(o.live, why, noServer);
        again = noServer;
        return ok;
    }, stopped);
    // Tested before `opened`, which is false after a signal too: the other way round, a requested
    // stop would end as an error with status 2.
    if (stopped)
        return 0;
    if (!opened)
        return fail(why);
    // The rate and block size are known only once the client is open, and activate() lets the
    // audio thread into the plug-in, so the start belongs between the two.
    if (!host.start(client.sampleRate(), client.bufferSize(), false, why))
        return fail(why);
    if (host.numOutputs() == 0 && !o.quiet)
        std::fprintf(stderr, "vorlan-live: plug-in %s has no audio outputs; the output is silent\n",
                     pluginPath.c_str());
    // setSong() lays out the events at the client's rate, which is 0 until open(), and the audio
    // thread reads the song without a lock, so this comes after open() and before activate().
    if (!input.empty())
        client.setSong(&song);

    // Ports that are not there yet (a MIDI bridge still starting) likewise.
    const bool found = retry(o.waitSeconds, [&](bool& again) {
        // Any failed lookup is tried again while the server lives, so with --wait a misspelt port
        // is reported only when the time is up.
        again = !client.serverGone();
        return client.findConnections(why);
    }, stopped);
    if (stopped)
        return 0;
    if (!found)
        return fail(why);
    std::vector<std::string> connected;
    // Looks the ports up once more, since they may have changed after the wait.
    if (!client.activate(why, connected))
        return fail(why);
    if (!o.quiet) {
        // The period in milliseconds is frames over rate: 256 frames at 48000 Hz give 5.3 ms.
        std::fprintf(stderr, "vorlan-live: JACK client %s, %u Hz, %d frames per period (%.1f ms)\n",
                     client.name().c_str(), client.sampleRate(), client.bufferSize(),
                     1000.0 * client.bufferSize() / client.sampleRate());
        if (connected.empty())
            std::fprintf(stderr, "vorlan-live: outputs not connected (no system playback ports)\n");
        for (const std::string& c : connected)
            std::fprintf(stderr, "vorlan-live: %s\n", c.c_str());
    }
    // Cycles have been running since activate(), but the song's position stays at 0 until this
    // call, so its opening is not lost while connections are made. Without a song it changes
    // nothing.
    client.play();

    ProgressBar bar(!o.quiet && !input.empty() && host_os::stderrIsTerminal());
    bool gone = false;
    for (;;) {
        if (host_os::waitForStopSignal(20))
            break;
        if (client.serverGone()) {
            gone = true;
            break;
        }
        // Until this runs, a cycle longer than the plug-in's block is output as silence, so the
        // loop must keep coming round quickly.
        client.poll();
        if (!input.empty()) {
            bar.update(client.songFramesDone(), client.songFrames());
            // Set at the first silent cycle after the last event, or when the tail limit is
            // reached (10 s by default, 480000 frames at 48000 Hz). The bar stands full meanwhile,
            // as the count of frames done stops at the song's length.
            if (client.songFinished())
                break;
        }
    }
    bar.finish();
    if (gone) {
        // No release is tried here: without a server no cycle would play it.
        const std::string reason = client.shutdownReason();
        client.close();
        host.stop();
        return fail("the JACK server shut down" + (reason.empty() ? std::string() : " (" + reason + ")") +
                    "; exiting");
    }
    // The notes' release, and the reverb's tail after it (the default room
    // falls 80 dB in under 3 s).
    client.releaseAll(o.live.effects ? 4.0 : 1.0);
    // Closing ends the process callbacks, so the plug-in is stopped only after the audio thread
    // has left it.
    client.close();
    host.stop();
    if (!o.quiet) {
        // The counters belong to the client object and can still be read after close(), when they
        // no longer move.
        const unsigned long long xruns = client.xruns();
        std::fprintf(stderr, "vorlan-live: %.2f s played, %llu xrun%s\n",
                     double(client.framesPlayed()) / client.sampleRate(), xruns, xruns == 1 ? "" : "s");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string error;
    if (!cli::parse(argc, argv, optionTable(o), o.inputs, error))
        return fail(error);
    // Help and version come before the check on the number of files, so they are answered even
    // when two are named.
    if (o.help) {
        std::fputs((kAbout + cli::usage(optionTable(o), kHelpColumn) + kExitStatus).c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("vorlan-live %s\n%s\n%s\n", VORLAN_VERSION, VORLAN_COPYRIGHT, VORLAN_LICENCE);
        return 0;
    }
    if (o.inputs.size() > 1)
        return fail("more than one input file given ('" + o.inputs[0] + "' and '" + o.inputs[1] + "')");
    return run(o);
}
