#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "trelwick.h"

static_assert(offsetof(LogModuleSettings, kind) == 260, "settings layout");
static_assert(offsetof(LogModuleSettings, level) == 264, "settings layout");
static_assert(offsetof(LogModuleSettings, maxFileSize) == 268, "settings layout");
static_assert(offsetof(LogModuleSettings, maxFiles) == 272, "settings layout");
static_assert(offsetof(LogModuleSettings, bufferSize) == 276, "settings layout");
static_assert(offsetof(LogModuleSettings, reserved) == 280, "settings layout");
static_assert(offsetof(LogModuleSettings, pattern) == 284, "settings layout");

namespace {

// One writer at a time, across every module of the process: lines of two
// loggers on one file never interleave.
SRWLOCK g_writeLock = SRWLOCK_INIT;

struct Module {
    std::string folder;  // up to and including the last separator
    std::string name;    // the configured file name
    HANDLE file = INVALID_HANDLE_VALUE;
};

// "<folder><YYYYMMDD><name>.log"; the name is copied, never formatted.
std::string datedPath(const Module& module, const SYSTEMTIME& now)
{
    char date[16];
    std::snprintf(date, sizeof date, "%04u%02u%02u", static_cast<unsigned>(now.wYear),
                  static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay));
    return module.folder + date + module.name + ".log";
}

// The file is opened by the first line, so a log that is never written
// leaves no file behind.
bool ensureOpen(Module& module, const SYSTEMTIME& now)
{
    if (module.file != INVALID_HANDLE_VALUE) return true;
    module.file = CreateFileA(datedPath(module, now).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return module.file != INVALID_HANDLE_VALUE;
}

} // namespace

extern "C" {

int TRELWICK_CALL LOG_MODULE_INIT_Ex(const LogModuleSettings* settings, TRELWICK_HANDLE* handle)
{
    if (!handle) return -1;
    *handle = nullptr;
    if (!settings) return -1;
    size_t length = strnlen(settings->path, sizeof settings->path);
    if (length == 0 || length == sizeof settings->path) return -1;
    try {
        std::string path(settings->path, length);
        size_t cut = path.find_last_of("\\/");
        Module* module = new Module;
        module->folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
        module->name = cut == std::string::npos ? path : path.substr(cut + 1);
        *handle = module;
        return 0;
    } catch (...) {
        return -1;
    }
}

int TRELWICK_CALL LOG_DEBUG(TRELWICK_HANDLE handle, const char* format, ...)
{
    if (!handle || !format) return 0;
    Module* module = static_cast<Module*>(handle);
    try {
        SYSTEMTIME now;
        GetLocalTime(&now);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u",
                      static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth),
                      static_cast<unsigned>(now.wDay), static_cast<unsigned>(now.wHour),
                      static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond),
                      static_cast<unsigned>(now.wMilliseconds));

        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        int length = _vscprintf(format, args);
        va_end(args);
        std::string text;
        if (length > 0) {
            text.resize(static_cast<size_t>(length) + 1);
            _vsnprintf(&text[0], text.size(), format, again);
            text.resize(static_cast<size_t>(length));
        }
        va_end(again);

        std::string line = std::string(stamp) + text + "\r\n";
        AcquireSRWLockExclusive(&g_writeLock);
        DWORD written = 0;
        BOOL ok = ensureOpen(*module, now) &&
                  WriteFile(module->file, line.data(), static_cast<DWORD>(line.size()), &written,
                            nullptr);
        ReleaseSRWLockExclusive(&g_writeLock);
        return ok ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int TRELWICK_CALL LOG_MODULE_DESTORY(TRELWICK_HANDLE* handle)
{
    if (!handle || !*handle) return 0;
    Module* module = static_cast<Module*>(*handle);
    *handle = nullptr;
    AcquireSRWLockExclusive(&g_writeLock);
    if (module->file != INVALID_HANDLE_VALUE) CloseHandle(module->file);
    ReleaseSRWLockExclusive(&g_writeLock);
    delete module;
    return 0;
}

}  // extern "C"
