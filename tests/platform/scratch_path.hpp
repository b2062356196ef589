// A name of the test's own under the system's temporary folder, with the
// process id in it, so that test runs side by side on one machine (several
// developers', CI's) never share a file or a folder.
#ifndef VORLAN_TESTS_PLATFORM_SCRATCH_PATH_HPP
#define VORLAN_TESTS_PLATFORM_SCRATCH_PATH_HPP

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

// temp/STEM-PID or temp/STEM-PID-NAME; `name` may hold no folder separator.
inline std::filesystem::path scratchPath(const std::string& stem, const std::string& name = "")
{
#ifdef _WIN32
    const long pid = long(_getpid());
#else
    const long pid = long(getpid());
#endif
    std::string leaf = stem + "-" + std::to_string(pid);
    if (!name.empty())
        leaf += "-" + name;
    return std::filesystem::temp_directory_path() / leaf;
}

#endif
