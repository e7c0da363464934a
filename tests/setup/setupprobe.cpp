// setupprobe: what the setup tests look at inside the Wine prefix, one question a run; exit
// status 0 when the answer is yes, 1 when no, 2 when the question cannot be asked.
//
//   setupprobe events FOLDER          the printer's event source reads its texts and its category
//                                     from FOLDER\Orbany.dll, as the event viewer does
//   setupprobe hold DLL MARKER        loads DLL, writes MARKER, and keeps it loaded until release
//   setupprobe release                lets every holder go
//   setupprobe about EXE EXPECTED     starts EXE (Tillset), opens its About page and compares the
//                                     release line with EXPECTED; then closes it
//   setupprobe run COMMANDLINE        runs the command line and exits with its exit code
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "windowwatch.h"

namespace {

// One named manual-reset event links every hold process to release: a single SetEvent wakes all
// holders waiting on it, and it stays signalled for any holder still waiting.
const wchar_t* const kReleaseEvent = L"PravexSetupProbeRelease";
const wchar_t* const kEventSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\SOOstrel.posprinter";
// Tillset's tab control and the About page's release line.
const int kSheetTab = 12320;
const int kReleaseLine = 1029;

// Keeps printf output one byte per character: each character from 0x20 to 0x7E passes as is, and
// anything else, such as a tab or an accented letter, prints as '?'.
std::string narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

// ---- events -----------------------------------------------------------------------------------

bool readString(HKEY key, const wchar_t* name, std::wstring& value)
{
    wchar_t buffer[1024] = {};
    // The size handed over is one wide character short of the buffer, so the last character stays
    // zero and the text ends even when the stored value lacks its terminator.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
        return false;
    // Expanded values have their environment variables filled in, so a path kept as
    // %SystemRoot%\... compares against a plain folder.
    if (type == REG_EXPAND_SZ) {
        wchar_t expanded[1024] = {};
        ExpandEnvironmentStringsW(buffer, expanded, 1024);
        value = expanded;
    } else {
        value = buffer;
    }
    // A value of another type still lands in `value`, but the answer is false, so checkEvents
    // fails on a wrong type.
    return type == REG_EXPAND_SZ || type == REG_SZ;
}

std::wstring formatFrom(const std::wstring& file, DWORD id, const wchar_t* insertion)
{
    // Loaded as a data file, so only its message resources are read and none of its code runs in
    // this process.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return L"";
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the insertion is passed as an array, so %1 in the message
    // becomes `insertion`.
    DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(insertion)};
    wchar_t* text = nullptr;
    DWORD chars = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                     FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                 module, id, 0, reinterpret_cast<LPWSTR>(&text), 0,
                                 reinterpret_cast<va_list*>(args));
    // An empty string means the file did not load or has no such message; `chars` excludes the
    // terminator.
    std::wstring result = chars && text ? std::wstring(text, chars) : L"";
    if (text) LocalFree(text);
    FreeLibrary(module);
    return result;
}

int checkEvents(const std::wstring& folder)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        std::printf("events: no event source\n");
        return 1;
    }
    std::wstring messages, categories;
    DWORD types = 0, count = 0, size = sizeof types;
    bool ok = readString(key, L"EventMessageFile", messages) &&
              readString(key, L"CategoryMessageFile", categories);
    // The query comes before `&& ok` so it runs even after a failed read, and the printed line
    // shows every value that could be read.
    ok = RegQueryValueExW(key, L"TypesSupported", nullptr, nullptr,
                          reinterpret_cast<BYTE*>(&types), &size) == ERROR_SUCCESS && ok;
    size = sizeof count;
    ok = RegQueryValueExW(key, L"CategoryCount", nullptr, nullptr,
                          reinterpret_cast<BYTE*>(&count), &size) == ERROR_SUCCESS && ok;
    RegCloseKey(key);
    std::printf("events: messages %s, categories %s, types %lu, count %lu\n",
                narrow(messages).c_str(), narrow(categories).c_str(), types, count);
    const std::wstring expected = folder + L"\\Orbany.dll";
    // 7 is the error, warning and information event types together; the source must name exactly
    // one category, and both files must be Orbany.dll in FOLDER, compared without regard to case.
    if (!ok || lstrcmpiW(messages.c_str(), expected.c_str()) != 0 ||
        lstrcmpiW(categories.c_str(), expected.c_str()) != 0 || types != 7 || count != 1)
        return 1;
    // The entry passes only if its text carries the insertion back, which shows that the message
    // uses its %1.
    const std::wstring entry = formatFrom(messages, 20001, L"PAPER_LOW");
    const std::wstring category = formatFrom(categories, 1, L"");
    std::printf("events: 20001 reads \"%s\"\nevents: category 1 reads \"%s\"\n",
                narrow(entry).c_str(), narrow(category).c_str());
    return entry.find(L"PAPER_LOW") != std::wstring::npos && !category.empty() ? 0 : 1;
}

// ---- hold -------------------------------------------------------------------------------------

int hold(const std::wstring& dll, const std::wstring& marker)
{
    // Created before the DLL is loaded, so release can find it; a second holder opens the same
    // event rather than making a new one.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, kReleaseEvent);
    HMODULE module = LoadLibraryW(dll.c_str());
    if (!module || !release) {
        std::printf("hold: cannot load %s (%lu)\n", narrow(dll).c_str(), GetLastError());
        return 2;
    }
    // The marker is written only once the DLL is loaded, so a test that sees the file knows the
    // DLL is held.
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    CloseHandle(file);
    // Bounded, so that a test that never releases it leaves no process behind for long.
    const DWORD waited = WaitForSingleObject(release, 15 * 60 * 1000);
    CloseHandle(release);
    // 0 when released, 1 when the wait ran out.
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}

int releaseHolders()
{
    // Opening fails, and the answer is 1, when no holder keeps the event alive.
    HANDLE release = OpenEventW(EVENT_MODIFY_STATE, FALSE, kReleaseEvent);
    if (!release) return 1;
    SetEvent(release);
    CloseHandle(release);
    return 0;
}

// ---- about ------------------------------------------------------------------------------------

struct Search {
    DWORD process;
    int id;
    // Stays null until a match; the enumerators stop as soon as it is set.
    HWND found;
};

BOOL CALLBACK findChild(HWND window, LPARAM param)
{
    Search* search = reinterpret_cast<Search*>(param);
    // Hidden controls are skipped, so the release line of a page not on show is not found; the
    // first visible match wins and FALSE ends the enumeration.
    if (GetDlgCtrlID(window) == search->id && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK findInTop(HWND window, LPARAM param)
{
    Search* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Only visible top-level windows of the started process are searched, through all their
    // descendants.
    if (owner != search->process || !IsWindowVisible(window)) return TRUE;
    EnumChildWindows(window, findChild, param);
    return search->found ? FALSE : TRUE;
}

HWND findControl(DWORD process, int id)
{
    Search search = {process, id, nullptr};
    EnumWindows(findInTop, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK closeTop(HWND window, LPARAM param)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Only visible, unowned top-level windows get WM_CLOSE.
    if (owner == static_cast<DWORD>(param) && IsWindowVisible(window) && !GetWindow(window, GW_OWNER))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

int about(const std::wstring& exe, const std::wstring& expected)
{
    // Quoted so that a path with spaces stays one argument; CreateProcessW may write into the
    // buffer, hence a modifiable string. The program starts in its own folder.
    std::wstring command = L"\"" + exe + L"\"";
    const std::wstring folder = exe.substr(0, exe.find_last_of(L'\\'));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
        std::printf("about: cannot start %s (%lu)\n", narrow(exe).c_str(), GetLastError());
        return 2;
    }
    const DWORD id = process.dwProcessId;
    HWND tab = nullptr;
    // With no tab control found, `release` stays empty and the answer is 1.
    testsupport::waitUntil([&] { return (tab = findControl(id, kSheetTab)) != nullptr; });
    std::wstring release;
    if (tab) {
        // The arrow keys move the tab control on, which tells its sheet, as a click would.
        HWND line = nullptr;
        // Each poll that misses the release line presses the right arrow once, moving one page on,
        // until the About page shows it.
        testsupport::waitUntil([&] {
            line = findControl(id, kReleaseLine);
            if (line) return true;
            PostMessageW(tab, WM_KEYDOWN, VK_RIGHT, 0);
            // The key-up lParam carries a repeat count of 1 and sets the previous-state and
            // transition bits that a key release has.
            PostMessageW(tab, WM_KEYUP, VK_RIGHT, 0xC0000001);
            return false;
        });
        if (line) release = testsupport::textOf(line);
    }
    std::printf("about: the About page reads \"%s\"\n", narrow(release).c_str());
    // The program is closed whether or not the line was read; if it is still running after a
    // minute it is terminated with exit code 3.
    EnumWindows(closeTop, static_cast<LPARAM>(id));
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        std::printf("about: Tillset did not close; ending it\n");
        TerminateProcess(process.hProcess, 3);
        WaitForSingleObject(process.hProcess, 60000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // An exact, case-sensitive match of the whole line.
    return release == expected ? 0 : 1;
}

// ---- run --------------------------------------------------------------------------------------

// Runs a command line as it stands, as a roll-out tool runs an uninstall string, and answers its
// exit code.
int run(const std::wstring& commandLine)
{
    // Copied because CreateProcessW may write into it; with no application name, the first token
    // of the line names the program.
    std::wstring command = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("run: cannot start %s (%lu)\n", narrow(commandLine).c_str(), GetLastError());
        return 255;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // 255 stays the answer if the exit code cannot be read, the same as when the process could not
    // start.
    DWORD code = 255;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("run: exit %lu\n", code);
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // A missing question becomes empty and falls through to the usage text.
    const std::wstring what = argc > 1 ? argv[1] : L"";
    // Each question needs its exact count of arguments; any other count prints the usage text and
    // answers 2.
    if (what == L"events" && argc == 3) return checkEvents(argv[2]);
    if (what == L"hold" && argc == 4) return hold(argv[2], argv[3]);
    if (what == L"release" && argc == 2) return releaseHolders();
    if (what == L"about" && argc == 4) return about(argv[2], argv[3]);
    if (what == L"run" && argc == 3) return run(argv[2]);
    std::fprintf(stderr, "usage: setupprobe events|hold|release|about ...\n");
    return 2;
}
