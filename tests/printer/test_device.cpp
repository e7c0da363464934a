// The printer service object and its shared device, with printer objects made by this program
// and the device's intervals shortened: claim and enable roll back whatever fails, an object let
// go while another user keeps the device leaves nothing running, a detach waits for a status word
// in progress, and the receipt line metrics follow the model and its configured paper width.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "inprocess.h"
#include "modelinfo.h"
#include "msync.h"
#include "tempdir.h"

using namespace printertest;

namespace {

TEST(Device, EnableRollsBackWhenThePrinterDoesNotAnswer) {
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, 68);
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, 68, L"PtrEnable");
  LocalPrinter p;
  ASSERT_TRUE(p.create());
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  MDevice* device = p.object->getDevice();
  ASSERT_NE(device, nullptr);
  {
    QuickNoAnswer quick;
    printer.setSilent(true);
    EXPECT_EQ(p.enable(), 111);
    printer.setSilent(false);
  }
  EXPECT_EQ(p.so.getNumber(kDeviceEnabled), 0);
  // The claim's use of the device stays; the enable's use and its poller went again.
  EXPECT_EQ(device->getUseCount(), 1);
  EXPECT_EQ(device->getPollerCount(), 0);
  EXPECT_FALSE(device->isPollerRunning());

  EXPECT_EQ(p.enable(), 0);
  EXPECT_EQ(device->getUseCount(), 2);
  EXPECT_EQ(device->getPollerCount(), 1);
  EXPECT_EQ(p.release(), 0);
  EXPECT_EQ(device->getUseCount(), 0);
  EXPECT_EQ(device->getPollerCount(), 0);
  EXPECT_EQ(p.close(), 0);
}

TEST(Device, ClaimRollsBackWhenThePortDoesNotOpen) {
  // COM5 has no line behind it until the printer is served there.
  printersim::Printer printer("ZEB-M30");
  TestRegKey entry = printerEntry("ZEB-M30", Line::Pty, 5, L"PtrClaimFails");
  LocalPrinter p;
  ASSERT_TRUE(p.create());
  ASSERT_EQ(p.open(entry), 0);
  MDevice* device = p.object->getDevice();
  long rc = p.claim();
  EXPECT_NE(rc, 0);
  EXPECT_EQ(p.so.getNumber(kClaimed), 0);
  EXPECT_EQ(device->getUseCount(), 0);
  EXPECT_TRUE(claimIsFree(claimName(Line::Pty, 5))) << "the claim went back with the failure";
  // The next claim is not refused as "claimed by another".
  EXPECT_EQ(p.enable(), 103);

  printersim::SerialPty pty(printer, 5);
  EXPECT_EQ(p.claim(), 0);
  EXPECT_EQ(p.enable(), 0);
  EXPECT_TRUE(printer.waitForCommand("GS a 0F", 5000));
  EXPECT_EQ(p.close(), 0);
}

// Stands for the cash drawer that uses the printer's device.
class DrawerStandIn : public DeviceDrawerSink {
 public:
  int processPrintStatus(PrinterStatus&, PrinterStatus&) override {
    ++calls;
    return 1;
  }
  std::atomic<int> calls{0};
};

TEST(Device, LettingGoOfAnEnabledPrinterWhileTheDrawerKeepsTheDevice) {
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, 69);
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, 69, L"PtrShared");
  const std::wstring claim = claimName(Line::Tcp, 69);
  DrawerStandIn drawer;
  MDevice* device = nullptr;
  int threadsWithPrinter = 0;
  int threadsBeforeDrawer = 0;
  HWND window = nullptr;
  ASSERT_NO_FATAL_FAILURE(cycleOnce<LocalPrinter>(entry));
  const int threadsBefore = testsupport::threadCount();
  {
    LocalPrinter p;
    ASSERT_TRUE(p.create());
    ASSERT_EQ(p.open(entry), 0);
    device = p.object->getDevice();
    window = p.object->getEventManager().getWindow();
    ASSERT_TRUE(IsWindow(window));
    threadsBeforeDrawer = testsupport::threadCount();  // the printer's event thread is one

    // The drawer joins the device and enables it, as its service object does.
    {
      mutil::MLock global(MDevice::getGlobalLock(), -1);
      ASSERT_EQ(MDevice::createInstance(nullptr, entry.name(), p.object->getConfig(),
                                        device->getTrace()),
                device);
      device->setDrawer(&drawer);
    }
    device->acquireDevice(true);
    const int drawerThreads = testsupport::threadCount() - threadsBeforeDrawer;

    ASSERT_EQ(p.claim(), 0);
    ASSERT_EQ(p.enable(), 0);
    threadsWithPrinter = testsupport::threadCount();
    EXPECT_FALSE(claimIsFree(claim));
    EXPECT_EQ(device->getUseCount(), 3);

    // The application lets go without ReleaseDevice or Close.
    p.so.reset();
    EXPECT_EQ(p.co->refCount(), 1u) << "the control object is let go";
    EXPECT_FALSE(IsWindow(window)) << "the event window is gone";
    EXPECT_TRUE(claimIsFree(claim)) << "the claim is given back";
    EXPECT_EQ(testsupport::waitForThreadCount(threadsBefore + drawerThreads, 10000),
              threadsBefore + drawerThreads)
        << "only the drawer's port and poller threads run";
    EXPECT_LT(threadsBefore + drawerThreads, threadsWithPrinter);
  }

  // The device stays the drawer's: open, polled, and still told the printer's status.
  EXPECT_EQ(device->getPrinter(), nullptr);
  EXPECT_EQ(device->getDrawer(), &drawer);
  EXPECT_EQ(device->getUseCount(), 1);
  EXPECT_TRUE(device->isPollerRunning());
  EXPECT_EQ(printer.openLines(), 1);
  const int seen = drawer.calls;
  printer.change([](printersim::Condition& c) { c.drawerPin = true; });
  EXPECT_TRUE(waitUntil([&] { return drawer.calls > seen; }, 5000));

  device->relinquishDevice(true);
  {
    mutil::MLock global(MDevice::getGlobalLock(), -1);
    device->setDrawer(nullptr);
    device->dispose();
  }
  EXPECT_EQ(testsupport::waitForThreadCount(threadsBefore, 10000), threadsBefore);
}

// A printer sink that holds the status word it is given until the test lets it go.
class HoldingSink : public DevicePrinterSink {
 public:
  int processPrintStatus(PrinterStatus&, PrinterStatus&) override {
    ++calls;
    entered.set();
    letGo.wait(-1);
    return 1;
  }
  std::atomic<int> calls{0};
  mutil::MEvent entered;
  mutil::MEvent letGo;
};

TEST(Device, DetachWaitsForTheStatusWordInProgress) {
  TestRegKey entry = printerEntry("ZEB-M21", Line::Pty, 4, L"PtrStatusLock");
  mutil::MConfigMap config;
  {
    mutil::MRegKey key;
    ASSERT_TRUE(key.open(HKEY_LOCAL_MACHINE, entry.path(), mutil::REGKEY_READ));
    ASSERT_TRUE(config.loadFromKey(&key));
  }
  buildModelRegistry();
  MDevice::initStatics();
  testsupport::TempDir dir;
  mutil::MRefPtr<mutil::MTrace> trace(new mutil::MTrace(dir.path()));
  MDevice* device = nullptr;
  {
    mutil::MLock global(MDevice::getGlobalLock(), -1);
    device = MDevice::createInstance(modelRegistry[L"ZEB-M21"], entry.name(), config, trace);
  }
  HoldingSink sink;
  device->setPrinter(&sink);

  std::thread reader([&] {
    PrinterStatus word = 0;
    device->processPrintStatus(word);
  });
  ASSERT_GT(sink.entered.wait(10000), 0);

  std::atomic<bool> detached{false};
  std::thread detach([&] {
    device->setPrinter(nullptr);
    detached = true;
  });
  // The detach cannot end while the sink still works on its word.
  testsupport::pumpFor(200);
  EXPECT_FALSE(detached);
  sink.letGo.set();
  reader.join();
  detach.join();
  EXPECT_TRUE(detached);

  // Nothing reaches the detached sink any more.
  PrinterStatus word = 0;
  device->processPrintStatus(word);
  EXPECT_EQ(sink.calls, 1);
  {
    mutil::MLock global(MDevice::getGlobalLock(), -1);
    device->dispose();
  }
}

// ---- line metrics -------------------------------------------------------------------------------

struct Metrics {
  const char* model;
  const wchar_t* lineWidth;  // "OptionLineWidth"
  int recLineChars;
  int lineSpacingDots;
  int recLinesToPaperCut;
  int recSidewaysMaxLines;
  int recLineWidth;          // after the open: the characters' width
  int printWidthDots;        // after the claim
};

TEST(Device, LineMetricsFollowTheModelAndThePaperWidth) {
  const std::vector<Metrics> cases = {
      // 42 columns of 12 dots, lines of 24 dots spaced 24 + 4; the cutter 112 dots away.
      {"ZEB-M21", L"80", 42, 28, 4, 18, 504, 512},
      // A wider dot across than down: the sideways lines count the scaled width.
      {"ZEB-C40", L"80", 42, 28, 4, 20, 504, 512},
      {"ZEB-M30", L"80", 42, 30, 4, 19, 504, 512},
      {"ZOK-D20", L"80", 66, 30, 4, 26, 792, 800},
      // The paper width sets the columns: 8 dots per mm, 12 dots per character.
      {"ZOK-D10", L"80", 53, 30, 4, 21, 636, 640},
      {"ZOK-D10", L"100", 53, 30, 4, 21, 636, 640},   // clamped to 80
      {"ZOK-D10", L"72mm", 48, 30, 4, 19, 576, 576},  // the leading number
      {"ZOK-D10", L"x", 38, 30, 4, 15, 456, 464},     // no number: 0, clamped to 58
  };
  printersim::Printer printer("ZEB-M21");
  printersim::TcpServer tcp(printer, 68);
  for (const Metrics& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + narrow(c.lineWidth));
    TestRegKey entry = printerEntry(c.model, Line::Tcp, 68, L"PtrMetrics");
    entry.setString(L"OptionLineWidth", c.lineWidth);
    LocalPrinter p;
    ASSERT_TRUE(p.create());
    ASSERT_EQ(p.open(entry), 0);
    OposPrinter::LineMetrics m = p.object->lineMetrics();
    EXPECT_EQ(m.recLineChars, c.recLineChars);
    EXPECT_EQ(m.fontColumns, c.recLineChars);
    EXPECT_EQ(m.fontFlags & 1, 0) << "font A";
    EXPECT_EQ(m.lineHeightDots, 24);
    EXPECT_EQ(m.recLineHeight, 24) << "MapMode dots";
    EXPECT_EQ(m.lineSpacingDots, c.lineSpacingDots);
    EXPECT_EQ(m.recLineSpacing, c.lineSpacingDots);
    EXPECT_EQ(m.recLinesToPaperCut, c.recLinesToPaperCut);
    EXPECT_EQ(m.recSidewaysMaxLines, c.recSidewaysMaxLines);
    EXPECT_EQ(m.recLineWidth, c.recLineWidth);
    ModelInfo::PrintWidth width = p.object->getModel()->printWidth();
    EXPECT_EQ(width.printWidthDots, c.printWidthDots);
    EXPECT_EQ(width.fontAColumns, c.recLineChars);

    if (std::string(c.model) == "ZEB-M21") {
      // The claim resets the receipt width to the model's whole print width.
      ASSERT_EQ(p.claim(), 0);
      m = p.object->lineMetrics();
      EXPECT_EQ(m.recLineChars, c.recLineChars);
      EXPECT_EQ(m.recLineWidth, c.printWidthDots);
      EXPECT_EQ(m.lineWidthDots, c.printWidthDots);
    }
    EXPECT_EQ(p.close(), 0);
  }
}

TEST(Device, WidthOfTheSharedModelIsReadWhole) {
  buildModelRegistry();
  ModelInfo* d10 = modelRegistry[L"ZOK-D10"];
  ASSERT_NE(d10, nullptr);
  // One thread keeps changing the paper width, as printers opening other entries do; the
  // readers must always see the fields of one width together.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) d10->setPrintWidth(i % 2 ? 80 : 58, i % 8, i % 10);
    stop = true;
  });
  auto read = [&] {
    while (!stop) {
      ModelInfo::PrintWidth w = d10->printWidth();
      std::wstring list = std::to_wstring(w.fontAColumns) + L"," + std::to_wstring(w.fontBColumns);
      if (w.fontAColumns != w.printWidthDots / 12 || w.fontBColumns != w.printWidthDots / 9 ||
          w.lineCharsList != list)
        ++torn;
    }
  };
  std::thread reader1(read), reader2(read);
  writer.join();
  reader1.join();
  reader2.join();
  EXPECT_EQ(torn, 0);
  d10->setPrintWidth(80, 0, 0);
}

}  // namespace
