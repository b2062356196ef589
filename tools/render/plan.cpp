/*
 * Turns the input names and the -o text into a list of jobs, then checks the finished list against
 * itself. planJobs gives each input an output name by the default rule, a pattern, a folder or the
 * -o text as it stands. The clash tests need the names of all jobs, so they run after the loop
 * that fills the list. Folders are made last, so that a plan refused by one of the tests leaves no
 * new folder behind.
 */
#include "plan.hpp"

#include "os.hpp"

#include <algorithm>

bool isStdin(const std::string& input) { return input == "-" || input == "/dev/stdin"; }
bool isStdout(const std::string& output) { return output == "-" || output == "/dev/stdout"; }

namespace {

// The input's name without folder and extension.
std::string stemOf(const std::string& input)
{
    if (isStdin(input))
        return "stdin";
    const std::size_t slash = input.find_last_of("/\\");
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // The last dot cuts the name, so a/b.c.mid gives b.c. A name such as .mid, whose only dot
    // comes first, stays whole instead of becoming empty.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string defaultOutput(const std::string& input)
{
    if (input.empty())
        return "demo.wav";
    if (isStdin(input))
        return "stdin.wav";
    std::size_t slash = input.find_last_of("/\\");
    std::size_t dot = input.rfind('.');
    std::string stem = input;
    // A dot in a folder name must not cut the path: in v1.2/song the last dot (at 2) comes before
    // the slash (at 4), so the result is v1.2/song.wav.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        stem = input.substr(0, dot);
    return stem + ".wav";
}

bool isPattern(const std::string& output) { return output.find("%n") != std::string::npos; }

std::string expandPattern(const std::string& pattern, const std::string& input)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A % before any other character, or at the end, stays as it is: 50%%-%n with a/song.mid
        // gives 50%-song.
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 'n' || pattern[i + 1] == '%')) {
            out += pattern[i + 1] == 'n' ? stemOf(input) : "%";
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// A folder named with a trailing slash, or one that exists.
bool namesFolder(const std::string& output)
{
    // An empty -o must return here, because back() below needs at least one character.
    if (output.empty() || isStdout(output))
        return false;
    const char last = output.back();
    if (last == '/' || last == '\\')
        return true;
    return host_os::pathKind(output) == host_os::PathKind::Directory;
}

// The folder part of a file name ("" for none).
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    // A file in the root, such as /song.wav, also gives "", since the root never needs making.
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Makes `folder` when it is missing (its parent must exist).
bool makeMissingFolder(const std::string& folder, std::string& error)
{
    std::string why;
    // Whatever already stands at the path passes; makeFolder is called only for a missing one.
    if (folder.empty() || host_os::pathKind(folder) != host_os::PathKind::Missing || host_os::makeFolder(folder, why))
        return true;
    error = "cannot make the folder " + folder + ": " + why;
    return false;
}

} // namespace

// Jobs are appended as they are planned, so after a false result the list may hold some of them
// and must not be run.
bool planJobs(const RenderOptions& o, std::vector<Job>& jobs, std::string& error)
{
    std::vector<std::string> inputs = o.inputs;
    if (inputs.empty())
        inputs.push_back(""); // the demo
    const bool several = inputs.size() > 1;
    const bool folder = namesFolder(o.output);
    if (several && !o.output.empty() && !folder && !isPattern(o.output)) {
        error = "with several input files, -o names a folder (ending in /) or a pattern with %n, not '" +
                o.output + "'";
        return false;
    }
    if (std::count_if(inputs.begin(), inputs.end(), isStdin) > 1) {
        error = "standard input can be read only once";
        return false;
    }
    for (const std::string& input : inputs) {
        Job job;
        job.input = input;
        if (o.output.empty()) {
            job.output = defaultOutput(input);
        } else if (isPattern(o.output)) {
            job.output = expandPattern(o.output, input.empty() ? "demo" : input);
        } else if (folder) {
            // Not empty here, as namesFolder turns an empty -o down. Both out (when it exists) and
            // out/ turn a/song.mid into out/song.wav.
            std::string dir = o.output;
            if (dir.back() != '/' && dir.back() != '\\')
                dir += '/';

            job.output = dir + stemOf(input.empty() ? "demo" : input) + ".wav";
        } else {
            job.output = o.output;
        }
        job.stream = isStdout(job.output) || host_os::pathKind(job.output) == host_os::PathKind::Other;
        if (job.stream && several) {
            error = "several input files cannot share one stream (" + job.output + "); -o names a folder";
            return false;
        }
        jobs.push_back(job);
    }
    // Two inputs that would write one file, or one that would replace
    // another's input: found before anything is rendered.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            // Both orders of a pair are tried, since either job may write over the other's input.
            // Streams replace no file, and the demo and standard input have none to lose.
            if (i != j && !jobs[i].stream && !jobs[j].input.empty() && !isStdin(jobs[j].input) &&
                (jobs[i].output == jobs[j].input || host_os::sameFile(jobs[i].output, jobs[j].input))) {
                error = "the output file " + jobs[i].output + " would replace the input " + jobs[j].input;
                return false;
            }
        }
    // Starting j past i compares each pair once. Example: a/song.mid and b/song.mid with -o out/
    // both get out/song.wav and are refused.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        for (std::size_t j = i + 1; j < jobs.size(); ++j)
            if (jobs[i].output == jobs[j].output || host_os::sameFile(jobs[i].output, jobs[j].output)) {
                error = "'" + jobs[i].input + "' and '" + jobs[j].input + "' would both be written to " +
                        jobs[i].output;
                return false;
            }
    // This needs the stream flag, so it has to follow the loop that fills the jobs.
    if (o.raw && !(jobs.size() == 1 && jobs[0].stream)) {
        error = "--raw applies to a stream output only (-o -)";
        return false;
    }
    // Binary audio would fill the screen with noise and upset the terminal.
    if (std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return isStdout(j.output); }) &&
        host_os::stdoutIsTerminal()) {
        error = "standard output is a terminal: pipe it into a player (vorlan-render -o - song.mid | aplay) "
                "or name a file with -o";
        return false;
    }
    // The folder of -o, named with a trailing slash, and the folders of a
    // pattern's outputs are made when missing.
    if (folder)
        return makeMissingFolder(o.output, error);
    // Jobs may share a folder: the first call makes it and the later ones find it there.
    if (isPattern(o.output))
        for (const Job& job : jobs)
            if (!job.stream && !makeMissingFolder(folderOf(job.output), error))
                return false;
    return true;
}
