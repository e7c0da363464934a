// The drawer's claim across processes: a second process that holds the drawer makes ClaimDevice
// answer 112 (the printer on the same port stays free to claim), and the claim succeeds once that
// process releases it. The program starts itself again as that second process.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "drawertest.h"
#include "secondprocess.h"

using namespace drawertest;

namespace {

const int kAddress = 188;

// The second process: opens and claims the drawer, says so, and releases when told to.
int holdClaim(const std::wstring& deviceName, const std::function<void()>& ready) {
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

}  // namespace

int main(int argc, char** argv) {
  if (testsupport::SecondProcess::isSecond(argc, argv))
    return testsupport::SecondProcess::run(argc, argv, holdClaim);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
