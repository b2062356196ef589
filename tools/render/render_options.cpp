/*
 * Builds one table that serves both the command line and the usage text, so the two list the same
 * options. parseRenderOptions ties the table to the caller's options and fills them; renderUsage
 * ties it to a throwaway object and only wants the text. The help strings spell out limits and
 * defaults that the code holds elsewhere as numbers, so a change to one of them has to be made in
 * both places.
 */
#include "render_options.hpp"

#include "command_line.hpp"
#include "gain.hpp"
#include "os.hpp"

namespace {

// Ends with the heading because renderUsage puts the option rows straight after it.
const char* const kAbout =
    "Usage: vorlan-render [options] [FILE.mid ...]\n"
    "\n"
    "Renders Standard MIDI Files (format 0 or 1, .mid or RIFF .rmi) through the\n"
    "Vorlan instrument or another VST 2.4 instrument. Without FILE it renders the\n"
    "built-in demo. FILE - (or /dev/stdin) reads the MIDI file from standard input.\n"
    "\n"
    "Options:\n";

const char* const kExitStatus =
    "\n"
    "Exit status: 0 on success, 2 on any error (no output file is left behind;\n"
    "in a batch the other files are still rendered).\n";

// Where the help text starts in the usage.
constexpr int kHelpColumn = 22;

// The handlers of --gain and --effects capture `o` by reference, so a table must not outlive the
// options it was built for. Both callers use it within one expression.
cli::Table optionTable(RenderOptions& o)
{
    // The #if branches change help text only; the options and their limits are the same in each
    // build. Defaults come from the initialisers in RenderOptions, such as 44100 for --rate, and
    // the help repeats them. The help of --output holds a bare %n, so the usage text has to be
    // printed as plain text, as main does with fputs, and never as a printf format.
    return {
        cli::text("--output", 'o', "FILE",
#ifdef VORLAN_RENDER_WAV_ONLY
                  "output file, a .wav file (16-bit PCM); this build\n"
                  "writes no other format. Default: FILE with .wav,\n"
#else
                  "output file; the format follows the name: .wav (16-bit\n"
                  "PCM), .flac, .ogg (Vorbis). Default: FILE with .wav,\n"
#endif
                  "or demo.wav for the demo. -o - (or /dev/stdout) writes\n"
                  "a WAV stream to standard output, which must not be a\n"
                  "terminal; messages then go to standard error. -oFILE\n"
                  "works too. -o may name a folder (ending in /, made\n"
                  "when missing, or an existing one) that gets NAME.wav\n"
                  "for each NAME.mid, or, for several input files, a\n"
                  "pattern where %n stands for each input's name without\n"
                  "folder and extension (-o 'out/%n.flac'; its folder is\n"
                  "made when missing). Standard input's name is stdin.",
                  o.output),
        cli::flag("--raw", 0,
                  "with a stream: raw samples, no WAV header (16-bit\n"
                  "little-endian, or 32-bit float with --float)",
                  o.raw),
        cli::flag("--float", 0, "32-bit float samples in a .wav file", o.floatSamples),
        {"--gain", 0, "DB|auto",
         "the level: DB from -60 to 0 sets the instrument's master\n"
         "volume, before its 16-bit mix; auto (the default) renders\n"
         "at 0 dB in one pass and, only where the song went over\n"
         "full scale, lowers the finished audio to just under it\n"
         "(a stream then starts once the song is rendered).\n"
         "--gain 0 is the plug-in's own output",
         [&o](const std::string& name, const std::string& v) {
             // One option steers two fields, hence its own handler. gainAuto starts out true, so a
             // number must clear it, or --gain -6 would still count as auto. The word auto leaves
             // gainDb as it was.
             if (v == "auto")
                 o.gainAuto = true;
             else if (gain::parseDb(v, o.gainDb))
                 o.gainAuto = false;
             else
                 return name + " needs auto or decibels from -60 to 0, not '" + v + "'";
             // An empty string means that the value was accepted; other text is the error message.
             return std::string();
         }},
        cli::wholeNumber("--rate", 0, "HZ", "sample rate, 8000 to 384000 (default 44100)", 8000, 384000, o.rate),
        cli::wholeNumber("--block", 0, "N", "host block size in frames, 1 to 16384 (default 512)", 1, 16384,
                         o.block),
        cli::seconds("--tail", 0, "SECONDS",
                     "longest release tail after the song's end, 0 to 600\n"
                     "(default 10); the tail ends at the first 512 frames\n"
                     "below -90 dBFS, and a tail cut at its limit fades out\n"
                     "over its last 0.1 s",
                     0, 600, o.tailSeconds),
        cli::seconds("--max-length", 0, "SECONDS",
                     "refuse songs longer than this (default and most: 21600,\n"
                     "6 hours)",
                     1, kMaxSongSeconds, o.maxSeconds),
        {"--effects", 0, "on|off",
         "the instrument's reverb and chorus on the song's effect\n"
         "sends (default on); off renders the dry mix, and\n"
         "--effects off --gain 0 is the plug-in's own output",
         [&o](const std::string& name, const std::string& v) {
             // The test comes before the assignment, so a bad value leaves the setting as it was.
             // The match is exact: ON is refused.
             if (v != "on" && v != "off")
                 return name + " needs on or off, not '" + v + "'";
             o.effects = v == "on";
             return std::string();
         }},
        cli::wholeNumber("--polyphony", 0, "N",
                         "at most N notes at once, 1 to 65535 (the plug-in must\n"
                         "support it; Vorlan does)",
                         1, 65535, o.polyphony),
        cli::flag("--double", 0, "render through the plug-in's double-precision entry", o.useDouble),
        cli::text("--plugin", 0, "PATH",
#ifdef _WIN32
                  "the VST 2.4 instrument to load (default: vorlan.dll next\n"
                  "to this program, or in ..\\lib\\vst)",
#else
                  "the VST 2.4 instrument to load (default: vorlan.so next\n"
                  "to this program, or in ../lib/vst); a bare name is a file\n"
                  "in the current folder",
#endif
                  o.plugin),
        cli::wholeNumber("--jobs", 'j', "N", "render N files at once (default 1)", 1, host_os::kMaxTempFiles,
                         o.jobs),
        cli::flag("--quiet", 'q', "no progress display and no summary", o.quiet),
        cli::flag("--help", 'h', "show this text", o.help),
        cli::flag("--version", 0, "show the version", o.version),
    };
}

} // namespace

bool parseRenderOptions(int argc, char** argv, RenderOptions& options, std::string& error)
{
    // The temporary table lives until the call returns, and `options` outlives it. If `inputs`
    // stays empty, planJobs takes that as the demo.
    return cli::parse(argc, argv, optionTable(options), options.inputs, error);
}

std::string renderUsage()
{
    // The rows need an object to bind to, even when no command line is read.
    RenderOptions unused;
    return kAbout + cli::usage(optionTable(unused), kHelpColumn) + kExitStatus;
}
