// Trelwick: the trace writer behind mutil::MTrace, a DLL of its own.
//
// A log module appends lines to "<folder><YYYYMMDD><file name>.log", where
// the settings' path is "<folder><file name>" and the date is the local date
// at which the file is first written. Every line starts with the local date
// and time; lines of all modules of the process are written one at a time.
// A null module handle is accepted everywhere and writes nothing.
#pragma once

#ifdef TRELWICK_BUILD
#define TRELWICK_API __declspec(dllexport)
#else
#define TRELWICK_API __declspec(dllimport)
#endif
#define TRELWICK_CALL __cdecl

#ifdef __cplusplus
extern "C" {
#endif

typedef void* TRELWICK_HANDLE;

// Laid out byte for byte as the callers fill it (32-bit integers,
// little-endian, no padding).
typedef struct LogModuleSettings {
    char path[260];       /* NUL-terminated, ANSI code page, at most 259 bytes */
    int kind;             /* 2 */
    int level;            /* 1 tracing on, 9 off */
    int maxFileSize;      /* 20480000 */
    int maxFiles;         /* 99 */
    int bufferSize;       /* 1024 */
    int reserved;         /* not set */
    char pattern[64];     /* "%D %T %E %N %C" */
} LogModuleSettings;

// Opens a log module for settings->path and stores its handle (null when the
// settings cannot be used). 0 on success.
TRELWICK_API int TRELWICK_CALL LOG_MODULE_INIT_Ex(const LogModuleSettings* settings,
                                                  TRELWICK_HANDLE* handle);

// Formats one line (narrow printf rules of the C runtime) and appends it.
TRELWICK_API int TRELWICK_CALL LOG_DEBUG(TRELWICK_HANDLE handle, const char* format, ...);

// Closes the module and clears the handle.
TRELWICK_API int TRELWICK_CALL LOG_MODULE_DESTORY(TRELWICK_HANDLE* handle);

#ifdef __cplusplus
}
#endif
