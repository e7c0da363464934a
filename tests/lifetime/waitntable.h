#pragma once
// The re-entry table at every wait: for each call of the printer and the cash drawer that can
// wait (the outer call) and each thing an application's event handler can do to the objects
// meanwhile, the handler runs at the outer call's first pumping wait, then at its second, and so
// on, until the call returns without reaching the wait the run asked for. The waits are counted
// on the application's thread (waitcount.h), so no wait has to be held open for the handler to get
// in: the printer answers as usual, and each run is the call as an application sees it, with a
// handler at one more of its waits.
//
// A run of wait N checks: every call returns (a hang ends the program as failed, naming the row
// and N); the handler ran inside the outer call; the handler's call answers what it answers for
// the state it finds; the outer call answers its own result, the one it answers without a handler,
// or the code of the state it finds (101 closed, 103 not claimed, 105 disabled), and ResultCode
// read after it says the same; a printer that was claimed and is no longer received its
// clear-buffer command; what is still open works as its state says; and after the final Close
// nothing is left: threads, windows, handles, module locks, claims, the port, no use of a freed
// device and no wait for a thread under the device lock.
#include "lifetime.h"

#include <algorithm>
#include <set>

#include "tableobjects.h"
#include "teardowntable.h"
#include "waitcount.h"

namespace lifetime {

enum class Call {
  // the printer
  PrinterClaim,         // ClaimDevice: the claim's wait and the printer's use of the device
  PrinterClaimAlone,    // ClaimDevice of the device's first user: the port opens
  PrinterClaimHeld,     // ClaimDevice(250) while another application holds the claim
  PrinterEnable,        // DeviceEnabled = 1: the initialisation
  PrinterDisable,       // DeviceEnabled = 0
  PrinterDisableLast,   // DeviceEnabled = 0 of the last enabled object: the poller stops
  PrinterRelease,       // ReleaseDevice while idle
  PrinterReleaseBusy,   // ReleaseDevice while asynchronous receipts print
  PrinterClose,         // Close while idle
  PrinterCloseAlone,    // Close of the device's last user: the port closes
  PrinterCloseBusy,     // Close while asynchronous receipts print
  PrinterFinalRelease,  // the application's last Release without Close, receipts printing
  PrintNormal,          // synchronous, "FastSynch" as installed
  FastSynchFalse,       // synchronous with "FastSynch" False: the status wait that ends it
  FlowControl,          // synchronous past 3072 bytes: the status wait before the rest
  PrintImmediate,
  PrintBitmap,          // a picture of more than 3072 bytes
  ClearOutput,          // nothing queued
  ClearOutputBusy,      // asynchronous receipts print
  ClearOutputBlocked,   // the output thread's status wait holds the device lock until the
                        // call waits for it
  PrinterHealth1,
  PrinterHealth2,
  PrinterHealth3,       // the dialog
  DirectIO990,
  // the cash drawer
  DrawerClaim,
  DrawerClaimAlone,
  DrawerClaimHeld,
  DrawerEnable,
  DrawerDisable,
  DrawerDisableLast,
  DrawerRelease,
  DrawerClose,
  DrawerCloseAlone,
  DrawerFinalRelease,
  DrawerHealth1,
  DrawerHealth3,
  OpenDrawer,
  WaitForDrawerClose,  // the drawer shuts once the call waits
};

// What the handler does: takes the object away (Close, its last Release, ReleaseDevice, a
// disable), closes it and opens, claims and enables it again, closes the other object of the pair,
// or makes a call of the same object that is refused (an illegal CheckHealth level), which takes
// nothing but leaves a ResultCode of its own.
enum class Act { Close, FinalRelease, Release, Disable, Reopen, OtherClose, Refused };

inline const char* callName(Call c) {
  static const char* const names[] = {
      "PrinterClaim",       "PrinterClaimAlone",   "PrinterClaimHeld",   "PrinterEnable",
      "PrinterDisable",     "PrinterDisableLast",  "PrinterRelease",     "PrinterReleaseBusy",
      "PrinterClose",       "PrinterCloseAlone",   "PrinterCloseBusy",   "PrinterFinalRelease",
      "PrintNormal",        "FastSynchFalse",      "FlowControl",        "PrintImmediate",
      "PrintBitmap",        "ClearOutput",         "ClearOutputBusy",    "ClearOutputBlocked",
      "PrinterHealth1",     "PrinterHealth2",      "PrinterHealth3",     "DirectIO990",
      "DrawerClaim",        "DrawerClaimAlone",    "DrawerClaimHeld",    "DrawerEnable",
      "DrawerDisable",      "DrawerDisableLast",   "DrawerRelease",      "DrawerClose",
      "DrawerCloseAlone",   "DrawerFinalRelease",  "DrawerHealth1",      "DrawerHealth3",
      "OpenDrawer",         "WaitForDrawerClose",
  };
  return names[static_cast<int>(c)];
}

inline const char* actName(Act a) {
  static const char* const names[] = {"Close",  "FinalRelease", "ReleaseDevice", "Disable",
                                      "Reopen", "OtherClose",   "Refused"};
  return names[static_cast<int>(a)];
}

struct WaitRow {
  Call call;
  Act act;
};

inline std::string waitRowName(const ::testing::TestParamInfo<WaitRow>& info) {
  return std::string(callName(info.param.call)) + "_" + actName(info.param.act);
}

inline bool onDrawer(Call c) { return c >= Call::DrawerClaim; }
inline bool finalRelease(Call c) {
  return c == Call::PrinterFinalRelease || c == Call::DrawerFinalRelease;
}

// The rows of the given calls: every act, except those on an object the application has already
// let go (its last Release is the outer call).
inline std::vector<WaitRow> waitRows(std::initializer_list<Call> calls) {
  std::vector<WaitRow> rows;
  for (Call c : calls)
    for (Act a : {Act::Close, Act::FinalRelease, Act::Release, Act::Disable, Act::Reopen,
                  Act::OtherClose, Act::Refused}) {
      if (finalRelease(c) && a != Act::OtherClose) continue;
      rows.push_back(WaitRow{c, a});
    }
  return rows;
}

// A call reaches at most this many waits in a row's sweep: the waits that repeat while a thread
// stops or a status wait looks again do not add sites.
const int kMaxWaits = 30;

// What a setter answers when the object went with it: nothing can be read.
const long kUnreadAnswer = -3;

// The module whose imports carry the service objects' waits: each program says.
HMODULE serviceModule();

// Puts the counting waits in, once: the service objects' module is loaded by then.
inline void installWaitCount() {
  static const bool installed = waitcount::install(serviceModule());
  ASSERT_TRUE(installed) << "the waits of the service objects could not be counted";
}

// ---- one run: the call with the handler at wait N -------------------------------------------

class WaitRun : public TableObjects {
 public:
  WaitRun(const WaitRow& row, int address, int target, long baseline)
      : TableObjects(address, L"WaitPtr", L"WaitCd"),
        row_(row),
        target_(target),
        baseline_(baseline) {}

  ~WaitRun() {
    stop_ = true;
    if (closer_.joinable()) closer_.join();
    printer.clearReplies();
    printer.setReplyDelay(0);
  }

  // The outer call's answer; reached() the waits it reached.
  long run() {
    resetPrinter();
    setUp();
    if (::testing::Test::HasFatalFailure()) return -99999;
    startOfCall_ = printer.receivedCount();
    printerClaimedBefore_ = printer_ && printer_->held() && printer_->number(kClaimed) == 1;
    startCloser();
    {
      HangWatch watch(currentTestName() + " at wait " + std::to_string(target_), kHangDeadline);
      outerRunning_ = true;
      waitcount::arm(
          target_, [this] { work(); },
          [this](int n) {
            // The drawer shuts while the call waits for it.
            if (row_.call == Call::WaitForDrawerClose && n == 1) printer.setDrawerOpen(false);
            // The printer answers the output thread once the call waits for the device lock.
            if (row_.call == Call::ClearOutputBlocked && n == 1)
              answerAgain(printer, kStatusRequest);
          });
      outerResult_ = outer();
      waitcount::disarm();
      outerRunning_ = false;
      reached_ = waitcount::reached();
      kinds_ = waitcount::kinds();
      stop_ = true;
      if (closer_.joinable()) closer_.join();
    }
    printer.clearReplies();
    printer.setReplyDelay(0);
    // The delivery returns into the event manager after the handler: let it before the checks.
    testsupport::pumpFor(20);
    if (target_ > 0 && waitcount::fired()) check();
    if (target_ == 0) checkOwnAnswer();
    stillWorks();
    tearDown();
    return outerResult_;
  }

  int reached() const { return reached_; }
  bool fired() const { return acted_.load(); }
  const std::string& kinds() const { return kinds_; }

 private:
  Call call() const { return row_.call; }
  bool drawerCall() const { return onDrawer(call()); }
  AppObject& own() { return drawerCall() ? *drawer_ : *printer_; }
  AppObject& other() { return drawerCall() ? *printer_ : *drawer_; }
  bool actsOnPrinter() const { return drawerCall() == (row_.act == Act::OtherClose); }

  // Asynchronous receipts that still print when the call comes: the printer answers each status
  // request a little late.
  void printBusy() {
    ASSERT_EQ(printer_->setNumber(kAsyncMode, 1), 0);
    printer.setReplyDelay(30);
    for (int n = 0; n < 4; ++n)
      ASSERT_EQ(printer_->invoke(L"PrintNormal", {2, heldReceipt(n)}), 0);
  }

  void setUp() {
    if (call() == Call::FastSynchFalse) ptrEntry.setString(L"FastSynch", L"False");
    if (call() == Call::WaitForDrawerClose) printer.setDrawerOpen(true);
    // The other object of the pair holds nothing where the call is the device's first or last
    // user.
    const bool printerAlone =
        call() == Call::PrinterClaimAlone || call() == Call::PrinterCloseAlone;
    const bool drawerAlone = call() == Call::DrawerClaimAlone || call() == Call::DrawerCloseAlone;
    const bool printerClaim = call() != Call::PrinterClaim && call() != Call::PrinterClaimAlone &&
                              call() != Call::PrinterClaimHeld && !drawerAlone;
    const bool printerEnable = printerClaim && call() != Call::PrinterEnable &&
                               call() != Call::DrawerDisableLast;
    const bool drawerClaim = call() != Call::DrawerClaim && call() != Call::DrawerClaimAlone &&
                             call() != Call::DrawerClaimHeld && !printerAlone;
    const bool drawerEnable = drawerClaim && call() != Call::DrawerEnable &&
                              call() != Call::PrinterDisableLast;
    ASSERT_NO_FATAL_FAILURE(makePrinterObject(printerClaim, printerEnable));
    ASSERT_NO_FATAL_FAILURE(makeDrawerObject(drawerClaim, drawerEnable));
    switch (call()) {
    case Call::PrinterClaimHeld:
      holder_.reset(new ClaimHolder(printertest::claimName(Line::Tcp, address_)));
      ASSERT_TRUE(holder_->holding());
      break;
    case Call::DrawerClaimHeld:
      holder_.reset(new ClaimHolder(drawertest::drawerClaimName(Line::Tcp, address_)));
      ASSERT_TRUE(holder_->holding());
      break;
    case Call::PrinterReleaseBusy:
    case Call::PrinterCloseBusy:
    case Call::PrinterFinalRelease:
    case Call::ClearOutputBusy:
      ASSERT_NO_FATAL_FAILURE(printBusy());
      break;
    case Call::ClearOutputBlocked:
      // The output thread writes a job and waits for the printer's answer, the lock held.
      ASSERT_EQ(printer_->setNumber(kAsyncMode, 1), 0);
      silence(printer, kStatusRequest);
      printer.clearRecording();
      ASSERT_EQ(printer_->invoke(L"PrintNormal", {2, L"ASYNCHRONOUS JOB\n"}), 0);
      ASSERT_TRUE(printer.waitForCommand(kStatusName, 20000)) << "the output thread's status wait";
      break;
    case Call::PrintBitmap:
      makePicture();
      break;
    case Call::FlowControl:
      // 2000 bytes of the 3072 go out now; the call's own 2000 then wait for the printer.
      ASSERT_EQ(printer_->invoke(L"PrintNormal", {2, receiptLines("EARLIER", 40)}), 0);
      break;
    case Call::WaitForDrawerClose:
      ASSERT_EQ(drawer_->number(drawertest::kDrawerOpened), 1);
      break;
    default:
      break;
    }
  }

  // ---- the dialog of CheckHealth 3 ----

  const wchar_t* dialogCaptionPrefix() const {
    return drawerCall() ? L"OPOS Cash Drawer CheckHealth <" : L"OPOS Printer CheckHealth <";
  }
  std::wstring dialogCaption() const {
    return dialogCaptionPrefix() + (drawerCall() ? cdEntry.name() : ptrEntry.name()) + L">";
  }

  // Whether the handler's act takes from the outer call what it needs: the call then ends its
  // waits by itself.
  bool overtakes() const {
    switch (row_.act) {
    case Act::Close:
    case Act::Reopen:
    case Act::Disable:
      return true;
    case Act::Release:
      // A drawer stays enabled when released; a printer's release disables it.
      return !drawerCall();
    default:
      return false;
    }
  }

  // The application answers the dialog: at once when the handler has nothing to do with it,
  // after the handler when the handler leaves the call going; a call the handler overtook ends its
  // dialog by itself, and is helped only when it has not after a generous bound.
  void startCloser() {
    if (call() != Call::PrinterHealth3 && call() != Call::DrawerHealth3) return;
    const std::wstring caption = dialogCaption();
    closer_ = std::thread([this, caption] {
      DWORD actedAt = 0;
      while (!stop_) {
        HWND dialog = testsupport::findTopWindow(GetCurrentProcessId(), caption);
        if (dialog) {
          if (!waitcount::fired()) {
            testsupport::press(dialog, IDOK);
          } else if (acted_) {
            if (!overtakes()) {
              testsupport::press(dialog, IDOK);
            } else {
              if (!actedAt) actedAt = GetTickCount();
              if (GetTickCount() - actedAt > 20000) {
                dialogKept_ = true;
                testsupport::press(dialog, IDOK);
              }
            }
          }
        }
        Sleep(20);
      }
    });
  }

  // ---- the handler ----

  void work() {
    insideOuter_ = outerRunning_.load();
    inner_ = act();
    acted_ = true;
  }

  AppObject& actedOn() { return row_.act == Act::OtherClose ? other() : own(); }

  long act() {
    AppObject& x = actedOn();
    switch (row_.act) {
    case Act::Close:
    case Act::OtherClose:
      return x.close();
    case Act::Release:
      return x.release();
    case Act::Disable:
      return x.enable(false);
    case Act::FinalRelease:
      x.releaseLast();
      return 0;
    case Act::Reopen:
      return reopen(x);
    case Act::Refused:
      return x.invoke(L"CheckHealth", {99});
    }
    return -99999;
  }

  // ---- the outer call ----

  long setter(AppObject& x, long index, long value) {
    if (row_.act != Act::FinalRelease) return x.setNumber(index, value);
    // The setter answers through ResultCode alone, and the object may go as the call returns.
    x.invoke(L"SetPropertyNumber", {index, value});
    return kUnreadAnswer;
  }

  long outer() {
    switch (call()) {
    case Call::PrinterClaim:
    case Call::PrinterClaimAlone:
      return printer_->claim(5000);
    case Call::PrinterClaimHeld:
      // Held elsewhere throughout: the claim's wait looks again until its time is up.
      return printer_->claim(250);
    case Call::PrinterEnable:
      return setter(*printer_, kDeviceEnabled, 1);
    case Call::PrinterDisable:
    case Call::PrinterDisableLast:
      return setter(*printer_, kDeviceEnabled, 0);
    case Call::PrinterRelease:
    case Call::PrinterReleaseBusy:
      return printer_->release();
    case Call::PrinterClose:
    case Call::PrinterCloseAlone:
    case Call::PrinterCloseBusy:
      return printer_->close();
    case Call::PrinterFinalRelease:
      printer_->so.reset();
      return 0;
    case Call::PrintNormal:
    case Call::FastSynchFalse:
      return printer_->invoke(L"PrintNormal", {2, L"SYNCHRONOUS\n"});
    case Call::FlowControl:
      return printer_->invoke(L"PrintNormal", {2, receiptLines("FLOWCONTROL", 40)});
    case Call::PrintImmediate:
      return printer_->invoke(L"PrintImmediate", {2, L"IMMEDIATE\n"});
    case Call::PrintBitmap:
      return printPicture();
    case Call::ClearOutput:
    case Call::ClearOutputBusy:
    case Call::ClearOutputBlocked:
      return printer_->invoke(L"ClearOutput");
    case Call::PrinterHealth1:
      return printer_->invoke(L"CheckHealth", {1});
    case Call::PrinterHealth2:
      return printer_->invoke(L"CheckHealth", {2});
    case Call::PrinterHealth3:
      return printer_->invoke(L"CheckHealth", {3});
    case Call::DirectIO990:
      return directIO990();
    case Call::DrawerClaim:
    case Call::DrawerClaimAlone:
      return drawer_->claim(5000);
    case Call::DrawerClaimHeld:
      return drawer_->claim(250);
    case Call::DrawerEnable:
      return setter(*drawer_, kDeviceEnabled, 1);
    case Call::DrawerDisable:
    case Call::DrawerDisableLast:
      return setter(*drawer_, kDeviceEnabled, 0);
    case Call::DrawerRelease:
      return drawer_->release();
    case Call::DrawerClose:
    case Call::DrawerCloseAlone:
      return drawer_->close();
    case Call::DrawerFinalRelease:
      drawer_->so.reset();
      return 0;
    case Call::DrawerHealth1:
      return drawer_->invoke(L"CheckHealth", {1});
    case Call::DrawerHealth3:
      return drawer_->invoke(L"CheckHealth", {3});
    case Call::OpenDrawer:
      return drawer_->invoke(L"OpenDrawer");
    case Call::WaitForDrawerClose:
      return drawer_->invoke(L"WaitForDrawerClose", {30000, 1000, 0, 100});
    }
    return -99999;
  }

  // ---- the checks ----

  // What the handler's call answers: as it would anywhere, for the state it finds.
  std::set<long> expectedInner() const {
    const bool heldElsewhere = call() == Call::PrinterClaimHeld || call() == Call::DrawerClaimHeld;
    std::set<long> codes = expectedInnerCodes();
    // Nobody gave the object the claim yet, and another application holds it.
    if (heldElsewhere && row_.act != Act::Close && row_.act != Act::OtherClose) codes.insert(102);
    return codes;
  }

  std::set<long> expectedInnerCodes() const {
    switch (row_.act) {
    case Act::Close:
    case Act::OtherClose:
      return {0};
    case Act::Reopen:
      // Another application holds the claim throughout.
      if (call() == Call::PrinterClaimHeld || call() == Call::DrawerClaimHeld) return {112};
      // The enable of the object opened again needs the port for an exchange: one further up
      // the thread's own stack still holds it (the outer call waits for the printer's reply
      // there), and a call nested in it cannot wait for it to end: the port is busy.
      return {0, 113};
    case Act::Release:
      // Not claimed (yet, or any more: the outer call is the claim or the release).
      return {0, 103};
    case Act::Disable:
      // Not enabled (yet, or any more); a printer that nobody gave the claim yet.
      return {0, 105, 103};
    case Act::FinalRelease:
      return {0};
    case Act::Refused:
      // Illegal, or refused for the state first (not enabled, or not claimed yet), or while
      // asynchronous output is still under way.
      return {106, 105, 103, 113};
    }
    return {0};
  }

  // What the outer call answers: what it answers with no handler, or the code of the state the
  // handler left it.
  std::set<long> expectedOuter() const {
    switch (row_.act) {
    case Act::Close:
    case Act::Reopen:
      return {baseline_, 101};
    case Act::Release:
      return {baseline_, 103, 105};
    case Act::Disable:
      return {baseline_, 105};
    case Act::FinalRelease:
    case Act::OtherClose:
    case Act::Refused:
      return {baseline_};
    }
    return {baseline_};
  }

  static std::string describe(const std::set<long>& codes) {
    std::string text;
    for (long c : codes) text += (text.empty() ? "" : " or ") + std::to_string(c);
    return text;
  }

  void check() {
    ASSERT_TRUE(acted_.load()) << "the handler never ran";
    EXPECT_TRUE(insideOuter_.load()) << "the handler ran outside the call";
    const std::set<long> inner = expectedInner(), outerCodes = expectedOuter();
    if (row_.act != Act::FinalRelease) {
      EXPECT_TRUE(inner.count(inner_)) << "the handler's " << actName(row_.act) << " answered "
                                       << inner_ << ", not " << describe(inner);
    }
    EXPECT_TRUE(outerCodes.count(outerResult_))
        << "the outer " << callName(call()) << " answered " << outerResult_ << ", not "
        << describe(outerCodes);
    checkOwnAnswer();
    EXPECT_FALSE(dialogKept_) << "the overtaken call kept its dialog up";
  }

  // ResultCode read after the call is the call's own answer, whatever the handler called.
  void checkOwnAnswer() {
    AppObject* x = drawerCall() ? drawer_.get() : printer_.get();
    if (!x || !x->held() || outerResult_ == kUnreadAnswer) return;
    EXPECT_EQ(x->call().resultCode(), outerResult_)
        << "ResultCode after the outer " << callName(call());
  }

  // What is still open works as its state says, and a printer that let its claim go sent the
  // clear-buffer command.
  void stillWorks() {
    const bool printerHeld = printer_ && printer_->held();
    const bool printerClaimedNow = printerHeld && printer_->number(kClaimed) == 1;
    const bool printerReopened = row_.act == Act::Reopen && actsOnPrinter() && acted_;
    if (printerClaimedBefore_ && (!printerClaimedNow || printerReopened)) {
      EXPECT_TRUE(testsupport::waitUntil(
          [&] { return hasCommandFrom(printer, startOfCall_, kClearBufferCommand); }, 20000))
          << "the printer let its claim go without a clear-buffer command; it received:"
          << commandNames(printer, startOfCall_);
    }
    expectOpenObjectsWork(true);
  }

  void tearDown() {
    holder_.reset();
    closeAndLetGo();
  }

  const WaitRow& row_;
  int target_;
  long baseline_;
  std::unique_ptr<ClaimHolder> holder_;
  std::thread closer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> acted_{false};
  std::atomic<bool> outerRunning_{false};
  std::atomic<bool> insideOuter_{false};
  std::atomic<bool> dialogKept_{false};
  bool printerClaimedBefore_ = false;
  size_t startOfCall_ = 0;
  long inner_ = -99999;
  long outerResult_ = -99999;
  int reached_ = 0;
  std::string kinds_;
};

// ---- the table as tests -----------------------------------------------------------------------

class WaitN : public ::testing::TestWithParam<WaitRow> {};

// The whole sweep of a row: first the call with no handler (what it answers on its own, and how
// many waits it makes), then the handler at wait 1, 2, ... until the call returns without
// reaching the wait asked for.
inline void sweep(const WaitRow& row) {
  TablePrinter& sim = TablePrinter::get(baseAddress());
  ASSERT_NO_FATAL_FAILURE(installWaitCount());
  long baseline = 0;
  std::string baselineKinds;
  auto once = [&](int target, bool& fired) {
    SCOPED_TRACE("handler at wait " + std::to_string(target) + " of " + baselineKinds);
    const Leftovers before = Leftovers::take();
    const int handlesBefore = openHandleCount();
    {
      WaitRun run(row, baseAddress(), target, baseline);
      const long answer = run.run();
      fired = run.fired();
      if (target == 0) {
        baseline = answer;
        baselineKinds = run.kinds();
      }
    }
    expectNothingLeftOfRow(before, handlesBefore, sim.printer, baseAddress());
  };
  bool fired = false;
  once(0, fired);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_FALSE(fired);
  int n = 1;
  for (; n <= kMaxWaits; ++n) {
    once(n, fired);
    if (!fired || ::testing::Test::HasFatalFailure()) break;
  }
  ::testing::Test::RecordProperty("waits", static_cast<int>(baselineKinds.size()));
  printf("    %s %s: %d waits without a handler (%s), handler tried at 1..%d%s\n",
         callName(row.call), actName(row.act), static_cast<int>(baselineKinds.size()),
         baselineKinds.c_str(), n - 1, n > kMaxWaits ? " (capped)" : "");
}

TEST_P(WaitN, EveryWait) { sweep(GetParam()); }

}  // namespace lifetime
