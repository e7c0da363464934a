// MTrace: the trace logger of a service object, shared through
// mutil::MRefPtr<mutil::MTrace> with the objects that work for it.
//
// A line is the scope followed directly by the message (wide printf rules of
// the C runtime: use %ls / %hs for strings), then "  |Exception| " and the
// exception's full text when both are given, then a hex dump when one is
// asked for. Lines go to the Trelwick log module opened by open().
//
// The level only switches tracing on and off: every line of every level is
// written while the level is not OFF. The level before configuration (9999)
// counts as on. Lines written before open() or after the module is gone are
// dropped.
//
// Scopes are "Class.method". The first character of a message marks its
// kind: '+' entry (with arguments), '-' exit (with result), '*' a note,
// ' ' a detail. Never pass text that is not yours as the format: trace a
// file name with L"%ls".
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

#include "mbytebuffer.h"
#include "mexception.h"
#include "mrefptr.h"

namespace mutil {

class MTraceLevel {
public:
    enum : int {
        ALL = 0,
        DEBUGGING = 100,
        FINEST = 200,
        FINER = 300,
        FINE = 400,
        NORMAL = 500,
        API = 600,
        CONFIG = 700,
        INFO = 800,
        WARNING = 900,
        SEVERE = 1000,
        OFF = 2000,
        UNCONFIGURED = 9999,
    };

    // Without a name the name is "Level %d".
    explicit MTraceLevel(int value = UNCONFIGURED, const wchar_t* name = nullptr);

    int value;
    std::wstring name;
};

// The twelve named levels, from OFF (2000) down to ALL (0).
const std::vector<MTraceLevel>& traceLevels();

// The named level of a value, or a level named "Level %d".
MTraceLevel traceLevelOf(int value);

class MTrace : public MClassBase {
public:
    // folder: what the file name is appended to, as it is (no separator is
    // added).
    explicit MTrace(const std::wstring& folder);
    // Closes the log module.
    ~MTrace();
    MTrace(const MTrace&) = delete;
    MTrace& operator=(const MTrace&) = delete;

    // Opens the log at folder + fileName ("trace.log" when null). A log opened
    // before is closed first. False (and no log) when the path does not fit
    // in 259 bytes of the ANSI code page, or when fileName is no plain file
    // name (mutil::isPlainFileName): the log stays inside its folder.
    bool open(const wchar_t* fileName);

    // Returns the previous level.
    MTraceLevel setLevel(int value);
    MTraceLevel getLevel() const;
    // True while the level is not OFF, whatever the level asked about.
    bool isLoggable(int level) const;

    // Accepted for the configuration; they have no effect.
    int setMaxFileSize(int bytes);  // -> 20480000
    int setMaxDays(int days);       // -> 0

    const std::wstring& getFolder() const { return m_folder; }

    // One line: scope, message (when format is given), exception, and a hex
    // dump of the whole buffer when buffer is given and count >= 1. Nothing
    // when the level is OFF or there is nothing to write.
    void write(const wchar_t* scope, int level, const MByteBuffer* buffer, int count,
               const MException* exception, const wchar_t* format, ...);
    // The same, but a dump is asked for only when the buffer holds data.
    void writeBytes(const wchar_t* scope, int level, const MByteBuffer* buffer, int count,
                    const MException* exception, const wchar_t* format, ...);

    void vwrite(const wchar_t* scope, int level, const MByteBuffer* buffer, int count,
                const MException* exception, bool bytesOnly, const wchar_t* format,
                va_list args);

private:
    std::atomic<int> m_levelValue;
    std::wstring m_levelName;
    std::wstring m_folder;
    void* m_module;
    // Keeps the module alive while lines are written through it, and the
    // level name whole while it changes.
    mutable SRWLOCK m_moduleLock;
};

// The helpers used everywhere; the logger must exist.
void traceApi(MTrace* trace, const wchar_t* scope, const wchar_t* format, ...);
void traceNormal(MTrace* trace, const wchar_t* scope, const wchar_t* format, ...);
void traceFine(MTrace* trace, const wchar_t* scope, const wchar_t* format, ...);
void traceFiner(MTrace* trace, const wchar_t* scope, const wchar_t* format, ...);
void traceAt(MTrace* trace, int level, const wchar_t* scope, const wchar_t* format, ...);
// The dump follows the message.
void traceBytes(MTrace* trace, int level, const wchar_t* scope, const MByteBuffer* buffer,
                int count, const wchar_t* format, ...);
// The exception's full text follows the message.
void traceError(MTrace* trace, int level, const wchar_t* scope, const MException* exception,
                const wchar_t* format, ...);

} // namespace mutil
