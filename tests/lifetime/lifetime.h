#pragma once
// What the lifetime tests share: a service object held the way an application holds it (one
// reference of its own, late-bound calls that borrow it, so that an event handler may drop that
// reference while a call runs), a second single-threaded apartment for objects that must wait on
// a thread of their own, a claim held elsewhere, the simulated printer's status requests left
// unanswered and answered again, and what a run leaves behind.
//
// Each program that includes this says how its objects are made (makePrinter, makeDrawer) and
// what else it can count (programState): the registered server by ProgID, or the service objects
// of the program itself, on the port layer that poisons freed devices.
// First: its set-up must come before the program's first window.
#include "unmanaged.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drawertest.h"
#include "fakeco.h"
#include "latebound.h"
#include "leaks.h"
#include "printersim.h"
#include "printertest.h"
#include "regkey.h"
#include "windowwatch.h"

namespace lifetime {

using printertest::Line;
using printertest::narrow;
using testsupport::Arg;
using testsupport::FakeControlObject;
using testsupport::LateBound;
using testsupport::TestRegKey;

// ---- what each program provides -----------------------------------------------------------

testsupport::LateBound makePrinter();
testsupport::LateBound makeDrawer();

// What the program can see of the service objects beyond the process: the server's module locks
// (-1 when it cannot see them) and the uses of freed devices, ports and readers so far.
struct ProgramState {
  long moduleLocks = -1;
  long freedUses = 0;
  // Waits for a thread's end by a thread that held the device lock.
  long waitsUnderDeviceLock = 0;
};
ProgramState programState();

// The program's loopback addresses: the table's, and three more after it for its other tests.
int baseAddress();

// ---- a crash says where -------------------------------------------------------------------

// An access violation that nothing handles, on any thread, prints where it happened and the frames
// above it (module and offset, for addr2line) before the process goes down: a row that crashes
// the process names the code.
inline LONG WINAPI reportAccessViolation(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
    return EXCEPTION_CONTINUE_SEARCH;
  auto where = [](DWORD address) {
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(address)), &module))
      GetModuleFileNameW(module, name, MAX_PATH);
    const wchar_t* base = wcsrchr(name, L'\\');
    fprintf(stderr, "  %08lx %ls+0x%lx\n", static_cast<unsigned long>(address),
            base ? base + 1 : name,
            static_cast<unsigned long>(address - reinterpret_cast<ULONG_PTR>(module)));
  };
  const CONTEXT* c = info->ContextRecord;
  fprintf(stderr, "access violation in thread %04lx at %08lx (address %08lx); frames:\n",
          GetCurrentThreadId(), static_cast<unsigned long>(c->Eip),
          static_cast<unsigned long>(info->ExceptionRecord->ExceptionInformation[1]));
  where(c->Eip);
  // The word at the top of the stack: the return address of a call through a null pointer.
  const DWORD* esp = reinterpret_cast<const DWORD*>(c->Esp);
  if (!IsBadReadPtr(esp, sizeof(DWORD))) where(*esp);
  const DWORD* frame = reinterpret_cast<const DWORD*>(c->Ebp);
  for (int i = 0; i < 24 && frame && !IsBadReadPtr(frame, 2 * sizeof(DWORD)); ++i) {
    where(frame[1]);
    frame = reinterpret_cast<const DWORD*>(frame[0]);
  }
  fflush(stderr);
  return EXCEPTION_CONTINUE_SEARCH;
}

inline const LPTOP_LEVEL_EXCEPTION_FILTER g_crashReporter =
    SetUnhandledExceptionFilter(&reportAccessViolation);

// ---- property indexes, codes ---------------------------------------------------------------

const long kClaimed = 1;
const long kDeviceEnabled = 3;
const long kOutputID = 5;
const long kState = 9;
const long kAsyncMode = 8001;
const long kIdle = 2;

// ---- an application's service object -------------------------------------------------------

// A service object as an application holds it: the application's one reference (so), its control
// object, and calls made late bound through a borrowed reference, so that an event handler may let
// the object go while a call still runs.
class AppObject {
 public:
  explicit AppObject(bool printer) : co(FakeControlObject::create()), printer_(printer) {}
  ~AppObject() {
    so.reset();
    co->setOnInvoke(nullptr);
    co->Release();
  }
  AppObject(const AppObject&) = delete;
  AppObject& operator=(const AppObject&) = delete;

  bool create() {
    so = printer_ ? makePrinter() : makeDrawer();
    return static_cast<bool>(so);
  }
  bool isPrinter() const { return printer_; }
  // Whether the application still holds it.
  bool held() const { return static_cast<bool>(so); }

  LateBound call() const { return LateBound::borrowed(so.get()); }
  long invoke(const wchar_t* method, std::initializer_list<Arg> args = {}) const {
    LateBound c = call();
    return c.call(method, args).asLong();
  }
  long open(const TestRegKey& entry) const {
    return invoke(L"OpenService",
                  {printer_ ? L"POSPrinter" : L"CashDrawer", entry.name(), co});
  }
  long close() const { return invoke(L"Close"); }
  long claim(long timeout) const { return invoke(L"ClaimDevice", {timeout}); }
  long release() const { return invoke(L"ReleaseDevice"); }
  long setNumber(long index, long value) const {
    LateBound c = call();
    return c.setNumber(index, value);
  }
  long number(long index) const {
    LateBound c = call();
    return c.getNumber(index);
  }
  std::wstring text(long index) const {
    LateBound c = call();
    return c.getString(index);
  }
  long enable(bool on = true) const { return setNumber(kDeviceEnabled, on ? 1 : 0); }
  // The application's last Release, without Close: the count the object has left.
  ULONG releaseLast() {
    IDispatch* object = so.detach();
    return object->Release();
  }

  size_t statusUpdates() const { return co->callsOf(testsupport::kSOStatusUpdate).size(); }
  size_t outputCompletes() const { return co->callsOf(testsupport::kSOOutputComplete).size(); }
  // Waits, pumping, until count StatusUpdate events have arrived.
  bool waitForStatusUpdates(size_t count, DWORD ms = 10000) const {
    return co->waitForCalls(count, testsupport::kSOStatusUpdate, ms);
  }

  LateBound so;
  FakeControlObject* co;

 private:
  bool printer_;
};

// A printer and a drawer on one device made, opened, claimed and enabled step by step side by
// side, each step of the printer first, as an application that uses both brings them up.
inline void bringUpPair(AppObject& p, AppObject& d, const TestRegKey& ptrEntry,
                        const TestRegKey& cdEntry) {
  ASSERT_TRUE(p.create());
  ASSERT_TRUE(d.create());
  ASSERT_EQ(p.open(ptrEntry), 0);
  ASSERT_EQ(d.open(cdEntry), 0);
  ASSERT_EQ(p.claim(5000), 0);
  ASSERT_EQ(d.claim(5000), 0);
  ASSERT_EQ(p.enable(), 0);
  ASSERT_EQ(d.enable(), 0);
}

// ---- a second apartment -----------------------------------------------------------------------

// A thread of its own, a single-threaded apartment that pumps while it waits for work: objects
// made there are called, and deliver their events, there.
class Apartment {
 public:
  Apartment() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    thread_ = std::thread([this] { loop(); });
    run([] {});
  }
  ~Apartment() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      stop_ = true;
    }
    SetEvent(wake_);
    thread_.join();
    CloseHandle(wake_);
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

  // Runs task there; returns at once.
  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      tasks_.push_back(std::move(task));
      ++pending_;
    }
    SetEvent(wake_);
  }
  // Runs task there and waits for it (without pumping: nothing of this thread is called from
  // there).
  void run(std::function<void()> task) {
    post(std::move(task));
    waitIdle(60000);
  }
  bool idle() const { return pending_.load() == 0; }
  bool waitIdle(DWORD ms) const {
    return testsupport::waitUntil([&] { return idle(); }, ms);
  }

 private:
  void loop() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (;;) {
      DWORD index = 0;
      CoWaitForMultipleHandles(0, INFINITE, 1, &wake_, &index);
      for (;;) {
        std::function<void()> task;
        {
          std::lock_guard<std::mutex> hold(mu_);
          if (tasks_.empty()) break;
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        task();
        --pending_;
      }
      std::lock_guard<std::mutex> hold(mu_);
      if (stop_ && tasks_.empty()) break;
    }
    CoUninitialize();
  }

  HANDLE wake_;
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<int> pending_{0};
  bool stop_ = false;
  std::thread thread_;
};

// ---- a claim held elsewhere --------------------------------------------------------------------

// Holds the named claim on a thread of its own, as another application would, until let go.
class ClaimHolder {
 public:
  explicit ClaimHolder(const std::wstring& name)
      : held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        letGo_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, name] {
      HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
      if (mutex && WaitForSingleObject(mutex, 10000) == WAIT_OBJECT_0) {
        holding_ = true;
        SetEvent(held_);
        WaitForSingleObject(letGo_, INFINITE);
        ReleaseMutex(mutex);
      }
      SetEvent(held_);
      if (mutex) CloseHandle(mutex);
    });
    WaitForSingleObject(held_, 20000);
  }
  ~ClaimHolder() {
    letGo();
    thread_.join();
    CloseHandle(held_);
    CloseHandle(letGo_);
  }
  ClaimHolder(const ClaimHolder&) = delete;
  ClaimHolder& operator=(const ClaimHolder&) = delete;

  bool holding() const { return holding_; }
  void letGo() { SetEvent(letGo_); }

 private:
  HANDLE held_;
  HANDLE letGo_;
  std::atomic<bool> holding_{false};
  std::thread thread_;
};

// ---- the simulated printer's status requests ---------------------------------------------------

// The device's own status request (its poller, the initialisation, CheckHealth 1) and the
// printer's status request of the print path's status wait, on the model of these tests.
inline const printersim::Bytes kRealTimeRequest = {0x10, 0x04, 0x01};
inline const printersim::Bytes kStatusRequest = {0x1D, 0x72, 0x01};
inline const char* const kRealTimeName = "DLE EOT 01";
inline const char* const kStatusName = "GS r 01";

// The request goes unanswered from now on.
inline void silence(printersim::Printer& printer, const printersim::Bytes& request) {
  printer.setReply(request, {});
}

// The printer answers the request again, and sends the answer at once for the one that waits.
inline void answerAgain(printersim::Printer& printer, const printersim::Bytes& request) {
  printer.clearReplies();
  std::optional<std::uint8_t> reply =
      request == kStatusRequest
          ? printersim::transmitStatus(printer.family(), printer.condition(), request[2])
          : printersim::realTimeStatus(printer.family(), printer.condition(), request[2]);
  if (reply) printer.send(printersim::Bytes{*reply});
}

// The commands the printer received from byte offset `from` of its recording on.
inline std::vector<printersim::Command> commandsFrom(const printersim::Printer& printer,
                                                     size_t from) {
  std::vector<printersim::Command> out;
  size_t at = 0;
  for (printersim::Command& c : printer.commands()) {
    if (at >= from) out.push_back(std::move(c));
    at += c.bytes.size();
  }
  return out;
}

// ---- the simulated printer of the table -------------------------------------------------------

// One printer for every row of the program, on the program's own loopback address. Made with one
// whole cycle of a printer and a drawer on it (open, claim, enable, close), so that what lives as
// long as the process (Wine's threads for sockets and COM) is there before a row counts.
class TablePrinter {
 public:
  static TablePrinter& get(int address) {
    static TablePrinter instance(address);
    return instance;
  }
  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp;
  int address;

 private:
  explicit TablePrinter(int n) : tcp(printer, n), address(n) { warmUp(); }

  void warmUp() {
    SCOPED_TRACE("warm-up");
    TestRegKey ptrEntry = printertest::printerEntry("ZEB-M21", Line::Tcp, address, L"LifeWarm");
    TestRegKey cdEntry = drawertest::drawerEntry(ptrEntry, drawertest::UsesForm::Bare, L"LifeWarm");
    AppObject p(true), d(false);
    ASSERT_NO_FATAL_FAILURE(bringUpPair(p, d, ptrEntry, cdEntry));
    EXPECT_EQ(d.close(), 0);
    EXPECT_EQ(p.close(), 0);
  }
};

// ---- what a run leaves behind ----------------------------------------------------------------

// The windows of this process: top-level ones and message-only ones.
inline std::vector<HWND> windowsOfThisProcess() {
  struct Collect {
    static BOOL CALLBACK top(HWND window, LPARAM found) {
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      if (pid == GetCurrentProcessId()) reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
      return TRUE;
    }
  };
  std::vector<HWND> found;
  EnumWindows(&Collect::top, reinterpret_cast<LPARAM>(&found));
  for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w;
       w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) found.push_back(w);
  }
  return found;
}

// The windows the service objects make: their event windows and their dialogs. Wine makes
// windows of its own for a thread as it sees fit (its apartment's, its input method's) and keeps
// them as long as it sees fit; those are not counted.
inline int windowCount() {
  int n = 0;
  for (HWND w : windowsOfThisProcess()) {
    wchar_t cls[64] = L"";
    GetClassNameW(w, cls, 64);
    if (_wcsicmp(cls, L"Static") == 0 || wcscmp(cls, L"#32770") == 0) ++n;
  }
  return n;
}

// Each window as "class 'caption' (thread, this thread or another)": what a failure shows.
inline std::string describeWindows() {
  std::string text;
  for (HWND w : windowsOfThisProcess()) {
    wchar_t cls[128] = L"", caption[128] = L"";
    GetClassNameW(w, cls, 128);
    GetWindowTextW(w, caption, 128);
    const DWORD thread = GetWindowThreadProcessId(w, nullptr);
    char line[400];
    snprintf(line, sizeof line, "\n  %ls '%ls' of thread %lu%s", cls, caption,
             static_cast<unsigned long>(thread),
             thread == GetCurrentThreadId() ? " (this thread)" : "");
    text += line;
  }
  return text;
}

struct Leftovers {
  testsupport::ResourceSnapshot resources;
  int windows = 0;
  ProgramState program;

  static Leftovers take() {
    Leftovers l;
    l.resources = testsupport::ResourceSnapshot::take();
    l.windows = windowCount();
    l.program = programState();
    return l;
  }
};

// Handles Wine may make for good the first time a path runs (a dialog's, a picture library's):
// allowed in one row; the table's own check allows none of them per row.
const int kLazyHandles = 4;

// Waits (bounded) until nothing of a row is left: its threads, windows and module locks gone, the
// handle value back, the claims free, the port closed. Reports what is left.
inline void expectNothingLeft(const Leftovers& before, const printersim::Printer* printer,
                              const std::vector<std::wstring>& claims) {
  EXPECT_LE(testsupport::waitForThreadCount(before.resources.threads, 10000),
            before.resources.threads)
      << "threads are left";
  EXPECT_TRUE(testsupport::waitUntil([&] { return windowCount() <= before.windows; }, 10000))
      << "windows are left: " << windowCount() << " for " << before.windows << describeWindows();
  if (before.program.moduleLocks >= 0) {
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return programState().moduleLocks <= before.program.moduleLocks; }, 10000))
        << "module locks left: " << programState().moduleLocks << " for "
        << before.program.moduleLocks;
  }
  if (printer) {
    EXPECT_TRUE(testsupport::waitUntil([&] { return printer->openLines() == 0; }, 10000))
        << "the port stays open";
  }
  for (const std::wstring& claim : claims) {
    EXPECT_TRUE(printertest::claimIsFree(claim)) << "claim held: " << narrow(claim);
  }
  // What just ended (a thread, a socket) may let go of its handles a moment later.
  const unsigned long handleCeiling = before.resources.freshHandle + 4ul * kLazyHandles;
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return testsupport::ResourceSnapshot::take().freshHandle <= handleCeiling; }, 10000))
      << "handles are left: the next handle is " << testsupport::ResourceSnapshot::take().freshHandle
      << " for at most " << handleCeiling;
  EXPECT_EQ(programState().freedUses, before.program.freedUses)
      << "a freed device, port or reader was used";
  EXPECT_EQ(programState().waitsUnderDeviceLock, before.program.waitsUnderDeviceLock)
      << "a thread's end was waited for under the device lock";
}

}  // namespace lifetime
