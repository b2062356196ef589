#include "os.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <pthread.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host_os {

namespace {
// The loader serialises dlopen and dlclose under a lock of its own, which
// ThreadSanitizer cannot see; this one, taken around the same calls, costs
// nothing more and makes the order visible (a batch loads the plug-in on
// several threads).
std::mutex g_loaderLock;
} // namespace

void* openLibrary(const std::string& path, std::string& error)
{
    // A name without a slash is a file in the current folder, as users mean
    // it, not a name for the dynamic loader's search.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_LOCAL keeps the plug-in's symbols from resolving against ours.
    std::lock_guard<std::mutex> hold(g_loaderLock);
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        error = text ? text : "unknown error";
    }
    return handle;
}

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

void closeLibrary(void* library)
{
    if (!library)
        return;
    std::lock_guard<std::mutex> hold(g_loaderLock);
    dlclose(library);
}

std::string executableDir()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string s(path);
    std::size_t slash = s.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return s.substr(0, slash);
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {
sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}
} // namespace

void holdStopSignals()
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool waitForStopSignal(int ms)
{
    const sigset_t signals = stopSignals();
    timespec wait{ms / 1000, long(ms % 1000) * 1000000L};
    return sigtimedwait(&signals, nullptr, &wait) > 0;
}

// Every terminal a POSIX system drives takes the erase-to-end-of-line code.
void clearStderrLine(int) { std::fputs("\r\033[K", stderr); }

namespace {

double secondsOf(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace

double cpuSeconds() { return secondsOf(CLOCK_PROCESS_CPUTIME_ID); }

double threadCpuSeconds() { return secondsOf(CLOCK_THREAD_CPUTIME_ID); }

double wallSeconds() { return secondsOf(CLOCK_MONOTONIC); }

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

bool readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& data, std::string& error)
{
    const bool stdinput = path == "-";
    int fd = stdinput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    auto done = [&](bool ok) {
        if (!stdinput)
            close(fd);
        return ok;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno);
        return done(false);
    }
    if (S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > limit) {
        error = "file too large (" + std::to_string(st.st_size) + " bytes)";
        return done(false);
    }
    // Read to the end whatever the size said: pipes and devices have none,
    // and a file may change while it is read.
    data.clear();
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            return done(false);
        }
        if (n == 0)
            break;
        if (data.size() + std::size_t(n) > limit) {
            error = "file too large (more than " + std::to_string(limit) + " bytes)";
            return done(false);
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    return done(true);
}

PathKind pathKind(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return PathKind::Missing;
    if (S_ISREG(st.st_mode))
        return PathKind::Regular;
    if (S_ISDIR(st.st_mode))
        return PathKind::Directory;
    return PathKind::Other;
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool makeFolder(const std::string& path, std::string& error)
{
    if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && pathKind(path) == PathKind::Directory))
        return true;
    error = std::strerror(errno);
    return false;
}

int openForWriting(const std::string& path, std::string& error)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        error = std::strerror(errno);
    return fd;
}

int writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t chunk = size > (std::size_t(1) << 30) ? (std::size_t(1) << 30) : size;
        const ssize_t n = ::write(fd, p, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && errno ? errno : EIO;
        p += n;
        size -= std::size_t(n);
    }
    return 0;
}

long long readSome(int fd, void* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool seekTo(int fd, std::uint64_t offset) { return lseek(fd, off_t(offset), SEEK_SET) == off_t(offset); }

std::string tempFolder()
{
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

void closeFd(int fd)
{
    if (fd >= 0)
        close(fd);
}

void ignoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

int audioStdout() { return STDOUT_FILENO; }

namespace {

// The files a fatal signal must remove, one slot per open TempFile; a path
// is written before its slot is armed, so the handler never sees half a name.
char g_tempPaths[kMaxTempFiles][PATH_MAX + 32];
volatile std::sig_atomic_t g_tempArmed[kMaxTempFiles];
std::mutex g_slotLock;
bool g_slotUsed[kMaxTempFiles];

const int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM};

extern "C" void onFatalSignal(int sig)
{
    for (int i = 0; i < kMaxTempFiles; ++i)
        if (g_tempArmed[i])
            unlink(g_tempPaths[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kFatalSignals) {
            // A signal the caller chose to ignore (a pipe's reader gone, or
            // nohup) stays ignored.
            struct sigaction old {};
            sigaction(sig, nullptr, &old);
            if (old.sa_handler == SIG_IGN)
                continue;
            struct sigaction act {};
            act.sa_handler = onFatalSignal;
            sigemptyset(&act.sa_mask);
            for (int other : kFatalSignals)
                sigaddset(&act.sa_mask, other);
            sigaction(sig, &act, nullptr);
        }
        signal(SIGXFSZ, SIG_IGN);
    });
}

} // namespace

namespace {

void releaseSlot(int slot)
{
    if (slot < 0)
        return;
    g_tempArmed[slot] = 0;
    std::lock_guard<std::mutex> hold(g_slotLock);
    g_slotUsed[slot] = false;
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
    std::string pattern = target + ".partXXXXXX";
    if (pattern.size() >= sizeof g_tempPaths[0]) {
        error = "output path too long";
        return false;
    }
    installHandlers();
    int slot = -1;
    {
        std::lock_guard<std::mutex> hold(g_slotLock);
        for (int i = 0; i < kMaxTempFiles && slot < 0; ++i)
            if (!g_slotUsed[i])
                slot = i;
        if (slot >= 0)
            g_slotUsed[slot] = true;
    }
    if (slot < 0) {
        error = "too many output files open at once";
        return false;
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Signals wait while the name is made and armed, so none finds a file
    // that is not yet in the table.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : kFatalSignals)
        sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        std::memcpy(g_tempPaths[slot], name.data(), std::strlen(name.data()) + 1);
        g_tempArmed[slot] = 1;
    }
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) {
        releaseSlot(slot);
        error = std::strerror(err);
        return false;
    }
    // mkstemp makes the file private; the result should get the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    path_ = name.data();
    fd_ = fd;
    slot_ = slot;
    live_ = true;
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
        error = std::strerror(errno);
        discard();
        return false;
    }
    live_ = false;
    releaseSlot(slot_);
    slot_ = -1;
    return true;
}

bool TempFile::reopenForReading(std::string& error)
{
    if (!live_) {
        error = "no temporary file";
        return false;
    }
    if (fd_ >= 0)
        close(fd_);
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void TempFile::discard()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (live_) {
        unlink(path_.c_str());
        live_ = false;
        releaseSlot(slot_);
        slot_ = -1;
    }
}

} // namespace host_os
