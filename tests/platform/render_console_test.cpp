// The renderer's OS layer where it meets the Windows console: the UTF-16
// command line taken into UTF-8, and the progress line cleared without
// leaving the terminal's erase code on screen. The console cases need a
// console on stderr; tests/platform/run.sh gives this program one (a
// terminal through script(1), which Wine turns into a console).
#include "os.hpp"
#include "scratch_path.hpp"

#include <gtest/gtest.h>

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(RenderArguments, WideCommandLineBecomesUtf8)
{
    struct Case {
        const wchar_t* wide;
        const char* utf8;
    };
    const Case cases[] = {
        {L"vorlan-render.exe", "vorlan-render.exe"},
        {L"\u66f2.mid", "\xe6\x9b\xb2.mid"},                    // outside every single-byte code page
        {L"-o", "-o"},
        {L"caf\u00e9 \u00fc.wav", "caf\xc3\xa9 \xc3\xbc.wav"}, // two-byte forms
        {L"\U0001f3b9.mid", "\xf0\x9f\x8e\xb9.mid"},           // a surrogate pair: one four-byte form
        {L"", ""},
    };
    std::vector<std::wstring> storage;
    for (const Case& c : cases)
        storage.push_back(c.wide);
    std::vector<wchar_t*> argv;
    for (std::wstring& s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);

    const std::vector<std::string> got = host_os::utf8Arguments(int(storage.size()), argv.data());
    ASSERT_EQ(got.size(), storage.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i].utf8) << "argument " << i;
}

// stderr sent to a file for the length of one call; what was written.
std::string stderrOf(void (*write)())
{
    const fs::path path = scratchPath("vorlan-render-console", "stderr.txt");
    std::fflush(stderr);
    const int saved = _dup(_fileno(stderr));
    FILE* file = _wfopen(path.c_str(), L"wb");
    EXPECT_NE(file, nullptr);
    _dup2(_fileno(file), _fileno(stderr));
    // The Win32 handle too, which the console calls look at.
    const HANDLE savedHandle = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
    write();
    std::fflush(stderr);
    SetStdHandle(STD_ERROR_HANDLE, savedHandle);
    _dup2(saved, _fileno(stderr));
    _close(saved);
    std::fclose(file);
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    fs::remove(path);
    return text;
}

TEST(RenderProgressLine, WithoutAConsoleSpacesOverwriteTheLine)
{
    const std::string text = stderrOf([] { host_os::clearStderrLine(12); });
    EXPECT_EQ(text, "\r            \r");
}

// A console on stderr, or the reason to skip.
HANDLE stderrConsole(DWORD& mode)
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    if (console == INVALID_HANDLE_VALUE || console == nullptr || !GetConsoleMode(console, &mode))
        return nullptr;
    return console;
}

// The characters of the console row the cursor is on, and the cursor's column.
std::wstring cursorRow(HANDLE console, SHORT& column)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info))
        return L"(no screen buffer)";
    column = info.dwCursorPosition.X;
    std::wstring row(std::size_t(info.dwSize.X), L'?');
    DWORD read = 0;
    const COORD start = {0, info.dwCursorPosition.Y};
    ReadConsoleOutputCharacterW(console, &row[0], DWORD(row.size()), start, &read);
    row.resize(read);
    return row;
}

// On a console, with escape codes off (as Windows 10 opens a console for a
// program) and on, the bar's line is blank afterwards, not "←[K" after the
// old bar, and the cursor is back at its start.
TEST(RenderProgressLine, ConsoleLineIsBlankAfterwards)
{
    DWORD original = 0;
    const HANDLE console = stderrConsole(original);
    if (!console)
        GTEST_SKIP() << "stderr is no console (tests/platform/run.sh runs this program with one)";
    const DWORD plain = original & ~DWORD(ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    for (const DWORD mode : {plain, plain | ENABLE_VIRTUAL_TERMINAL_PROCESSING}) {
        ASSERT_TRUE(SetConsoleMode(console, mode));
        std::fputs("\n", stderr);
        const int n = std::fprintf(stderr, "\r[##########          ]  50%%");
        std::fflush(stderr);
        SHORT column = -1;
        const std::wstring before = cursorRow(console, column);
        ASSERT_NE(before.find(L"50%"), std::wstring::npos) << "the bar is on the cursor's row";

        host_os::clearStderrLine(n - 1);
        const std::wstring after = cursorRow(console, column);
        EXPECT_EQ(after.find_first_not_of(L' '), std::wstring::npos)
            << "mode " << mode << ", left on the line: [" << std::string(after.begin(), after.end()) << "]";
        EXPECT_EQ(column, 0) << "mode " << mode;
    }
    SetConsoleMode(console, original);
}

// Runs the renderer with `arguments`, its stdout and stderr on `console`;
// its exit status.
DWORD runOnConsole(HANDLE console, const std::wstring& arguments)
{
    // The build hands over a Unix path; Wine finds the Unix root on drive Z:.
    std::wstring program = L"Z:";
    for (const char* c = VORLAN_RENDER_EXE; *c; ++c)
        program += *c == '/' ? L'\\' : wchar_t(*c);
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = console;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return DWORD(-1);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

// The console's rows up to the cursor, one line each.
std::wstring screenText(HANDLE console)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info))
        return L"(no screen buffer)";
    std::wstring screen;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        std::wstring row(std::size_t(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(console, &row[0], DWORD(row.size()), COORD{0, y}, &read);
        row.resize(read);
        screen += row.substr(0, row.find_last_not_of(L' ') + 1) + L"\n";
    }
    return screen;
}

std::string shown(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The renderer's own messages on the console show a file name in any script,
// and the console reads in its old code page afterwards.
TEST(RenderMessages, FileNamesShowOnTheConsole)
{
    DWORD mode = 0;
    const HANDLE console = stderrConsole(mode);
    if (!console)
        GTEST_SKIP() << "stderr is no console (tests/platform/run.sh runs this program with one)";
    const UINT page = GetConsoleOutputCP();
    EXPECT_EQ(runOnConsole(console, L"\u7121\u3044.mid"), 2u); // 無い.mid, which does not exist
    const std::wstring screen = screenText(console);
    EXPECT_NE(screen.find(L"cannot read \u7121\u3044.mid"), std::wstring::npos) << "not on the console: [" << shown(screen) << "]";
    EXPECT_EQ(GetConsoleOutputCP(), page);
}

// A whole render on the console: the progress bar is gone afterwards, with
// no escape code left on screen, and the summary line follows.
TEST(RenderMessages, ProgressBarLeavesNoTrace)
{
    DWORD mode = 0;
    const HANDLE console = stderrConsole(mode);
    if (!console)
        GTEST_SKIP() << "stderr is no console (tests/platform/run.sh runs this program with one)";
    SetConsoleMode(console, mode & ~DWORD(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
    const fs::path out = scratchPath("vorlan-render-console", "demo.wav");
    const DWORD status = runOnConsole(console, L"-o \"" + out.wstring() + L"\"");
    SetConsoleMode(console, mode);
    fs::remove(out);
    EXPECT_EQ(status, 0u);
    const std::wstring screen = screenText(console);
    const std::size_t summary = screen.find(out.filename().wstring() + L": ");
    ASSERT_NE(summary, std::wstring::npos) << "no summary line: [" << shown(screen) << "]";
    const std::wstring last = screen.substr(screen.rfind(L'\n', summary) + 1);
    EXPECT_EQ(last.find(L'#'), std::wstring::npos) << "the bar is left: [" << shown(last) << "]";
    EXPECT_EQ(last.find(L"[K"), std::wstring::npos) << "an escape code is left: [" << shown(last) << "]";
}

} // namespace
