#pragma once
// The teardown table: the waits inside the calls that put a device down (ReleaseDevice, Close,
// DeviceEnabled = 0, the last Release) against each way an application's event handler can pull
// an object away meanwhile: Close, ReleaseDevice, DeviceEnabled = 0, the last Release, and a
// Close followed by OpenService, ClaimDevice and DeviceEnabled = 1 of the same object. The handler
// acts on the object whose call waits, or on the other object of the pair (printer and drawer
// share the device).
//
// What keeps the call waiting:
// - the printer's output thread waits for the printer's answer to its status request with the
//   device lock held: a printer's release waits for that lock to send its clear, then for the
//   output thread to stop;
// - the device's poller waits for the printer's answer to its status request: the last disable
//   waits for the poller to stop.
// The event that reaches the handler is already on its way to the application's thread when the
// call starts, so the first wait of the call that blocks delivers it.
//
// And the rows where the application's thread itself holds the device lock in a pumping wait
// (CheckHealth 1 of either object, PrintImmediate while asynchronous receipts print), while the
// output thread waits for that lock, and the handler prints and then Closes: every call returns.
//
// Each row checks: every call returns within a bounded time (a hang ends the program as failed,
// naming the row); the handler's call answers as usual and the outer call answers the code of the
// state it finds (101 closed, 103 not claimed, 105 disabled) or 0; what is left open afterwards
// still works (an enabled drawer pulses, an enabled printer prints, a printer that reads Claimed
// holds the claim alone); a clear-buffer command that was due reached the printer; and after the
// final Close nothing is left: threads, windows, handles, module locks, claims, the port.
#include "tableobjects.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace lifetime {

enum class Obj { Printer, Drawer };
enum class Outer { Release, Close, Disable, FinalRelease };
enum class Blocker {
  OutputWait,  // the output thread's status wait holds the device lock
  PollerWait,  // the poller's status request is unanswered; the object is the last one enabled
};
enum class Nested { Close, Release, Disable, FinalRelease, Reopen };

inline const char* objName(Obj o) { return o == Obj::Printer ? "Printer" : "Drawer"; }
inline const char* outerName(Outer o) {
  static const char* const names[] = {"ReleaseDevice", "Close", "Disable", "FinalRelease"};
  return names[static_cast<int>(o)];
}
inline const char* blockerName(Blocker b) {
  return b == Blocker::OutputWait ? "OutputWait" : "PollerWait";
}
inline const char* nestedName(Nested n) {
  static const char* const names[] = {"Close", "ReleaseDevice", "Disable", "FinalRelease",
                                      "Reopen"};
  return names[static_cast<int>(n)];
}

struct TeardownRow {
  Blocker blocker;
  Obj object;      // the object of the outer call
  Outer outer;
  Nested nested;
  bool onOther;    // the handler acts on the other object of the pair
};

// Every combination: the last Release of the object whose call waits leaves the handler nothing
// of it to call, so those rows act on the other object only.
inline std::vector<TeardownRow> teardownRows(std::initializer_list<Blocker> blockers) {
  struct Call {
    Blocker blocker;
    Obj object;
    Outer outer;
  };
  const Call calls[] = {
      // The clear's wait for the device lock, then the output thread's stop.
      {Blocker::OutputWait, Obj::Printer, Outer::Release},
      {Blocker::OutputWait, Obj::Printer, Outer::Close},
      {Blocker::OutputWait, Obj::Printer, Outer::FinalRelease},
      // The poller's stop as the last enabled object lets the device go.
      {Blocker::PollerWait, Obj::Printer, Outer::Disable},
      {Blocker::PollerWait, Obj::Drawer, Outer::Disable},
      // Not the drawer's Close or last Release behind the poller: the printer must be disabled
      // for the drawer's disable to stop the poller, so only the drawer's own event could reach
      // the handler, and a Close stops the drawer's events before anything else.
  };
  const Nested nested[] = {Nested::Close, Nested::Release, Nested::Disable, Nested::FinalRelease,
                           Nested::Reopen};
  std::vector<TeardownRow> rows;
  for (const Call& c : calls) {
    if (std::find(blockers.begin(), blockers.end(), c.blocker) == blockers.end()) continue;
    for (bool onOther : {false, true})
      for (Nested n : nested) {
        if (c.outer == Outer::FinalRelease && !onOther) continue;
        rows.push_back(TeardownRow{c.blocker, c.object, c.outer, n, onOther});
      }
  }
  return rows;
}

inline std::string teardownRowName(const ::testing::TestParamInfo<TeardownRow>& info) {
  const TeardownRow& r = info.param;
  return std::string(blockerName(r.blocker)) + "_" + objName(r.object) + outerName(r.outer) +
         "_" + (r.onOther ? "Other" : "Same") + nestedName(r.nested);
}

// ---- a hang is a failure ------------------------------------------------------------------------

// Ends the program as failed, naming the row, if the row's calls have not returned by the
// deadline: a call that never returns cannot be waited out.
class HangWatch {
 public:
  HangWatch(std::string row, DWORD ms)
      : row_(std::move(row)), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, ms] {
      if (WaitForSingleObject(done_, ms) == WAIT_OBJECT_0) return;
      fprintf(stdout, "\n[  FAILED  ] %s: a call did not return within %lu ms (hang)\n",
              row_.c_str(), static_cast<unsigned long>(ms));
      fprintf(stderr, "%s: a call did not return within %lu ms (hang)\n", row_.c_str(),
              static_cast<unsigned long>(ms));
      fflush(stdout);
      fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    });
  }
  ~HangWatch() {
    SetEvent(done_);
    thread_.join();
    CloseHandle(done_);
  }
  HangWatch(const HangWatch&) = delete;
  HangWatch& operator=(const HangWatch&) = delete;

 private:
  std::string row_;
  HANDLE done_;
  std::thread thread_;
};

// The longest a row's calls may take together: the printer's own waits are 30 s at most.
const DWORD kHangDeadline = 90000;

inline std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
}

// ---- helpers ----------------------------------------------------------------------------------

// Whether a message sent to this thread's windows (an event on its way to the application)
// waits to be dispatched. Looks without dispatching anything.
inline bool sentMessageWaits() { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; }

// Open handles of this process, counted by asking each handle value in turn: Wine hands out the
// lowest free values, so a range somewhat beyond the next free value covers them all.
inline int openHandleCount() {
  const unsigned long top = testsupport::ResourceSnapshot::take().freshHandle + 4096;
  int n = 0;
  for (unsigned long h = 4; h < top; h += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(h)), &flags)) ++n;
  }
  return n;
}

// What a DeviceEnabled = 0 answers when the object went with it: nothing can be read.
const long kUnreadResult = -3;

// ---- one row ----------------------------------------------------------------------------------

class TeardownRun : public TableObjects {
 public:
  TeardownRun(const TeardownRow& row, int address)
      : TableObjects(address, L"DownPtr", L"DownCd"), row_(row) {}

  ~TeardownRun() {
    answerAll();
  }

  void run() {
    resetPrinter();
    ASSERT_NO_FATAL_FAILURE(setUp());
    startHandler();
    {
      HangWatch watch(currentTestName(), kHangDeadline);
      outerRunning_ = true;
      outerResult_ = outer();
      outerRunning_ = false;
    }
    answerAll();
    // The delivery returns into the event manager after the handler: let it before the checks.
    testsupport::pumpFor(20);
    check();
    tearDown();
  }

 private:
  bool outerOnPrinter() const { return row_.object == Obj::Printer; }
  AppObject& outerObject() { return outerOnPrinter() ? *printer_ : *drawer_; }
  AppObject& actedOn() {
    const bool printer = outerOnPrinter() != row_.onOther;
    return printer ? *printer_ : *drawer_;
  }
  bool actsOnPrinter() const { return outerOnPrinter() != row_.onOther; }

  void answerAll() {
    printer.clearReplies();
    printer.setSilent(false);
  }

  // A status change that the source's StatusUpdate reports; returns once the event waits at this
  // thread, not dispatched: the outer call's first wait that blocks delivers it.
  void sendEvent(bool fromDrawer) {
    AppObject& from = fromDrawer ? *drawer_ : *printer_;
    sourceCo_ = from.co;
    const size_t before = from.statusUpdates();
    armed_ = true;
    if (fromDrawer)
      printer.setDrawerOpen(!printer.drawerOpen());
    else
      printer.change([](printersim::Condition& c) { c.paperNearEnd = !c.paperNearEnd; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return sentMessageWaits(); }, 20000))
        << "the event never reached the application's thread";
    // Looking took the news of the message from the thread's next wait: a message posted to the
    // thread gives it back, so that wait wakes, and dispatches the event, as soon as it blocks.
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    ASSERT_EQ(from.statusUpdates(), before) << "the event was delivered before the call";
  }

  void setUp() {
    clearDue_ = false;
    switch (row_.blocker) {
    case Blocker::OutputWait:
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
      ASSERT_NO_FATAL_FAILURE(makeDrawerObject(true, true));
      // The output thread writes a job and waits for the printer's answer, the lock held.
      ASSERT_EQ(printer_->setNumber(kAsyncMode, 1), 0);
      silence(printer, kStatusRequest);
      printer.clearRecording();
      ASSERT_EQ(printer_->invoke(L"PrintNormal", {2, L"ASYNCHRONOUS JOB\n"}), 0);
      ASSERT_TRUE(printer.waitForCommand(kStatusName, 20000)) << "the output thread's status wait";
      // The printer's own events wait while it is released: the drawer's reach the handler.
      ASSERT_NO_FATAL_FAILURE(sendEvent(true));
      clearDue_ = true;
      break;
    case Blocker::PollerWait:
      // The object of the call alone is enabled; the other is open and claimed.
      if (outerOnPrinter()) {
        ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
        ASSERT_NO_FATAL_FAILURE(makeDrawerObject(true, false));
      } else {
        ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, false));
        ASSERT_NO_FATAL_FAILURE(makeDrawerObject(true, true));
      }
      ASSERT_NO_FATAL_FAILURE(sendEvent(!outerOnPrinter()));
      // The call starts as the poller asks, so its stop waits for the answer.
      silence(printer, kRealTimeRequest);
      printer.clearRecording();
      ASSERT_TRUE(testsupport::waitUntil(
          [&] { return hasCommandFrom(printer, 0, kRealTimeName); }, 20000))
          << "the poller's status request";
      // A printer that a handler releases or closes sends its clear.
      clearDue_ = actsOnPrinter() && (row_.nested == Nested::Close ||
                                      row_.nested == Nested::Release ||
                                      row_.nested == Nested::FinalRelease ||
                                      row_.nested == Nested::Reopen);
      break;
    }
    startOfCall_ = printer.receivedCount();
  }

  void startHandler() {
    sourceCo_->setOnInvoke([this](const testsupport::FakeCoCall& call) {
      if (call.dispId != testsupport::kSOStatusUpdate || !armed_ || fired_.exchange(true)) return;
      insideOuter_ = outerRunning_.load();
      // What the call waits for is answered again: the handler's own call must not wait for
      // the silence the row made.
      answerAll();
      inner_ = act();
      acted_ = true;
    });
  }

  long act() {
    AppObject& x = actedOn();
    switch (row_.nested) {
    case Nested::Close:
      return x.close();
    case Nested::Release:
      return x.release();
    case Nested::Disable:
      return x.enable(false);
    case Nested::FinalRelease:
      x.releaseLast();
      return 0;
    case Nested::Reopen:
      return reopen(x);
    }
    return -99999;
  }

  long outer() {
    AppObject& x = outerObject();
    switch (row_.outer) {
    case Outer::Release:
      return x.release();
    case Outer::Close:
      return x.close();
    case Outer::Disable:
      if (row_.nested == Nested::FinalRelease && !row_.onOther) {
        // The setter answers through ResultCode alone, and the object goes as the call returns.
        x.invoke(L"SetPropertyNumber", {kDeviceEnabled, 0});
        return kUnreadResult;
      }
      return x.enable(false);
    case Outer::FinalRelease:
      x.releaseLast();
      return 0;
    }
    return -99999;
  }

  // What the outer call answers: the code of the state it finds, or 0 when the handler took
  // nothing it needs.
  std::set<long> expectedOuter() const {
    if (row_.onOther || row_.outer == Outer::FinalRelease) return {0};
    switch (row_.nested) {
    case Nested::Close:
    case Nested::Reopen:
      return {101};
    case Nested::FinalRelease:
      // The call holds the object: it goes on and ends as it would have.
      if (row_.outer == Outer::Disable) return {kUnreadResult};
      return {0};
    case Nested::Release:
      if (row_.outer == Outer::Release) return {103};
      // A printer's release disables it too.
      if (row_.outer == Outer::Disable && outerOnPrinter()) return {103, 105};
      return {0};
    case Nested::Disable:
      if (row_.outer == Outer::Disable) return {0, 105};
      return {0};
    }
    return {0};
  }

  // What the handler's call answers: as it would anywhere, for the state it finds.
  std::set<long> expectedInner() const {
    if (row_.nested == Nested::Disable && !row_.onOther &&
        (row_.outer == Outer::Disable || row_.outer == Outer::Close))
      // The object is disabled already, or as good as: nothing more to do, or not enabled.
      return {0, 105};
    if (row_.nested == Nested::Disable && !row_.onOther && row_.outer == Outer::Release &&
        outerOnPrinter())
      return {0, 105};
    return {0};
  }

  void check() {
    ASSERT_TRUE(acted_.load()) << "the handler never ran";
    EXPECT_TRUE(insideOuter_.load()) << "the handler ran outside the call";
    const std::set<long> inner = expectedInner(), outerCodes = expectedOuter();
    EXPECT_TRUE(inner.count(inner_)) << "the handler's " << nestedName(row_.nested) << " answered "
                                     << inner_;
    EXPECT_TRUE(outerCodes.count(outerResult_))
        << "the outer " << outerName(row_.outer) << " answered " << outerResult_;

    if (clearDue_) {
      EXPECT_TRUE(testsupport::waitUntil(
          [&] { return hasCommandFrom(printer, startOfCall_, kClearBufferCommand); }, 20000))
          << "the printer's release sent no clear-buffer command";
    }

    expectOpenObjectsWork(false);
  }

  void tearDown() {
    for (AppObject* o : {printer_.get(), drawer_.get()}) {
      if (o) o->co->setOnInvoke(nullptr);
    }
    closeAndLetGo();
  }

  const TeardownRow& row_;
  FakeControlObject* sourceCo_ = nullptr;
  bool clearDue_ = false;
  size_t startOfCall_ = 0;
  std::atomic<bool> armed_{false};
  std::atomic<bool> fired_{false};
  std::atomic<bool> acted_{false};
  std::atomic<bool> outerRunning_{false};
  std::atomic<bool> insideOuter_{false};
  long inner_ = -99999;
  long outerResult_ = -99999;
};

// ---- the application's thread holds the device lock --------------------------------------------

enum class Holder {
  PrinterHealth1,  // the printer's CheckHealth 1: its status request unanswered
  DrawerHealth1,   // the drawer's CheckHealth 1: its status request unanswered
  PrintImmediate,  // PrintImmediate while asynchronous receipts print: its status wait, or its
                   // wait for the lock the output thread holds in its own
};

struct HoldRow {
  Holder holder;
  Obj closes;  // the object the handler closes (after it printed asynchronously)
};

inline std::vector<HoldRow> holdRows() {
  return {
      {Holder::PrinterHealth1, Obj::Printer},
      {Holder::DrawerHealth1, Obj::Printer},
      {Holder::DrawerHealth1, Obj::Drawer},
      {Holder::PrintImmediate, Obj::Printer},
  };
}

inline std::string holdRowName(const ::testing::TestParamInfo<HoldRow>& info) {
  static const char* const names[] = {"PrinterHealth1", "DrawerHealth1", "PrintImmediate"};
  return std::string(names[static_cast<int>(info.param.holder)]) + "_Closes" +
         objName(info.param.closes);
}

// Receipt n of the asynchronous job that prints while PrintImmediate waits.
inline std::wstring heldReceipt(int n) {
  std::wstring text;
  wchar_t line[80];
  for (int i = 0; i < 20; ++i) {
    swprintf(line, 80, L"HELD%03d line %02d: 1 x Tea to take away .......... 2.40\n", n, i);
    text += line;
  }
  return text;
}

class HoldRun : public TableObjects {
 public:
  HoldRun(const HoldRow& row, int address)
      : TableObjects(address, L"HoldPtr", L"HoldCd"), row_(row) {}

  ~HoldRun() {
    stop_ = true;
    if (trigger_.joinable()) trigger_.join();
    printer.clearReplies();
    printer.setReplyDelay(0);
  }

  void run() {
    resetPrinter();
    ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
    ASSERT_NO_FATAL_FAILURE(makeDrawerObject(true, true));
    ASSERT_EQ(printer_->setNumber(kAsyncMode, 1), 0);

    drawer_->co->setOnInvoke([this](const testsupport::FakeCoCall& call) {
      if (call.dispId != testsupport::kSOStatusUpdate || !armed_ || fired_.exchange(true)) return;
      insideOuter_ = outerRunning_.load();
      // The output thread gets work, and waits for the device lock this thread holds further
      // up its stack; then the Close. The status request is answered again: the call that
      // holds the lock may go on once the handler returns.
      if (row_.holder != Holder::PrintImmediate) {
        // A new thread, not a higher count: the thread that opened the drawer may be ending now.
        const std::vector<unsigned long> threads = testsupport::threadIds();
        printed_ = printer_->invoke(L"PrintNormal", {2, heldReceipt(900)});
        outputStarted_ = testsupport::waitUntil(
            [&] { return testsupport::hasThreadBesides(threads); }, 10000);
      }
      printer.clearReplies();
      AppObject& x = row_.closes == Obj::Printer ? *printer_ : *drawer_;
      inner_ = x.close();
      acted_ = true;
    });

    size_t from = printer.receivedCount();
    if (row_.holder == Holder::PrintImmediate) {
      // Each status check of the output thread takes a while: the receipts still print when
      // PrintImmediate writes.
      printer.setReplyDelay(50);
      for (int n = 0; n < 40; ++n)
        ASSERT_EQ(printer_->invoke(L"PrintNormal", {2, heldReceipt(n)}), 0);
      ASSERT_TRUE(printer_->co->waitForCalls(2, testsupport::kSOOutputComplete, 30000));
      silence(printer, kStatusRequest);
      from = printer.receivedCount();
      // Once the first unanswered status request went out, whoever sent it. PrintImmediate's own,
      // after its text: it holds the lock in its status wait, and the output thread waits for it.
      // The output thread's, between two receipts: PrintImmediate waits for the lock the output
      // thread holds in its status wait, which only the Close's stop ends before its 30 s.
      trigger_ = std::thread([this, from] {
        const bool sent = testsupport::waitUntil(
            [&] {
              if (stop_) return true;
              for (const printersim::Command& c : commandsFrom(printer, from))
                if (c.name == kStatusName) return true;
              return false;
            },
            30000);
        if (stop_ || !sent) return;
        armed_ = true;
        printer.setDrawerOpen(!printer.drawerOpen());
      });
    } else {
      silence(printer, kRealTimeRequest);
      printer.clearRecording();
      from = 0;
      trigger_ = std::thread([this] {
        if (!printer.waitForCommand(kRealTimeName, 20000)) return;
        armed_ = true;
        printer.setDrawerOpen(!printer.drawerOpen());
      });
    }

    {
      HangWatch watch(currentTestName(), kHangDeadline);
      outerRunning_ = true;
      switch (row_.holder) {
      case Holder::PrinterHealth1:
        outer_ = printer_->invoke(L"CheckHealth", {1});
        break;
      case Holder::DrawerHealth1:
        outer_ = drawer_->invoke(L"CheckHealth", {1});
        break;
      case Holder::PrintImmediate:
        outer_ = printer_->invoke(L"PrintImmediate", {2, L"IMMEDIATE\n"});
        break;
      }
      outerRunning_ = false;
    }
    printer.clearReplies();
    printer.setReplyDelay(0);
    if (trigger_.joinable()) trigger_.join();
    testsupport::pumpFor(20);

    ASSERT_TRUE(acted_.load()) << "the handler never ran";
    EXPECT_TRUE(insideOuter_.load()) << "the handler ran outside the call";
    EXPECT_EQ(inner_, 0) << "the handler's Close";
    if (row_.holder != Holder::PrintImmediate) {
      EXPECT_EQ(printed_, 0) << "the handler's asynchronous print";
      EXPECT_TRUE(outputStarted_) << "the output thread never started";
    }
    // The call whose object closed answers 101; the drawer's check goes on when the printer went.
    const bool ownObjectClosed = (row_.holder == Holder::DrawerHealth1) == (row_.closes == Obj::Drawer);
    EXPECT_EQ(outer_, ownObjectClosed ? 101 : 0) << "the interrupted call";
    if (row_.closes == Obj::Printer) {
      EXPECT_TRUE(testsupport::waitUntil(
          [&] { return hasCommandFrom(printer, from, kClearBufferCommand); }, 20000))
          << "the printer's Close sent no clear-buffer command";
    }
    drawer_->co->setOnInvoke(nullptr);
    closeAndLetGo();
  }

 private:
  const HoldRow& row_;
  std::thread trigger_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> armed_{false};
  std::atomic<bool> fired_{false};
  std::atomic<bool> acted_{false};
  std::atomic<bool> outerRunning_{false};
  std::atomic<bool> insideOuter_{false};
  long inner_ = -99999;
  long outer_ = -99999;
  long printed_ = -99999;
  bool outputStarted_ = false;
};

// ---- the tables as tests ------------------------------------------------------------------------

inline void expectNothingLeftOfRow(const Leftovers& before, int handlesBefore,
                                   const printersim::Printer& printer, int address) {
  expectNothingLeft(before, &printer,
                    {printertest::claimName(Line::Tcp, address),
                     drawertest::drawerClaimName(Line::Tcp, address)});
  // Handles asked one by one: what just ended may let go of its own a moment later. The first row
  // of a program runs most paths for the first time, and Wine keeps a few handles of each for good.
  static bool firstRow = true;
  const int allowed = firstRow ? 4 * kLazyHandles : kLazyHandles;
  firstRow = false;
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return openHandleCount() <= handlesBefore + allowed; }, 10000))
      << "open handles: " << openHandleCount() << " for " << handlesBefore;
}

// One row on the program's printer, and nothing of it left afterwards.
template <class Run, class TableRow>
void runRow(const TableRow& row) {
  TablePrinter& sim = TablePrinter::get(baseAddress());
  const Leftovers before = Leftovers::take();
  const int handlesBefore = openHandleCount();
  {
    Run run(row, baseAddress());
    run.run();
  }
  expectNothingLeftOfRow(before, handlesBefore, sim.printer, baseAddress());
}

class Teardown : public ::testing::TestWithParam<TeardownRow> {};

TEST_P(Teardown, Row) { runRow<TeardownRun>(GetParam()); }

class HeldLock : public ::testing::TestWithParam<HoldRow> {};

TEST_P(HeldLock, HandlersCloseReturns) { runRow<HoldRun>(GetParam()); }

// Each program instantiates the rows it runs.

}  // namespace lifetime
