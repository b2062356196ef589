// vorlan-render: plays Standard MIDI Files (or the built-in demo) through a
// VST 2.4 instrument and writes the audio to files or a pipe.
//
// The parts: the options (render_options.cpp), where each input's audio
// goes (plan.cpp), the render of one file with the level of --gain auto
// (job.cpp), and the batch that runs several files on several cores with
// one progress display and a summary table (batch.cpp).
#include "batch.hpp"
#include "os.hpp"
#include "plan.hpp"
#include "render_options.hpp"
#include "vorlan_version.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message)
{
    std::fprintf(stderr, "vorlan-render: %s\n", message.c_str());
    return 2;
}

int run(int argc, char** argv)
{
    RenderOptions o;
    std::string error;
    if (!parseRenderOptions(argc, argv, o, error))
        return fail(error);
    if (o.help) {
        std::fputs(renderUsage().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("vorlan-render %s\n%s\n%s\n", VORLAN_VERSION, VORLAN_COPYRIGHT, VORLAN_LICENCE);
        return 0;
    }
    std::vector<Job> jobs;
    if (!planJobs(o, jobs, error))
        return fail(error);
    return runJobs(o, jobs);
}

} // namespace

#ifdef _WIN32
// Windows hands programs their command line in UTF-16; the narrow argv that
// main receives has every character outside the ANSI code page replaced.
// The arguments go on in UTF-8, which the OS layer widens again to open files.
int wmain(int argc, wchar_t** wideArgv)
{
    host_os::useUtf8Console();
    std::vector<std::string> arguments = host_os::utf8Arguments(argc, wideArgv);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return run(int(arguments.size()), argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
