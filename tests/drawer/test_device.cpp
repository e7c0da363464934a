// The cash drawer service object on its printer's device, with objects made by this program and
// the device's intervals shortened: the drawer pulse, the drawer's state as events and as
// DrawerOpened, enabling without a claim, WaitForDrawerClose (the drawer closing, a printer that
// stops answering, a cover opened meanwhile, its arguments), CheckHealth, the device and trace
// file shared with the printer, what a failed open and the last release leave, and the calls a
// late-bound caller cannot make (null pointers).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "localdrawer.h"
#include "mdevice.h"

using namespace drawertest;
using printertest::QuickNoAnswer;
using printertest::printerEntry;
using printertest::waitUntil;

namespace {

const long kPowerNotify = 13;
const long kPowerOnline = 2001;
const long kPowerOffOffline = 2004;

// Waits on a thread of the test's own (no apartment, so nothing to pump) until pred holds or ms
// pass; answers pred's last value.
bool pollUntil(const std::function<bool()>& pred, DWORD ms) {
  const DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start >= ms) return pred();
    Sleep(10);
  }
  return true;
}

// A printer on 127.0.0.n with its drawer entry and a drawer object of this program. The
// simulated drawer hangs on the connector the entry names and starts closed.
class DrawerTest : public ::testing::Test {
 protected:
  explicit DrawerTest(int n, const char* model = "ZEB-M21")
      : printer(model),
        tcp(printer, n),
        printerKey(printerEntry(model, Line::Tcp, n, L"CdDevPtr")),
        entry(drawerEntry(printerKey)) {}

  void SetUp() override {
    printer.setDrawerOpen(false);
    ASSERT_TRUE(d.create());
  }

  // Opens and enables the drawer (without a claim) and waits for the first state it reports.
  void openAndEnable(long expectedFirst = kDrawerClosed) {
    ASSERT_EQ(d.open(entry), 0);
    ASSERT_EQ(d.enable(), 0);
    ASSERT_TRUE(d.waitForStatusUpdates(1));
    ASSERT_EQ(d.statusUpdates().front(), expectedFirst);
  }

  MDevice* device() const { return d.object->getDevice(); }

  int commandCount(const std::string& name) const {
    int count = 0;
    for (const std::string& c : printer.commandNames()) count += c == name ? 1 : 0;
    return count;
  }

  printersim::Printer printer;
  printersim::TcpServer tcp;
  TestRegKey printerKey;
  TestRegKey entry;
  LocalDrawer d;
};

// ---- OpenDrawer ---------------------------------------------------------------------------------

class Pulse : public DrawerTest {
 protected:
  Pulse() : DrawerTest(182) {}
};

TEST_F(Pulse, OpenDrawerSendsThePulseAndTheStateFollowsTheDrawer) {
  struct Case {
    const wchar_t* drawer;
    const wchar_t* onTime;
    const wchar_t* offTime;
    int connector;
    const char* pulse;
  };
  const std::vector<Case> cases = {
      {L"1", L"200", L"200", 0, "ESC p 00 64 64"},
      {L"2", L"50", L"100", 1, "ESC p 01 19 32"},
      {L"1", L"1", L"500", 0, "ESC p 00 00 FA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pulse);
    entry.setStrings({{L"Drawer", c.drawer}, {L"PulseOnTime", c.onTime}, {L"PulseOffTime", c.offTime}});
    printersim::DrawerSetup setup;
    setup.connector = c.connector;
    printer.setDrawer(setup);
    printer.setDrawerOpen(false);
    d.co->clearCalls();
    ASSERT_NO_FATAL_FAILURE(openAndEnable());
    EXPECT_EQ(d.drawerOpened(), 0);

    printer.clearRecording();
    EXPECT_EQ(d.openDrawer(), 0);
    EXPECT_TRUE(printer.waitForCommand(c.pulse, 5000));
    EXPECT_TRUE(printer.waitForDrawer(true, 5000));
    ASSERT_TRUE(d.waitForStatusUpdates(2));
    EXPECT_EQ(d.drawerOpened(), 1);
    // The poller's status requests may come between: the drawer's own commands are what count.
    std::vector<std::string> sent = printer.commandNames();
    sent.erase(std::remove_if(sent.begin(), sent.end(), printersim::isStatusTraffic), sent.end());
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "ESC = 01");
    EXPECT_EQ(sent[1], c.pulse);

    // Already open: nothing goes out, and that is no failure.
    EXPECT_EQ(d.openDrawer(), 0);
    EXPECT_EQ(commandCount(c.pulse), 1);
    EXPECT_EQ(printer.drawerPulses(), 1 + (&c - &cases[0]));

    printer.setDrawerOpen(false);
    ASSERT_TRUE(d.waitForStatusUpdates(3));
    EXPECT_EQ(d.drawerOpened(), 0);
    EXPECT_EQ(d.statusUpdates(), (std::vector<long>{kDrawerClosed, kDrawerOpen, kDrawerClosed}));
    EXPECT_EQ(d.close(), 0);
  }
}

TEST_F(Pulse, OpenIfPinHighReadsTheLevelTheOtherWay) {
  entry.setString(L"OpenIfPinHigh", L"True");
  printersim::DrawerSetup setup;
  setup.openPinHigh = true;
  printer.setDrawer(setup);
  printer.setDrawerOpen(false);
  ASSERT_NO_FATAL_FAILURE(openAndEnable());
  EXPECT_EQ(d.openDrawer(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(2));
  EXPECT_EQ(d.statusUpdates().back(), kDrawerOpen);
  EXPECT_EQ(d.drawerOpened(), 1);
  EXPECT_EQ(d.close(), 0);
}

TEST_F(Pulse, OffLineAndBusyPrintersGetNoPulse) {
  ASSERT_EQ(d.open(entry), 0);
  ASSERT_EQ(d.so.setNumber(kPowerNotify, 1), 0);
  ASSERT_EQ(d.enable(), 0);
  // The first status after enabling reports the power state and the drawer's.
  ASSERT_TRUE(d.waitForStatusUpdates(2));
  EXPECT_EQ(d.statusUpdates(), (std::vector<long>{kPowerOnline, kDrawerClosed}));

  // A cover opened puts the printer off line.
  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  ASSERT_TRUE(d.waitForStatusUpdates(3));
  EXPECT_EQ(d.statusUpdates().back(), kPowerOffOffline);
  EXPECT_EQ(d.openDrawer(), 107);
  printer.change([](printersim::Condition& c) { c.coverOpen = false; });
  ASSERT_TRUE(d.waitForStatusUpdates(4));
  EXPECT_EQ(d.statusUpdates().back(), kPowerOnline);

  // A printer that is not ready is busy, not off line.
  printer.change([](printersim::Condition& c) { c.offLine = true; });
  ASSERT_TRUE(waitUntil([&] { return device()->getCondition() == DeviceCondition::Busy; }, 5000));
  EXPECT_EQ(d.openDrawer(), 108);
  EXPECT_EQ(printer.drawerPulses(), 0);
  EXPECT_EQ(commandCount("ESC p 00 64 64"), 0);

  printer.change([](printersim::Condition& c) { c.offLine = false; });
  ASSERT_TRUE(waitUntil([&] { return device()->getCondition() == DeviceCondition::OK; }, 5000));
  EXPECT_EQ(d.openDrawer(), 0);
  EXPECT_TRUE(printer.waitForDrawer(true, 5000));
  EXPECT_EQ(d.close(), 0);
}

TEST_F(Pulse, EnabledWithoutAClaimAndStillEnabledAfterTheRelease) {
  EXPECT_EQ(d.openDrawer(), 101);
  ASSERT_EQ(d.open(entry), 0);
  EXPECT_EQ(d.openDrawer(), 105);
  ASSERT_EQ(d.enable(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(1));
  EXPECT_EQ(d.so.getNumber(printertest::kClaimed), 0);
  EXPECT_EQ(d.object->getAcquireCount(), 1);
  EXPECT_TRUE(device()->isPollerRunning());

  ASSERT_EQ(d.claim(), 0);
  EXPECT_FALSE(printertest::claimIsFree(drawerClaimName(Line::Tcp, 182)));
  EXPECT_EQ(d.object->getAcquireCount(), 2);
  ASSERT_EQ(d.release(), 0);
  EXPECT_TRUE(printertest::claimIsFree(drawerClaimName(Line::Tcp, 182)));
  EXPECT_EQ(d.so.getNumber(printertest::kDeviceEnabled), 1);
  EXPECT_EQ(d.object->getAcquireCount(), 1);
  EXPECT_EQ(d.release(), 103) << "not claimed, and nobody else holds the claim";

  // Still working, events included.
  EXPECT_EQ(d.openDrawer(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(2));
  EXPECT_EQ(d.statusUpdates().back(), kDrawerOpen);

  ASSERT_EQ(d.enable(false), 0);
  EXPECT_EQ(d.object->getAcquireCount(), 0);
  EXPECT_EQ(d.so.getNumber(printertest::kPowerState), 2000);
  EXPECT_TRUE(waitUntil([&] { return printer.openLines() == 0; }, 10000)) << "the port closed";
  EXPECT_EQ(d.close(), 0);
}

TEST(Serial, PulseAndStateOverRS232) {
  printersim::Printer printer("ZEB-M10");
  printersim::SerialPty pty(printer, 19);
  TestRegKey printerKey = printerEntry("ZEB-M10", Line::Pty, 19, L"CdSerialPtr");
  TestRegKey entry = drawerEntry(printerKey, UsesForm::WithClass);
  printer.setDrawerOpen(false);
  LocalDrawer d;
  ASSERT_TRUE(d.create());
  ASSERT_EQ(d.open(entry), 0);
  ASSERT_EQ(d.claim(), 0);
  // Every drawer entry on that port shares the claim.
  EXPECT_FALSE(printertest::claimIsFree(drawerClaimName(Line::Pty, 19)));
  ASSERT_EQ(d.enable(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(1));
  EXPECT_EQ(d.openDrawer(), 0);
  EXPECT_TRUE(printer.waitForCommand("ESC p 00 64 64", 5000));
  ASSERT_TRUE(d.waitForStatusUpdates(2));
  printer.setDrawerOpen(false);
  ASSERT_TRUE(d.waitForStatusUpdates(3));
  EXPECT_EQ(d.statusUpdates(), (std::vector<long>{kDrawerClosed, kDrawerOpen, kDrawerClosed}));
  EXPECT_EQ(d.close(), 0);
  EXPECT_TRUE(printertest::claimIsFree(drawerClaimName(Line::Pty, 19)));
}

// ---- the eight-byte models ------------------------------------------------------------------------

class NoPin : public DrawerTest {
 protected:
  NoPin() : DrawerTest(183, "ZOK-D20") {}
};

TEST_F(NoPin, OpenDrawerAlwaysSendsThePulse) {
  // The status never tells the level: with the default sense, the drawer reads open.
  ASSERT_NO_FATAL_FAILURE(openAndEnable(kDrawerOpen));
  EXPECT_EQ(d.drawerOpened(), 1);
  printer.clearRecording();
  EXPECT_EQ(d.openDrawer(), 0);
  EXPECT_TRUE(printer.waitForDrawer(true, 5000));
  printer.setDrawerOpen(false);
  EXPECT_EQ(d.openDrawer(), 0);
  EXPECT_TRUE(printer.waitForDrawer(true, 5000));
  EXPECT_EQ(printer.drawerPulses(), 2);
  EXPECT_EQ(commandCount("ESC p 00 64 64"), 2);
  EXPECT_EQ(d.statusUpdates(), std::vector<long>{kDrawerOpen});
  EXPECT_EQ(d.close(), 0);
}

// ---- WaitForDrawerClose ---------------------------------------------------------------------------

class Wait : public DrawerTest {
 protected:
  Wait() : DrawerTest(184) {}

  void SetUp() override {
    DrawerTest::SetUp();
    printerKey.setString(L"TraceFile", testsupport::uniqueName(L"cdwait"));
  }

  // Opens the drawer through the service; the simulated drawer stays open.
  void openTheDrawer() {
    const int pulses = printer.drawerPulses();
    ASSERT_EQ(d.openDrawer(), 0);
    ASSERT_TRUE(waitUntil([&] { return printer.drawerPulses() == pulses + 1; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return d.drawerOpened() == 1; }, 5000));
  }

  std::string trace() const {
    return traceText(L"Cashlog", L"CashDraw.log" + printerKey.getString(L"TraceFile").second);
  }

  // Closes the simulated drawer, from a thread of its own, once the drawer's trace shows `text`
  // (or after 10 s, so that nothing hangs): the drawer closes while the call under test waits.
  std::thread closeOnceTraced(const std::string& text) {
    return std::thread([this, text] {
      pollUntil([&] { return trace().find(text) != std::string::npos; }, 10000);
      printer.setDrawerOpen(false);
    });
  }
};

const char* const kBeeping =
    "Drawer.waitForDrawerClose Timed out waiting for drawer close; begin beeping";

TEST_F(Wait, EndsWhenTheDrawerCloses) {
  ASSERT_NO_FATAL_FAILURE(openAndEnable());
  EXPECT_EQ(d.waitForClose(1000), 0) << "closed already";

  // Closed while it waits quietly: no beeping.
  ASSERT_NO_FATAL_FAILURE(openTheDrawer());
  std::thread hand = closeOnceTraced("+Timeout 60000, Frequency 1000");
  EXPECT_EQ(d.waitForClose(60000), 0);
  hand.join();
  EXPECT_EQ(d.drawerOpened(), 0);
  EXPECT_EQ(trace().find(kBeeping), std::string::npos);

  // More than the longest quiet phase, one minute: the drawer closes long before.
  ASSERT_NO_FATAL_FAILURE(openTheDrawer());
  hand = closeOnceTraced("+Timeout 100000, Frequency 1000");
  EXPECT_EQ(d.waitForClose(100000), 0);
  hand.join();
  EXPECT_EQ(trace().find(kBeeping), std::string::npos);

  // -1 is no time at all: the speaker sounds at once, until the drawer closes.
  ASSERT_NO_FATAL_FAILURE(openTheDrawer());
  hand = closeOnceTraced(kBeeping);
  EXPECT_EQ(d.waitForClose(-1, 10, 0, 20), 0);
  hand.join();
  EXPECT_EQ(d.drawerOpened(), 0);
  const std::string text = trace();
  EXPECT_NE(text.find("+Timeout -1, Frequency 10, Duration 0, Delay 20"), std::string::npos);
  EXPECT_NE(text.find(kBeeping), std::string::npos);
  EXPECT_EQ(d.close(), 0);
}

TEST_F(Wait, EndsWith107WhenThePrinterStopsAnswering) {
  ASSERT_NO_FATAL_FAILURE(openAndEnable());
  ASSERT_NO_FATAL_FAILURE(openTheDrawer());
  {
    QuickNoAnswer quick;
    printer.setSilent(true);
    EXPECT_EQ(d.waitForClose(60000), 107);
    EXPECT_EQ(d.so.resultCode(), 107);
    // The same in the beeping phase.
    EXPECT_EQ(d.waitForClose(0, 1000, 0, 50), 107);
    printer.setSilent(false);
  }
  // Once it answers again the drawer is as it was, open, and a wait goes on until it closes.
  ASSERT_TRUE(waitUntil([&] { return device()->isDrawerLevelReal(); }, 10000));
  EXPECT_EQ(d.drawerOpened(), 1);
  std::thread hand = closeOnceTraced("+Timeout 30000");
  EXPECT_EQ(d.waitForClose(30000), 0);
  hand.join();
  EXPECT_EQ(d.close(), 0);
}

TEST_F(Wait, GoesOnWhileTheCoverIsOpen) {
  ASSERT_NO_FATAL_FAILURE(openAndEnable());
  ASSERT_NO_FATAL_FAILURE(openTheDrawer());
  // While the call waits: the cover opens, several polls are answered (together longer than a
  // silence that ends the wait), the cover closes, then the drawer.
  std::atomic<bool> coverWasOpen{false};
  std::thread hand([&] {
    pollUntil([&] { return trace().find("+Timeout 60000") != std::string::npos; }, 10000);
    printer.change([](printersim::Condition& c) { c.coverOpen = true; });
    const int polls = commandCount("DLE EOT 01");
    if (pollUntil([&] { return (device()->getLastStatus() & STATUS_COVER_OPEN) != 0; }, 10000) &&
        pollUntil([&] { return commandCount("DLE EOT 01") >= polls + 4; }, 10000))
      coverWasOpen = true;
    printer.change([](printersim::Condition& c) { c.coverOpen = false; });
    printer.setDrawerOpen(false);
  });
  EXPECT_EQ(d.waitForClose(60000), 0);
  hand.join();
  EXPECT_TRUE(coverWasOpen);
  EXPECT_EQ(d.drawerOpened(), 0);
  EXPECT_EQ(d.close(), 0);
}

TEST_F(Wait, StateChecksAndAnApplicationThatLetsGoWhileItWaits) {
  // The object, not open yet: no thread of it runs.
  const LONG locksBefore = g_pravexModule.lockCount();
  EXPECT_EQ(d.waitForClose(100), 101);
  ASSERT_EQ(d.open(entry), 0);
  EXPECT_EQ(d.waitForClose(100), 105);
  ASSERT_EQ(d.so.setNumber(kPowerNotify, 1), 0);
  ASSERT_EQ(d.enable(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(2));  // the power state and the drawer's
  ASSERT_NO_FATAL_FAILURE(openTheDrawer());

  // The application's handler closes the drawer and lets it go while the wait still runs.
  long closed = -1;
  d.co->setOnInvoke([&](const testsupport::FakeCoCall& call) {
    if (call.dispId != testsupport::kSOStatusUpdate || call.args.empty() ||
        call.args[0].value != kPowerOffOffline)
      return;
    closed = d.so.call(L"Close").asLong();
    d.so.reset();
  });
  LateBound caller(d.so.get());
  std::thread hand([&] {
    pollUntil([&] { return trace().find("+Timeout 60000") != std::string::npos; }, 10000);
    printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  });
  EXPECT_EQ(caller.call(L"WaitForDrawerClose", {60000, 1000, 0, 50}).asLong(), 101);
  hand.join();
  EXPECT_EQ(closed, 0);
  caller.reset();
  d.co->setOnInvoke(nullptr);
  d.object = nullptr;
  // The device's threads keep the module too, until they have ended.
  EXPECT_TRUE(waitUntil([&] { return g_pravexModule.lockCount() == locksBefore - 1; }, 10000))
      << "the object is gone, and so are its threads: " << g_pravexModule.lockCount();
  EXPECT_EQ(d.co->refCount(), 1u);
  EXPECT_TRUE(waitUntil([&] { return printer.openLines() == 0; }, 10000)) << "the port closed";
}

// ---- a printer that goes silent --------------------------------------------------------------------

class Silence : public DrawerTest {
 protected:
  Silence() : DrawerTest(185) {}
};

TEST_F(Silence, TheDrawerDoesNotMoveWhenThePrinterAnswersAgain) {
  ASSERT_NO_FATAL_FAILURE(openAndEnable());
  {
    QuickNoAnswer quick;
    printer.setSilent(true);
    // The device clears the drawer level once the printer has been silent long enough.
    ASSERT_TRUE(waitUntil([&] { return !device()->isDrawerLevelReal(); }, 10000));
    printer.setSilent(false);
  }
  // The printer answers again and is initialised anew, which brings its real status.
  ASSERT_TRUE(waitUntil(
      [&] {
        return device()->isDrawerLevelReal() && !(device()->getLastStatus() & STATUS_OFFLINE);
      },
      10000));
  EXPECT_EQ(d.drawerOpened(), 0);
  // The next event is the real opening: nothing was reported in between.
  EXPECT_EQ(d.openDrawer(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(2));
  EXPECT_EQ(d.statusUpdates(), (std::vector<long>{kDrawerClosed, kDrawerOpen}));
  EXPECT_EQ(d.close(), 0);
}

// ---- CheckHealth ---------------------------------------------------------------------------------

class Health : public DrawerTest {
 protected:
  Health() : DrawerTest(186) {}
};

TEST_F(Health, LevelsOneAndTwoAskThePrinter) {
  struct Case {
    long level;
    long rc;
    const wchar_t* text;
  };
  ASSERT_EQ(d.open(entry), 0);
  EXPECT_EQ(d.checkHealth(1), 105);
  EXPECT_EQ(d.so.getString(kCheckHealthText), L"Failed: OPOS_E_DISABLED (105/0)");
  ASSERT_EQ(d.enable(), 0);
  const std::vector<Case> cases = {
      {1, 0, L"Successful"},
      {2, 0, L"Successful"},
      {0, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
      {4, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
      // Level 3 shows a dialog: test_health.cpp.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(d.checkHealth(c.level), c.rc);
    EXPECT_EQ(d.so.resultCode(), c.rc);
    EXPECT_EQ(d.so.getString(kCheckHealthText), c.text);
  }
  {
    QuickNoAnswer quick;
    printer.setSilent(true);
    EXPECT_EQ(d.checkHealth(1), 107);
    EXPECT_EQ(d.so.getString(kCheckHealthText), L"Failed: OPOS_E_NOHARDWARE (107/0)");
    printer.setSilent(false);
  }
  EXPECT_EQ(d.checkHealth(2), 0);
  EXPECT_EQ(d.close(), 0);
}

// ---- the printer's device ------------------------------------------------------------------------

class Shared : public DrawerTest {
 protected:
  Shared() : DrawerTest(186) {}
};

TEST_F(Shared, OneDeviceAndOneTraceFileInEitherOrder) {
  for (bool printerFirst : {true, false}) {
    SCOPED_TRACE(printerFirst ? "printer first" : "drawer first");
    const std::wstring file = testsupport::uniqueName(L"cdshared");
    printerKey.setString(L"TraceFile", file);
    LocalPrinter p;
    ASSERT_TRUE(p.create());
    const int connections = printer.connectionCount();
    if (printerFirst) {
      ASSERT_EQ(p.open(printerKey), 0);
      ASSERT_EQ(d.open(entry), 0);
    } else {
      ASSERT_EQ(d.open(entry), 0);
      ASSERT_EQ(p.open(printerKey), 0);
    }
    ASSERT_NE(device(), nullptr);
    EXPECT_EQ(device(), p.object->getDevice());
    ASSERT_EQ(p.claim(), 0);
    ASSERT_EQ(p.enable(), 0);
    ASSERT_EQ(d.claim(), 0);
    ASSERT_EQ(d.enable(), 0);
    EXPECT_EQ(device()->getUseCount(), 4);
    EXPECT_EQ(printer.connectionCount(), connections + 1) << "one port for both";
    EXPECT_EQ(d.openDrawer(), 0);
    EXPECT_TRUE(printer.waitForDrawer(true, 5000));

    // Whichever opened first made the device; both trace into its file.
    const std::string trace = printerFirst ? traceText(L"Printerlog", file)
                                           : traceText(L"Cashlog", L"CashDraw.log" + file);
    EXPECT_NE(trace.find("Printer.OpenService Configuration values"), std::string::npos);
    EXPECT_NE(trace.find("Drawer.OpenService Configuration values"), std::string::npos);
    EXPECT_NE(trace.find("Drawer.OpenDrawer"), std::string::npos);

    // The printer goes first; the drawer keeps the device.
    EXPECT_EQ(p.close(), 0);
    EXPECT_EQ(device()->getPrinter(), nullptr);
    printer.setDrawerOpen(false);
    EXPECT_TRUE(waitUntil([&] { return d.drawerOpened() == 0; }, 5000));
    EXPECT_EQ(d.close(), 0);
    EXPECT_TRUE(waitUntil([&] { return printer.openLines() == 0; }, 10000));
    d.co->clearCalls();
  }
}

// ---- what an object leaves behind --------------------------------------------------------------------

TEST_F(Shared, AFailedOpenAndTheLastReleaseLeaveNothing) {
  ASSERT_NO_FATAL_FAILURE(printertest::cycleOnce<LocalDrawer>(entry));
  const int threadsBefore = testsupport::threadCount();
  const ULONG refsBefore = d.co->refCount();
  const std::wstring claim = drawerClaimName(Line::Tcp, 186);

  // Fails after the device, the claim and the event thread were made: the settings come last.
  entry.setString(L"PulseOffTime", L"often");
  EXPECT_EQ(d.open(entry), 104);
  EXPECT_EQ(d.object->getDevice(), nullptr);
  EXPECT_EQ(d.co->refCount(), refsBefore);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, claim.c_str()), nullptr) << "no claim mutex";
  EXPECT_EQ(testsupport::waitForThreadCount(threadsBefore, 10000), threadsBefore);
  entry.deleteValue(L"PulseOffTime");

  // Let go while claimed and enabled, without Close.
  ASSERT_EQ(d.open(entry), 0);
  ASSERT_EQ(d.claim(), 0);
  ASSERT_EQ(d.enable(), 0);
  const HWND window = d.object->getEventManager().getWindow();
  ASSERT_TRUE(IsWindow(window));
  d.so.reset();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(d.co->refCount(), refsBefore);
  EXPECT_TRUE(printertest::claimIsFree(claim));
  EXPECT_TRUE(waitUntil([&] { return printer.openLines() == 0; }, 10000)) << "the port closed";
  EXPECT_EQ(testsupport::waitForThreadCount(threadsBefore, 10000), threadsBefore);
}

// ---- null pointers ---------------------------------------------------------------------------------

TEST_F(Shared, NullPointersAnswer106) {
  IOposDrawer* so = d.direct();
  BSTR name = SysAllocString(entry.name().c_str());
  BSTR cls = SysAllocString(L"CashDrawer");
  EXPECT_EQ(so->OpenService(cls, name, d.co, nullptr), S_OK);
  EXPECT_EQ(d.so.resultCode(), 106);
  ASSERT_EQ(d.open(entry), 0);

  // ResultCode 105 from a state check; the result-less getters leave it.
  EXPECT_EQ(d.openDrawer(), 105);
  EXPECT_EQ(so->GetOpenResult(nullptr), S_OK);
  EXPECT_EQ(so->GetPropertyNumber(kDrawerOpened, nullptr), S_OK);
  EXPECT_EQ(so->GetPropertyString(1000003, nullptr), S_OK);
  EXPECT_EQ(d.so.resultCode(), 105);

  struct Call {
    const char* what;
    std::function<HRESULT()> call;
  };
  const std::vector<Call> calls = {
      {"DirectIO", [&] { return so->DirectIO(1, nullptr, nullptr, nullptr); }},
      {"ResetStatistics", [&] { return so->ResetStatistics(nullptr, nullptr); }},
      {"RetrieveStatistics", [&] { return so->RetrieveStatistics(nullptr, nullptr); }},
      {"UpdateStatistics", [&] { return so->UpdateStatistics(nullptr, nullptr); }},
      {"CompareFirmwareVersion", [&] { return so->CompareFirmwareVersion(nullptr, nullptr, nullptr); }},
      {"UpdateFirmware", [&] { return so->UpdateFirmware(nullptr, nullptr); }},
      {"ClaimDevice", [&] { return so->ClaimDevice(1000, nullptr); }},
      {"ReleaseDevice", [&] { return so->ReleaseDevice(nullptr); }},
      {"CheckHealth", [&] { return so->CheckHealth(1, nullptr); }},
      {"OpenDrawer", [&] { return so->OpenDrawer(nullptr); }},
      {"WaitForDrawerClose", [&] { return so->WaitForDrawerClose(0, 1000, 0, 0, nullptr); }},
      {"Close", [&] { return so->Close(nullptr); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    d.so.setNumber(kPowerNotify, 0);  // ResultCode 0 before each
    ASSERT_EQ(d.so.resultCode(), 0);
    EXPECT_EQ(c.call(), S_OK);
    EXPECT_EQ(d.so.resultCode(), 106);
  }
  EXPECT_EQ(so->COFreezeEvents(VARIANT_TRUE, nullptr), S_OK);
  EXPECT_EQ(so->COFreezeEvents(VARIANT_FALSE, nullptr), S_OK);
  // Still open: Close without a pointer did nothing.
  EXPECT_EQ(d.so.getNumber(printertest::kState), 2);
  EXPECT_EQ(d.claim(), 0);

  // Late bound, DirectIO leaves the caller's data and text alone.
  long data = 5;
  BSTR text = SysAllocString(L"abc");
  EXPECT_EQ(d.so.call(L"DirectIO", {7, testsupport::Arg::ref(&data), testsupport::Arg::ref(&text)})
                .asLong(),
            106);
  EXPECT_EQ(data, 5);
  EXPECT_STREQ(text, L"abc");
  SysFreeString(text);
  SysFreeString(name);
  SysFreeString(cls);
  EXPECT_EQ(d.close(), 0);
}

}  // namespace
