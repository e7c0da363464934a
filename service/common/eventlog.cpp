/*
 * Keeps one replaceable writer of event-log entries in an atomic, so a writer set on one thread
 * and an entry reported on another never tear it. report reads the writer once per entry and turns
 * any exception into false.
 */
#include "eventlog.h"

#include <atomic>

namespace eventlog {

const wchar_t* const kPrinterSource = L"SOOstrel.posprinter";

namespace {

const WORD kCategory = 1;

std::atomic<Writer> g_writer{&writeToSystemLog};

}  // namespace

bool writeToSystemLog(const wchar_t* source, WORD type, DWORD eventId, const wchar_t* text)
{
    HANDLE log = RegisterEventSourceW(nullptr, source);
    if (!log) return false;
    const wchar_t* strings[1] = {text ? text : L""};
    BOOL written = ReportEventW(log, type, kCategory, eventId, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
    return written != FALSE;
}

Writer writer()
{
    return g_writer.load();
}

Writer setWriter(Writer w)
{
    // A null writer puts writeToSystemLog back, so the writer in use is never null.
    return g_writer.exchange(w ? w : &writeToSystemLog);
}

bool report(const wchar_t* source, WORD type, DWORD eventId, const wchar_t* text)
{
    try {
        return g_writer.load()(source, type, eventId, text);
    } catch (...) {
        // A writer that fails in any way has not written.
        return false;
    }
}

}  // namespace eventlog
