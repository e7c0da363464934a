// Putting a device down from an event handler that runs inside another call, through the service
// objects of this program on the port layer that poisons freed devices:
// - the handler's Close while the call further up holds the device lock in a status wait (the
//   printer's or the drawer's CheckHealth 1, PrintImmediate) and the handler's own asynchronous
//   print has the output thread waiting for that lock: Close returns, and so does the call it
//   interrupted, and the printer gets its clear-buffer command;
// - the printer's ReleaseDevice, waiting for the device lock, interrupted by a drawer's handler
//   that releases the printer (or closes it and opens, claims and enables it again): the device
//   is given back once, the drawer stays usable, and the printer's new claim stays its own.
// - the printer's Close while its output thread waits for the printer with the device lock held,
//   and a drawer's handler inside the Close's first wait opens the drawer again: the Close has
//   the output thread let go first, and the drawer's enable gets the device.
// No wait for a thread's end may happen while its waiter holds the device lock.
#include "lifetime.h"

#include "mdevice.h"
#include "module.h"
#include "msync.h"
#include "mthread.h"
#include "objectmap.h"
#include "oposdrawer.h"
#include "outputpath.h"
#include "poison.h"
#include "poisonlayer.h"
#include "pravex.h"
#include "secondprocess.h"

namespace lifetime {

namespace {

// Loopback addresses 127.0.0.226 to 127.0.0.229.
const int kBaseAddress = 226;
const long kPrinterAddress = kBaseAddress + 1;

// Made by class id through this program's factories, in whichever apartment asks.
LateBound madeHere(REFCLSID clsid) { return LateBound::create(clsid, &pravexGetClassObject); }

// No status poll comes between a row's set-up and its call: the only status request the printer
// sees then is the call's own.
class RarePolls : public ::testing::Environment {
 public:
  void SetUp() override {
    saved_ = MDevice::intervals();
    MDeviceIntervals rare = saved_;
    rare.pollInterval = 600000;
    MDevice::setIntervalsForTest(rare);
  }
  void TearDown() override { MDevice::setIntervalsForTest(saved_); }

 private:
  MDeviceIntervals saved_;
};

::testing::Environment* const g_rarePolls = ::testing::AddGlobalTestEnvironment(new RarePolls);

// What must never change in a run: uses of freed devices, and waits for a thread's end by a
// thread that holds the device lock.
struct Counters {
  long freedUses = poison::usesAfterFree();
  long waitsUnderDeviceLock = mutil::threadWaitsUnderWatchedLock();

  void expectUnchanged() const {
    EXPECT_EQ(poison::usesAfterFree(), freedUses) << "a freed device, port or reader was used";
    EXPECT_EQ(mutil::threadWaitsUnderWatchedLock(), waitsUnderDeviceLock)
        << "a thread's end was waited for under the device lock";
  }
};

MDevice* deviceOf(const AppObject& drawer) {
  IOposDrawer* object = nullptr;
  if (drawer.so.get()->QueryInterface(IID_IOposDrawer, reinterpret_cast<void**>(&object)) != S_OK)
    return nullptr;
  object->Release();
  return static_cast<OposDrawer*>(object)->getDevice();
}

// ---- the handler's Close inside a status wait ----------------------------------------------

enum class Outer { PrinterHealth1, DrawerHealth1, PrintImmediate };

struct CloseCase {
  const char* name;
  Outer outer;
};

class HandlerClosesPrinter : public ::testing::TestWithParam<CloseCase> {};

TEST_P(HandlerClosesPrinter, TheCloseAndTheInterruptedCallReturn) {
  const CloseCase& c = GetParam();
  const bool drawerOuter = c.outer == Outer::DrawerHealth1;
  const bool statusWait = c.outer == Outer::PrintImmediate;
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, kBaseAddress);
  TestRegKey ptrEntry = printertest::printerEntry("ZEB-M21", Line::Tcp, kBaseAddress, L"TdPtr");
  TestRegKey cdEntry = drawertest::drawerEntry(ptrEntry, drawertest::UsesForm::Bare, L"TdCd");
  const int threadsBefore = testsupport::ResourceSnapshot::take().threads;
  const Counters counters;

  // Everything runs in an apartment of its own: should the Close never return, the test still
  // ends and says so.
  auto* apartment = new Apartment();
  std::unique_ptr<AppObject> p, d;
  bool ready = false;
  apartment->run([&] {
    p.reset(new AppObject(true));
    ready = p->create() && p->open(ptrEntry) == 0 && p->claim(5000) == 0 && p->enable() == 0 &&
            p->waitForStatusUpdates(2) && p->setNumber(kAsyncMode, 1) == 0;
    if (ready && drawerOuter) {
      d.reset(new AppObject(false));
      ready = d->create() && d->open(cdEntry) == 0 && d->claim(5000) == 0 && d->enable() == 0 &&
              d->waitForStatusUpdates(1);
    }
  });
  ASSERT_TRUE(ready);

  // The handler prints asynchronously, so that the output thread waits for the device lock that
  // the call further up holds, then closes the printer.
  std::atomic<bool> armed{false}, acted{false}, closed{false}, outerDone{false};
  std::atomic<long> printed{-99999}, closeResult{-99999}, outerResult{-99999};
  p->co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
    if (call.dispId != testsupport::kSOStatusUpdate || !armed || acted.exchange(true)) return;
    printed = p->invoke(L"PrintNormal", {2, L"PRINTED BY THE HANDLER\n"});
    closeResult = p->close();
    closed = true;
  });
  const printersim::Bytes& request = statusWait ? kStatusRequest : kRealTimeRequest;
  silence(printer, request);
  printer.clearRecording();
  std::thread trigger([&] {
    if (!printer.waitForCommand(statusWait ? kStatusName : kRealTimeName, 20000)) return;
    armed = true;
    printer.change([](printersim::Condition& x) { x.paperNearEnd = !x.paperNearEnd; });
  });
  apartment->post([&] {
    switch (c.outer) {
    case Outer::PrinterHealth1: outerResult = p->invoke(L"CheckHealth", {1}); break;
    case Outer::DrawerHealth1: outerResult = d->invoke(L"CheckHealth", {1}); break;
    case Outer::PrintImmediate:
      outerResult = p->invoke(L"PrintImmediate", {2, L"IMMEDIATE\n"});
      break;
    }
    outerDone = true;
  });
  trigger.join();

  EXPECT_TRUE(printertest::waitUntil([&] { return closed.load(); }, 30000))
      << "the handler's Close does not return";
  const size_t atAnswer = printer.receivedCount();
  answerAgain(printer, request);
  const bool returned = printertest::waitUntil([&] { return outerDone.load(); }, 20000);
  EXPECT_TRUE(returned) << "the interrupted call does not return after the printer's answer";
  if (!returned || !closed) {
    // Stuck for good: the apartment is left to the process's end.
    printer.clearReplies();
    return;
  }
  EXPECT_EQ(printed.load(), 0);
  EXPECT_EQ(closeResult.load(), 0);
  if (drawerOuter) {
    // The drawer was not taken away: it answers for itself.
    EXPECT_TRUE(outerResult == 0 || outerResult == 111) << outerResult;
  } else {
    EXPECT_EQ(outerResult.load(), 101);
  }
  // What the handler queued is not printed: the printer's buffer is cleared once the call
  // further up has let go of the device.
  EXPECT_TRUE(printertest::waitUntil(
      [&] {
        for (const printersim::Command& cmd : commandsFrom(printer, atAnswer))
          if (cmd.name == "DLE ENQ 02") return true;
        return false;
      },
      10000))
      << "no clear-buffer command";
  for (const printersim::Command& cmd : printer.commands())
    EXPECT_EQ(cmd.text().find("PRINTED BY THE HANDLER"), std::string::npos);

  apartment->run([&] {
    if (d) {
      EXPECT_EQ(d->close(), 0);
    }
    EXPECT_EQ(p->number(kClaimed), 0);
    p.reset();
    d.reset();
  });
  delete apartment;
  EXPECT_TRUE(printertest::waitUntil([&] { return printer.openLines() == 0; }, 10000))
      << "the port stays open";
  EXPECT_LE(testsupport::waitForThreadCount(threadsBefore, 10000), threadsBefore)
      << "threads are left";
  counters.expectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Teardown, HandlerClosesPrinter,
                         ::testing::Values(CloseCase{"PrinterCheckHealth1", Outer::PrinterHealth1},
                                           CloseCase{"DrawerCheckHealth1", Outer::DrawerHealth1},
                                           CloseCase{"PrintImmediate", Outer::PrintImmediate}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the printer's release overtaken by a release of the drawer's handler ---------------------

// What the drawer's handler does with the printer while the printer's ReleaseDevice waits.
enum class Nested { Release, CloseOpenClaimEnable };

struct ReleaseCase {
  const char* name;
  Nested nested;
};

class PrinterReleaseOvertaken : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(PrinterReleaseOvertaken, GivesTheDeviceBackOnce) {
  const ReleaseCase& c = GetParam();
  const bool again = c.nested == Nested::CloseOpenClaimEnable;
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, kPrinterAddress);
  TestRegKey ptrEntry = printertest::printerEntry("ZEB-M21", Line::Tcp, kPrinterAddress, L"TdRel");
  const std::wstring traceFile = testsupport::uniqueName(L"tdrel");
  ptrEntry.setString(L"TraceFile", traceFile);
  TestRegKey cdEntry = drawertest::drawerEntry(ptrEntry, drawertest::UsesForm::Bare, L"TdRel");
  const Counters counters;
  printer.setDrawerOpen(false);

  AppObject p(true), d(false);
  ASSERT_NO_FATAL_FAILURE(bringUpPair(p, d, ptrEntry, cdEntry));
  ASSERT_TRUE(d.waitForStatusUpdates(1));
  const mutil::MRefPtr<MDevice> device = deviceOf(d);
  ASSERT_TRUE(device);
  // Each object's claim and enable: one use each.
  ASSERT_EQ(device->getUseCount(), 4);

  // Another thread's exchange holds the device lock: the printer's release waits for it (its
  // clear-buffer command) until the drawer's handler has acted.
  ExchangeElsewhere exchange(device->getDeviceLock(), 30000);
  ASSERT_TRUE(exchange.holds());

  std::atomic<bool> armed{false}, acted{false}, insideOuter{false}, outerRunning{false};
  std::vector<long> inner;
  d.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
    if (call.dispId != testsupport::kSOStatusUpdate || !armed || acted.exchange(true)) return;
    insideOuter = outerRunning.load();
    exchange.letGo();
    if (again) {
      inner.push_back(p.close());
      inner.push_back(p.open(ptrEntry));
      inner.push_back(p.claim(5000));
      inner.push_back(p.enable());
    } else {
      inner.push_back(p.release());
    }
  });
  // The drawer's status change is queued now and delivered at the release's first wait.
  armed = true;
  printer.setDrawerOpen(true);
  outerRunning = true;
  const long outer = p.release();
  outerRunning = false;
  exchange.end();

  if (!acted) fprintf(stderr, "%s\n", drawertest::traceText(L"Printerlog", traceFile).c_str());
  ASSERT_TRUE(acted.load()) << "the drawer's handler did not run";
  ASSERT_TRUE(insideOuter.load()) << "the drawer's handler ran after the release";
  const std::vector<long> allWell(again ? 4 : 1, 0L);
  EXPECT_EQ(inner, allWell);
  EXPECT_EQ(outer, again ? 101 : 103);

  // The drawer keeps its uses; the printer holds its new ones, or none.
  EXPECT_EQ(d.number(kDeviceEnabled), 1);
  EXPECT_EQ(p.number(kClaimed), again ? 1 : 0);
  EXPECT_EQ(p.number(kDeviceEnabled), again ? 1 : 0);
  const mutil::MRefPtr<MDevice> now = deviceOf(d);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->getUseCount(), again ? 4 : 2);
  // The drawer still opens, once it is shut again.
  printer.setDrawerOpen(false);
  EXPECT_TRUE(printertest::waitUntil([&] { return d.number(drawertest::kDrawerOpened) == 0; }, 10000));
  const size_t before = printer.receivedCount();
  EXPECT_EQ(d.invoke(L"OpenDrawer"), 0);
  EXPECT_TRUE(printertest::waitUntil(
      [&] {
        for (const printersim::Command& cmd : commandsFrom(printer, before))
          if (cmd.name.rfind("ESC p ", 0) == 0) return true;
        return false;
      },
      10000))
      << "no drawer pulse";

  if (again) {
    // The printer's new claim is its own: another process does not get it.
    testsupport::SecondProcess second;
    ASSERT_TRUE(second.start(ptrEntry.name()));
    second.release();
    EXPECT_EQ(second.exitCode(), 112u);
  }
  EXPECT_EQ(p.close(), 0);
  EXPECT_EQ(d.close(), 0);
  EXPECT_TRUE(printertest::waitUntil([&] { return printer.openLines() == 0; }, 10000))
      << "the port stays open";
  EXPECT_TRUE(printertest::claimIsFree(printertest::claimName(Line::Tcp, kPrinterAddress)));
  counters.expectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Teardown, PrinterReleaseOvertaken,
    ::testing::Values(ReleaseCase{"Release", Nested::Release},
                      ReleaseCase{"CloseOpenClaimEnable", Nested::CloseOpenClaimEnable}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// ---- the printer's Close while its output thread waits for the printer -------------------------

// The printer's Close while its output thread waits, the device lock held, for the printer's
// answer to its status request; the drawer's handler, inside the Close's first wait, closes the
// drawer and opens, claims and enables it again, and the enable needs the device lock. The output
// thread's status wait is given a bound far beyond this test's: only a Close that tells the
// output thread to let go before it waits lets the drawer's enable, and so the Close, return.
TEST(PrinterCloseWhileOutputWaits, TheDrawersHandlerInsideTheCloseGetsTheDevice) {
  const long address = kBaseAddress + 2;
  struct LongStatusWait {
    OutputPath::Intervals saved = OutputPath::intervals();
    LongStatusWait() {
      OutputPath::Intervals longer = saved;
      longer.statusWait = 900000;
      OutputPath::setIntervalsForTest(longer);
    }
    ~LongStatusWait() { OutputPath::setIntervalsForTest(saved); }
  } longStatusWait;
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, address);
  TestRegKey ptrEntry = printertest::printerEntry("ZEB-M21", Line::Tcp, address, L"TdOut");
  TestRegKey cdEntry = drawertest::drawerEntry(ptrEntry, drawertest::UsesForm::Bare, L"TdOut");
  const int threadsBefore = testsupport::ResourceSnapshot::take().threads;
  const Counters counters;
  const long joinsOutOfTime = mutil::joinsOutOfTime();
  printer.setDrawerOpen(false);

  // Everything runs in an apartment of its own: should the Close never return, the test still
  // ends and says so.
  auto* apartment = new Apartment();
  std::unique_ptr<AppObject> p, d;
  bool ready = false;
  apartment->run([&] {
    p.reset(new AppObject(true));
    d.reset(new AppObject(false));
    ready = p->create() && p->open(ptrEntry) == 0 && p->claim(5000) == 0 && p->enable() == 0 &&
            p->waitForStatusUpdates(2) && p->setNumber(kAsyncMode, 1) == 0 && d->create() &&
            d->open(cdEntry) == 0 && d->claim(5000) == 0 && d->enable() == 0 &&
            d->waitForStatusUpdates(1);
  });
  ASSERT_TRUE(ready);

  std::atomic<bool> armed{false}, acted{false}, closing{false}, insideClose{false}, closed{false};
  std::atomic<long> closeResult{-99999};
  std::vector<long> inner;
  d->co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
    if (call.dispId != testsupport::kSOStatusUpdate || !armed || acted.exchange(true)) return;
    insideClose = closing.load();
    // Later requests are answered again; the one the output thread waits for stays unanswered.
    printer.clearReplies();
    inner.push_back(d->close());
    inner.push_back(d->open(cdEntry));
    inner.push_back(d->claim(5000));
    inner.push_back(d->enable());
  });

  // One task: the apartment pumps between two, and would deliver the drawer's event there.
  std::atomic<bool> printed{false}, queued{false}, setUp{false};
  apartment->post([&] {
    // The output thread writes the job and waits for the printer's answer, the lock held.
    silence(printer, kStatusRequest);
    printer.clearRecording();
    printed = p->invoke(L"PrintNormal", {2, L"WAITING FOR THE PRINTER\n"}) == 0 &&
              printer.waitForCommand(kStatusName, 20000);
    if (printed) {
      // The drawer's event waits at this thread, which pumps nowhere until the Close.
      armed = true;
      printer.setDrawerOpen(true);
      queued = testsupport::waitUntil(
          [] { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; }, 20000);
      // Looking took the news of the message: a posted message gives it back to the next wait.
      PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    }
    setUp = true;
    if (!queued) return;
    closing = true;
    closeResult = p->close();
    closing = false;
    closed = true;
  });
  ASSERT_TRUE(printertest::waitUntil([&] { return setUp.load(); }, 60000));
  ASSERT_TRUE(printed) << "the output thread's status wait";
  ASSERT_TRUE(queued) << "the drawer's event never reached the application's thread";
  const bool returned = printertest::waitUntil([&] { return closed.load(); }, 60000);
  EXPECT_TRUE(returned) << "the printer's Close waits for its own output thread's status wait";
  if (!returned) {
    // Stuck for good: the apartment is left to the process's end.
    printer.clearReplies();
    return;
  }
  ASSERT_TRUE(acted.load()) << "the drawer's handler did not run";
  EXPECT_TRUE(insideClose.load()) << "the drawer's handler ran outside the Close";
  EXPECT_EQ(closeResult.load(), 0);
  EXPECT_EQ(inner, std::vector<long>({0, 0, 0, 0}));
  EXPECT_EQ(mutil::joinsOutOfTime(), joinsOutOfTime) << "a stop gave up on a thread";
  EXPECT_TRUE(printertest::waitUntil(
      [&] {
        for (const printersim::Command& cmd : printer.commands())
          if (cmd.name == "DLE ENQ 02") return true;
        return false;
      },
      10000))
      << "the printer's Close sent no clear-buffer command";

  // The drawer opened again works: it pulses once it is shut.
  printer.setDrawerOpen(false);
  apartment->run([&] {
    EXPECT_TRUE(printertest::waitUntil([&] { return d->number(drawertest::kDrawerOpened) == 0; },
                                       20000));
    const size_t before = printer.receivedCount();
    EXPECT_EQ(d->invoke(L"OpenDrawer"), 0);
    EXPECT_TRUE(printertest::waitUntil(
        [&] {
          for (const printersim::Command& cmd : commandsFrom(printer, before))
            if (cmd.name.rfind("ESC p ", 0) == 0) return true;
          return false;
        },
        20000))
        << "no drawer pulse";
    EXPECT_EQ(d->close(), 0);
    p.reset();
    d.reset();
  });
  delete apartment;
  EXPECT_TRUE(printertest::waitUntil([&] { return printer.openLines() == 0; }, 10000))
      << "the port stays open";
  EXPECT_TRUE(printertest::claimIsFree(printertest::claimName(Line::Tcp, address)));
  EXPECT_LE(testsupport::waitForThreadCount(threadsBefore, 10000), threadsBefore)
      << "threads are left";
  counters.expectUnchanged();
}

// The second process: the printer's ClaimDevice(0), answered as its exit code.
int claimOnce(const std::wstring& entryName, const std::function<void()>& ready) {
  long claimed = -1;
  {
    LateBound printer = madeHere(CLSID_OposPrinter);
    FakeControlObject* co = FakeControlObject::create();
    if (printer && printer.call(L"OpenService", {L"POSPrinter", entryName.c_str(), co}).asLong() == 0) {
      claimed = printer.call(L"ClaimDevice", {0L}).asLong();
      printer.call(L"Close");
    }
    printer.reset();
    co->Release();
  }
  ready();
  return static_cast<int>(claimed);
}

}  // namespace

LateBound makePrinter() { return madeHere(CLSID_OposPrinter); }
LateBound makeDrawer() { return madeHere(CLSID_OposDrawer); }

int baseAddress() { return kBaseAddress; }

}  // namespace lifetime

int main(int argc, char** argv) {
  if (testsupport::SecondProcess::isSecond(argc, argv))
    return testsupport::SecondProcess::run(argc, argv, lifetime::claimOnce);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
