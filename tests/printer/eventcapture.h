#pragma once
// The printer's event-log entries as the writer sees them: while an EventLogCapture lives, every
// entry goes into its list instead of the system's log (which Wine does not keep anyway).
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "eventlog.h"

namespace printertest {

struct LogEntry {
  std::wstring source;
  WORD type;
  DWORD id;
  std::wstring text;
};

class EventLogCapture {
 public:
  EventLogCapture() { previous_ = eventlog::setWriter(&EventLogCapture::write); }
  ~EventLogCapture() { eventlog::setWriter(previous_); }
  EventLogCapture(const EventLogCapture&) = delete;
  EventLogCapture& operator=(const EventLogCapture&) = delete;

  static std::vector<LogEntry> entries() {
    std::lock_guard<std::mutex> hold(mu());
    return list();
  }
  static std::vector<DWORD> ids() {
    std::vector<DWORD> out;
    for (const LogEntry& e : entries()) out.push_back(e.id);
    return out;
  }
  static void clear() {
    std::lock_guard<std::mutex> hold(mu());
    list().clear();
  }

 private:
  static bool write(const wchar_t* source, WORD type, DWORD id, const wchar_t* text) {
    std::lock_guard<std::mutex> hold(mu());
    list().push_back({source, type, id, text});
    return true;
  }
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<LogEntry>& list() {
    static std::vector<LogEntry> l;
    return l;
  }

  eventlog::Writer previous_;
};

}  // namespace printertest
