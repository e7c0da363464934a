// The drawer's claim across processes: a second process that holds the drawer makes ClaimDevice
// answer 112 (the printer on the same port stays free to claim), and the claim succeeds once that
// process releases it. A drawer enabled in a second process while this one holds the printer and
// prints sets up only its status, never resets the printer or clears its buffer: not when it is
// enabled, not when the printer comes back on line, not when it opens the drawer. The program
// starts itself again as that second process.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "drawertest.h"
#include "secondprocess.h"

using namespace drawertest;

namespace {

const int kAddress = 188;

// The second process's argument for a drawer that only enables.
const wchar_t kEnableOnly[] = L"enable:";
// The second process's argument for a drawer that follows its printer off line and back, then
// opens the drawer: "follow:<events' stem>|<device name>".
const wchar_t kFollow[] = L"follow:";
// The events of the follow steps, after the stem: the second process saw its printer off line;
// the test saw the drawer's set-up after the printer came back.
const wchar_t kOfflineSeen[] = L"_offline";
const wchar_t kSetUpSeen[] = L"_setup";
const long kPowerNotify = 13;
const long kPowerState = 14;
const long kPowerOnline = 2001;
const long kPowerOffOffline = 2004;

// The second process: opens and enables the drawer without its claim, says so, and closes when
// told to. Exit code 0 once all of that answered 0; 7 when the enable failed.
int enableBeside(const std::wstring& deviceName, const std::function<void()>& ready) {
  DrawerObject d;
  if (!d.create()) return 3;
  if (d.open(deviceName) != 0) return 4;
  const long enabled = d.enable();
  ready();
  const long closed = d.close();
  if (enabled != 0) return 7;
  return closed == 0 ? 0 : 6;
}

// The second process: opens and enables the drawer without its claim, with power reporting, and
// says so. Once let go, it waits until the drawer reads its printer off line, tells the test,
// waits until the drawer reads it on line again and the test saw what the drawer sent on that,
// then opens the drawer and closes. Exit code 0 once all of that held; 8 the power state did
// not follow, 9 the test did not answer, 10 OpenDrawer failed.
int followBeside(const std::wstring& argument, const std::function<void()>& ready) {
  const size_t bar = argument.find(L'|');
  if (bar == std::wstring::npos) return 2;
  const std::wstring stem = argument.substr(0, bar);
  HANDLE offlineSeen = OpenEventW(EVENT_MODIFY_STATE, FALSE, (stem + kOfflineSeen).c_str());
  HANDLE setUpSeen = OpenEventW(SYNCHRONIZE, FALSE, (stem + kSetUpSeen).c_str());
  int result = 2;
  if (offlineSeen && setUpSeen) {
    DrawerObject d;
    if (!d.create()) {
      result = 3;
    } else if (d.open(argument.substr(bar + 1)) != 0) {
      result = 4;
    } else {
      const long notify = d.so.setNumber(kPowerNotify, 1);
      const long enabled = d.enable();
      ready();
      const auto powerIs = [&](long state) {
        return printertest::waitUntil([&] { return d.so.getNumber(kPowerState) == state; },
                                      30000);
      };
      DWORD index = 0;
      if (notify != 0 || enabled != 0) {
        result = 7;
      } else if (!powerIs(kPowerOffOffline)) {
        result = 8;
      } else if (!SetEvent(offlineSeen) || !powerIs(kPowerOnline)) {
        result = 8;
      } else if (CoWaitForMultipleHandles(0, 30000, 1, &setUpSeen, &index) != S_OK) {
        result = 9;
      } else {
        result = d.openDrawer() == 0 ? 0 : 10;
      }
      if (d.close() != 0 && result == 0) result = 6;
    }
  }
  if (offlineSeen) CloseHandle(offlineSeen);
  if (setUpSeen) CloseHandle(setUpSeen);
  return result;
}

// The second process: opens and claims the drawer, says so, and releases when told to.
int holdClaim(const std::wstring& argument, const std::function<void()>& ready) {
  const std::wstring prefix = kEnableOnly;
  if (argument.compare(0, prefix.size(), prefix) == 0)
    return enableBeside(argument.substr(prefix.size()), ready);
  const std::wstring follow = kFollow;
  if (argument.compare(0, follow.size(), follow) == 0)
    return followBeside(argument.substr(follow.size()), ready);
  const std::wstring& deviceName = argument;
  DrawerObject d;
  if (!d.create()) return 3;
  if (d.open(deviceName) != 0) return 4;
  if (d.claim(0) != 0) return 5;
  ready();
  long released = d.release();
  long closed = d.close();
  return released == 0 && closed == 0 ? 0 : 6;
}

class Claim : public ::testing::Test {
 protected:
  void SetUp() override {
    printer.setDrawerOpen(false);
    ASSERT_TRUE(d.create()) << std::hex << d.so.lastHr();
    ASSERT_EQ(d.open(entry), 0);
  }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey printerKey =
      printertest::printerEntry("ZEB-M21", Line::Tcp, kAddress, L"CdClaimPtr");
  TestRegKey entry = drawerEntry(printerKey);
  DrawerObject d;
  testsupport::SecondProcess holder;
};

TEST_F(Claim, HeldByAnotherProcessUntilItReleases) {
  ASSERT_TRUE(holder.start(entry.name())) << "the second process ended before it held the claim";
  EXPECT_EQ(d.claim(0), 112);
  EXPECT_EQ(d.claim(200), 112);
  EXPECT_EQ(d.claim(-2), 106);
  EXPECT_EQ(d.release(), 102) << "claimed by another";
  EXPECT_EQ(d.so.getNumber(printertest::kClaimed), 0);
  // The printer's claim is another one.
  EXPECT_TRUE(printertest::claimIsFree(printertest::claimName(Line::Tcp, kAddress)));

  holder.release();
  EXPECT_EQ(d.claim(30000), 0);
  EXPECT_EQ(holder.exitCode(), 0u);
  EXPECT_EQ(d.so.getNumber(printertest::kClaimed), 1);
  EXPECT_EQ(d.enable(), 0);
  EXPECT_EQ(d.openDrawer(), 0);
  EXPECT_TRUE(printer.waitForDrawer(true, 5000));
  EXPECT_EQ(printer.drawerPulses(), 1);
  EXPECT_EQ(d.close(), 0);
  EXPECT_TRUE(printertest::claimIsFree(drawerClaimName(Line::Tcp, kAddress)));
}

// This process holds the printer (address 191) and prints; the second enables a drawer on a
// printer entry of the same port ("IOPort" 191: the same claim), whose printer is 192. The drawer
// finds the printer's claim held: its printer may be the one printing.
const int kPrintingAddress = 191;
const int kBesideAddress = 192;

// Receipt n: lines that each name it, so the printer's text tells which arrived whole.
std::wstring receipt(int n) {
  std::wstring text;
  wchar_t line[80];
  for (int i = 0; i < 8; ++i) {
    swprintf(line, 80, L"RECEIPT%03d line %02d: 1 x Tea .......... 1.90\n", n, i);
    text += line;
  }
  return text;
}

// This process holds the printer and prints receipts; the second process's drawer comes beside.
class DrawerBesideAHeldPrinter : public ::testing::Test {
 protected:
  static const int kReceipts = 30;

  void SetUp() override {
    besideEntry.setString(L"IOPort", std::to_wstring(kPrintingAddress));
    ASSERT_TRUE(p.create());
    ASSERT_EQ(p.open(printingEntry), 0);
    ASSERT_EQ(p.claim(5000), 0);
    ASSERT_EQ(p.enable(), 0);
    ASSERT_EQ(p.so.setNumber(8001, 1), 0) << "AsyncMode";
    // Each status check of the output thread waits a little, so the receipts may well still be
    // going out when the drawer comes; what the drawer sends depends on the claim alone.
    printing.setReplyDelay(30);
    for (int n = 0; n < kReceipts; ++n)
      ASSERT_EQ(p.so.call(L"PrintNormal", {2L, receipt(n)}).asLong(), 0) << "receipt " << n;
  }

  // The drawer's printer got the status set-up and its requests, and nothing of what resets a
  // printer or throws its buffer away.
  void expectStatusSetUpOnly() {
    const std::vector<std::string> names = beside.commandNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "GS a 0F"), names.end());
    for (const std::string& name : names) {
      EXPECT_NE(name, "ESC @");
      EXPECT_NE(name, "DLE ENQ 02");
      EXPECT_NE(name, "ESC J 00");
    }
  }

  // Every receipt arrived whole, once.
  void expectReceiptsWhole() {
    ASSERT_TRUE(p.co->waitForCalls(kReceipts, testsupport::kSOOutputComplete, 60000));
    std::string text;
    for (const printersim::Command& c : printing.commands())
      if (c.name.rfind("TEXT ", 0) == 0) text += c.text();
    for (int n = 0; n < kReceipts; ++n) {
      wchar_t wide[16];
      swprintf(wide, 16, L"RECEIPT%03d", n);
      const std::string tag(wide, wide + wcslen(wide));
      size_t count = 0;
      for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
        ++count;
      EXPECT_EQ(count, 8u) << tag;
    }
  }

  printersim::Printer printing{"ZEB-M21"};
  printersim::TcpServer printingTcp{printing, kPrintingAddress};
  printersim::Printer beside{"ZEB-M21"};
  printersim::TcpServer besideTcp{beside, kBesideAddress};
  TestRegKey printingEntry =
      printertest::printerEntry("ZEB-M21", Line::Tcp, kPrintingAddress, L"CdBesidePrinting");
  TestRegKey besideEntry =
      printertest::printerEntry("ZEB-M21", Line::Tcp, kBesideAddress, L"CdBesidePtr");
  TestRegKey besideDrawer = drawerEntry(besideEntry);
  printertest::PrinterObject p;
};

TEST_F(DrawerBesideAHeldPrinter, SetsUpItsStatusOnlyWhileAnotherPrints) {
  testsupport::SecondProcess drawer;
  ASSERT_TRUE(drawer.start(kEnableOnly + besideDrawer.name()))
      << "the second process ended before its drawer was enabled";
  drawer.release();
  EXPECT_EQ(drawer.exitCode(), 0u) << "7: the drawer's enable failed";

  expectStatusSetUpOnly();
  expectReceiptsWhole();
  EXPECT_EQ(p.close(), 0);
}

TEST_F(DrawerBesideAHeldPrinter, BackOnLineAndOpeningTheDrawerItResetsNothing) {
  // A cover opened and closed takes the drawer's printer off line and back: it may have lost its
  // settings, but the claim is still another's.
  const std::wstring stem = L"PravexTestBeside_" + std::to_wstring(GetCurrentProcessId());
  HANDLE offlineSeen = CreateEventW(nullptr, TRUE, FALSE, (stem + kOfflineSeen).c_str());
  HANDLE setUpSeen = CreateEventW(nullptr, TRUE, FALSE, (stem + kSetUpSeen).c_str());
  ASSERT_TRUE(offlineSeen && setUpSeen);
  beside.setDrawerOpen(false);
  const auto statusSetUps = [&] {
    const std::vector<std::string> names = beside.commandNames();
    return std::count(names.begin(), names.end(), "GS a 0F");
  };
  {
    testsupport::SecondProcess drawer;
    ASSERT_TRUE(drawer.start(kFollow + stem + L"|" + besideDrawer.name()))
        << "the second process ended before its drawer was enabled";
    const auto atEnable = statusSetUps();
    beside.change([](printersim::Condition& c) { c.coverOpen = true; });
    drawer.release();
    DWORD index = 0;
    EXPECT_EQ(CoWaitForMultipleHandles(0, 30000, 1, &offlineSeen, &index), S_OK)
        << "the drawer did not see its printer off line";
    beside.change([](printersim::Condition& c) { c.coverOpen = false; });
    // Whatever the drawer sets up on the printer's return ends with the automatic status.
    EXPECT_TRUE(printertest::waitUntil([&] { return statusSetUps() > atEnable; }, 30000))
        << "no set-up after the printer came back";
    SetEvent(setUpSeen);
    EXPECT_EQ(drawer.exitCode(), 0u)
        << "7 enable, 8 power state, 9 no answer from the test, 10 OpenDrawer failed";
  }
  CloseHandle(offlineSeen);
  CloseHandle(setUpSeen);

  EXPECT_TRUE(beside.waitForDrawer(true, 30000)) << "no pulse";
  EXPECT_EQ(beside.drawerPulses(), 1);
  expectStatusSetUpOnly();
  expectReceiptsWhole();
  EXPECT_EQ(p.close(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (testsupport::SecondProcess::isSecond(argc, argv))
    return testsupport::SecondProcess::run(argc, argv, holdClaim);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
