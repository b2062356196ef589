// Windows implementation of the renderer's OS calls. Paths arrive as UTF-8
// and go to the wide-character API, so names outside the ANSI code page work.
#include "os.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host_os {

namespace {

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    // UTF-8 when it is valid UTF-8, the ANSI code page otherwise.
    UINT page = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int n = MultiByteToWideChar(page, flags, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) {
        page = CP_ACP;
        flags = 0;
        n = MultiByteToWideChar(page, flags, text.data(), int(text.size()), nullptr, 0);
    }
    if (n <= 0)
        return std::wstring();
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(page, flags, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string systemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n && text) {
        message = narrow(std::wstring(text, n));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                    message.back() == '.'))
            message.pop_back();
    }
    if (text)
        LocalFree(text);
    return message.empty() ? "Windows error " + std::to_string(code) : message;
}

double fileTimeSeconds(const FILETIME& t)
{
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return double(v.QuadPart) * 1e-7; // 100 ns units
}

} // namespace

void* openLibrary(const std::string& path, std::string& error)
{
    // No dialog box for a missing dependency: the error comes back to us.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // A bare or relative name is a file from the current folder, as users mean
    // it, not a name for LoadLibrary's search: load it by its full path.
    const std::wstring wide = widen(path);
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), DWORD(full.size()), &full[0], nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(wide.c_str(), DWORD(full.size()), &full[0], nullptr);
    }
    full.resize(length > 0 && length < full.size() ? length : 0);
    HMODULE module = LoadLibraryW(full.empty() ? wide.c_str() : full.c_str());
    const DWORD code = GetLastError();
    SetErrorMode(oldMode);
    if (!module)
        error = systemMessage(code);
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library)
{
    if (library)
        FreeLibrary(static_cast<HMODULE>(library));
}

std::string executableDir()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        if (n == 0)
            return ".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return ".";
    return narrow(path.substr(0, slash));
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

void clearStderrLine(int width)
{
    // Spaces, not the erase code: consoles before Windows 10 print escape
    // codes as text, newer ones only once virtual-terminal processing is
    // switched on, and Wine's console takes that switch and still prints
    // them. A carriage return and spaces clear the line on every console.
    std::fputc('\r', stderr);
    for (int i = 0; i < width; ++i)
        std::fputc(' ', stderr);
    std::fputc('\r', stderr);
    std::fflush(stderr);
}

namespace {

UINT g_consoleCodePage = 0;

void restoreConsoleCodePage()
{
    // Streams are flushed after the exit handlers run: the last buffered
    // text must reach the console while it still reads UTF-8.
    std::fflush(stdout);
    std::fflush(stderr);
    SetConsoleOutputCP(g_consoleCodePage);
}

// Ctrl-C and closing the window end the process without the exit handlers.
BOOL WINAPI restoreOnConsoleEvent(DWORD)
{
    SetConsoleOutputCP(g_consoleCodePage);
    return FALSE; // on to the next handler, and the default one ends the process
}

bool isConsole(FILE* stream)
{
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
}

} // namespace

void useUtf8Console()
{
    const UINT page = GetConsoleOutputCP(); // 0 without a console
    if (page == 0)
        return;
    if (page != CP_UTF8) {
        if (!SetConsoleOutputCP(CP_UTF8))
            return;
        g_consoleCodePage = page;
        std::atexit(restoreConsoleCodePage);
        SetConsoleCtrlHandler(restoreOnConsoleEvent, TRUE);
    }
    for (FILE* stream : {stdout, stderr}) {
        if (!isConsole(stream))
            continue;
        // The bytes go to the console as they are, for it to read as UTF-8
        // (in text mode the runtime may convert them by its own code page),
        // and each message in one write, so that no character is split.
        _setmode(_fileno(stream), _O_BINARY);
        std::setvbuf(stream, nullptr, _IOFBF, 4096);
    }
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments.push_back(narrow(argv[i]));
    return arguments;
}

double cpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0.0;
    return fileTimeSeconds(kernel) + fileTimeSeconds(user);
}

double threadCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0.0;
    return fileTimeSeconds(kernel) + fileTimeSeconds(user);
}

double wallSeconds()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) / double(frequency.QuadPart);
}

long peakResidentKiB()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return long(counters.PeakWorkingSetSize / 1024);
}

namespace {

// Standard input, read to its end.
bool readStdin(std::size_t limit, std::vector<std::uint8_t>& data, std::string& error)
{
    _setmode(_fileno(stdin), _O_BINARY);
    data.clear();
    std::uint8_t chunk[65536];
    for (;;) {
        const int n = _read(_fileno(stdin), chunk, sizeof chunk);
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (data.size() + std::size_t(n) > limit) {
            error = "file too large (more than " + std::to_string(limit) + " bytes)";
            return false;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
}

} // namespace

bool readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& data, std::string& error)
{
    if (path == "-")
        return readStdin(limit, data, error);
    HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        const DWORD attributes = GetFileAttributesW(widen(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            error = "is a directory";
        else
            error = systemMessage(code);
        return false;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        error = "not a regular file";
        CloseHandle(file);
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        error = systemMessage(GetLastError());
        CloseHandle(file);
        return false;
    }
    if (std::uint64_t(size.QuadPart) > limit) {
        error = "file too large (" + std::to_string(size.QuadPart) + " bytes)";
        CloseHandle(file);
        return false;
    }
    data.resize(std::size_t(size.QuadPart));
    std::size_t got = 0;
    while (got < data.size()) {
        const std::size_t want = data.size() - got;
        DWORD chunk = want > 0x40000000u ? 0x40000000u : DWORD(want);
        DWORD n = 0;
        if (!ReadFile(file, data.data() + got, chunk, &n, nullptr) || n == 0) {
            error = n == 0 ? "file shrank while reading" : systemMessage(GetLastError());
            CloseHandle(file);
            return false;
        }
        got += n;
    }
    CloseHandle(file);
    return true;
}

namespace {

// The files a console interrupt must remove, one slot per open TempFile.
// The handler runs on a thread of its own, so a name is fixed before its
// slot is armed.
constexpr std::size_t kPathChars = 32768;
wchar_t g_interruptPaths[kMaxTempFiles][kPathChars];
volatile LONG g_interruptArmed[kMaxTempFiles];
volatile LONG g_slotUsed[kMaxTempFiles];
volatile LONG g_handlerInstalled = 0;

BOOL WINAPI onConsoleEvent(DWORD)
{
    for (int i = 0; i < kMaxTempFiles; ++i)
        if (InterlockedCompareExchange(&g_interruptArmed[i], 0, 0))
            DeleteFileW(g_interruptPaths[i]);
    return FALSE; // let the default handler end the process
}

int takeSlot()
{
    for (int i = 0; i < kMaxTempFiles; ++i)
        if (InterlockedCompareExchange(&g_slotUsed[i], 1, 0) == 0)
            return i;
    return -1;
}

void releaseSlot(int slot)
{
    if (slot < 0)
        return;
    InterlockedExchange(&g_interruptArmed[slot], 0);
    InterlockedExchange(&g_slotUsed[slot], 0);
}

} // namespace

TempFile::~TempFile() { discard(); }

bool TempFile::create(const std::string& target, std::string& error)
{
    discard();
    target_ = target;
    const std::wstring wideTarget = widen(target);
    // Found now rather than when the finished file cannot be moved there.
    const DWORD attributes = GetFileAttributesW(wideTarget.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "is a directory";
        return false;
    }
    // A fresh name beside the target; an existing file is never reused.
    static LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t suffix[64];
        std::swprintf(suffix, 64, L".part%08lx%04lx", GetCurrentProcessId() & 0xffffffffUL,
                      static_cast<unsigned long>(InterlockedIncrement(&counter) & 0xffff));
        const std::wstring wide = wideTarget + suffix;
        if (wide.size() + 1 > kPathChars) {
            error = "output path too long";
            return false;
        }
        int fd = -1;
        const errno_t e = _wsopen_s(&fd, wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                    _SH_DENYWR, _S_IREAD | _S_IWRITE);
        if (e == EEXIST)
            continue;
        if (e != 0 || fd < 0) {
            error = std::strerror(e ? e : EINVAL);
            return false;
        }
        path_ = narrow(wide);
        fd_ = fd;
        live_ = true;
        const int slot = takeSlot();
        if (slot < 0) {
            _close(fd);
            DeleteFileW(wide.c_str());
            fd_ = -1;
            live_ = false;
            error = "too many output files open at once";
            return false;
        }
        slot_ = slot;
        std::memcpy(g_interruptPaths[slot], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        InterlockedExchange(&g_interruptArmed[slot], 1);
        if (InterlockedCompareExchange(&g_handlerInstalled, 1, 0) == 0)
            SetConsoleCtrlHandler(onConsoleEvent, TRUE);
        return true;
    }
    error = "cannot find a free name for the unfinished file";
    return false;
}

bool TempFile::commit(std::string& error)
{
    if (!live_) {
        error = "no output file";
        return false;
    }
    if (fd_ >= 0) {
        _close(fd_);
        fd_ = -1;
    }
    if (!MoveFileExW(widen(path_).c_str(), widen(target_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = systemMessage(GetLastError());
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
        _close(fd_);
    fd_ = -1;
    const errno_t e = _wsopen_s(&fd_, widen(path_).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYWR, 0);
    if (e != 0 || fd_ < 0) {
        fd_ = -1;
        error = std::strerror(e ? e : EINVAL);
        return false;
    }
    return true;
}

void TempFile::discard()
{
    if (fd_ >= 0) {
        _close(fd_);
        fd_ = -1;
    }
    if (live_) {
        releaseSlot(slot_);
        slot_ = -1;
        DeleteFileW(widen(path_).c_str());
        live_ = false;
    }
}

PathKind pathKind(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Regular;
}

bool sameFile(const std::string& a, const std::string& b)
{
    // The resolved full paths, compared without regard to case as the file
    // system does.
    wchar_t fa[32768], fb[32768];
    if (pathKind(a) == PathKind::Missing || pathKind(b) == PathKind::Missing)
        return false;
    if (!GetFullPathNameW(widen(a).c_str(), 32768, fa, nullptr) ||
        !GetFullPathNameW(widen(b).c_str(), 32768, fb, nullptr))
        return false;
    return CompareStringOrdinal(fa, -1, fb, -1, TRUE) == CSTR_EQUAL;
}

bool makeFolder(const std::string& path, std::string& error)
{
    if (CreateDirectoryW(widen(path).c_str(), nullptr) || pathKind(path) == PathKind::Directory)
        return true;
    error = systemMessage(GetLastError());
    return false;
}

int openForWriting(const std::string& path, std::string& error)
{
    int fd = -1;
    const errno_t e = _wsopen_s(&fd, widen(path).c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, _S_IWRITE);
    if (e != 0 || fd < 0) {
        error = std::strerror(e ? e : EINVAL);
        return -1;
    }
    return fd;
}

void closeFd(int fd)
{
    if (fd >= 0)
        _close(fd);
}

int writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : unsigned(size);
        errno = 0;
        const int n = _write(fd, p, chunk);
        if (n <= 0)
            return n < 0 && errno ? errno : EIO;
        p += n;
        size -= std::size_t(n);
    }
    return 0;
}

long long readSome(int fd, void* data, std::size_t size)
{
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : unsigned(size);
    return _read(fd, data, chunk);
}

bool seekTo(int fd, std::uint64_t offset) { return _lseeki64(fd, static_cast<long long>(offset), SEEK_SET) >= 0; }

std::string tempFolder()
{
    wchar_t path[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, path);
    std::wstring folder = n > 0 && n <= MAX_PATH + 1 ? std::wstring(path, n) : std::wstring(L".");
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return narrow(folder);
}

void ignoreBrokenPipe() {}

int audioStdout()
{
    _setmode(_fileno(stdout), _O_BINARY);
    return _fileno(stdout);
}

} // namespace host_os
