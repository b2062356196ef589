// The tools' one window onto the operating system: shared libraries,
// clocks, the terminal, files and memory figures. Everything else in the
// renderer and the live player is plain C++ on top of these calls.
// os_posix.cpp and os_windows.cpp implement it, as the plug-in's own OS
// layer (namespace os in src/plugin/os) pairs its two; the tools' is a
// separate one.
#ifndef VORLAN_TOOLS_HOST_OS_HPP
#define VORLAN_TOOLS_HOST_OS_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host_os {

// Shared libraries. openLibrary answers null and fills `error` on failure.
void* openLibrary(const std::string& path, std::string& error);
void* findSymbol(void* library, const char* name);
void closeLibrary(void* library);

// The folder holding the running executable, without a trailing slash.
std::string executableDir();

bool stderrIsTerminal();
bool stdoutIsTerminal();
// Blanks the line of `width` characters that a progress display drew on
// stderr and returns to its start, by means every terminal of the system
// takes (the erase code on POSIX terminals; spaces on Windows consoles).
void clearStderrLine(int width);

#ifndef _WIN32
// The stop signals, SIGINT and SIGTERM, held back from the calling thread
// and every thread it starts afterwards (an audio thread among them), so
// that they reach the program only through waitForStopSignal. Call it
// before any other thread starts.
void holdStopSignals();
// Waits up to `ms` milliseconds for a held stop signal; true when one came.
bool waitForStopSignal(int ms);
#endif

#ifdef _WIN32
// The command line as Windows hands it to wmain (UTF-16), in UTF-8: the
// form every path takes inside the renderer.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
// Lets a console show the UTF-8 text the renderer prints (file names in
// messages) until the program ends; the console's code page is restored.
// Output to a console is then buffered: it appears when flushed, and at exit.
void useUtf8Console();
#endif

double cpuSeconds();  // processor time of the whole process
double threadCpuSeconds(); // processor time of the calling thread
double wallSeconds(); // a monotonic clock
long peakResidentKiB();

// Reads a whole file of at most `limit` bytes; "-" is standard input, and
// pipes and devices are read to their end.
bool readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& data, std::string& error);

enum class PathKind { Missing, Regular, Directory, Other };
PathKind pathKind(const std::string& path);

// True when both names lead to one existing file (the same device and inode
// on POSIX, the same resolved path on Windows), however they are spelt.
bool sameFile(const std::string& a, const std::string& b);

// Creates one folder (its parent must exist); true when it exists after.
bool makeFolder(const std::string& path, std::string& error);

// Opens an existing pipe or device for writing; -1 with a reason otherwise.
int openForWriting(const std::string& path, std::string& error);
void closeFd(int fd);

// Writes all of `size` bytes, a piece at a time; 0, or the errno of the
// failure (EIO where the system gave none).
int writeAll(int fd, const void* data, std::size_t size);
// Reads up to `size` bytes; the count, 0 at the end, -1 on failure (errno).
long long readSome(int fd, void* data, std::size_t size);
// Moves to `offset` bytes from the start; false on failure (errno).
bool seekTo(int fd, std::uint64_t offset);

// The folder for temporary files: TMPDIR (TEMP on Windows), else the
// system's; without a trailing separator.
std::string tempFolder();

// A closed reader of a pipe then fails the write (EPIPE) instead of killing
// the process, so the renderer can say what happened.
void ignoreBrokenPipe();

// Standard output, made ready to carry binary audio.
int audioStdout();

// A file created next to its final name and moved there only by commit(),
// so that a failed or interrupted run leaves nothing behind. A signal that
// ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGPIPE, SIGALRM) removes the files of all open TempFiles first; the file
// size limit's SIGXFSZ is ignored, so that the write fails with a reason.
// Up to kMaxTempFiles may be open at once.
constexpr int kMaxTempFiles = 64;

class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool create(const std::string& target, std::string& error);
    int fd() const { return fd_; }
    // Call after the file's descriptor has been closed by its writer.
    bool commit(std::string& error);
    // Closes the descriptor and opens the file again for reading from its
    // start: for a file that is read back and never committed.
    bool reopenForReading(std::string& error);
    void discard();
    // The writer took over the descriptor and will close it.
    void releaseFd() { fd_ = -1; }

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
    int slot_ = -1; // in the table the signal handler reads
    bool live_ = false;
};

} // namespace host_os

#endif
