#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The library holds nothing but these records and the C runtime's memory:
// it is built without the C++ runtime (see CMakeLists.txt), so that a load
// and a free of it leave nothing behind.
struct Module {
    char folder[sizeof(LogModuleSettings::path)];  // up to and including the last separator
    char name[sizeof(LogModuleSettings::path)];    // the configured file name
    HANDLE file;
};

// "<folder><YYYYMMDD><name>.log"; the name is copied, never formatted. False
// when the path does not fit.
bool datedPath(const Module& module, const SYSTEMTIME& now, char* path, size_t size)
{
    int n = std::snprintf(path, size, "%s%04u%02u%02u%s.log", module.folder,
                          static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth),
                          static_cast<unsigned>(now.wDay), module.name);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The file is opened by the first line, so a log that is never written
// leaves no file behind.
bool ensureOpen(Module& module, const SYSTEMTIME& now)
{
    if (module.file != INVALID_HANDLE_VALUE) return true;
    char path[2 * sizeof(LogModuleSettings::path) + 16];
    if (!datedPath(module, now, path, sizeof path)) return false;
    module.file = CreateFileA(path, FILE_APPEND_DATA,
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
    Module* module = static_cast<Module*>(std::calloc(1, sizeof(Module)));
    if (!module) return -1;
    // The folder is everything up to the last separator, the name the rest.
    size_t cut = length;
    while (cut > 0 && settings->path[cut - 1] != '\\' && settings->path[cut - 1] != '/') --cut;
    std::memcpy(module->folder, settings->path, cut);
    module->folder[cut] = '\0';
    std::memcpy(module->name, settings->path + cut, length - cut);
    module->name[length - cut] = '\0';
    module->file = INVALID_HANDLE_VALUE;
    *handle = module;
    return 0;
}

int TRELWICK_CALL LOG_DEBUG(TRELWICK_HANDLE handle, const char* format, ...)
{
    if (!handle || !format) return 0;
    Module* module = static_cast<Module*>(handle);
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    int stampLength = std::snprintf(
        stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u",
        static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth),
        static_cast<unsigned>(now.wDay), static_cast<unsigned>(now.wHour),
        static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond),
        static_cast<unsigned>(now.wMilliseconds));
    if (stampLength < 0) stampLength = 0;

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = _vscprintf(format, args);
    va_end(args);
    if (length < 0) length = 0;
    // The stamp, the text and the line end, in one piece.
    const size_t total = static_cast<size_t>(stampLength) + static_cast<size_t>(length) + 2;
    char* line = static_cast<char*>(std::malloc(total + 1));
    if (!line) {
        va_end(again);
        return -1;
    }
    std::memcpy(line, stamp, static_cast<size_t>(stampLength));
    if (length > 0) _vsnprintf(line + stampLength, static_cast<size_t>(length) + 1, format, again);
    va_end(again);
    line[stampLength + length] = '\r';
    line[stampLength + length + 1] = '\n';

    AcquireSRWLockExclusive(&g_writeLock);
    DWORD written = 0;
    BOOL ok = ensureOpen(*module, now) &&
              WriteFile(module->file, line, static_cast<DWORD>(total), &written, nullptr);
    ReleaseSRWLockExclusive(&g_writeLock);
    std::free(line);
    return ok ? 0 : -1;
}

int TRELWICK_CALL LOG_MODULE_DESTORY(TRELWICK_HANDLE* handle)
{
    if (!handle || !*handle) return 0;
    Module* module = static_cast<Module*>(*handle);
    *handle = nullptr;
    AcquireSRWLockExclusive(&g_writeLock);
    if (module->file != INVALID_HANDLE_VALUE) CloseHandle(module->file);
    ReleaseSRWLockExclusive(&g_writeLock);
    std::free(module);
    return 0;
}

}  // extern "C"
