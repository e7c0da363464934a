/*
 * Formats trace lines, hands them to the log module behind LOG_MODULE_INIT_Ex and LOG_DEBUG, and
 * keeps the table of named trace levels. An MTrace owns one module handle under an SRW lock. open
 * and the destructor destroy or replace that handle while holding the lock exclusively. vwrite and
 * getLevel hold it shared, so no write meets a module being torn down. write, writeBytes and the
 * trace* free functions all end in vwrite, differing only in level, buffer, exception and the
 * bytesOnly flag. The free functions dereference trace, so it must not be null.
 */
#include "mtrace.h"

#include <algorithm>
#include <cstring>

#include "mstring.h"
#include "trelwick.h"

namespace mutil {

namespace {

// Size of the settings' path field. open accepts only paths shorter than this, so the path and its
// terminating zero both fit.
const int kPathField = 260;

std::wstring levelName(int value)
{
    std::wstring name;
    return formatW(name, L"Level %d", value);
}

} // namespace

MTraceLevel::MTraceLevel(int value_, const wchar_t* name_)
    : value(value_), name(name_ ? std::wstring(name_) : levelName(value_))
{
}

// Built once, on the first call, as a function-local static; the constructor calls it so the table
// exists before any lookup.
const std::vector<MTraceLevel>& traceLevels()
{
    static const std::vector<MTraceLevel> levels = {
        MTraceLevel(MTraceLevel::OFF, L"OFF (2000)"),
        MTraceLevel(MTraceLevel::SEVERE, L"SEVERE (1000)"),
        MTraceLevel(MTraceLevel::WARNING, L"WARNING (900)"),
        MTraceLevel(MTraceLevel::INFO, L"INFO (800)"),
        MTraceLevel(MTraceLevel::CONFIG, L"CONFIG (700)"),
        MTraceLevel(MTraceLevel::API, L"API (600)"),
        MTraceLevel(MTraceLevel::NORMAL, L"NORMAL (500)"),
        MTraceLevel(MTraceLevel::FINE, L"FINE (400)"),
        MTraceLevel(MTraceLevel::FINER, L"FINER (300)"),
        MTraceLevel(MTraceLevel::FINEST, L"FINEST (200)"),
        MTraceLevel(MTraceLevel::DEBUGGING, L"DEBUGGING (100)"),
        MTraceLevel(MTraceLevel::ALL, L"ALL (0)"),
    };
    return levels;
}

// A value missing from the table, such as 450, comes back with the generated name "Level 450".
MTraceLevel traceLevelOf(int value)
{
    for (const MTraceLevel& level : traceLevels()) {
        if (level.value == value) return level;
    }
    return MTraceLevel(value);
}

MTrace::MTrace(const std::wstring& folder)
    : m_levelValue(MTraceLevel::UNCONFIGURED), m_levelName(levelName(MTraceLevel::UNCONFIGURED)),
      m_folder(folder), m_module(nullptr)
{
    InitializeSRWLock(&m_moduleLock);
    // Builds the level table now, before any thread looks up a level.
    traceLevels();
}

MTrace::~MTrace()
{
    AcquireSRWLockExclusive(&m_moduleLock);
    LOG_MODULE_DESTORY(&m_module);
    ReleaseSRWLockExclusive(&m_moduleLock);
}

bool MTrace::open(const wchar_t* fileName)
{
    LogModuleSettings settings;
    std::memset(&settings, 0, sizeof settings);
    const std::wstring name = fileName ? fileName : L"trace.log";
    const std::string path = toAnsi(m_folder + name);
    const bool fits = isPlainFileName(name) && path.size() < static_cast<size_t>(kPathField);
    if (fits) {
        std::memcpy(settings.path, path.c_str(), path.size() + 1);
        settings.kind = 2;
        // Read once, at open time: every level but OFF passes isLoggable, so the module gets 1,
        // and OFF gives 9. A later setLevel leaves the module's setting as it is.
        settings.level = isLoggable(MTraceLevel::ALL) ? 1 : 9;
        settings.maxFileSize = 20480000;
        settings.maxFiles = 99;
        settings.bufferSize = 1024;
        std::strcpy(settings.pattern, "%D %T %E %N %C");
    }

    AcquireSRWLockExclusive(&m_moduleLock);
    // The previous module is destroyed even when the new path is refused, so a failed open leaves
    // no log open at all.
    LOG_MODULE_DESTORY(&m_module);
    // A path cut to fit, or one that leaves the folder, would write somewhere
    // else: no log at all instead.
    if (fits) LOG_MODULE_INIT_Ex(&settings, &m_module);
    ReleaseSRWLockExclusive(&m_moduleLock);
    return fits;
}

MTraceLevel MTrace::setLevel(int value)
{
    // Looked up before the lock is taken. The previous level is rebuilt from the stored name, so
    // an unnamed value comes back as "Level n".
    MTraceLevel next = traceLevelOf(value);
    AcquireSRWLockExclusive(&m_moduleLock);
    MTraceLevel previous(m_levelValue, m_levelName.c_str());
    m_levelName = next.name;
    m_levelValue = next.value;
    ReleaseSRWLockExclusive(&m_moduleLock);
    return previous;
}

MTraceLevel MTrace::getLevel() const
{
    AcquireSRWLockShared(&m_moduleLock);
    MTraceLevel level(m_levelValue, m_levelName.c_str());
    ReleaseSRWLockShared(&m_moduleLock);
    return level;
}

bool MTrace::isLoggable(int) const
{
    // The level argument is ignored: every level passes unless the trace is OFF, and UNCONFIGURED
    // passes as well.
    return m_levelValue != MTraceLevel::OFF;
}

int MTrace::setMaxFileSize(int)
{
    // Ignores the request and reports the fixed size that open configures.
    return 20480000;
}

int MTrace::setMaxDays(int)
{
    return 0;
}

void MTrace::vwrite(const wchar_t* scope, int level, const MByteBuffer* buffer, int count,
                    const MException* exception, bool bytesOnly, const wchar_t* format,
                    va_list args)
{
    const bool message = format != nullptr;
    // For writeBytes, an empty buffer counts as nothing to dump. count only gates the dump, which
    // always covers the buffer's full length.
    const bool dump = buffer && count >= 1 && (!bytesOnly || buffer->getLength() > 0);
    if (!isLoggable(level)) return;
    if (!message && !dump && !exception) return;

    std::wstring text;
    if (scope) text = scope;
    if (message) {
        std::wstring formatted;
        text += vformatW(formatted, format, args);
    }
    std::string line = toAnsi(text);
    if (exception) {
        // The separator appears only between a message and the exception text; an exception alone
        // is written bare.
        if (message) line += "  |Exception| ";
        line += exception->getText();
    }
    if (dump) buffer->hexDump(line, buffer->getLength());

    // The thread field tells the writers of one file apart.
    AcquireSRWLockShared(&m_moduleLock);
    // Only the low 16 bits of the id are written: for example, id 0x12345 shows as 9029.
    LOG_DEBUG(m_module, "\tthread:%d %s\t", static_cast<int>(GetCurrentThreadId() & 0xFFFF),
              line.c_str());
    ReleaseSRWLockShared(&m_moduleLock);
}

void MTrace::write(const wchar_t* scope, int level, const MByteBuffer* buffer, int count,
                   const MException* exception, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    vwrite(scope, level, buffer, count, exception, false, format, args);
    va_end(args);
}

void MTrace::writeBytes(const wchar_t* scope, int level, const MByteBuffer* buffer, int count,
                        const MException* exception, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    vwrite(scope, level, buffer, count, exception, true, format, args);
    va_end(args);
}

#define MUTIL_TRACE_AT(level_)                                                \
    va_list args;                                                            \
    va_start(args, format);                                                  \
    trace->vwrite(scope, level_, nullptr, 0, nullptr, false, format, args);  \
    va_end(args)

void traceApi(MTrace* trace, const wchar_t* scope, const wchar_t* format, ...)
{
    MUTIL_TRACE_AT(MTraceLevel::API);
}

void traceNormal(MTrace* trace, const wchar_t* scope, const wchar_t* format, ...)
{
    MUTIL_TRACE_AT(MTraceLevel::NORMAL);
}

void traceFine(MTrace* trace, const wchar_t* scope, const wchar_t* format, ...)
{
    MUTIL_TRACE_AT(MTraceLevel::FINE);
}

void traceFiner(MTrace* trace, const wchar_t* scope, const wchar_t* format, ...)
{
    MUTIL_TRACE_AT(MTraceLevel::FINER);
}

void traceAt(MTrace* trace, int level, const wchar_t* scope, const wchar_t* format, ...)
{
    MUTIL_TRACE_AT(level);
}

#undef MUTIL_TRACE_AT

void traceBytes(MTrace* trace, int level, const wchar_t* scope, const MByteBuffer* buffer,
                int count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    trace->vwrite(scope, level, buffer, count, nullptr, true, format, args);
    va_end(args);
}

void traceError(MTrace* trace, int level, const wchar_t* scope, const MException* exception,
                const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    trace->vwrite(scope, level, nullptr, 0, exception, false, format, args);
    va_end(args);
}

} // namespace mutil

// With a trace that logs this level, the whole buffer is dumped. Otherwise, or with no trace, at
// most max bytes are dumped: length 300 with max 64 gives 64.
int MByteBuffer::dumpLength(mutil::MTrace* trace, int level, int max) const
{
    if (trace && trace->isLoggable(level)) return getLength();
    return std::min(getLength(), max);
}
