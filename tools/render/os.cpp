/*
 * Wraps the Linux calls behind plug-in loading, progress display, timing, whole-file reads and
 * output files. Calls that take an `error` string fill it on failure and signal the failure
 * through a null or false result. Output goes through create(), then writing to the descriptor,
 * then commit(), which renames the temporary file onto its target; discard() drops it instead. The
 * temporary path is also kept in a process-wide buffer with an armed flag, so that a signal
 * handler can remove the file.
 */
#include "os.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

void* openLibrary(const std::string& path, std::string& error)
{
    // RTLD_LOCAL keeps the plug-in's symbols from resolving against ours.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        error = text ? text : "unknown error";
    }
    return handle;
}

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

void closeLibrary(void* library)
{
    if (library)
        dlclose(library);
}

std::string executableDir()
{
    char path[PATH_MAX];
    // readlink adds no terminator, so one byte is held back and path[n] stays in range even when
    // the buffer is filled.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string s(path);
    std::size_t slash = s.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For "/render" the slash is at 0 and substr would give an empty string; "/opt/bin/render" has
    // it at 8 and gives "/opt/bin".
    if (slash == 0)
        return "/";
    return s.substr(0, slash);
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// Every terminal a POSIX system drives takes the erase-to-end-of-line code.
void clearStderrLine(int) { std::fputs("\r\033[K", stderr); }

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The starting point is arbitrary, so only the difference between two calls means anything.
double wallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

bool readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& data, std::string& error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        close(fd);
        return false;
    }
    // Checked before the resize, so `limit` also bounds the allocation; a file of exactly `limit`
    // bytes passes.
    if (std::uint64_t(st.st_size) > limit) {
        error = "file too large (" + std::to_string(st.st_size) + " bytes)";
        close(fd);
        return false;
    }
    data.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    // read may deliver less than asked, so `got` tracks where the next piece goes. An empty file
    // skips the loop and succeeds.
    while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "file shrank while reading";
            close(fd);
            return false;
        }
        got += std::size_t(n);
    }
    close(fd);
    return true;
}

namespace {

// The file an interrupt must remove; written before the handler can see it.
char g_interruptPath[PATH_MAX + 32];
volatile std::sig_atomic_t g_interruptArmed = 0;

extern "C" void onInterrupt(int sig)
{
    if (g_interruptArmed)
        unlink(g_interruptPath);
    // With the default action back, the raised signal ends the process, and its parent sees death
    // by that signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

TempFile::~TempFile() { discard(); }

bool TempFile::create(const std::string& target, std::string& error)
{
    discard();
    target_ = target;
    // Found now rather than when the finished file cannot be moved there.
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "is a directory";
        return false;
    }
    // The same folder as the target means the same file system, which rename needs.
    std::string pattern = target + ".partXXXXXX";
    if (pattern.size() >= sizeof g_interruptPath) {
        error = "output path too long";
        return false;
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; the result should get the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    // A umask of 022 gives 0644.
    fchmod(fd, 0666 & ~mask);
    path_ = name.data();
    fd_ = fd;
    live_ = true;

    std::memcpy(g_interruptPath, path_.c_str(), path_.size() + 1);
    g_interruptArmed = 1;
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
    signal(SIGHUP, onInterrupt);
    return true;
}

bool TempFile::commit(std::string& error)
{
    if (!live_) {
        error = "no output file";
        return false;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (rename(path_.c_str(), target_.c_str()) != 0) {
        // Taken before discard(), whose own calls may change errno.
        error = std::strerror(errno);
        discard();
        return false;
    }
    // From here the destructor's discard() has nothing to remove.
    live_ = false;
    g_interruptArmed = 0;
    return true;
}

// Safe to repeat: the first call resets both fd_ and live_.
void TempFile::discard()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (live_) {
        g_interruptArmed = 0;
        unlink(path_.c_str());
        live_ = false;
    }
}

} // namespace os
