// CheckHealth of printer objects made by this program, with the device's intervals shortened:
// the levels and the texts they leave, and the interactive level's dialog as a real window under
// the virtual display, read and pressed from a watcher thread while CheckHealth runs it on the
// test's thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inprocess.h"
#include "windowwatch.h"

using namespace printertest;
using testsupport::isChecked;
using testsupport::itemText;
using testsupport::press;
using testsupport::waitUntil;
using testsupport::whileShown;

namespace {

const int kAddress = 221;
const long kCheckHealthText = 1000001;
const long kCoverOpen = 8003;
const long kRecEmpty = 8014;
const long kRecNearEnd = 8021;

// The dialog's controls.
enum {
  kExit = IDOK,
  kNameField = 201,
  kServiceField = 202,
  kInterfaceField = 203,
  kApiResult = 204,
  kPowerField = 205,
  kTestPrint = 208,
  kEmptyBox = 209,
  kNearEndBox = 210,
  kCoverOpenBox = 211,
};

class Health : public ::testing::Test {
 protected:
  Health()
      : printer("ZEB-M21"),
        tcp(printer, kAddress),
        entry(printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrHealth")) {}

  void SetUp() override { ASSERT_TRUE(p.create()); }
  void TearDown() override {
    if (p.so) p.close();
  }

  void openClaimEnable() {
    ASSERT_EQ(p.open(entry), 0);
    ASSERT_EQ(p.claim(), 0);
    ASSERT_EQ(p.enable(), 0);
  }

  long checkHealth(long level) { return p.so.call(L"CheckHealth", {level}).asLong(); }
  std::wstring healthText() { return p.so.getString(kCheckHealthText); }
  std::wstring caption() const { return L"OPOS Printer CheckHealth <" + entry.name() + L">"; }

  // CheckHealth level 3 while script works the dialog; the dialog must show.
  long interactive(const std::function<void(HWND)>& script) {
    long rc = -1;
    EXPECT_TRUE(whileShown(caption(), script, [&] { rc = checkHealth(3); }));
    return rc;
  }

  printersim::Printer printer;
  printersim::TcpServer tcp;
  TestRegKey entry;
  LocalPrinter p;
};

TEST_F(Health, LevelsAndTheTextsTheyLeave) {
  struct Case {
    long level;
    long rc;
    const wchar_t* text;
  };
  // Open, claimed and enabled, in that order.
  ASSERT_EQ(p.open(entry), 0);
  EXPECT_EQ(checkHealth(1), 103);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_NOTCLAIMED (103/0)");
  ASSERT_EQ(p.claim(), 0);
  EXPECT_EQ(checkHealth(1), 105);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_DISABLED (105/0)");
  ASSERT_EQ(p.enable(), 0);

  const std::vector<Case> cases = {
      {1, 0, L"Successful"},
      {0, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
      {4, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
      {-1, 106, L"Failed: OPOS_E_ILLEGAL (106/0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(checkHealth(c.level), c.rc);
    EXPECT_EQ(p.so.resultCode(), c.rc);
    EXPECT_EQ(healthText(), c.text);
  }
  {
    QuickNoAnswer quick;
    printer.setSilent(true);
    EXPECT_EQ(checkHealth(1), 107);
    EXPECT_EQ(healthText(), L"Failed: OPOS_E_NOHARDWARE (107/0)");
    printer.setSilent(false);
  }
  EXPECT_EQ(checkHealth(1), 0);
  EXPECT_EQ(healthText(), L"Successful");
  ASSERT_EQ(p.close(), 0);
  EXPECT_EQ(checkHealth(1), 101);
  EXPECT_EQ(healthText(), L"Failed: OPOS_E_CLOSED (101/0)");
}

TEST_F(Health, ANullResultPointerFailsBeforeAnyCheck) {
  ASSERT_NO_FATAL_FAILURE(openClaimEnable());
  EXPECT_EQ(p.object->CheckHealth(1, nullptr), S_OK);
  EXPECT_EQ(p.so.resultCode(), 106);
}

TEST_F(Health, TheDialogShowsTheDeviceAndEndsWithExitOrTheCloseBox) {
  ASSERT_NO_FATAL_FAILURE(openClaimEnable());
  const std::wstring service =
      p.so.getString(kServiceObjectDescription) + L"; Version 1.13.001";
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit");
    std::vector<std::wstring> seen;
    const long rc = interactive([&](HWND dialog) {
      for (int id : {kNameField, kServiceField, kInterfaceField, kApiResult, kPowerField})
        seen.push_back(itemText(dialog, id));
      if (closeBox)
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      else
        press(dialog, kExit);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(healthText(), L"Successful");
    const std::vector<std::wstring> expected = {
        p.so.getString(kDeviceName), service, L"Ethernet(127.0.0.221)", L"  ---",
        L"Unknown: PowerState not enabled"};
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(Health, TheDialogFollowsPaperCoverAndPower) {
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  ASSERT_EQ(p.so.setNumber(kPowerNotify, 1), 0);
  ASSERT_EQ(p.enable(), 0);
  ASSERT_TRUE(waitUntil([&] { return p.so.getNumber(kPowerState) == 2001; }, 10000));

  struct Boxes {
    bool empty, nearEnd, cover;
  };
  std::vector<Boxes> seen;
  std::wstring power;
  bool followed = false;
  const long rc = interactive([&](HWND dialog) {
    auto boxes = [&] {
      return Boxes{isChecked(dialog, kEmptyBox), isChecked(dialog, kNearEndBox),
                   isChecked(dialog, kCoverOpenBox)};
    };
    power = itemText(dialog, kPowerField);
    seen.push_back(boxes());
    // The state changes while the dialog is up; the next ticks show it.
    printer.change([](printersim::Condition& c) {
      c.coverOpen = true;
      c.paperNearEnd = true;
    });
    followed = waitUntil([&] {
      Boxes b = boxes();
      return !b.empty && b.nearEnd && b.cover;
    }, 15000);
    seen.push_back(boxes());
    press(dialog, kExit);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(followed);
  EXPECT_EQ(power, L"OPOS_PS_ONLINE");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].empty || seen[0].nearEnd || seen[0].cover);
  EXPECT_EQ(p.so.getNumber(kCoverOpen), 1);
  EXPECT_EQ(p.so.getNumber(kRecNearEnd), 1);
  EXPECT_EQ(p.so.getNumber(kRecEmpty), 0);
}

}  // namespace
