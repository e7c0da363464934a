// The lifetime table through the service objects of this program, built on the port and device
// layer that never frees a device, port or port reader but fills it with a poison pattern and
// counts every later entry into one: no row may use a device, port or reader after it went. The
// objects are made by class id through COM from the factories this program registers.
#include "poisonobjects.h"
#include "reentrytable.h"
#include "receipts.h"

namespace lifetime {

namespace {

// Loopback addresses 127.0.0.235 (the table) to 127.0.0.238.
const int kBaseAddress = 235;

}  // namespace

int baseAddress() { return kBaseAddress; }

namespace {
MDeviceIntervals g_beforeQuickPolls;
}  // namespace

QuickPolls::QuickPolls() {
  g_beforeQuickPolls = MDevice::intervals();
  MDeviceIntervals quick = g_beforeQuickPolls;
  quick.pollInterval = 300;
  MDevice::setIntervalsForTest(quick);
}

QuickPolls::~QuickPolls() { MDevice::setIntervalsForTest(g_beforeQuickPolls); }

INSTANTIATE_TEST_SUITE_P(Lifetime, SilentPrinter,
                         ::testing::Values(SilentCase{TakeBack::ClearOutput, false},
                                           SilentCase{TakeBack::ReleaseDevice, false},
                                           SilentCase{TakeBack::Close, false},
                                           SilentCase{TakeBack::ClearOutput, true},
                                           SilentCase{TakeBack::ReleaseDevice, true},
                                           SilentCase{TakeBack::Close, true}),
                         silentCaseName);

// ---- the server's answer to whether it may go ------------------------------------------------

// DllCanUnloadNow, the server's export, is linked into this program: S_FALSE while a device thread
// that outlived its device's disposal still runs (the poller, stuck behind another thread's
// exchange past its stop waits), S_OK once that thread has ended.
TEST(Unload, NotWhileADeviceThreadHandedOverAtDisposeStillRuns) {
  TablePrinter::get(baseAddress());
  const int address = baseAddress() + 3;
  // A poll soon after the enable, and stop waits shorter than the exchange: the poller outlives
  // both waits of the drawer's Close (its disable, the device's disposal).
  const MDeviceIntervals saved = MDevice::intervals();
  struct Restore {
    MDeviceIntervals intervals;
    ~Restore() { MDevice::setIntervalsForTest(intervals); }
  } restore{saved};
  MDeviceIntervals quick = saved;
  quick.pollInterval = 100;
  quick.pollerStopWait = 200;
  MDevice::setIntervalsForTest(quick);

  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, address);
  TestRegKey ptrEntry = printertest::printerEntry("ZEB-M21", Line::Tcp, address, L"LifeUnload");
  const std::wstring traceFile = testsupport::uniqueName(L"lifeunload");
  ptrEntry.setString(L"TraceFile", traceFile);
  TestRegKey cdEntry = drawertest::drawerEntry(ptrEntry, drawertest::UsesForm::Bare, L"LifeUnload");
  const long freedUses = poison::usesAfterFree();

  AppObject d(false);
  ASSERT_TRUE(d.create());
  ASSERT_EQ(d.open(cdEntry), 0);
  ASSERT_EQ(d.enable(), 0);
  IOposDrawer* drawer = nullptr;
  ASSERT_EQ(d.so.get()->QueryInterface(IID_IOposDrawer, reinterpret_cast<void**>(&drawer)), S_OK);
  drawer->Release();
  // The test's own reference: it holds the lock below.
  mutil::MRefPtr<MDevice> device = static_cast<OposDrawer*>(drawer)->getDevice();
  ASSERT_TRUE(device);

  // Another thread's exchange holds the device lock; the poller's next poll waits behind it.
  ExchangeElsewhere exchange(device->getDeviceLock(), 60000);
  ASSERT_TRUE(exchange.holds());
  auto traceCount = [&](const std::string& text) {
    const std::string all = drawertest::traceText(L"Cashlog", L"CashDraw.log" + traceFile);
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(printertest::waitUntil(
      [&] { return traceCount("MDevice.doRTS+Handshake") > traceCount("MDevice.doRTS- 0x"); },
      10000))
      << "the poller asks for the lock";

  g_factories->TearDown();
  EXPECT_EQ(d.close(), 0);
  d.so.reset();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the poller still runs";
  EXPECT_GT(g_pravexModule.lockCount(), 0);

  exchange.end();
  device = nullptr;
  EXPECT_TRUE(printertest::waitUntil([] { return DllCanUnloadNow() == S_OK; }, 10000))
      << "locks left: " << g_pravexModule.lockCount();
  g_factories->SetUp();
  EXPECT_EQ(poison::usesAfterFree(), freedUses);
}

}  // namespace lifetime
