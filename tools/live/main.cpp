// vorlan-live: the instrument as a JACK client, played live from its MIDI
// input, or playing a Standard MIDI File in real time.
#include "gain.hpp"
#include "live_client.hpp"
#include "os.hpp"
#include "progress.hpp"
#include "smf.hpp"
#include "vst_host.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char* const kUsage =
    "Usage: vorlan-live [options] [FILE.mid]\n"
    "\n"
    "Runs the Vorlan instrument (or another VST 2.4 instrument) as a JACK client\n"
    "with one MIDI input and two audio outputs. With FILE it plays that Standard\n"
    "MIDI File in real time and exits at its end; otherwise it plays what reaches\n"
    "its MIDI input until it is stopped (Ctrl-C).\n"
    "\n"
    "Options:\n"
    "      --name NAME          JACK client name (default vorlan)\n"
    "      --connect PORT       connect the outputs to PORT: a port name (both\n"
    "                           outputs go there) or a client name (its first two\n"
    "                           audio inputs); may be repeated. Default: the\n"
    "                           system playback ports, when there are any\n"
    "      --midi-connect PORT  connect a MIDI output port, or every MIDI output of\n"
    "                           a client, to the input; may be repeated\n"
    "      --gain DB            output gain, -60 to 0 dB (default 0), applied as the\n"
    "                           instrument's master volume\n"
    "      --plugin PATH        the VST 2.4 plug-in to load (default: vorlan.so next\n"
    "                           to this program, or in ../lib/vst from it)\n"
    "      --quiet              print nothing but errors\n"
    "  -h, --help               show this text\n"
    "\n"
    "Exit status: 0 when stopped by a signal or at the song's end, 2 on any error\n"
    "(no JACK server, unknown port, a plug-in that does not load, the server\n"
    "going away).\n";

// An empty input means live play without a song, and an empty plugin makes run() look in the
// default places.
struct Options {
    std::string input;
    std::string plugin;
    LiveSettings live;
    bool quiet = false;
    bool help = false;
};

// Exits on the spot, without unwinding. It serves option parsing, where no client or plug-in
// exists yet; later errors go through fail().
[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "vorlan-live: %s\n", message.c_str());
    std::exit(2);
}

// Returns the status instead of exiting, so that the locals of run() are destroyed and the JACK
// client and the plug-in are released in order.
int fail(const std::string& message)
{
    std::fprintf(stderr, "vorlan-live: %s\n", message.c_str());
    return 2;
}

// Options and the file name may come in any order. A repeated single-value option keeps the last
// value, while --connect and --midi-connect collect theirs.
Options parseOptions(int argc, char** argv)
{
    Options o;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" counts as an input name, and so does everything after "--", even when it
        // starts with a dash.
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!o.input.empty())
                die("more than one input file given ('" + o.input + "' and '" + arg + "')");
            o.input = arg;
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        // Only the first equals sign splits, so "--connect=a=b" yields the value "a=b". Short
        // options are not split.
        std::size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // Returns the part after the equals sign or else consumes the next argument, moving the
        // loop's index. That argument is taken even if it starts with a dash, which lets "--gain
        // -6" work.
        auto takeValue = [&]() {
            if (hasValue)
                return value;
            if (i + 1 >= argc)
                die(name + " needs a value");
            return std::string(argv[++i]);
        };
        auto takeName = [&]() {
            std::string v = takeValue();
            // Catches both "--name=" and an empty following argument.
            if (v.empty())
                die(name + " needs a name");
            return v;
        };
        auto noValue = [&]() {
            if (hasValue)
                die(name + " takes no value");
        };
        if (name == "-h" || name == "--help") {
            noValue();
            o.help = true;
        } else if (name == "--name") {
            o.live.clientName = takeName();
        } else if (name == "--connect") {
            o.live.connect.push_back(takeName());
        } else if (name == "--midi-connect") {
            o.live.midiConnect.push_back(takeName());
        } else if (name == "--gain") {
            const std::string text = takeValue();
            if (!gain::parseDb(text, o.live.gainDb))
                die("--gain needs a level in dB from -60 to 0, not '" + text + "'");
        } else if (name == "--plugin") {
            o.plugin = takeValue();
            if (o.plugin.empty())
                die(name + " needs a file name");
        } else if (name == "--quiet") {
            noValue();
            o.quiet = true;
        } else {
            die("unknown option '" + arg + "' (see --help)");
        }
    }
    return o;
}

// Waits up to `ms` for SIGINT or SIGTERM (blocked in every thread, so they
// arrive only here); true when one came.
bool signalled(const sigset_t& signals, int ms)
{
    // The nanosecond field must stay below one billion, so `ms` has to be under 1000; 20 ms
    // becomes 20000000.
    timespec wait{0, long(ms) * 1000000L};
    // A timeout and an interrupted wait both return -1 and count as no signal; the caller simply
    // asks again later.
    return sigtimedwait(&signals, nullptr, &wait) > 0;
}

// Next to the program in a build folder; in lib/vst beside bin once installed.
std::string defaultPlugin()
{
    const std::string dir = render_os::executableDir();
    const std::string here = dir + "/vorlan.so", installed = dir + "/../lib/vst/vorlan.so";
    // The installed copy is chosen only when the one beside the program is missing. If neither
    // exists, the path beside the program is returned and loading is tried there.
    if (access(here.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0)
        return installed;
    return here;
}

// Reads the song first, so that a bad file fails before JACK or the plug-in is touched. The rest
// follows the dependencies: the client supplies the rate and block size, the plug-in starts with
// them, and only then may the audio thread run.
int run(const Options& o)
{
    // Declared before the client, which keeps a pointer to it, and so destroyed after it on every
    // return.
    smf::Song song;
    if (!o.input.empty()) {
        std::vector<std::uint8_t> data;
        std::string why;
        if (!render_os::readFile(o.input, smf::kMaxFileSize, data, why))
            return fail("cannot read " + o.input + ": " + why);
        smf::ParseResult parsed = smf::parse(data.data(), data.size());
        if (!parsed.ok)
            return fail(o.input + ": " + parsed.error);
        song = std::move(parsed.song);
    }

    // Blocked before JACK starts its threads, which inherit the mask: the
    // signals then reach only the loop below, never the audio thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string why;
    const std::string pluginPath = o.plugin.empty() ? defaultPlugin() : o.plugin;
    // Declared before the client, so that the client closes first.
    PluginHost host;
    if (!host.load(pluginPath, why))
        return fail(why);
    host.setRealtime(true);

    LiveClient client(host);
    bool noServer = false;
    // The flag for a missing server is not needed here, because the error text already says so.
    if (!client.open(o.live, why, noServer))
        return fail(why);
    // Has to happen between open() and activate(): the rate and block size are known only after
    // the first, and the audio thread calls the plug-in after the second.
    if (!host.start(client.sampleRate(), client.bufferSize(), false, why))
        return fail(why);
    if (host.numOutputs() == 0 && !o.quiet)
        std::fprintf(stderr, "vorlan-live: plug-in %s has no audio outputs; the output is silent\n",
                     pluginPath.c_str());
    // Must precede activate(), since the audio thread reads the schedule without a lock.
    if (!o.input.empty())
        client.setSong(&song);

    std::vector<std::string> connected;
    if (!client.activate(why, connected))
        return fail(why);
    if (!o.quiet) {
        // The period is the block size over the rate: 256 frames at 48000 Hz give 5.3 ms.
        std::fprintf(stderr, "vorlan-live: JACK client %s, %u Hz, %d frames per period (%.1f ms)\n",
                     client.name().c_str(), client.sampleRate(), client.bufferSize(),
                     1000.0 * client.bufferSize() / client.sampleRate());
        if (connected.empty())
            std::fprintf(stderr, "vorlan-live: outputs not connected (no system playback ports)\n");
        for (const std::string& c : connected)
            std::fprintf(stderr, "vorlan-live: %s\n", c.c_str());
    }
    // The song starts only once the connections are made, so its first notes are not lost.
    client.play();

    // The bar needs a song to measure and a terminal to draw on; a redirected stderr gets just the
    // plain lines.
    ProgressBar bar(!o.quiet && !o.input.empty() && render_os::stderrIsTerminal());
    bool gone = false;
    for (;;) {
        // Also paces the loop: without a signal, the checks below run about every 20 ms.
        if (signalled(signals, 20))
            break;
        // Checked before poll(), so that the loop ends with an error once the server has gone.
        if (client.serverGone()) {
            gone = true;
            break;
        }
        client.poll();
        if (!o.input.empty()) {
            bar.update(client.songFramesDone(), client.songFrames());
            if (client.songFinished())
                break;
        }
    }
    bar.finish();
    // No release is attempted here, since without a server no cycle would run to carry it out.
    if (gone) {
        const std::string reason = client.shutdownReason();
        client.close();
        host.stop();
        return fail("the JACK server shut down" + (reason.empty() ? std::string() : " (" + reason + ")") +
                    "; exiting");
    }
    // Needs running cycles, so it comes before close(). It returns early once the output is silent
    // and gives up after one second.
    client.releaseAll(1.0);
    // The client closes before the plug-in stops, because until then the audio thread may still
    // call into it.
    client.close();
    host.stop();
    if (!o.quiet) {
        // The counters belong to the client object and stay readable after close(). The wider type
        // matches the %llu format on every platform.
        const unsigned long long xruns = client.xruns();
        std::fprintf(stderr, "vorlan-live: %.2f s played, %llu xrun%s\n",
                     double(client.framesPlayed()) / client.sampleRate(), xruns, xruns == 1 ? "" : "s");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The whole command line is parsed before help is shown, so a wrong option is reported even
    // next to --help.
    Options o = parseOptions(argc, argv);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return run(o);
}
