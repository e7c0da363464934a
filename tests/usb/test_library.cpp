// Where the USB port finds the USB printer library: beside the module that
// holds the port code, whatever program loaded that module. The module
// (UsbPortHost.dll) is copied into folders of the test's own, with or
// without a library beside it, and loaded from there; the library beside
// this program is never the one taken. This program loads no library itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tempdir.h"

namespace {

typedef int (*HostOpen)(int deviceId, const wchar_t* traceFolder);
typedef void (*HostClose)();

std::wstring binFolder()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file(path, n);
    return file.substr(0, file.find_last_of(L'\\') + 1);
}

enum class Library { None, Full, WithoutAbortPipes };

struct Result {
    int code = -99;
    bool libraryLoadedWhileOpen = false;
    bool libraryLoadedAfterClose = true;
    std::string trace;
};

// Copies the host module (and the library asked for) into folder, opens a
// port on the device id through it, closes it and unloads the module.
Result openThrough(const std::wstring& folder, Library library, int deviceId,
                   const testsupport::TempDir& traces)
{
    Result r;
    const std::wstring bin = binFolder();
    const std::wstring host = folder + L"UsbPortHost.dll";
    const std::wstring kestrio = folder + L"Kestrio.dll";
    EXPECT_TRUE(CopyFileW((bin + L"usbporthost\\UsbPortHost.dll").c_str(), host.c_str(), FALSE));
    if (library == Library::Full) {
        EXPECT_TRUE(CopyFileW((bin + L"Kestrio.dll").c_str(), kestrio.c_str(), FALSE));
    } else if (library == Library::WithoutAbortPipes) {
        EXPECT_TRUE(CopyFileW((bin + L"kestrio-noabort\\Kestrio.dll").c_str(), kestrio.c_str(),
                              FALSE));
    }

    HMODULE module = LoadLibraryW(host.c_str());
    EXPECT_NE(nullptr, module);
    if (!module) return r;
    HostOpen open = reinterpret_cast<HostOpen>(
        reinterpret_cast<void*>(GetProcAddress(module, "UsbPortHostOpen")));
    HostClose close = reinterpret_cast<HostClose>(
        reinterpret_cast<void*>(GetProcAddress(module, "UsbPortHostClose")));
    EXPECT_TRUE(open && close);
    if (open && close) {
        r.code = open(deviceId, traces.path().c_str());
        r.libraryLoadedWhileOpen = GetModuleHandleW(kestrio.c_str()) != nullptr;
        close();
        r.libraryLoadedAfterClose = GetModuleHandleW(kestrio.c_str()) != nullptr;
    }
    FreeLibrary(module);
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Kestrio.dll"));

    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((traces.path() + L"*usb*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        r.trace = testsupport::readFile(traces.path() + found.cFileName);
    }
    return r;
}

std::wstring subfolder(const testsupport::TempDir& dir, const std::wstring& name)
{
    std::wstring folder = dir.path() + name + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

const int kM21 = 352;

TEST(UsbLibrary, IsTakenFromBesideTheModuleThatHoldsThePort)
{
    testsupport::TempDir dir, traces;
    Result r = openThrough(subfolder(dir, L"host"), Library::Full, kM21, traces);
    EXPECT_EQ(0, r.code);
    EXPECT_TRUE(r.libraryLoadedWhileOpen);
    EXPECT_FALSE(r.libraryLoadedAfterClose);
    EXPECT_NE(std::string::npos, r.trace.find("Loading DLL <"));
}

TEST(UsbLibrary, MissingLibraryOrEntryPointFailsTheSetUp)
{
    struct Case {
        const char* name;
        Library library;
        const char* traced;
    };
    const Case cases[] = {
        // The program's folder has a library; the module's has none.
        {"no library beside the module", Library::None, "-Failed load - GetLastError="},
        {"a library without AbortPipes", Library::WithoutAbortPipes,
         "-Failed to get DLL functions: AbortPipes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir, traces;
        Result r = openThrough(subfolder(dir, L"host"), c.library, kM21, traces);
        EXPECT_EQ(111, r.code);
        EXPECT_NE(std::string::npos, r.trace.find(c.traced)) << r.trace;
        EXPECT_FALSE(r.libraryLoadedWhileOpen);
        EXPECT_FALSE(r.libraryLoadedAfterClose);
    }
}

// The module path is read into 200 characters: a longer one would name a
// folder cut short, so the open fails instead.
TEST(UsbLibrary, ModulePathTooLongForItsBufferFailsTheSetUp)
{
    testsupport::TempDir dir, traces;
    std::wstring folder = dir.path();
    const std::wstring module = L"UsbPortHost.dll";
    while (folder.size() + module.size() < 200)
        folder = subfolder(dir, folder.substr(dir.path().size()) + L"deep");
    ASSERT_LT(folder.size() + module.size(), 240u);
    Result r = openThrough(folder, Library::Full, kM21, traces);
    EXPECT_EQ(111, r.code);
    EXPECT_NE(std::string::npos, r.trace.find("-Failed to get module file name")) << r.trace;
    EXPECT_FALSE(r.libraryLoadedWhileOpen);
}

}  // namespace
