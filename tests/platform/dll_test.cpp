// vorlan.dll as Windows sees it: its export and import tables, the "VSTXML"
// and version resources, and the timing exports against the performance
// counter. Runs under Wine in CI.
#include "test_host.hpp"
#include "vorlan_version.hpp"

#include <dlfcn.h> // the compat shim beside this file

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The same module handle that test_host's Library holds, typed for the Win32 calls below, so the
// tests inspect the copy of the DLL whose entry points they also call.
HMODULE dll() { return static_cast<HMODULE>(testhost::Library::get().handle); }

// Nothing checks F against the real function: the caller must name the right signature, and test
// the result for null before calling it.
template <typename F> F exported(const char* name)
{
    return reinterpret_cast<F>(dlsym(testhost::Library::get().handle, name));
}

// A module handle is the address where the loader mapped the image, so a relative virtual address
// from its headers can be added to it as it stands, with no conversion from file offsets.
const BYTE* imageBase() { return reinterpret_cast<const BYTE*>(dll()); }

// Walks the mapped headers: the DOS header's e_lfanew leads to the NT headers, whose optional
// header holds the directory array. The reference points into the loaded image. An absent table
// has VirtualAddress 0, which callers must rule out before adding it to the base.
const IMAGE_DATA_DIRECTORY& directory(int which)
{
    const BYTE* base = imageBase();
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[which];
}

// Module names in an import table may be in any case. The lambda takes unsigned char because
// tolower is undefined for negative char values.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Binary mode keeps line endings as they are on disk, which a byte comparison needs. A file that
// cannot be opened gives an empty string, so the caller has to check the size.
std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DllTables, ExportsExactlyTheEntryPointsAndTimingFunctions)
{
    const IMAGE_DATA_DIRECTORY& d = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(d.VirtualAddress, 0u);
    const IMAGE_EXPORT_DIRECTORY* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(imageBase() + d.VirtualAddress);
    // Two levels of relative addresses: AddressOfNames locates an array, and each element locates
    // one zero-terminated name.
    const DWORD* names = reinterpret_cast<const DWORD*>(imageBase() + exports->AddressOfNames);
    std::set<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found.insert(reinterpret_cast<const char*>(imageBase() + names[i]));
    const std::set<std::string> expected = {"VSTPluginMain", "MAIN", "createEffectInstance", "GetCPUTime",
                                            "GetCPUFrequency"};
    EXPECT_EQ(found, expected);
    // The name table cannot show a function exported by number alone, but the address table counts
    // it too. Five names with six functions would fail here.
    EXPECT_EQ(exports->NumberOfFunctions, expected.size()) << "no exports by ordinal only";
    for (const std::string& name : expected)
        EXPECT_NE(GetProcAddress(dll(), name.c_str()), nullptr) << name;
}

TEST(DllTables, ImportsOnlyFromWindowsItself)
{
    const IMAGE_DATA_DIRECTORY& d = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(d.VirtualAddress, 0u);
    std::vector<std::string> imported;
    // The descriptor array carries no count; an entry whose Name is zero ends it.
    for (const IMAGE_IMPORT_DESCRIPTOR* i =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(imageBase() + d.VirtualAddress);
         i->Name != 0; ++i)
        imported.push_back(lower(reinterpret_cast<const char*>(imageBase() + i->Name)));
    ASSERT_FALSE(imported.empty());
    // A host has these on every Windows; the compiler's runtime DLLs
    // (libstdc++-6, libgcc_s_*, libwinpthread-1) must not appear.
    for (const std::string& name : imported)
        EXPECT_TRUE(name == "kernel32.dll" || name == "msvcrt.dll" || name == "ntdll.dll" ||
                    name == "ucrtbase.dll" || name.rfind("api-ms-win-", 0) == 0)
            << name;
}

// The vector's address travels through the LONG_PTR argument. Returning TRUE keeps the enumeration
// going, so a second language would be recorded as well.
BOOL CALLBACK collectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR into)
{
    reinterpret_cast<std::vector<WORD>*>(into)->push_back(language);
    return TRUE;
}

TEST(DllResources, VstxmlIsTheResourceFileByteForByte)
{
    const std::string file = readFile(VORLAN_VSTXML_FILE);
    // Pins the file on disk first, so an unreadable path, which reads as empty, stops here and not
    // as a puzzling mismatch with the resource.
    ASSERT_EQ(file.size(), 585u) << VORLAN_VSTXML_FILE;

    HRSRC info = FindResourceA(dll(), MAKEINTRESOURCEA(1), "VSTXML");
    ASSERT_NE(info, nullptr);
    HGLOBAL data = LoadResource(dll(), info);
    ASSERT_NE(data, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(data));
    ASSERT_NE(bytes, nullptr);
    // Must stop the test on a mismatch: the next line reads file.size() bytes from the resource
    // and would run past a shorter one.
    ASSERT_EQ(SizeofResource(dll(), info), file.size());
    EXPECT_EQ(std::string(bytes, file.size()), file);

    // One language only: English (United States).
    std::vector<WORD> languages;
    EnumResourceLanguagesA(dll(), "VSTXML", MAKEINTRESOURCEA(1), collectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::vector<WORD>{1033});
    EXPECT_EQ(FindResourceExA(dll(), "VSTXML", MAKEINTRESOURCEA(1), 1033), info);
}

std::string versionString(const std::vector<char>& block, const char* key)
{
    // The key joins language 0x0409, which is 1033, and code page 0x04B0, which is 1200 for
    // Unicode.
    std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
    char* value = nullptr;
    UINT length = 0;
    // The placeholder equals none of the expected strings, so an absent key shows up as a readable
    // failure in the caller.
    if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return "(missing)";
    // Drops a terminating zero if the length counts it: "Brookfen" reported as 9 characters
    // becomes 8. Testing length first avoids indexing before the start when it is zero.
    return std::string(value, length && value[length - 1] == '\0' ? length - 1 : length);
}

TEST(DllResources, VersionInformationNamesProductVendorAndVersion)
{
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(dll(), path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << path;
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block is the fixed, binary part. The pointer returned leads into block, which must
    // therefore outlive it.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Major version in the high word, minor in the low: 0x00010000 is 1.0, and the zero LS half
    // adds .0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    EXPECT_EQ(versionString(block, "ProductName"), "Vorlan VSTi");
    EXPECT_EQ(versionString(block, "CompanyName"), "Brookfen");
    EXPECT_EQ(versionString(block, "LegalCopyright"), VORLAN_COPYRIGHT);
    // Version 1.0.0, written with or without the fourth, zero part.
    for (const char* key : {"ProductVersion", "FileVersion"}) {
        const std::string v = versionString(block, key);
        EXPECT_TRUE(v == "1.0.0" || v == "1.0.0.0") << key << " " << v;
    }
    EXPECT_EQ(versionString(block, "OriginalFilename"), "vorlan.dll");
}

typedef double (*TimeProc)();

TEST(DllTiming, TimingExportsReadThePerformanceCounter)
{
    TimeProc cpuTime = exported<TimeProc>("GetCPUTime");
    TimeProc cpuFrequency = exported<TimeProc>("GetCPUFrequency");
    ASSERT_NE(cpuTime, nullptr);
    ASSERT_NE(cpuFrequency, nullptr);

    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    EXPECT_EQ(cpuFrequency(), static_cast<double>(frequency.QuadPart));

    // The export is read between two direct readings, so it must lie between them, whatever the
    // delay. Equality is allowed because the counter may not advance between calls, and converting
    // to double never reverses the order.
    QueryPerformanceCounter(&before);
    const double reading = cpuTime();
    QueryPerformanceCounter(&after);
    EXPECT_GE(reading, static_cast<double>(before.QuadPart));
    EXPECT_LE(reading, static_cast<double>(after.QuadPart));
}

// Both entry points build an instance, and the record is the one a 64-bit
// Windows host expects.
TEST(DllEntry, BothEntryPointsAnswerAnInstance)
{
    for (const char* name : {"VSTPluginMain", "MAIN"}) {
        testhost::EntryProc entry = exported<testhost::EntryProc>(name);
        ASSERT_NE(entry, nullptr) << name;
        testhost::TestHost host(testhost::HostConfig::versionOnly());
        AEffect* effect = host.load(entry);
        ASSERT_NE(effect, nullptr) << name;
        EXPECT_EQ(effect->magic, kEffectMagic) << name;
        EXPECT_EQ(effect->uniqueID, vstFourCC('V', 'R', 'L', 'N')) << name;
        EXPECT_EQ(effect->numInputs, 2) << name;
        EXPECT_EQ(effect->numOutputs, 2) << name;
        EXPECT_NE(effect->processReplacing, nullptr) << name;
        EXPECT_NE(effect->processDoubleReplacing, nullptr) << name;
        host.close();
    }
}

} // namespace
