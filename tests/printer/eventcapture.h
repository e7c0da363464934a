#pragma once
// The printer's event-log entries as the writer sees them: while an EventLogCapture lives, every
// entry goes into its list instead of the system's log (which Wine does not keep anyway).
#include <windows.h>

#include <chrono>
#include <condition_variable>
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
  // The ids once at least count entries are there, or after ms: a status word's thread writes its
  // entries after it queued the word's events, so an application may see the events first.
  static std::vector<DWORD> waitForIds(size_t count, DWORD ms = 10000) {
    {
      std::unique_lock<std::mutex> hold(mu());
      cv().wait_for(hold, std::chrono::milliseconds(ms), [&] { return list().size() >= count; });
    }
    return ids();
  }
  static void clear() {
    std::lock_guard<std::mutex> hold(mu());
    list().clear();
  }

 private:
  static bool write(const wchar_t* source, WORD type, DWORD id, const wchar_t* text) {
    std::lock_guard<std::mutex> hold(mu());
    list().push_back({source, type, id, text});
    cv().notify_all();
    return true;
  }
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cv() {
    static std::condition_variable c;
    return c;
  }
  static std::vector<LogEntry>& list() {
    static std::vector<LogEntry> l;
    return l;
  }

  eventlog::Writer previous_;
};

}  // namespace printertest
