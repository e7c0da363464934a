// The Windows event log of the printer service object.
//
// The printer reports paper, cover, jam, cutter and power faults and the recovery as entries of
// the source "SOOstrel.posprinter" (ids 20001 to 20020, category 1, one insertion text), which
// the configuration program registers. Every entry goes through one replaceable writer: the
// product always writes through ReportEventW; a test puts a writer of its own in its place to see
// the entries, since Wine keeps no event log.
#pragma once

#include <windows.h>

namespace eventlog {

// The event source of the printer's entries.
extern const wchar_t* const kPrinterSource;

// Entry types.
const WORD kError = EVENTLOG_ERROR_TYPE;           // 1
const WORD kWarning = EVENTLOG_WARNING_TYPE;       // 2
const WORD kInformation = EVENTLOG_INFORMATION_TYPE;  // 4

// Writes one entry; true when it was written. Called on any thread, at any time, also by
// several threads at once.
typedef bool (*Writer)(const wchar_t* source, WORD type, DWORD eventId, const wchar_t* text);

// The real writer: registers the source on the local machine, reports the entry (category 1, no
// user id, one insertion text, no raw data) and deregisters the source. False when the source
// cannot be registered or the entry not reported.
bool writeToSystemLog(const wchar_t* source, WORD type, DWORD eventId, const wchar_t* text);

// The writer in use: writeToSystemLog unless replaced.
Writer writer();
// Replaces the writer (null: writeToSystemLog again); answers the one it replaces.
Writer setWriter(Writer writer);

// One entry through the writer in use; false when it was not written.
bool report(const wchar_t* source, WORD type, DWORD eventId, const wchar_t* text);

}  // namespace eventlog
