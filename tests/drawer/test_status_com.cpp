// The drawer of the registered server beside a printer object of the same process that has the
// printer's entry open but is not (or not yet) enabled: the drawer follows what the printer
// reports, whether or not the printer object takes it, and sees to it that a printer switched
// off and on again is set up again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drawertest.h"

using namespace drawertest;
using printertest::PrinterObject;
using printertest::printerEntry;
using printertest::waitUntil;
using printertest::kPowerNotify;
using printertest::kPowerOffOffline;
using printertest::kPowerOnline;
using printertest::kWithinTwoPolls;

namespace {

// Loopback addresses 127.0.0.189 and 127.0.0.190.
const int kDrawerFirstAddress = 189;
const int kPrinterOpenAddress = 190;

class BesideAPrinter : public ::testing::Test {
 protected:
  explicit BesideAPrinter(int n)
      : tcp(printer, n),
        printerKey(printerEntry("ZEB-M21", Line::Tcp, n, L"CdStatusPtr")),
        entry(drawerEntry(printerKey)) {}

  void SetUp() override {
    printer.setDrawerOpen(false);
    ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr();
    ASSERT_TRUE(d.create()) << std::hex << d.so.lastHr();
    ASSERT_EQ(p.open(printerKey), 0);
    ASSERT_EQ(d.open(entry), 0);
  }
  void TearDown() override {
    d.close();
    p.close();
  }

  // Asks the printer for its status through the drawer, as CheckHealth does: the word the device
  // makes of the answer has gone through the drawer when the call returns.
  void askThePrinter() { EXPECT_EQ(d.checkHealth(1), 0); }

  // Opens the drawer: the pulse must reach the printer, and the drawer's state follows it.
  void openTheDrawer() {
    const int pulses = printer.drawerPulses();
    const size_t updates = d.statusUpdates().size();
    EXPECT_EQ(d.openDrawer(), 0);
    EXPECT_TRUE(printer.waitForCommand("ESC p 00 64 64", 5000)) << "no pulse reached the printer";
    EXPECT_EQ(printer.drawerPulses(), pulses + 1);
    EXPECT_TRUE(printer.waitForDrawer(true, 5000));
    ASSERT_TRUE(d.waitForStatusUpdates(updates + 1));
    EXPECT_EQ(d.drawerOpened(), 1);
  }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp;
  TestRegKey printerKey;
  TestRegKey entry;
  PrinterObject p;
  DrawerObject d;
};

class PrinterOpenOnly : public BesideAPrinter {
 protected:
  PrinterOpenOnly() : BesideAPrinter(kPrinterOpenAddress) {}
};

TEST_F(PrinterOpenOnly, EnablingTheDrawerReportsItClosedAndOpenDrawerPulses) {
  ASSERT_EQ(d.enable(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(1));
  askThePrinter();
  EXPECT_EQ(d.drawerOpened(), 0);
  openTheDrawer();
  EXPECT_EQ(d.statusUpdates(), (std::vector<long>{kDrawerClosed, kDrawerOpen}));

  printer.setDrawerOpen(false);
  ASSERT_TRUE(d.waitForStatusUpdates(3));
  askThePrinter();
  EXPECT_EQ(d.drawerOpened(), 0);
  EXPECT_EQ(d.statusUpdates(), (std::vector<long>{kDrawerClosed, kDrawerOpen, kDrawerClosed}));
}

TEST_F(PrinterOpenOnly, APrinterSwitchedOffAndOnIsSetUpAgainForTheDrawer) {
  ASSERT_EQ(d.so.setNumber(kPowerNotify, 1), 0);
  ASSERT_EQ(d.enable(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(2));
  EXPECT_EQ(d.statusUpdates(), (std::vector<long>{kPowerOnline, kDrawerClosed}));

  // Off until a whole poll went unanswered (the poller asks every 5 s, three times).
  printer.setPowered(false);
  ASSERT_TRUE(d.waitForStatusUpdates(3, kWithinTwoPolls));
  EXPECT_EQ(d.statusUpdates().back(), kPowerOffOffline);
  printer.clearRecording();
  printer.setPowered(true);

  // Back: on line, and set up again, so that its status blocks tell the drawer's moves.
  ASSERT_TRUE(d.waitForStatusUpdates(4, kWithinTwoPolls));
  EXPECT_EQ(d.statusUpdates().back(), kPowerOnline);
  EXPECT_TRUE(printer.waitForCommand("GS a 0F", 10000)) << "the printer was not set up again";
  openTheDrawer();
  EXPECT_EQ(d.statusUpdates(),
            (std::vector<long>{kPowerOnline, kDrawerClosed, kPowerOffOffline, kPowerOnline,
                               kDrawerOpen}));
}

class DrawerFirst : public BesideAPrinter {
 protected:
  DrawerFirst() : BesideAPrinter(kDrawerFirstAddress) {}
};

TEST_F(DrawerFirst, EnablingThePrinterAfterwardsLeavesTheDrawerClosed) {
  ASSERT_EQ(d.enable(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(1));
  ASSERT_EQ(p.claim(), 0);
  ASSERT_EQ(p.enable(), 0);
  askThePrinter();
  EXPECT_EQ(d.drawerOpened(), 0);
  openTheDrawer();
  EXPECT_EQ(d.statusUpdates(), (std::vector<long>{kDrawerClosed, kDrawerOpen}));

  // And once the printer object lets go of the device again.
  printer.setDrawerOpen(false);
  ASSERT_TRUE(d.waitForStatusUpdates(3));
  ASSERT_EQ(p.enable(false), 0);
  askThePrinter();
  EXPECT_EQ(d.drawerOpened(), 0);
  openTheDrawer();
  EXPECT_EQ(d.statusUpdates(),
            (std::vector<long>{kDrawerClosed, kDrawerOpen, kDrawerClosed, kDrawerOpen}));
}

}  // namespace
