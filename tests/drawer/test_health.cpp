// The cash drawer's interactive CheckHealth: its dialog as a real window under the virtual
// display, read and pressed from a watcher thread while CheckHealth runs it on the test's thread,
// on a drawer object of this program and its simulated printer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "localdrawer.h"
#include "healthdialog.h"

using namespace drawertest;
using printertest::printerEntry;
using namespace healthtest;
using testsupport::whileShown;

namespace {

const int kAddress = 222;


class DrawerHealth : public ::testing::Test {
 protected:
  DrawerHealth()
      : printer("ZEB-M21"),
        tcp(printer, kAddress),
        printerKey(printerEntry("ZEB-M21", Line::Tcp, kAddress, L"CdHealthPtr")),
        entry(drawerEntry(printerKey, UsesForm::Bare, L"CdHealth")) {}

  void SetUp() override {
    printer.setDrawerOpen(false);
    ASSERT_TRUE(d.create());
  }
  void TearDown() override {
    if (d.so) d.close();
  }

  // Opens and enables the drawer, PowerNotify set first when asked, and waits for the first
  // status it reports (the power state too, with PowerNotify).
  void openAndEnable(bool powerNotify = false) {
    ASSERT_EQ(d.open(entry), 0);
    if (powerNotify) {
      ASSERT_EQ(d.so.setNumber(printertest::kPowerNotify, 1), 0);
    }
    ASSERT_EQ(d.enable(), 0);
    ASSERT_TRUE(d.waitForStatusUpdates(powerNotify ? 2 : 1));
  }

  std::wstring caption() const {
    return L"OPOS Cash Drawer CheckHealth <" + entry.name() + L">";
  }
  std::wstring healthText() { return d.so.getString(kCheckHealthText); }

  long interactive(const std::function<void(HWND)>& script) {
    return healthtest::interactive(caption(), [&] { return d.checkHealth(3); }, script);
  }

  printersim::Printer printer;
  printersim::TcpServer tcp;
  TestRegKey printerKey;
  TestRegKey entry;
  LocalDrawer d;
};

TEST_F(DrawerHealth, TheDialogShowsTheDrawerAndEndsWithExitOrTheCloseBox) {
  entry.setString(L"Drawer", L"2");
  ASSERT_NO_FATAL_FAILURE(openAndEnable());
  const std::vector<std::wstring> expected = {
      d.so.getString(printertest::kDeviceName) + L" (Drawer #2)",
      d.so.getString(printertest::kServiceObjectDescription) + L"; Version 1.13.001",
      L"Ethernet(127.0.0.222)", kNoResult, L"Closed", L"Unknown: PowerState not enabled"};
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit");
    std::vector<std::wstring> seen;
    const long rc = interactive([&](HWND dialog) {
      for (int id : {kNameField, kServiceField, kInterfaceField, kApiResult, kDrawerField,
                     kPowerField})
        seen.push_back(itemText(dialog, id));
      if (closeBox)
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      else
        press(dialog, kExit);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(d.so.resultCode(), 0);
    EXPECT_EQ(healthText(), L"Successful");
    EXPECT_EQ(seen, expected);
  }
  EXPECT_EQ(printer.drawerPulses(), 0);
}

TEST_F(DrawerHealth, OpenDrawerPulsesTheDrawerAndItsResultShows) {
  ASSERT_NO_FATAL_FAILURE(openAndEnable(true));
  std::wstring before, power;
  bool shownOpen = false;
  bool delivered = false;
  std::wstring result;
  const long rc = interactive([&](HWND dialog) {
    before = itemText(dialog, kApiResult);
    power = itemText(dialog, kPowerField);
    press(dialog, kOpenDrawerButton);
    shownOpen = testsupport::waitUntil([&] { return itemText(dialog, kDrawerField) == L"Open"; }, 15000);
    result = itemText(dialog, kApiResult);
    // The modal loop delivers the drawer's event meanwhile.
    delivered = testsupport::waitUntil([&] { return d.statusUpdates().back() == kDrawerOpen; }, 15000);
    press(dialog, kExit);
  });
  EXPECT_TRUE(delivered);
  EXPECT_EQ(before, kNoResult);
  EXPECT_EQ(power, L"OPOS_PS_ONLINE");
  EXPECT_TRUE(shownOpen);
  EXPECT_EQ(result, L"OPOS_SUCCESS (0/0)");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(healthText(), L"Successful");
  EXPECT_EQ(printer.drawerPulses(), 1);
  EXPECT_TRUE(printer.drawerOpen());
}

TEST_F(DrawerHealth, TheLastOpenDrawerDecidesTheOutcome) {
  ASSERT_NO_FATAL_FAILURE(openAndEnable(true));
  // A cover opened puts the printer off line: the drawer gets no pulse.
  printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  ASSERT_TRUE(d.waitForStatusUpdates(3));
  ASSERT_EQ(d.statusUpdates().back(), 2004);
  std::wstring result;
  const long rc = interactive([&](HWND dialog) {
    press(dialog, kOpenDrawerButton);
    testsupport::waitUntil([&] { return itemText(dialog, kApiResult) != kNoResult; }, 15000);
    result = itemText(dialog, kApiResult);
    press(dialog, kExit);
  });
  EXPECT_EQ(result, L"OPOS_E_NOHARDWARE (107/0)");
  EXPECT_EQ(rc, 107);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_NOHARDWARE (107/0)");
  EXPECT_EQ(printer.drawerPulses(), 0);
}

TEST_F(DrawerHealth, OnlyAnEnabledDrawerShowsTheDialog) {
  ASSERT_EQ(d.open(entry), 0);
  // Not enabled: no dialog, and the call returns at once.
  long rc = -1;
  EXPECT_FALSE(whileShown(caption(), [](HWND) {}, [&] { rc = d.checkHealth(3); }));
  EXPECT_EQ(rc, 105);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_DISABLED (105/0)");
}

}  // namespace
