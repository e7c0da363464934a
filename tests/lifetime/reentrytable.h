#pragma once
// The re-entry table: every pumping wait of the printer and the cash drawer service objects,
// against each way an application's event handler can pull the object away from the call that
// waits there: Close, the last Release without Close, ReleaseDevice and DeviceEnabled = 0.
//
// A row sets the wait up, makes the call (the outer call) and has an event reach the
// application's thread while the call waits: the fake control object's handler then acts on the
// object (the inner call). How the handler gets there:
// - waits for the printer's answer: the status request goes unanswered; once the printer has
//   received it, a change of its condition sends a status block, whose StatusUpdate the waiting
//   thread delivers;
// - waits for a claim, for the device lock or for the drawer: the claim is held by another
//   thread, the device lock by an exchange of another thread whose status request goes
//   unanswered, the drawer stays open; the event is queued before the call, and the thread
//   delivers it at its first wait that blocks, the wait of the row;
// - the health dialogs: the event comes once the dialog shows.
// Then the row checks: the inner call answers what the row says, the outer call answers the code
// of the state it now finds (101 closed, 103 not claimed, 105 disabled) or, when the handler took
// nothing it depends on, its own result; an outer call that was overtaken writes nothing more to
// the printer and ends its wait by itself where it can (the claim, the status waits, the dialog,
// the drawer's wait); the object's state is consistent; and after the final Close (or Release)
// nothing is left: threads, windows, handles, module locks, claims, the port.
#include "tableobjects.h"

namespace lifetime {

// CheckHealthText.
const long kCheckHealthText = 1000001;

enum class Wait {
  PrinterEnable,       // DeviceEnabled = 1: the initialisation's status request
  PrinterClaim,        // ClaimDevice: the claim held by another application
  FlowControl,         // a synchronous print past 3072 bytes: the status wait before the rest
  PrintImmediate,      // the status wait that ends it
  FastSynchFalse,      // a synchronous print with "FastSynch" False: the status wait that ends it
  PrinterHealth1,      // CheckHealth 1: the status request
  PrinterHealth2,      // CheckHealth 2: the test page's status wait
  PrinterHealth3,      // CheckHealth 3: the dialog
  MarkFeed,            // refused before any wait: no model feeds to a mark
  DirectIO990,         // the device lock, held by the cash drawer's initialisation elsewhere
  PrintBitmap,         // the status wait before the picture
  DrawerEnable,        // the drawer's DeviceEnabled = 1: the initialisation's status request
  DrawerClaim,         // the drawer's ClaimDevice
  DrawerHealth1,       // the drawer's CheckHealth 1: the status request
  DrawerHealth3,       // the drawer's CheckHealth 3: the dialog
  OpenDrawer,          // the device lock, held by the printer's output thread in its status wait
  WaitForDrawerClose,  // the drawer stays open
};

enum class Action { Close, FinalRelease, Release, Disable };

inline const char* waitName(Wait w) {
  static const char* const names[] = {
      "PrinterEnable", "PrinterClaim",  "FlowControl",   "PrintImmediate", "FastSynchFalse",
      "PrinterHealth1", "PrinterHealth2", "PrinterHealth3", "MarkFeed",      "DirectIO990",
      "PrintBitmap",   "DrawerEnable",  "DrawerClaim",   "DrawerHealth1",  "DrawerHealth3",
      "OpenDrawer",    "WaitForDrawerClose",
  };
  return names[static_cast<int>(w)];
}

inline const char* actionName(Action a) {
  static const char* const names[] = {"Close", "FinalRelease", "ReleaseDevice", "Disable"};
  return names[static_cast<int>(a)];
}

// What the inner call answers when it is the application's last Release: the count left, above 0
// (the delivery and the waiting call still hold the object).
const long kStillHeld = -1;
// The object's state after the outer call: closed, gone (its last reference went), or open with
// Claimed and DeviceEnabled as given.
const int kClosed = -1;
const int kGone = -2;
// What a DeviceEnabled = 1 answers when the object went with it: nothing can be read. The
// setter answers through ResultCode alone, and the last reference went as the call returned.
const long kUnread = -3;

struct Row {
  Wait wait;
  Action action;
  long inner;    // what the handler's call answers
  long outer;    // what the outer call answers
  int claimed;   // Claimed afterwards, or kClosed / kGone
  int enabled;   // DeviceEnabled afterwards
};

// An overtaken outer call answers the code of the state it finds.
inline bool overtakes(const Row& r) { return r.outer == 101 || r.outer == 103 || r.outer == 105; }

using W = Wait;
using A = Action;

// Ordered by action, so that every wait has run once before the rows that follow: the table's
// own check counts what those leave behind.
inline const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Close: every call is overtaken and answers 101.
      {W::PrinterEnable, A::Close, 0, 101, kClosed, 0},
      {W::PrinterClaim, A::Close, 0, 101, kClosed, 0},
      {W::FlowControl, A::Close, 0, 101, kClosed, 0},
      {W::PrintImmediate, A::Close, 0, 101, kClosed, 0},
      {W::FastSynchFalse, A::Close, 0, 101, kClosed, 0},
      {W::PrinterHealth1, A::Close, 0, 101, kClosed, 0},
      {W::PrinterHealth2, A::Close, 0, 101, kClosed, 0},
      {W::PrinterHealth3, A::Close, 0, 101, kClosed, 0},
      // No wait: the handler runs after the call, which answered 106 already.
      {W::MarkFeed, A::Close, 0, 106, kClosed, 0},
      {W::DirectIO990, A::Close, 0, 101, kClosed, 0},
      {W::PrintBitmap, A::Close, 0, 101, kClosed, 0},
      {W::DrawerEnable, A::Close, 0, 101, kClosed, 0},
      {W::DrawerClaim, A::Close, 0, 101, kClosed, 0},
      {W::DrawerHealth1, A::Close, 0, 101, kClosed, 0},
      {W::DrawerHealth3, A::Close, 0, 101, kClosed, 0},
      {W::OpenDrawer, A::Close, 0, 101, kClosed, 0},
      {W::WaitForDrawerClose, A::Close, 0, 101, kClosed, 0},

      // The last Release: the call holds the object to its end and answers as it would have;
      // the object goes with it.
      {W::PrinterEnable, A::FinalRelease, kStillHeld, kUnread, kGone, 0},
      {W::PrinterClaim, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::FlowControl, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::PrintImmediate, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::FastSynchFalse, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::PrinterHealth1, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::PrinterHealth2, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::PrinterHealth3, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::MarkFeed, A::FinalRelease, kStillHeld, 106, kGone, 0},
      {W::DirectIO990, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::PrintBitmap, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::DrawerEnable, A::FinalRelease, kStillHeld, kUnread, kGone, 0},
      {W::DrawerClaim, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::DrawerHealth1, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::DrawerHealth3, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::OpenDrawer, A::FinalRelease, kStillHeld, 0, kGone, 0},
      {W::WaitForDrawerClose, A::FinalRelease, kStillHeld, 0, kGone, 0},

      // ReleaseDevice: a printer call answers 103. An object that nobody gave the claim yet
      // answers 102 (another application holds it) and its claim goes on. The drawer's
      // release leaves it enabled: a call that only needs it enabled goes on.
      {W::PrinterEnable, A::Release, 0, 103, 0, 0},
      {W::PrinterClaim, A::Release, 102, 0, 1, 0},
      {W::FlowControl, A::Release, 0, 103, 0, 0},
      {W::PrintImmediate, A::Release, 0, 103, 0, 0},
      {W::FastSynchFalse, A::Release, 0, 103, 0, 0},
      {W::PrinterHealth1, A::Release, 0, 103, 0, 0},
      {W::PrinterHealth2, A::Release, 0, 103, 0, 0},
      {W::PrinterHealth3, A::Release, 0, 103, 0, 0},
      {W::MarkFeed, A::Release, 0, 106, 0, 0},
      {W::DirectIO990, A::Release, 0, 103, 0, 0},
      {W::PrintBitmap, A::Release, 0, 103, 0, 0},
      {W::DrawerEnable, A::Release, 0, 0, 0, 1},
      {W::DrawerClaim, A::Release, 102, 0, 1, 1},
      {W::DrawerHealth1, A::Release, 0, 0, 0, 1},
      {W::DrawerHealth3, A::Release, 0, 0, 0, 1},
      {W::OpenDrawer, A::Release, 0, 0, 0, 1},
      {W::WaitForDrawerClose, A::Release, 0, 0, 0, 1},

      // DeviceEnabled = 0: a call that needs the object enabled answers 105, an enable rolls
      // back. A printer that nobody gave the claim yet answers 102; a drawer may be enabled
      // without a claim, and its claim does not need it enabled.
      {W::PrinterEnable, A::Disable, 0, 105, 1, 0},
      {W::PrinterClaim, A::Disable, 102, 0, 1, 0},
      {W::FlowControl, A::Disable, 0, 105, 1, 0},
      {W::PrintImmediate, A::Disable, 0, 105, 1, 0},
      {W::FastSynchFalse, A::Disable, 0, 105, 1, 0},
      {W::PrinterHealth1, A::Disable, 0, 105, 1, 0},
      {W::PrinterHealth2, A::Disable, 0, 105, 1, 0},
      {W::PrinterHealth3, A::Disable, 0, 105, 1, 0},
      {W::MarkFeed, A::Disable, 0, 106, 1, 0},
      {W::DirectIO990, A::Disable, 0, 105, 1, 0},
      {W::PrintBitmap, A::Disable, 0, 105, 1, 0},
      {W::DrawerEnable, A::Disable, 0, 105, 1, 0},
      {W::DrawerClaim, A::Disable, 0, 0, 1, 0},
      {W::DrawerHealth1, A::Disable, 0, 105, 1, 0},
      {W::DrawerHealth3, A::Disable, 0, 105, 1, 0},
      {W::OpenDrawer, A::Disable, 0, 105, 1, 0},
      {W::WaitForDrawerClose, A::Disable, 0, 105, 1, 0},
  };
  return table;
}

inline size_t waitCount() { return static_cast<size_t>(Wait::WaitForDrawerClose) + 1; }

inline std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(waitName(info.param.wait)) + "_" + actionName(info.param.action);
}

// ---- one row ------------------------------------------------------------------------------------

// What a row has at hand while it runs.
class RowRun : public TableObjects {
 public:
  RowRun(const Row& row, int address) : TableObjects(address, L"LifePtr", L"LifeCd"), row_(row) {}

  ~RowRun() {
    unblock();
    if (trigger_.joinable()) trigger_.join();
    if (watchdog_.joinable()) watchdog_.join();
  }

  void run() {
    resetPrinter();
    ASSERT_NO_FATAL_FAILURE(setUp());
    startHandler();
    outerResult_ = -99999;
    outerRunning_ = true;
    outerResult_ = outer();
    outerRunning_ = false;
    outerDone_ = true;
    if (trigger_.joinable()) trigger_.join();
    if (watchdog_.joinable()) watchdog_.join();
    if (wait() == W::MarkFeed) {
      // No wait in the call: the event is delivered here, after it.
      EXPECT_TRUE(printertest::waitUntil([&] { return acted_.load(); }, 10000));
    }
    unblock();
    // The delivery returns into the event manager after the handler: let it before the checks.
    testsupport::pumpFor(20);
    check();
    tearDown();
  }

 private:
  Wait wait() const { return row_.wait; }
  bool drawerTarget() const {
    switch (wait()) {
    case W::DrawerEnable:
    case W::DrawerClaim:
    case W::DrawerHealth1:
    case W::DrawerHealth3:
    case W::OpenDrawer:
    case W::WaitForDrawerClose:
      return true;
    default:
      return false;
    }
  }
  AppObject& target() { return drawerTarget() ? *drawer_ : *printer_; }

  // Whether the product ends the wait by itself once the call was overtaken. It cannot end a
  // wait for the device lock that another thread holds: those the row ends. (A status request of
  // the device layer, the initialisation's or CheckHealth 1's, asks no more once its call was
  // overtaken.)
  bool endsItself() const {
    switch (wait()) {
    case W::DirectIO990:
    case W::OpenDrawer:
    case W::MarkFeed:
      return false;
    default:
      return true;
    }
  }

  void setUp() {
    switch (wait()) {
    case W::PrinterEnable:
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(false, false));
      ASSERT_EQ(printer_->claim(5000), 0);
      silence(printer, kRealTimeRequest);
      triggerOnCommand(kRealTimeName, false);
      break;
    case W::PrinterClaim:
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(false, false));
      ASSERT_NO_FATAL_FAILURE(makeDrawerObject(false, true));
      holder_.reset(new ClaimHolder(printertest::claimName(Line::Tcp, address_)));
      ASSERT_TRUE(holder_->holding());
      triggerNow(true);
      break;
    case W::FlowControl:
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
      // 2000 bytes of the 3072 go out now; the call's own 2000 then wait for the printer.
      ASSERT_EQ(printer_->invoke(L"PrintNormal", {2, receiptLines("EARLIER", 40)}), 0);
      silence(printer, kStatusRequest);
      triggerOnCommand(kStatusName, false);
      marker_ = [](const printersim::Command& c) {
        return c.text().find("FLOWCONTROL") != std::string::npos;
      };
      break;
    case W::PrintImmediate:
    case W::PrinterHealth2:
    case W::PrintBitmap:
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
      silence(printer, kStatusRequest);
      triggerOnCommand(kStatusName, false);
      if (wait() == W::PrintBitmap) {
        makePicture();
        marker_ = [](const printersim::Command& c) {
          return c.name.rfind("ESC * ", 0) == 0 || c.name.rfind("GS v 0", 0) == 0 ||
                 c.name.rfind("GS * ", 0) == 0 || c.name.rfind("GS / ", 0) == 0;
        };
      }
      break;
    case W::FastSynchFalse:
      ptrEntry.setString(L"FastSynch", L"False");
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
      silence(printer, kStatusRequest);
      triggerOnCommand(kStatusName, false);
      break;
    case W::PrinterHealth1:
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
      silence(printer, kRealTimeRequest);
      triggerOnCommand(kRealTimeName, false);
      break;
    case W::PrinterHealth3:
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
      triggerOnDialog(L"OPOS Printer CheckHealth <" + ptrEntry.name() + L">", false);
      break;
    case W::MarkFeed:
      ptrEntry.setString(L"MarkFeed", L"True");
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
      triggerNow(false);
      break;
    case W::DirectIO990: {
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
      // The drawer of another apartment takes the device lock with its initialisation, whose
      // status request goes unanswered; the call waits behind it.
      apartment_.reset(new Apartment());
      bool ready = false;
      apartment_->run([&] {
        elsewhere_.reset(new AppObject(false));
        ready = elsewhere_->create() && elsewhere_->open(cdEntry) == 0 &&
                elsewhere_->claim(5000) == 0;
      });
      ASSERT_TRUE(ready);
      silence(printer, kRealTimeRequest);
      printer.clearRecording();
      apartment_->post([this] { elsewhereEnable_ = elsewhere_->enable(); });
      ASSERT_TRUE(printer.waitForCommand(kRealTimeName, 20000)) << "the drawer's status request";
      triggerNow(false);
      marker_ = [](const printersim::Command& c) {
        return c.text().find("DIRECTIO990") != std::string::npos;
      };
      break;
    }
    case W::DrawerEnable:
      ASSERT_NO_FATAL_FAILURE(makeDrawerObject(true, false));
      silence(printer, kRealTimeRequest);
      triggerOnCommand(kRealTimeName, true);
      break;
    case W::DrawerClaim:
      ASSERT_NO_FATAL_FAILURE(makeDrawerObject(false, true));
      holder_.reset(new ClaimHolder(drawertest::drawerClaimName(Line::Tcp, address_)));
      ASSERT_TRUE(holder_->holding());
      triggerNow(true);
      break;
    case W::DrawerHealth1:
      ASSERT_NO_FATAL_FAILURE(makeDrawerObject(true, true));
      silence(printer, kRealTimeRequest);
      triggerOnCommand(kRealTimeName, true);
      break;
    case W::DrawerHealth3:
      ASSERT_NO_FATAL_FAILURE(makeDrawerObject(true, true));
      triggerOnDialog(L"OPOS Cash Drawer CheckHealth <" + cdEntry.name() + L">", true);
      break;
    case W::OpenDrawer:
      ASSERT_NO_FATAL_FAILURE(makeDrawerObject(true, true));
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
      // The printer's output thread writes a job and waits for the printer's status with the
      // device lock held: the pulse waits behind it.
      ASSERT_EQ(printer_->setNumber(kAsyncMode, 1), 0);
      silence(printer, kStatusRequest);
      printer.clearRecording();
      ASSERT_EQ(printer_->invoke(L"PrintNormal", {2, L"ASYNCHRONOUS JOB\n"}), 0);
      ASSERT_TRUE(printer.waitForCommand(kStatusName, 20000)) << "the output thread's status wait";
      triggerNow(false);
      marker_ = [](const printersim::Command& c) { return c.name.rfind("ESC p ", 0) == 0; };
      break;
    case W::WaitForDrawerClose:
      printer.setDrawerOpen(true);
      ASSERT_NO_FATAL_FAILURE(makeDrawerObject(true, true));
      ASSERT_EQ(drawer_->number(drawertest::kDrawerOpened), 1);
      ASSERT_NO_FATAL_FAILURE(makePrinterObject(true, true));
      triggerNow(false);
      break;
    }
  }

  // ---- the event ----

  // A status change that the source's StatusUpdate reports: the paper's near end for the
  // printer, the drawer for the cash drawer.
  void fire(bool drawerSource) {
    if (drawerSource)
      printer.setDrawerOpen(!printer.drawerOpen());
    else
      printer.change([](printersim::Condition& c) { c.paperNearEnd = !c.paperNearEnd; });
  }

  AppObject& source(bool drawerSource) { return drawerSource ? *drawer_ : *printer_; }

  // The event goes out now and reaches the thread at its first wait that blocks.
  void triggerNow(bool drawerSource) {
    sourceCo_ = source(drawerSource).co;
    armed_ = true;
    fire(drawerSource);
  }

  // Once the printer has received the request that the call now waits for.
  void triggerOnCommand(const char* name, bool drawerSource) {
    sourceCo_ = source(drawerSource).co;
    printer.clearRecording();
    trigger_ = std::thread([this, name, drawerSource] {
      if (!printer.waitForCommand(name, 20000)) {
        signalMissed_ = true;
        return;
      }
      armed_ = true;
      fire(drawerSource);
    });
  }

  // Once the dialog of that caption shows.
  void triggerOnDialog(const std::wstring& caption, bool drawerSource) {
    sourceCo_ = source(drawerSource).co;
    dialogCaption_ = caption;
    trigger_ = std::thread([this, caption, drawerSource] {
      if (!testsupport::waitForTopWindow(GetCurrentProcessId(), caption, 20000)) {
        signalMissed_ = true;
        return;
      }
      armed_ = true;
      fire(drawerSource);
    });
  }

  void startHandler() {
    sourceCo_->setOnInvoke([this](const testsupport::FakeCoCall& call) {
      if (call.dispId != testsupport::kSOStatusUpdate || !armed_ || fired_.exchange(true)) return;
      insideOuter_ = outerRunning_.load();
      receivedAtAction_ = printer.receivedCount();
      // What the product cannot end goes on to its end now: the handler's own call would
      // otherwise wait for it as well (the exchange of another thread holds the device lock).
      // The call itself only goes on once the handler returns.
      if (!endsItself()) unblock();
      inner_ = act();
      acted_ = true;
      // Nothing took the call's object away: it goes on.
      if (!overtakes(row_)) unblock();
    });
    // A call the product should end by itself is not let go, unless it is still waiting long
    // after the handler took its object.
    watchdog_ = std::thread([this] {
      if (!testsupport::waitUntil([&] { return acted_.load() || outerDone_.load(); }, 30000)) {
        unblock();
        return;
      }
      if (!testsupport::waitUntil([&] { return outerDone_.load(); }, 10000)) {
        hadToUnblock_ = true;
        unblock();
      }
    });
  }

  long act() {
    AppObject& x = target();
    switch (row_.action) {
    case A::Close:
      return x.close();
    case A::Release:
      return x.release();
    case A::Disable:
      return x.enable(false);
    case A::FinalRelease:
      return x.releaseLast() > 0 ? kStillHeld : 0;
    }
    return -99999;
  }

  // Lets the wait end: idempotent, from any thread.
  // Once per row: a printer answers a request once, and a second answer joined to the first
  // is not the form of a reply.
  void unblock() {
    if (unblocked_.exchange(true)) return;
    switch (wait()) {
    case W::PrinterEnable:
    case W::PrinterHealth1:
    case W::DrawerEnable:
    case W::DrawerHealth1:
    case W::DirectIO990:
      answerAgain(printer, kRealTimeRequest);
      break;
    case W::FlowControl:
    case W::PrintImmediate:
    case W::FastSynchFalse:
    case W::PrinterHealth2:
    case W::PrintBitmap:
    case W::OpenDrawer:
      answerAgain(printer, kStatusRequest);
      break;
    case W::PrinterClaim:
    case W::DrawerClaim:
      if (holder_) holder_->letGo();
      break;
    case W::PrinterHealth3:
    case W::DrawerHealth3:
      if (HWND dialog = testsupport::findTopWindow(GetCurrentProcessId(), dialogCaption_))
        testsupport::press(dialog, IDOK);
      break;
    case W::WaitForDrawerClose:
      printer.setDrawerOpen(false);
      break;
    case W::MarkFeed:
      break;
    }
  }

  // ---- the call ----

  long outer() {
    switch (wait()) {
    case W::PrinterEnable:
      return enableOuter(*printer_);
    case W::PrinterClaim:
      return printer_->claim(-1);
    case W::FlowControl:
      return printer_->invoke(L"PrintNormal", {2, receiptLines("FLOWCONTROL", 40)});
    case W::PrintImmediate:
      return printer_->invoke(L"PrintImmediate", {2, L"IMMEDIATE\n"});
    case W::FastSynchFalse:
      return printer_->invoke(L"PrintNormal", {2, L"SYNCHRONOUS\n"});
    case W::PrinterHealth1:
      return printer_->invoke(L"CheckHealth", {1});
    case W::PrinterHealth2:
      return printer_->invoke(L"CheckHealth", {2});
    case W::PrinterHealth3:
      return printer_->invoke(L"CheckHealth", {3});
    case W::MarkFeed:
      return printer_->invoke(L"MarkFeed", {1});
    case W::DirectIO990:
      return directIO990();
    case W::PrintBitmap:
      return printPicture();
    case W::DrawerEnable:
      return enableOuter(*drawer_);
    case W::DrawerClaim:
      return drawer_->claim(-1);
    case W::DrawerHealth1:
      return drawer_->invoke(L"CheckHealth", {1});
    case W::DrawerHealth3:
      return drawer_->invoke(L"CheckHealth", {3});
    case W::OpenDrawer:
      return drawer_->invoke(L"OpenDrawer");
    case W::WaitForDrawerClose:
      return drawer_->invoke(L"WaitForDrawerClose", {30000, 1000, 0, 100});
    }
    return -99999;
  }

  long enableOuter(const AppObject& x) {
    if (row_.action != A::FinalRelease) return x.enable();
    x.invoke(L"SetPropertyNumber", {kDeviceEnabled, 1});
    return kUnread;
  }

  // ---- the checks ----

  void check() {
    EXPECT_FALSE(signalMissed_) << "the call never reached its wait";
    ASSERT_TRUE(acted_.load()) << "the handler never ran";
    if (wait() == W::MarkFeed) {
      EXPECT_FALSE(insideOuter_) << "MarkFeed waits for nothing: the handler runs after it";
    } else {
      EXPECT_TRUE(insideOuter_) << "the handler ran outside the call";
    }
    EXPECT_EQ(inner_, row_.inner) << "the handler's " << actionName(row_.action)
                                  << (row_.inner == kStillHeld ? " (the count left)" : "");
    EXPECT_EQ(outerResult_, row_.outer) << "the outer call";
    EXPECT_FALSE(hadToUnblock_) << "the overtaken call went on waiting";

    if (overtakes(row_) && marker_) {
      for (const printersim::Command& c : commandsFrom(printer, receivedAtAction_)) {
        EXPECT_FALSE(marker_(c)) << "the overtaken call wrote after the handler took its object: "
                                 << c.name;
      }
    }
    const bool deviceStatusRequest = wait() == W::PrinterEnable || wait() == W::PrinterHealth1 ||
                                     wait() == W::DrawerEnable || wait() == W::DrawerHealth1;
    if (overtakes(row_) && deviceStatusRequest) {
      // The call's own tries would be several; a poll of the device's poller may fall in.
      size_t asked = 0;
      for (const printersim::Command& c : commandsFrom(printer, receivedAtAction_))
        if (c.name == kRealTimeName) ++asked;
      EXPECT_LE(asked, 1u) << "the overtaken call went on asking the printer";
    }

    AppObject& x = target();
    if (row_.claimed == kGone) {
      EXPECT_FALSE(x.held());
      return;
    }
    ASSERT_TRUE(x.held());
    const bool health = wait() == W::PrinterHealth1 || wait() == W::PrinterHealth2 ||
                        wait() == W::PrinterHealth3 || wait() == W::DrawerHealth1 ||
                        wait() == W::DrawerHealth3;
    if (health && overtakes(row_)) {
      // The check's text says what the call answered, not what it found before it was overtaken.
      const std::wstring text = x.text(kCheckHealthText);
      EXPECT_EQ(text.rfind(L"Failed: ", 0), 0u) << std::string(text.begin(), text.end());
    }
    if (row_.claimed == kClosed) {
      EXPECT_EQ(x.number(kClaimed), 0);
      EXPECT_EQ(x.number(kDeviceEnabled), 0);
      EXPECT_EQ(x.release(), 101) << "closed";
      return;
    }
    EXPECT_EQ(x.number(kClaimed), row_.claimed) << "Claimed";
    EXPECT_EQ(x.number(kDeviceEnabled), row_.enabled) << "DeviceEnabled";
    EXPECT_EQ(x.number(kState), kIdle) << "State";
    if (x.isPrinter() && x.number(kDeviceEnabled)) {
      EXPECT_EQ(x.number(kClaimed), 1) << "an enabled printer is claimed";
    }
  }

  void tearDown() {
    if (apartment_) {
      EXPECT_TRUE(apartment_->waitIdle(30000)) << "the other apartment's call still runs";
      EXPECT_EQ(elsewhereEnable_, 0) << "the drawer of the other apartment, once answered";
      apartment_->run([&] {
        if (elsewhere_ && elsewhere_->held()) {
          EXPECT_EQ(elsewhere_->close(), 0);
        }
        elsewhere_.reset();
      });
      apartment_.reset();
    }
    closeObjects(false);
    holder_.reset();
    letGoObjects();
  }

  const Row& row_;

 public:
  // The waiting call was let go (unblock); the handler, the watchdog and the end may each try.
  std::atomic<bool> unblocked_{false};

 private:
  std::unique_ptr<Apartment> apartment_;
  std::unique_ptr<AppObject> elsewhere_;  // lives in apartment_
  std::atomic<long> elsewhereEnable_{-1};
  std::unique_ptr<ClaimHolder> holder_;
  std::wstring dialogCaption_;
  std::function<bool(const printersim::Command&)> marker_;

  FakeControlObject* sourceCo_ = nullptr;
  std::thread trigger_;
  std::thread watchdog_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> fired_{false};
  std::atomic<bool> acted_{false};
  std::atomic<bool> signalMissed_{false};
  std::atomic<bool> hadToUnblock_{false};
  std::atomic<bool> outerRunning_{false};
  std::atomic<bool> outerDone_{false};
  std::atomic<bool> insideOuter_{false};
  std::atomic<size_t> receivedAtAction_{0};
  long inner_ = -99999;
  long outerResult_ = -99999;
};

// ---- the table as tests ------------------------------------------------------------------------

// The handle value once every wait has run once, for the table's own check.
inline unsigned long& warmHandle() {
  static unsigned long value = 0;
  return value;
}

class Reentry : public ::testing::TestWithParam<Row> {};

TEST_P(Reentry, Row) {
  const Row& row = GetParam();
  TablePrinter& sim = TablePrinter::get(baseAddress());
  const Leftovers before = Leftovers::take();
  {
    RowRun run(row, baseAddress());
    run.run();
  }
  expectNothingLeft(before, &sim.printer,
                    {printertest::claimName(Line::Tcp, baseAddress()),
                     drawertest::drawerClaimName(Line::Tcp, baseAddress())});
  // The last row of the first block: every wait has run once.
  if (row.action == A::Close && row.wait == W::WaitForDrawerClose)
    warmHandle() = testsupport::ResourceSnapshot::take().freshHandle;
}

INSTANTIATE_TEST_SUITE_P(Table, Reentry, ::testing::ValuesIn(rows()), rowName);

// Registered after the table, so it runs after it: a row that leaves a handle behind each time
// shows here, beyond the few that Wine makes for good as a path first runs.
class ReentryTable : public ::testing::TestWithParam<int> {};

TEST_P(ReentryTable, LeavesNoHandles) {
  if (!warmHandle()) GTEST_SKIP() << "the table did not run whole";
  EXPECT_LE(testsupport::ResourceSnapshot::take().freshHandle,
            testsupport::handleCeiling(
                testsupport::ResourceSnapshot{warmHandle(), 0, 0},
                static_cast<int>(rows().size() - waitCount()), kLazyHandles));
}

INSTANTIATE_TEST_SUITE_P(Table, ReentryTable, ::testing::Values(0));

// A handler that closes the printer and opens it again while its ClaimDevice(-1) waits for a claim
// held elsewhere: the open makes a claim of its own, and the waiting call must neither wait on
// nor give back anything but the claim it began with. It ends as closed; the claim is free once
// the other holder lets go, and the object opened again claims it.
TEST(ClaimWait, AHandlersCloseAndOpenAgainEndTheWaitAndLeaveTheClaimWhole) {
  TablePrinter& sim = TablePrinter::get(baseAddress());
  const std::wstring claim = printertest::claimName(Line::Tcp, baseAddress());
  const Leftovers before = Leftovers::take();
  {
    TestRegKey ptrEntry =
        printertest::printerEntry("ZEB-M21", Line::Tcp, baseAddress(), L"LifeReopen");
    TestRegKey cdEntry =
        drawertest::drawerEntry(ptrEntry, drawertest::UsesForm::Bare, L"LifeReopen");
    AppObject p(true), d(false);
    ASSERT_TRUE(p.create());
    ASSERT_TRUE(d.create());
    ASSERT_EQ(p.open(ptrEntry), 0);
    ASSERT_EQ(d.open(cdEntry), 0);
    ASSERT_EQ(d.enable(), 0);
    ASSERT_TRUE(d.waitForStatusUpdates(1));

    ClaimHolder holder(claim);
    ASSERT_TRUE(holder.holding());
    std::atomic<bool> acted{false};
    long closed = -1, reopened = -1;
    d.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
      if (call.dispId != testsupport::kSOStatusUpdate || acted.exchange(true)) return;
      closed = p.close();
      reopened = p.open(ptrEntry);
    });
    // The drawer's StatusUpdate reaches this thread at the claim's wait.
    sim.printer.setDrawerOpen(!sim.printer.drawerOpen());
    EXPECT_EQ(p.claim(-1), 101) << "the waiting claim, overtaken by the close";
    ASSERT_TRUE(acted.load());
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(reopened, 0);

    holder.letGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return printertest::claimIsFree(claim); }, 10000))
        << "the claim is held after its holder let go";
    EXPECT_EQ(p.claim(5000), 0) << "the object opened again claims";
    d.co->setOnInvoke(nullptr);
    EXPECT_EQ(p.close(), 0);
    EXPECT_EQ(d.close(), 0);
    sim.printer.setDrawerOpen(false);
  }
  expectNothingLeft(before, &sim.printer, {claim});
}

}  // namespace lifetime
