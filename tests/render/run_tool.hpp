// Runs the built renderer as a user would, in a scratch folder, and reads
// back what it printed and wrote.
#ifndef VORLAN_TESTS_RENDER_RUN_TOOL_HPP
#define VORLAN_TESTS_RENDER_RUN_TOOL_HPP

#include <sndfile.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace run_tool {

// A folder of its own for one test, removed with everything in it.
class ScratchDir {
public:
    // mkdtemp rewrites the XXXXXX in its argument in place, so the pattern has to be a writable
    // array and not a pointer to a literal.
    ScratchDir()
    {
        char pattern[] = "/tmp/vorlan-render-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "/tmp";
    }
    ~ScratchDir() { remove(path_); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Names in the folder, sorted.
    std::vector<std::string> list() const
    {
        // readdir gives no fixed order, so the sort is what lets a test compare the result with a
        // literal list. Hidden names count too, .stdout and .stderr among them while a spawned
        // child has not been collected by finish.
        std::vector<std::string> names;
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Replaces a file of the same name. The stream closes when the function returns, so a child
    // spawned afterwards reads the whole content.
    void write(const std::string& name, const std::vector<std::uint8_t>& data) const
    {
        std::ofstream out(*this / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    void write(const std::string& name, const std::string& text) const
    {
        write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }

private:
    static void remove(const std::string& path)
    {
        // lstat does not follow links: a symbolic link is itself unlinked below, and the folder it
        // points to keeps its content.
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            if (DIR* d = opendir(path.c_str())) {
                while (dirent* e = readdir(d)) {
                    std::string n = e->d_name;
                    if (n != "." && n != "..")
                        remove(path + "/" + n);
                }
                closedir(d);
            }
            // rmdir accepts an empty folder alone, so the entries have to go first.
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    std::string path_;
};

// Reads the bytes as they stand, with no newline translation. A file that cannot be opened gives
// an empty string, the same as an empty file.
inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Result {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out, err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// How the child starts, beyond its arguments and environment.
struct Setup {
    // Opened after the child has changed to its folder, so a relative path counts from there.
    std::string stdinPath; // read as standard input; empty: none
    // The caller keeps ownership of the descriptor. No .stdout is created in this case, so finish
    // has nothing to read for Result::out.
    int stdoutFd = -1;     // standard output; -1: the file .stdout
    long fileSizeLimit = -1; // RLIMIT_FSIZE in bytes; -1: unchanged
    std::string exe;       // the program; empty: the built renderer
};

// Starts the renderer in `cwd`; its output goes to two files there.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& cwd, const Env& env = {},
                   const Setup& setup = Setup())
{
    // Both paths are built from cwd and used by the child after its chdir and by finish in the
    // parent, so cwd must be absolute. The fixed names also mean one running child per folder.
    const std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        // _exit, unlike exit, skips the atexit handlers and stdio buffers the child copied from
        // the test process. A failed chdir or execv shows up as status 127.
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        // Set after the fork, so the test process keeps its own environment. The child inherits
        // the rest of it, as execv passes the current one on.
        for (const auto& kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        int out = setup.stdoutFd >= 0 ? setup.stdoutFd : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // Without a path the child keeps the standard input of the test process.
        if (!setup.stdinPath.empty()) {
            int in = open(setup.stdinPath.c_str(), O_RDONLY);
            dup2(in, 0);
        }
        // The limit survives execv and covers each file the child writes, .stdout and .stderr
        // included. Going past it raises SIGXFSZ, which by default ends the process, and finish
        // then reports -1.
        if (setup.fileSizeLimit >= 0) {
            rlimit limit{rlim_t(setup.fileSizeLimit), rlim_t(setup.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The array holds bare pointers into exe and args, which both live until execv, and it
        // must end with a null pointer.
        std::vector<char*> argv;
        std::string exe = setup.exe.empty() ? std::string(VORLAN_RENDER_EXE) : setup.exe;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for a spawned renderer and collects what it printed.
inline Result finish(pid_t pid, const std::string& cwd, int* rawStatus = nullptr)
{
    const std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
    Result r;
    int status = 0;
    // Waiting comes first: the output files are complete only once the child has ended.
    waitpid(pid, &status, 0);
    if (rawStatus)
        *rawStatus = status;
    // An exit code of 3 gives 3, death by a signal gives -1. A caller who needs the signal number
    // takes it from rawStatus.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readText(outPath);
    r.err = readText(errPath);
    // Removed so that a later ScratchDir::list shows what the renderer itself wrote.
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

inline Result run(const std::vector<std::string>& args, const std::string& cwd, const Env& env = {},
                  const Setup& setup = Setup())
{
    return finish(spawn(args, cwd, env, setup), cwd);
}

// Runs the renderer with a terminal on standard error (a pseudo-terminal,
// read as the program writes), as a user at a console sees it: `err` holds
// what was drawn there, the progress bar included. With `stdoutToo`
// standard output goes to the terminal as well (and `out` stays empty).
inline Result runOnTerminal(const std::vector<std::string>& args, const std::string& cwd, const Env& env = {},
                            bool stdoutToo = false)
{
    Result r;
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
        return r;
    const std::string side = ptsname(terminal);
    const std::string outPath = cwd + "/.stdout";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        for (const auto& kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        const int err = open(side.c_str(), O_RDWR | O_NOCTTY);
        const int out = stdoutToo ? err : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        close(terminal);
        std::vector<char*> argv;
        std::string exe = VORLAN_RENDER_EXE;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    // The terminal's other side reads until the program has closed it.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            r.err.append(buffer, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readText(outPath);
    unlink(outPath.c_str());
    return r;
}

// The percentages a progress bar showed on a terminal, in the order drawn.
inline std::vector<int> progressShown(const std::string& terminal)
{
    std::vector<int> shown;
    for (std::size_t at = terminal.find("] "); at != std::string::npos; at = terminal.find("] ", at + 2)) {
        std::size_t i = at + 2;
        while (i < terminal.size() && terminal[i] == ' ')
            ++i;
        std::size_t end = i;
        while (end < terminal.size() && terminal[end] >= '0' && terminal[end] <= '9')
            ++end;
        if (end > i && end < terminal.size() && terminal[end] == '%')
            shown.push_back(std::atoi(terminal.substr(i, end - i).c_str()));
    }
    return shown;
}

struct Audio {
    bool ok = false;
    int rate = 0, channels = 0, format = 0;
    std::vector<float> samples; // interleaved
    std::size_t frames() const { return channels ? samples.size() / std::size_t(channels) : 0; }
    // No bounds check. In stereo, frame 3 of channel 1 is samples[3 * 2 + 1], the eighth value.
    float at(std::size_t frame, int channel) const { return samples[frame * std::size_t(channels) + std::size_t(channel)]; }
};

inline Audio readAudio(const std::string& path)
{
    Audio a;
    // libsndfile wants the format field zero before it opens a file for reading, hence the braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    // The count returned is in frames, not single samples. It can be lower than the header
    // promised, so the vector is cut to what was really read and frames() stays true.
    sf_count_t got = sf_readf_float(f, a.samples.data(), info.frames);
    a.samples.resize(std::size_t(got) * std::size_t(info.channels));
    sf_close(f);
    a.ok = true;
    return a;
}

// A final newline adds no empty entry, while blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "", "b".
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

} // namespace run_tool

#endif
