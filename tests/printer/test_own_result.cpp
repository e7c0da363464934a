// A call answers for itself, whatever an event handler called inside it. The printer and the cash
// drawer share the device; a call of one of them waits for the device, which another thread
// holds; meanwhile a StatusUpdate reaches the application's thread and its handler calls the
// printer or the drawer, and that nested call fails. The outer call still answers its own result,
// and ResultCode and ResultCodeExtended read after it are its own; inside the handler, after the
// nested call, they are the nested call's. An outer call that the handler overtook (it disabled
// the printer) answers the code of the state it finds, and that stays its answer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "localdrawer.h"
#include "printpath.h"

using namespace printertest;
using drawertest::LocalDrawer;
using testsupport::Arg;

namespace {

// Loopback address 127.0.0.143.
const int kAddress = 143;

const printersim::Bytes kRealTimeRequest = {0x10, 0x04, 0x01};  // DLE EOT 1
const printersim::Bytes kStatusRequest = {0x1D, 0x72, 0x01};    // GS r 1
const long kResultCode = 6;
const long kCheckHealthText = 1000001;
const long kBadStation = 99;
const long kTransactionTransaction = 11, kTransactionNormal = 12;

// The call that waits for the device.
enum class Outer {
  ClearOutput,
  PrintNormal,     // synchronous
  PrintImmediate,
  CutPaper,        // synchronous
  DirectIO990,     // output as it is
  CheckHealth1,
  CheckHealth2,
  Enable,          // DeviceEnabled = 1, answered through ResultCode
  ReleaseDevice,
  Close,
  OpenDrawer,      // the drawer's
  PrintBarCode,    // synchronous
  TransactionEnd,  // the end of a synchronous transaction: its print
};

// What the handler calls.
enum class Nested {
  BadStation,         // the printer's PrintNormal on a station it has not: 106
  SilentHealth,       // the printer's CheckHealth 1, the printer silent: 107
  UnconfirmedPrint,   // the printer's PrintImmediate, its status request unanswered: 111
  CoverOpenPrint,     // the printer's PrintNormal with the cover open: 114/201
  DrawerBadHealth,    // the drawer's CheckHealth with a level it has not: 106
  BadStationDisable,  // BadStation, then the printer's DeviceEnabled = 0
  BadStationClose,    // BadStation, then the printer's Close
};

struct Row {
  Outer outer;
  Nested nested;
  long inner;          // what the nested call answers, and ResultCode after it
  long innerExtended;  // ResultCodeExtended after it
  long answer;         // what the outer call answers, and ResultCode after it
};

const char* outerName(Outer o) {
  static const char* const names[] = {"ClearOutput", "PrintNormal",  "PrintImmediate",
                                      "CutPaper",    "DirectIO990",  "CheckHealth1",
                                      "CheckHealth2", "Enable",      "ReleaseDevice",
                                      "Close",       "OpenDrawer",   "PrintBarCode",
                                      "TransactionEnd"};
  return names[static_cast<int>(o)];
}

const char* nestedName(Nested n) {
  static const char* const names[] = {"BadStation",     "SilentHealth",    "UnconfirmedPrint",
                                      "CoverOpenPrint", "DrawerBadHealth", "BadStationDisable",
                                      "BadStationClose"};
  return names[static_cast<int>(n)];
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(outerName(info.param.outer)) + "_" + nestedName(info.param.nested);
}

using O = Outer;
using N = Nested;

const Row kRows[] = {
    {O::ClearOutput, N::BadStation, 106, 0, 0},
    {O::ClearOutput, N::SilentHealth, 107, 0, 0},
    {O::ClearOutput, N::UnconfirmedPrint, 111, 0, 0},
    {O::ClearOutput, N::CoverOpenPrint, 114, 201, 0},
    {O::ClearOutput, N::DrawerBadHealth, 106, 0, 0},
    {O::PrintNormal, N::BadStation, 106, 0, 0},
    {O::PrintNormal, N::UnconfirmedPrint, 111, 0, 0},
    {O::PrintNormal, N::DrawerBadHealth, 106, 0, 0},
    {O::PrintImmediate, N::BadStation, 106, 0, 0},
    {O::CutPaper, N::BadStation, 106, 0, 0},
    {O::DirectIO990, N::BadStation, 106, 0, 0},
    {O::CheckHealth1, N::BadStation, 106, 0, 0},
    {O::CheckHealth2, N::BadStation, 106, 0, 0},
    {O::PrintBarCode, N::BadStation, 106, 0, 0},
    {O::TransactionEnd, N::BadStation, 106, 0, 0},
    // Not enabled yet: the nested print finds the printer disabled.
    {O::Enable, N::BadStation, 105, 0, 0},
    {O::ReleaseDevice, N::BadStation, 106, 0, 0},
    {O::ReleaseDevice, N::SilentHealth, 107, 0, 0},
    {O::Close, N::BadStation, 106, 0, 0},
    {O::Close, N::DrawerBadHealth, 106, 0, 0},
    {O::OpenDrawer, N::BadStation, 106, 0, 0},
    {O::OpenDrawer, N::DrawerBadHealth, 106, 0, 0},
    // Overtaken: the outer call answers the code of the state it finds, whatever came before.
    // ClearOutput needs the printer open only: a disable leaves it its own answer.
    {O::PrintNormal, N::BadStationDisable, 0, 0, 105},
    {O::ClearOutput, N::BadStationDisable, 0, 0, 0},
    {O::ClearOutput, N::BadStationClose, 0, 0, 101},
    {O::OpenDrawer, N::BadStationClose, 0, 0, 0},
};

// One simulated printer for every row.
struct Sim {
  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  static Sim& get() {
    static Sim sim;
    return sim;
  }
};

// Holds the shared device's lock on a thread of its own until it is let go (or a bound runs
// out), as another application's exchange would.
class DeviceLockElsewhere {
 public:
  explicit DeviceLockElsewhere(mutil::MMutex& lock) {
    thread_ = std::thread([this, &lock] {
      held_ = lock.wait(-1) > 0;
      taken_ = true;
      waitUntil([&] { return letGo_.load(); }, 30000);
      if (held_) lock.release();
      released_ = true;
    });
    waitUntil([&] { return taken_.load(); }, 10000);
  }
  ~DeviceLockElsewhere() {
    letGo();
    thread_.join();
  }
  bool held() const { return held_; }
  void letGo() { letGo_ = true; }
  // Whether the bound ran out before anybody let it go.
  bool released() const { return released_; }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> taken_{false};
  std::atomic<bool> letGo_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

class OwnResult : public ::testing::TestWithParam<Row> {
 protected:
  void TearDown() override {
    if (p.so) {
      p.co->setOnInvoke(nullptr);
      p.close();
    }
    if (d.so) {
      d.co->setOnInvoke(nullptr);
      d.close();
    }
    printer.clearReplies();
    printer.setCondition(printersim::Condition{});
    printer.setDrawerOpen(false);
  }

  bool drawerOuter() const { return row().outer == O::OpenDrawer; }
  const Row& row() const { return GetParam(); }

  // The event the handler runs in: the cover opening (for the print it makes fail), the
  // printer's paper near end (while the drawer's call waits), else the drawer's own status.
  testsupport::FakeControlObject* source() {
    if (row().nested == N::CoverOpenPrint || drawerOuter()) return p.co;
    return d.co;
  }
  void fire() {
    if (row().nested == N::CoverOpenPrint)
      printer.change([](printersim::Condition& c) { c.coverOpen = true; });
    else if (drawerOuter())
      printer.change([](printersim::Condition& c) { c.paperNearEnd = true; });
    else
      printer.setDrawerOpen(!printer.drawerOpen());
  }

  long nested() {
    switch (row().nested) {
    case N::BadStation:
      return p.printNormal(L"NESTED\n", kBadStation);
    case N::SilentHealth: {
      QuickNoAnswer quick;
      printer.setReply(kRealTimeRequest, {});
      const long rc = p.so.call(L"CheckHealth", {1}).asLong();
      printer.clearReplies();
      return rc;
    }
    case N::UnconfirmedPrint: {
      printer.setReply(kStatusRequest, {});
      const long rc = p.printImmediate(L"NESTED\n");
      printer.clearReplies();
      return rc;
    }
    case N::CoverOpenPrint:
      // An earlier status of the printer may bring the handler here before the cover's.
      EXPECT_TRUE(waitUntil([&] { return static_cast<bool>(p.object->printStateException()); },
                            10000));
      return p.printNormal(L"NESTED\n");
    case N::DrawerBadHealth:
      return d.checkHealth(99);
    case N::BadStationDisable:
      EXPECT_EQ(p.printNormal(L"NESTED\n", kBadStation), 106);
      return p.enable(false);
    case N::BadStationClose:
      EXPECT_EQ(p.printNormal(L"NESTED\n", kBadStation), 106);
      return p.close();
    }
    return -99999;
  }
  testsupport::LateBound& nestedObject() {
    return row().nested == N::DrawerBadHealth ? d.so : p.so;
  }

  long outer() {
    switch (row().outer) {
    case O::ClearOutput:
      return p.clearOutput();
    case O::PrintNormal:
      return p.printNormal(L"OUTER\n");
    case O::PrintImmediate:
      return p.printImmediate(L"OUTER\n");
    case O::CutPaper:
      return p.cutPaper(90);
    case O::DirectIO990: {
      long data = 0;
      BSTR text = SysAllocString(L"OUTER\n");
      const long rc = p.so.call(L"DirectIO", {990, Arg::ref(&data), Arg::ref(&text)}).asLong();
      SysFreeString(text);
      return rc;
    }
    case O::CheckHealth1:
      return p.so.call(L"CheckHealth", {1}).asLong();
    case O::CheckHealth2:
      return p.so.call(L"CheckHealth", {2}).asLong();
    case O::Enable:
      return p.enable();
    case O::ReleaseDevice:
      return p.release();
    case O::Close:
      return p.close();
    case O::OpenDrawer:
      return d.openDrawer();
    case O::PrintBarCode:
      // UPC-A, centred, its text below.
      return p.so.call(L"PrintBarCode", {kReceipt, L"01234567890", 101, 100, 300, -2, -13})
          .asLong();
    case O::TransactionEnd:
      return p.transaction(kTransactionNormal);
    }
    return -99999;
  }
  testsupport::LateBound& outerObject() { return drawerOuter() ? d.so : p.so; }

  printersim::Printer& printer = Sim::get().printer;
  TestRegKey ptrEntry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrOwnRes");
  TestRegKey cdEntry = drawertest::drawerEntry(ptrEntry, drawertest::UsesForm::Bare, L"CdOwnRes");
  PrintingPrinter p;
  LocalDrawer d;
};

TEST_P(OwnResult, TheOuterCallAnswersForItself) {
  const Row& r = row();
  printer.clearReplies();
  printer.setCondition(printersim::Condition{});
  printer.setDrawerOpen(false);

  ASSERT_NO_FATAL_FAILURE(p.ready(ptrEntry, printer));
  if (r.outer == O::Enable) {
    ASSERT_EQ(p.enable(false), 0);
  }
  if (r.outer == O::TransactionEnd) {
    ASSERT_EQ(p.transaction(kTransactionTransaction), 0);
    ASSERT_EQ(p.printNormal(L"IN THE TRANSACTION\n"), 0);
  }
  ASSERT_TRUE(d.create());
  ASSERT_EQ(d.open(cdEntry), 0);
  ASSERT_EQ(d.claim(), 0);
  ASSERT_EQ(d.enable(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(1)) << "the drawer's first status";
  testsupport::pumpFor(50);

  std::atomic<bool> outerRunning{false}, fired{false}, insideOuter{false};
  long inner = -99999, innerResult = -99999, innerExtended = -99999;
  std::unique_ptr<DeviceLockElsewhere> elsewhere(
      new DeviceLockElsewhere(p.object->getDevice()->getDeviceLock()));
  ASSERT_TRUE(elsewhere->held());

  source()->setOnInvoke([&](const testsupport::FakeCoCall& call) {
    if (call.dispId != testsupport::kSOStatusUpdate || fired.exchange(true)) return;
    insideOuter = outerRunning.load();
    // The nested call may need the device itself: the other holder lets it go now. The outer
    // call's wait goes on only once the handler returns.
    elsewhere->letGo();
    inner = nested();
    innerResult = nestedObject().getNumber(kResultCode);
    innerExtended = nestedObject().resultCodeExtended();
  });
  fire();
  outerRunning = true;
  const long answer = outer();
  outerRunning = false;
  elsewhere.reset();
  source()->setOnInvoke(nullptr);

  ASSERT_TRUE(fired.load()) << "the handler never ran";
  EXPECT_TRUE(insideOuter.load()) << "the handler ran outside the outer call";
  EXPECT_EQ(inner, r.inner) << "the nested call";
  EXPECT_EQ(innerResult, r.inner) << "ResultCode in the handler, after the nested call";
  EXPECT_EQ(innerExtended, r.innerExtended)
      << "ResultCodeExtended in the handler, after the nested call";

  EXPECT_EQ(answer, r.answer) << "the outer call";
  EXPECT_EQ(outerObject().getNumber(kResultCode), r.answer) << "ResultCode after the outer call";
  EXPECT_EQ(outerObject().resultCodeExtended(), 0) << "ResultCodeExtended after the outer call";
  if (r.outer == O::CheckHealth1 || r.outer == O::CheckHealth2) {
    EXPECT_EQ(p.so.getString(kCheckHealthText), L"Successful") << "the check's own outcome";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OwnResult, ::testing::ValuesIn(kRows), rowName);

}  // namespace
