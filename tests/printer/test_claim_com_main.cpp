// The claim across processes: a second process that holds the printer makes ClaimDevice answer
// 112, and the claim succeeds once that process releases it or dies. The program starts itself
// again as that second process.
#include <gtest/gtest.h>

#include <string>
#include <functional>
#include <thread>

#include "printertest.h"
#include "secondprocess.h"

using namespace printertest;

namespace {

const int kAddress = 67;

// The second process: opens and claims the entry, says so, and releases when told to.
int holdClaim(const std::wstring& deviceName, const std::function<void()>& ready) {
  PrinterObject p;
  if (!p.create()) return 3;
  if (p.open(deviceName) != 0) return 4;
  if (p.claim(0) != 0) return 5;
  ready();
  long released = p.release();
  long closed = p.close();
  return released == 0 && closed == 0 ? 0 : 6;
}

class Claim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr();
    ASSERT_EQ(p.open(entry), 0);
  }

  // Starts the second process and waits until it holds the claim.
  void startHolder() {
    ASSERT_TRUE(holder.start(entry.name())) << "the second process ended before it held the claim";
  }

  printersim::Printer printer{"ZEB-M21"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey entry = printerEntry("ZEB-M21", Line::Tcp, kAddress, L"PtrClaim");
  PrinterObject p;
  testsupport::SecondProcess holder;
};

TEST_F(Claim, HeldByAnotherProcessUntilItReleases) {
  startHolder();
  EXPECT_EQ(p.claim(0), 112);
  EXPECT_EQ(p.release(), 106) << "claim by other app";
  EXPECT_EQ(p.claim(200), 112);
  EXPECT_EQ(p.enable(), 102) << "claimed by another";
  EXPECT_EQ(p.so.getNumber(kClaimed), 0);

  holder.release();
  EXPECT_EQ(p.claim(30000), 0);
  EXPECT_EQ(holder.exitCode(), 0u);
  EXPECT_EQ(p.enable(), 0);
  EXPECT_TRUE(printer.waitForCommand("GS a 0F", 5000));
  EXPECT_EQ(p.close(), 0);
}

TEST_F(Claim, HeldByAProcessThatDies) {
  startHolder();
  EXPECT_EQ(p.claim(0), 112);
  holder.kill(9);
  EXPECT_EQ(holder.exitCode(), 9u);
  // The dead process's claim is abandoned, and that is a claim to take.
  EXPECT_EQ(p.claim(5000), 0);
  EXPECT_EQ(p.enable(), 0);
  EXPECT_EQ(p.close(), 0);
}

TEST_F(Claim, WaitsWithoutLimitOnlyForMinusOne) {
  EXPECT_EQ(p.claim(-2), 106);
  startHolder();
  // Releases a moment later, most likely while the claim below already waits; a release that
  // comes first only makes the case weaker.
  std::thread releaser([this] {
    Sleep(300);
    holder.release();
  });
  EXPECT_EQ(p.claim(-1), 0);
  releaser.join();
  EXPECT_EQ(holder.exitCode(), 0u);
  // A second claim of the holder answers at once.
  EXPECT_EQ(p.claim(0), 0);
  EXPECT_EQ(p.close(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (testsupport::SecondProcess::isSecond(argc, argv))
    return testsupport::SecondProcess::run(argc, argv, holdClaim);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
